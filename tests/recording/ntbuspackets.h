#pragma once
// NT bus packets and the log records expected from them. The packets come
// from the logger side's encoder, the one the simulator streams with
// (tools/simulator/ntbuspacket.h); the records are written here straight from
// the .log file layout, which is the application's output. Neither uses the
// code under test, so the tests cross-check both directions.

#include "ntbuspacket.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QtGlobal>

namespace ntbuspackets {

inline char byte(int value)
{
    return static_cast<char>(value & 0xFF);
}

// The logger side's packets and payload lengths, by the names the tests use.
using ntbus::commandPacket;
using ntbus::commandPayloadLength;
using ntbus::id11Packet;
using ntbus::id3Packet;

// A record head as the file layout gives it: 'R', length, time (LE), kind,
// id, command.
inline QByteArray recordHead(int length, quint32 time, int kind, int id, int command)
{
    QByteArray head;
    QDataStream out(&head, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint8(0x52) << quint8(length) << time << quint8(kind) << quint8(id) << quint8(command);
    return head;
}

inline QByteArray commandRecord(quint32 time, int id, int command, const QByteArray &payload8)
{
    return recordHead(9 + payload8.size(), time, 0x00, id, command) + payload8;
}

inline QByteArray eventRecord(quint32 time, int startByte)
{
    return recordHead(9, time, startByte & 0x70, startByte & 0x0F, 0xFF);
}

// A payload that exercises every bit position, bit 7 included.
inline QByteArray patternPayload(int length, int seed)
{
    QByteArray payload;
    for (int i = 0; i < length; ++i)
        payload.append(byte((i * 37 + seed * 101 + 0x55) ^ (i << 5)));
    return payload;
}

} // namespace ntbuspackets
