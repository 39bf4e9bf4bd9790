#include "recording/recordingsink.h"

QElapsedTimer &streamClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

quint32 streamTimestamp()
{
    return static_cast<quint32>(streamClock().nsecsElapsed() / 1000);
}

bool writeToRecording(const quint8 *, quint8)
{
    return true;
}
