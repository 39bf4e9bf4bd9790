/*
 * Sets SIGPIPE to ignored process-wide, a setting that executed programs inherit.
 */
#include "brokenpipe.h"

#include <csignal>

void ignoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}
