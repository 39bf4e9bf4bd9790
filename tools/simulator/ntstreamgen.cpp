#include "ntstreamgen.h"

#include "ntbuspacket.h"

#include <iterator>

// The packets' encoding is the logger side's own (ntbuspacket.h), which the
// tests use too; this file decides what the stream holds.
using ntbus::CommandShape;
using ntbus::kindCommand;
using ntbus::kindTelemetry;
using ntbus::knownCommands;
using ntbus::startBit;

NtStreamGenerator::NtStreamGenerator(quint32 seed, int badChecksumPercent)
    : random(seed)
    , badChecksumPercent(badChecksumPercent)
{
}

void NtStreamGenerator::generate(QByteArray &out, int minBytes)
{
    const int target = out.size() + minBytes;
    while (out.size() < target)
        appendPacket(out);
}

void NtStreamGenerator::appendPacket(QByteArray &out)
{
    ++packets;
    const quint8 id = quint8(random.bounded(16));
    const int pick = random.bounded(100);
    if (pick < 45)
        appendCommandPacket(out, id);
    else if (pick < 55)
        appendEventPacket(out, pick % 2 ? 0x10 : 0x30, id);
    else if (pick < 70)
        appendId3Packet(out);
    else if (pick < 85)
        appendId11Packet(out);
    else
        appendIgnoredPacket(out);
}

void NtStreamGenerator::appendCommandPacket(QByteArray &out, quint8 id)
{
    out.append(char(startBit | kindCommand | id));
    const int pick = random.bounded(int(std::size(knownCommands)) + 1);
    if (pick == int(std::size(knownCommands))) {
        // A command outside the table: no body, the checksum byte follows.
        quint8 unknown = 0;
        do {
            unknown = quint8(random.bounded(0x80));
        } while (unknown >= 35 && unknown <= 44);
        out.append(char(unknown));
        appendChecksum(out, 0);
        return;
    }
    const CommandShape shape = knownCommands[pick];
    out.append(char(shape.command));
    QByteArray payload(shape.payloadBytes, Qt::Uninitialized);
    for (char &byte : payload)
        byte = char(randomByte());
    appendEncodedBody(out, payload);
}

void NtStreamGenerator::appendEventPacket(QByteArray &out, quint8 kind, quint8 id)
{
    out.append(ntbus::eventPacket(kind, id));
    // Events carry bytes of their own; a receiver only notes the event.
    const int extra = random.bounded(4);
    for (int i = 0; i < extra; ++i)
        out.append(char(random.bounded(0x80)));
}

void NtStreamGenerator::appendId3Packet(QByteArray &out)
{
    out.append(char(startBit | kindTelemetry | 3));
    QByteArray body(10, Qt::Uninitialized);
    for (char &byte : body)
        byte = char(random.bounded(0x80));
    out.append(body);
    appendChecksum(out, ntbus::checksum(body));
}

void NtStreamGenerator::appendId11Packet(QByteArray &out)
{
    out.append(char(startBit | kindTelemetry | 11));
    QByteArray payload(36, Qt::Uninitialized);
    for (char &byte : payload)
        byte = char(randomByte());
    appendEncodedBody(out, payload);
}

void NtStreamGenerator::appendIgnoredPacket(QByteArray &out)
{
    static constexpr quint8 ignoredKinds[] = {0x20, 0x50, 0x60, 0x70};
    const int pick = random.bounded(5);
    if (pick < 4) {
        out.append(char(startBit | ignoredKinds[pick] | random.bounded(16)));
    } else {
        // Telemetry ids other than 3 and 11 are not recorded either.
        quint8 id = 0;
        do {
            id = quint8(random.bounded(16));
        } while (id == 3 || id == 11);
        out.append(char(startBit | kindTelemetry | id));
    }
    const int extra = random.bounded(12);
    for (int i = 0; i < extra; ++i)
        out.append(char(random.bounded(0x80)));
}

void NtStreamGenerator::appendEncodedBody(QByteArray &out, const QByteArray &payload)
{
    const QByteArray body = ntbus::encodeBody(payload);
    out.append(body);
    appendChecksum(out, ntbus::checksum(body));
}

void NtStreamGenerator::appendChecksum(QByteArray &out, quint8 checksum)
{
    if (badChecksumPercent > 0 && random.bounded(100) < badChecksumPercent) {
        ++badPackets;
        // Any other 7-bit value is wrong; pick one at random.
        checksum = quint8((checksum + 1 + random.bounded(0x7F)) & 0x7F);
    }
    out.append(char(checksum));
}
