#pragma once
// The 16-byte header ahead of every firmware chunk datagram.
