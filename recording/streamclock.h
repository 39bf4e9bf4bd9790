#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Process-wide monotonic clock that time-stamps the bytes of a log
// recording. It runs from its first use and is restarted at the start of
// every recording, so each file's time stamps count from its own start.
QElapsedTimer &streamClock();

// A byte's time stamp: microseconds on the given clock, low 32 bits (wraps
// after about 71.6 minutes).
inline quint32 streamTimestamp(const QElapsedTimer &clock)
{
    return static_cast<quint32>(clock.nsecsElapsed() / 1000);
}
