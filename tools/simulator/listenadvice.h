#pragma once

#include <QString>

// How the simulator comes to have the logger's address to listen on, as its
// help and its message when it cannot listen say it on this platform. The
// platform's part is in listenadvice_<platform>.cpp.

// The end of the help's first paragraph: "so run it inside tools/netns-run ...".
QString listenAdvice();
// Why listening on the logger's address may have failed.
QString listenFailureHint();
