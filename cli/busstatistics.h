#pragma once

#include "bussnapshot.h"
#include "ratewindow.h"

#include <QMutex>

#include <deque>
#include <unordered_map>
#include <vector>

// The monitor's figures of the live NT bus: for each packet type its count,
// its rate, when it was last seen and its latest payload decoded; and the
// stream's totals. The converter's records and bad packets come in on the
// thread that converts (record, badPacket), the logger's figures on another
// (streamTaken, loggerStatus); snapshot() copies all of it out for the
// screen or a JSON line. Every call takes the lock briefly, so any thread
// may call any of them. Times are milliseconds on the caller's monotonic
// clock, the same for every call.
class BusStatistics
{
public:
    // A type that has sent nothing for this long is quiet.
    static constexpr qint64 quietAfterMs = 1000;

    // One good packet's record: its head's kind, id and command, and its
    // payload.
    void record(qint64 nowMs, quint8 kind, quint8 id, quint8 command, const quint8 *payload, int payloadSize);
    // One packet whose checksum failed.
    void badPacket(qint64 nowMs);
    // The logger's stream taken so far, in bytes (a total, not a step),
    // told a few times a second: its rate is taken between these looks.
    void streamTaken(qint64 nowMs, qint64 totalBytes);
    // The counts of the logger's latest status packet.
    void loggerStatus(quint32 received, quint32 lost);

    BusSnapshot snapshot(qint64 nowMs) const;

private:
    struct Row
    {
        BusRow shown;
        qint64 lastMs = 0;
        RateWindow rate;
    };

    static quint32 keyOf(quint8 kind, quint8 id, std::optional<quint8> command);
    Row &rowFor(quint8 kind, quint8 id, quint8 command, const NtLogRecord &record);
    static void takePayload(BusRow &row, const NtLogRecord &record);

    mutable QMutex mutex;
    std::vector<Row> rows;
    std::unordered_map<quint32, size_t> rowIndex;

    qint64 streamBytes = 0;
    // The looks at the stream's total of about the last second (ms, bytes).
    std::deque<std::pair<qint64, qint64>> streamSamples;
    std::optional<quint32> loggerReceived;
    std::optional<quint32> loggerLost;
    quint64 busErrors = 0;
    RateWindow busErrorRate;
    quint64 records = 0;
    RateWindow recordRate;
};
