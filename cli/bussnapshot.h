#pragma once

#include "ntlogreader.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <vector>

// What the monitor shows of one packet type of the NT bus: a row of its
// table and of its JSON lines. The same kind, id and (for kind 0x00) command
// make one type.
struct BusRow
{
    quint8 kind = 0;
    quint8 id = 0;
    std::optional<quint8> command; // kind 0x00 only
    NtLogRecordType type = NtLogRecordType::Other;

    quint64 count = 0;      // packets since the start
    quint64 lastSecond = 0; // packets in the last whole second
    qint64 sinceLastMs = 0; // since the latest packet
    bool quiet = false;     // none for a second or more

    // The latest packet's payload as its record carries it, and for each
    // byte whether it differs from the packet before it (every byte of the
    // first packet, or of one of another length, counts as changed).
    QByteArray payload;
    std::vector<bool> changed;

    // Id-3: the first byte, the three 7-bit values (the record stores them
    // doubled) and the three 14-bit values of the latest packet.
    quint8 id3First = 0;
    std::array<quint8, 3> id3Narrow{};
    std::array<quint16, 3> id3Wide{};
    // Id-11: s0 to s5 of the latest packet, and the least and the most each
    // has been since the start.
    std::array<qint32, 6> id11Values{};
    std::array<qint32, 6> id11Min{};
    std::array<qint32, 6> id11Max{};
};

// Everything the monitor shows at one moment, copied out of the statistics
// so that the screen and the JSON lines take their time without holding up
// the stream.
struct BusSnapshot
{
    qint64 elapsedMs = 0; // since the monitor started

    qint64 streamBytes = 0;                // of the logger's stream
    quint64 streamPerSecond = 0;           // its bytes per second over about the last second
    std::optional<quint32> loggerReceived; // from the latest status packet
    std::optional<quint32> loggerLost;

    quint64 busErrors = 0; // packets whose checksum failed
    quint64 busErrorsLastSecond = 0;
    quint64 records = 0; // good packets
    quint64 recordsLastSecond = 0;

    // In the table's order: the telemetry types first, then the commands,
    // then the events, each by id and command.
    std::vector<BusRow> rows;
};
