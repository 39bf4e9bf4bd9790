#pragma once

#include <QObject>

#include <memory>

// Turns Ctrl-C and a request to terminate (SIGINT, SIGTERM and SIGHUP, the
// terminal closed, on POSIX; on Windows Ctrl-C as SIGINT, Ctrl-Break and
// closing the console window as SIGTERM) into a Qt signal delivered by the
// event loop, so that a command can stop cleanly (finish its file, close
// its connections) instead of dying mid-write. The handler itself only
// passes the signal's number on (into a pipe on POSIX, the one thing safe
// to do there) and tells the outputs (stoppablewrite::requestStop), so
// that an output that takes nothing cannot keep the command from ending. A
// second signal of the same kind ends the process at once, as the user
// expects when a clean stop takes too long, with the status a shell shows
// for a process that signal ended (128 + its number), after giving the
// terminal back (terminal::restoreStreams), unless the command has armed
// the handlers again (armAgain) for a wait that must say what it leaves
// behind. SIGQUIT (Ctrl-\) keeps its meaning, the end with a core dump,
// but gives the terminal back first. A SIGHUP or SIGQUIT ignored when the
// tool started (nohup) stays ignored.
//
// One instance at a time; it restores the previous handlers when destroyed.
// The platform's part is in stopsignals_<platform>.cpp.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    StopSignals();
    ~StopSignals() override;

    // False when the handlers or their way to the event loop could not be
    // set up.
    bool isValid() const { return valid; }
    // The first stop signal received so far, 0 if none.
    int receivedSignal() const { return received; }
    // The same for a command busy in a loop of its own, where the event
    // loop does not run: takes what the handler has written so far.
    int pollReceivedSignal();
    // How many stop signals have arrived so far (taken from the handler),
    // and the last of them (0 if none).
    int receivedCount() const { return count; }
    int lastReceivedSignal() const { return last; }
    // Catches the next signal again instead of letting it end the process:
    // for a last wait after a stop, which a further Ctrl-C must be able to
    // cut short with a word about what is left.
    void armAgain();

signals:
    void stopRequested(int signalNumber);

private:
    // The platform's handlers and what carries their news to the event loop.
    struct Platform;

    bool installHandlers();
    // Takes what the handler has passed on so far and notes each signal.
    void takeReceived();
    void note(int signalNumber);

    std::unique_ptr<Platform> platform;
    bool valid = false;
    int received = 0;
    int count = 0;
    int last = 0;
};
