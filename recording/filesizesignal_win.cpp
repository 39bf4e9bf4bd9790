#include "filesizesignal.h"

// Windows has no file size signal: a write beyond a quota fails, and the
// recording ends through its write-error path as it is.
void keepRunningAtFileSizeLimit() {}
