#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Process-wide monotonic clock that time-stamps bytes of a log recording.
QElapsedTimer &streamClock();
// Microseconds since the clock started, low 32 bits (wraps after ~71.6 min).
quint32 streamTimestamp();

// Output sink of the process-wide converter: writes into the main window's
// recording file while one is open. Returns false when the write failed or
// was short.
bool writeToRecording(const quint8 *data, quint8 length);
