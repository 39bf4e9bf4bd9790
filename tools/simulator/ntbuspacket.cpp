/*
 * Encodes NT bus packets from plain payloads. encodeBody moves the top bits of the payload into
 * extra bytes at the end, which leaves bit 7 free to mark a start byte; the checksum is then taken
 * over that encoded body. An event has neither body nor checksum.
 */
#include "ntbuspacket.h"

namespace ntbus {

int commandPayloadLength(int command)
{
    for (const CommandShape &shape : knownCommands) {
        if (shape.command == command)
            return shape.payloadBytes;
    }
    // Command 39 gives 0 as well, so the result does not tell it from an unknown command.
    return 0;
}

QByteArray encodeBody(const QByteArray &payload)
{
    const int payloadBytes = payload.size();
    // Rounds up: 12 payload bytes need 18 / 7 = 2 high-bit bytes, 14 also need 2, and an empty
    // payload needs none.
    const int highBitBytes = (payloadBytes + 6) / 7;
    QByteArray body;
    body.reserve(payloadBytes + highBitBytes);
    for (const char byte : payload)
        body.append(char(quint8(byte) & 0x7F));
    for (int k = 0; k < highBitBytes; ++k) {
        quint8 highBits = 0;
        for (int i = 0; i < 7 && 7 * k + i < payloadBytes; ++i) {
            if (quint8(payload.at(7 * k + i)) & 0x80)
                highBits |= quint8(1u << i);
        }
        body.append(char(highBits));
    }
    return body;
}

quint8 checksum(const QByteArray &body)
{
    quint8 value = 0;
    for (const char byte : body)
        value ^= quint8(byte);
    return value & 0x7F;
}

namespace {

QByteArray packet(quint8 start, const QByteArray &head, const QByteArray &body)
{
    // The checksum leaves out the start byte and the head, so a command's number is not covered by
    // it, and an empty body gives 0.
    return char(start) + head + body + char(checksum(body));
}

} // namespace

QByteArray commandPacket(int id, int command, const QByteArray &payload)
{
    return packet(startBit | kindCommand | quint8(id), QByteArray(1, char(command)), encodeBody(payload));
}

QByteArray id3Packet(const QByteArray &body10)
{
    return packet(startBit | kindTelemetry | 3, QByteArray(), body10);
}

QByteArray id11Packet(const QByteArray &payload36)
{
    return packet(startBit | kindTelemetry | 11, QByteArray(), encodeBody(payload36));
}

QByteArray eventPacket(int kind, int id)
{
    return QByteArray(1, char(startBit | quint8(kind) | quint8(id)));
}

} // namespace ntbus
