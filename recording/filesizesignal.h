#pragma once

// A file size limit (ulimit -f, a quota) ends a process by default with
// SIGXFSZ in the middle of a write. Ignored, the write fails with EFBIG
// instead, and the recording ends through its write-error path: a message,
// and a ".log" cut back to its last whole record. Both programs call this
// at their start (filesizesignal_posix.cpp on POSIX systems; Windows has no
// such signal).
void keepRunningAtFileSizeLimit();
