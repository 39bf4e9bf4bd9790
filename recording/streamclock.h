#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// A byte's time stamp in a log recording: microseconds on the recording's
// own monotonic clock, started with the recording, low 32 bits (wraps after
// about 71.6 minutes).
inline quint32 streamTimestamp(const QElapsedTimer &clock)
{
    return static_cast<quint32>(clock.nsecsElapsed() / 1000);
}
