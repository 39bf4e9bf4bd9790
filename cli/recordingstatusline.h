#pragma once

#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <optional>

// The live status of a recording, one line for a terminal: the bytes taken
// from the logger's stream, the rate over about the last second, the
// logger's own count of lost bytes (from its status packets), the bus errors
// and the time since the start.
class RecordingStatusLine
{
public:
    // The recording starts now.
    void start();
    void setLoggerLost(quint32 bytes) { loggerLost = bytes; }

    // The line for this moment; each call is a sample for the rate. No bus
    // errors (raw mode, where nothing is converted) shows as "-". With
    // maxColumns above 0 the line has at most that many characters: the
    // fields at its end are left out, the least telling first, so that it
    // never wraps on a narrow terminal.
    QString line(qint64 streamBytes, std::optional<quint32> busErrors, int maxColumns = 0);
    qint64 elapsedMs() const { return clock.isValid() ? clock.elapsed() : 0; }

    // "999 B", "12.3 KiB", "1.50 MiB", ...
    static QString byteText(double bytes);

private:
    struct Sample
    {
        qint64 ms;
        qint64 bytes;
    };

    QElapsedTimer clock;
    std::deque<Sample> samples;
    std::optional<quint32> loggerLost;
};
