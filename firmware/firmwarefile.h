#pragma once
// Reader of ".fw" firmware files: magic "KAVEL" and two ROM images.
