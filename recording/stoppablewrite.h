#pragma once

#include <QString>
#include <QtGlobal>

// Writes into a file, a pipe or a terminal that a stop request can give up.
// A plain write into a pipe whose reader does not read (or reads slowly), or
// into a terminal held with Ctrl-S, waits until the reader goes on: a thread
// blocked so hears no Ctrl-C, and a command whose output stalls could not
// be stopped. These writes wait for such an output as long as it takes,
// until a stop is requested (requestStop, from the command line's stop
// handlers). From then on the output has giveUpAfterMs to take what it is
// given; a write that would wait past that is given up, and says how much
// of it went out. An output that takes its bytes at once is written to also
// after the stop, so that the tail of a recording into a fast reader is not
// cut. A regular file never makes a write wait in this sense (a disk that
// stalls holds the write inside the system, where nothing can end it). A
// reader that goes away after the stop request (the same Ctrl-C ended the
// whole pipeline) counts as giving up too, not as a failed output.
//
// Threads: write() on any thread, each on its own descriptor; requestStop()
// from a signal handler on any thread (POSIX: it only stores an atomic and
// writes into a pipe) or from the console's handler thread (Windows). The
// window never requests a stop: its writes wait as plain writes do.
// The platform's part is in stoppablewrite_<platform>.cpp.
namespace stoppablewrite {

enum class Outcome {
    Written, // all of it
    GivenUp, // a stop was requested and the output took no more in time (or went away)
    Failed,  // the output failed (a full disk, a reader gone): see error
};

struct Result
{
    Outcome outcome = Outcome::Written;
    qint64 written = 0; // the bytes that went out, in every outcome
    QString error;      // why, when Failed
};

// Writes `size` bytes of `data` to `descriptor` (a POSIX file descriptor,
// or the C runtime's on Windows, as QFileDevice::handle() gives).
Result write(int descriptor, const char *data, qint64 size);

// Readies what requestStop() needs, and forgets an earlier stop request:
// called before the stop handlers are installed (StopSignals).
void prepare();
// A stop was requested: the outputs have giveUpAfterMs from now (from the
// first request; later ones change nothing). Async-signal-safe on POSIX.
void requestStop();

// How long a stalled output gets after the stop request to take the rest:
// a stop ends every command within about a second.
constexpr int giveUpAfterMs = 500;

} // namespace stoppablewrite
