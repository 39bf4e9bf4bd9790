#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Turns SIGINT (Ctrl-C) and SIGTERM into a Qt signal delivered by the event
// loop, so that a command can stop cleanly (finish its file, close its
// connections) instead of dying mid-write. The handler itself only writes
// the signal's number into a pipe, the one thing safe to do there. A second
// signal of the same kind ends the process at once, as the user expects when
// a clean stop takes too long.
//
// One instance at a time; it restores the previous handlers when destroyed.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    StopSignals();
    ~StopSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool isValid() const { return valid; }
    // The first stop signal received so far, 0 if none.
    int receivedSignal() const { return received; }
    // The same for a command busy in a loop of its own, where the event
    // loop does not run: takes what the handler has written so far.
    int pollReceivedSignal();

signals:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier;
    bool valid = false;
    int received = 0;
};
