#pragma once

#include <QByteArray>
#include <QtGlobal>

// NT bus packets as the logger hears them on the bus, encoded from the bus's
// packet layout: a start byte (bit 7 set, the packet's kind in bits 4 to 6,
// the module id in bits 0 to 3), then bytes of 7 bits. This is the logger's
// side of the format, written without the application's converter, for the
// simulator's stream and for the tests that check the converter against it.
namespace ntbus {

constexpr quint8 startBit = 0x80;
constexpr quint8 kindCommand = 0x00;
constexpr quint8 kindTelemetry = 0x40;

struct CommandShape
{
    quint8 command;
    int payloadBytes;
};

// Commands the bus knows, with their payload sizes. Each payload is followed
// by ceil(P / 7) high-bit bytes; command 39 carries no body at all.
constexpr CommandShape knownCommands[] = {
    {35, 12}, {36, 22}, {37, 10}, {38, 10}, {39, 0}, {40, 14}, {41, 14}, {42, 14}, {43, 13}, {44, 13},
};

// Payload bytes of a command of the table; every other command has none.
int commandPayloadLength(int command);

// The payload's bytes with bit 7 cleared, then one high-bit byte per 7
// payload bytes (bit i of high-bit byte k carries bit 7 of payload byte
// 7k + i).
QByteArray encodeBody(const QByteArray &payload);

// The XOR of a body's bytes, in 7 bits: the packet's last byte.
quint8 checksum(const QByteArray &body);

// Whole packets with a right checksum.
QByteArray commandPacket(int id, int command, const QByteArray &payload);
QByteArray id3Packet(const QByteArray &body10);     // 10 bytes of 7 bits, sent as they are
QByteArray id11Packet(const QByteArray &payload36); // 36 payload bytes, encoded
// An event is its start byte alone (kind 0x10 or 0x30); the bytes that follow
// it on the bus are the event's own and no part of what a receiver records.
QByteArray eventPacket(int kind, int id);

} // namespace ntbus
