#include "busstatistics.h"

#include <QMutexLocker>

#include <algorithm>
#include <limits>
#include <tuple>

namespace {

// The table's order of the kinds: telemetry, commands, events, the rest.
// The few telemetry types carry the values worth watching, so no number of
// command types pushes them off a small screen; commands carry payloads,
// events none.
int kindRank(quint8 kind)
{
    switch (kind) {
    case 0x40: return 0;
    case 0x00: return 1;
    case 0x10:
    case 0x30: return 2;
    default: return 3;
    }
}

bool tableOrder(const BusRow &a, const BusRow &b)
{
    const auto key = [](const BusRow &row) {
        return std::make_tuple(kindRank(row.kind), row.kind, row.id, row.command.value_or(0));
    };
    return key(a) < key(b);
}

// The stream's rate is taken over about this span.
constexpr qint64 rateSpanMs = 1000;

} // namespace

quint32 BusStatistics::keyOf(quint8 kind, quint8 id, std::optional<quint8> command)
{
    return quint32(kind) << 17 | quint32(id) << 9 | (command ? 0x100u | *command : 0u);
}

BusStatistics::Row &BusStatistics::rowFor(quint8 kind, quint8 id, quint8 command, const NtLogRecord &record)
{
    // Only kind 0x00 carries a command; other kinds hold 0xFF there.
    const std::optional<quint8> shownCommand = kind == 0x00 ? std::optional<quint8>(command) : std::nullopt;
    const quint32 key = keyOf(kind, id, shownCommand);
    const auto found = rowIndex.find(key);
    if (found != rowIndex.end())
        return rows[found->second];
    Row row;
    row.shown.kind = kind;
    row.shown.id = id;
    row.shown.command = shownCommand;
    row.shown.type = record.type();
    row.shown.id11Min.fill(std::numeric_limits<qint32>::max());
    row.shown.id11Max.fill(std::numeric_limits<qint32>::min());
    rowIndex.emplace(key, rows.size());
    rows.push_back(std::move(row));
    return rows.back();
}

void BusStatistics::takePayload(BusRow &row, const NtLogRecord &record)
{
    const int size = record.payloadSize();
    const char *bytes = reinterpret_cast<const char *>(record.payload);
    row.changed.resize(size_t(size));
    if (row.count == 0 || row.payload.size() != size) {
        row.changed.assign(size_t(size), true);
        row.payload = QByteArray(bytes, size);
        return;
    }
    // In place: no allocation per packet (snapshots copy the bytes out, so
    // they are never shared).
    char *kept = row.payload.data();
    for (int i = 0; i < size; ++i) {
        row.changed[size_t(i)] = kept[i] != bytes[i];
        kept[i] = bytes[i];
    }
}

void BusStatistics::record(qint64 nowMs, quint8 kind, quint8 id, quint8 command, const quint8 *payload, int payloadSize)
{
    NtLogRecord record;
    record.length = quint8(ntLogHeadSize + payloadSize);
    record.kind = kind;
    record.id = id;
    record.command = command;
    record.payload = payload;

    QMutexLocker locker(&mutex);
    Row &row = rowFor(kind, id, command, record);
    BusRow &shown = row.shown;
    takePayload(shown, record);
    if (shown.type == NtLogRecordType::Id3) {
        const NtLogId3Fields fields = ntLogId3Fields(record);
        shown.id3First = fields.first;
        for (size_t group = 0; group < 3; ++group) {
            shown.id3Narrow[group] = quint8(fields.doubled[group] >> 1);
            shown.id3Wide[group] = fields.wide[group];
        }
    } else if (shown.type == NtLogRecordType::Id11) {
        shown.id11Values = ntLogId11Values(record);
        for (size_t k = 0; k < 6; ++k) {
            shown.id11Min[k] = std::min(shown.id11Min[k], shown.id11Values[k]);
            shown.id11Max[k] = std::max(shown.id11Max[k], shown.id11Values[k]);
        }
    }
    ++shown.count;
    row.lastMs = nowMs;
    row.rate.add(nowMs);
    ++records;
    recordRate.add(nowMs);
}

void BusStatistics::badPacket(qint64 nowMs)
{
    QMutexLocker locker(&mutex);
    ++busErrors;
    busErrorRate.add(nowMs);
}

void BusStatistics::streamTaken(qint64 nowMs, qint64 totalBytes)
{
    QMutexLocker locker(&mutex);
    streamBytes = totalBytes;
    // The oldest look kept is the latest one a second or more ago.
    streamSamples.emplace_back(nowMs, totalBytes);
    while (streamSamples.size() > 2 && nowMs - streamSamples[1].first >= rateSpanMs)
        streamSamples.pop_front();
}

void BusStatistics::loggerStatus(quint32 received, quint32 lost)
{
    QMutexLocker locker(&mutex);
    loggerReceived = received;
    loggerLost = lost;
}

BusSnapshot BusStatistics::snapshot(qint64 nowMs) const
{
    BusSnapshot snapshot;
    {
        QMutexLocker locker(&mutex);
        snapshot.elapsedMs = nowMs;
        snapshot.streamBytes = streamBytes;
        if (streamSamples.size() >= 2 && streamSamples.back().first > streamSamples.front().first)
            snapshot.streamPerSecond = quint64((streamSamples.back().second - streamSamples.front().second) * 1000
                                               / (streamSamples.back().first - streamSamples.front().first));
        snapshot.loggerReceived = loggerReceived;
        snapshot.loggerLost = loggerLost;
        snapshot.busErrors = busErrors;
        snapshot.busErrorsLastSecond = busErrorRate.lastSecond(nowMs);
        snapshot.records = records;
        snapshot.recordsLastSecond = recordRate.lastSecond(nowMs);
        snapshot.rows.reserve(rows.size());
        for (const Row &row : rows) {
            snapshot.rows.push_back(row.shown);
            BusRow &shown = snapshot.rows.back();
            // A copy of its own: the row's payload is written in place by
            // the converting thread, which may not share its bytes with the
            // screen (whether they are still shared it could only see
            // without ordering against the screen's reads).
            shown.payload = QByteArray(row.shown.payload.constData(), row.shown.payload.size());
            shown.lastSecond = row.rate.lastSecond(nowMs);
            shown.sinceLastMs = std::max<qint64>(0, nowMs - row.lastMs);
            shown.quiet = shown.sinceLastMs >= quietAfterMs;
        }
    }
    // Sorted outside the lock: the stream need not wait for it.
    std::sort(snapshot.rows.begin(), snapshot.rows.end(), tableOrder);
    return snapshot;
}
