#pragma once

// By default a process that writes into a pipe whose reader has gone (`kavel-ntlog
// dump x.log | head`) is killed on the spot (SIGPIPE on POSIX), without a
// word and without finishing its files. Once this has been called such a
// write fails with an error instead (EPIPE), which the tool reports like any
// other failed write of its output. The platform's part is in
// brokenpipe_<platform>.cpp.
void ignoreBrokenPipe();
