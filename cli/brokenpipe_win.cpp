#include "brokenpipe.h"

// Windows has no SIGPIPE: a write into a pipe whose reader has gone fails
// (ERROR_NO_DATA or ERROR_BROKEN_PIPE, EPIPE or EINVAL from the C runtime),
// and that failure reaches the tool's one write-error path as it is.
void ignoreBrokenPipe() {}
