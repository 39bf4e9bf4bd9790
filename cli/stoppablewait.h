#pragma once

#include "stopsignals.h"

#include <QEventLoop>
#include <QObject>

// Runs the event loop until `source` emits `done` or a stop signal (Ctrl-C,
// SIGTERM) arrives, for a command waiting on work that runs elsewhere (a
// query on its own thread). Returns the stop signal's number, or 0 when the
// work was done. A stop signal received before the wait ends it at once.
template <typename Source, typename Signal>
int waitUnlessStopped(const Source *source, Signal done, StopSignals &stopSignals)
{
    if (const int received = stopSignals.pollReceivedSignal())
        return received;
    QEventLoop loop;
    int stopSignal = 0;
    QObject::connect(source, done, &loop, [&loop] { loop.quit(); });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, [&](int signalNumber) {
        stopSignal = signalNumber;
        loop.quit();
    });
    loop.exec();
    return stopSignal;
}
