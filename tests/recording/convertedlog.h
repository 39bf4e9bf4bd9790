#pragma once
// A ".log" file as the converter writes it from an NT bus stream, together
// with its records as the converter's sink received them (head, then
// payload), so that readers of the file can be checked record for record.

#include "ntbuspackets.h"
#include "ntbusconverter.h"
#include "ntlogrecord.h"

#include <QByteArray>

#include <vector>

namespace convertedlog {

struct ConvertedRecord
{
    qint64 offset = 0; // of the tag in the file
    QByteArray bytes;  // head and payload
};

struct ConvertedLog
{
    QByteArray file; // header and records
    std::vector<ConvertedRecord> records;
};

// Converts `stream`, byte i time-stamped time0 + i * step.
inline ConvertedLog convert(const QByteArray &stream, quint32 time0, quint32 step = 0)
{
    ConvertedLog log;
    log.file = QByteArray(ntLogHeader, ntLogHeaderSize);
    int payloadExpected = 0;
    NtBusConverter converter([&log, &payloadExpected](const quint8 *data, quint8 length) {
        const QByteArray bytes(reinterpret_cast<const char *>(data), length);
        if (payloadExpected > 0) {
            log.records.back().bytes += bytes; // the payload of the head before it
            payloadExpected = 0;
        } else {
            log.records.push_back({log.file.size(), bytes});
            payloadExpected = quint8(bytes.at(1)) - ntLogHeadSize;
        }
        log.file += bytes;
        return true;
    });
    for (int i = 0; i < stream.size(); ++i)
        converter.feedByte(time0 + quint32(i) * step, quint8(stream.at(i)));
    return log;
}

// Every kind of packet the converter writes, ignored kinds, noise and a bad
// checksum between them, `rounds` times over with varying payloads.
inline QByteArray mixedStream(int rounds)
{
    using namespace ntbuspackets;
    QByteArray stream;
    for (int round = 0; round < rounds; ++round) {
        for (int command = 34; command <= 45; ++command)
            stream += commandPacket(round % 16, command, patternPayload(commandPayloadLength(command), round));
        stream += byte(0x90 | (round % 16));
        stream += QByteArray::fromHex("0102"); // dropped after an event
        stream += byte(0xB0 | ((round + 5) % 16));
        QByteArray id3Body = patternPayload(10, round);
        for (char &c : id3Body)
            c = byte(c & 0x7F);
        stream += id3Packet(id3Body);
        stream += id11Packet(patternPayload(36, round + 7));
        stream += QByteArray::fromHex("a5112233"); // ignored kind
        QByteArray bad = commandPacket(2, 37, patternPayload(10, round));
        bad[bad.size() - 1] = byte(bad.back() ^ 0x01);
        stream += bad;
    }
    return stream;
}

} // namespace convertedlog
