#pragma once
// Builds NT bus packets and the log records expected from them, written
// straight from the wire and file layouts, independently of the code under
// test, so that the tests cross-check both directions.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QtGlobal>

namespace ntbuspackets {

inline char byte(int value)
{
    return static_cast<char>(value & 0xFF);
}

// 7-bit payload bytes, then one high-bit byte per 7 payload bytes (bit i of
// high-bit byte k carries bit 7 of payload byte 7k + i).
inline QByteArray encodeBody(const QByteArray &payload8)
{
    QByteArray body;
    for (char c : payload8)
        body.append(byte(c & 0x7F));
    for (int k = 0; k * 7 < payload8.size(); ++k) {
        int high = 0;
        for (int i = 0; i < 7 && 7 * k + i < payload8.size(); ++i) {
            if (payload8.at(7 * k + i) & 0x80)
                high |= 1 << i;
        }
        body.append(byte(high));
    }
    return body;
}

inline char checksum(const QByteArray &body)
{
    int x = 0;
    for (char c : body)
        x ^= static_cast<quint8>(c);
    return byte(x & 0x7F);
}

inline QByteArray commandPacket(int id, int command, const QByteArray &payload8)
{
    const QByteArray body = encodeBody(payload8);
    return QByteArray(1, byte(0x80 | id)) + byte(command) + body + checksum(body);
}

inline QByteArray id3Packet(const QByteArray &body10)
{
    return QByteArray(1, byte(0xC3)) + body10 + checksum(body10);
}

inline QByteArray id11Packet(const QByteArray &payload36)
{
    const QByteArray body = encodeBody(payload36);
    return QByteArray(1, byte(0xCB)) + body + checksum(body);
}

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

// Payload bytes of the commands that carry one; every other command has none.
inline int commandPayloadLength(int command)
{
    switch (command) {
    case 35: return 12;
    case 36: return 22;
    case 37: case 38: return 10;
    case 40: case 41: case 42: return 14;
    case 43: case 44: return 13;
    default: return 0;
    }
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
