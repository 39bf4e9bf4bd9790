/*
 * Starts a shared clock on first use and passes bytes to the main window, reporting success when
 * there is none.
 */
#include "recording/recordingsink.h"

#include "app/mainwindow.h"

QElapsedTimer &streamClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

bool writeToRecording(const quint8 *data, quint8 length)
{
    if (!mainWindowInstance)
        return true;
    return mainWindowInstance->writeRecordingBytes(reinterpret_cast<const char *>(data), length);
}
