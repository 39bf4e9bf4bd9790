#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Produces an endless NT bus byte stream as the logger hears it on the bus:
// command packets (every command of the bus's table, plus commands it does
// not know), event packets, the two telemetry packets (id 3 and id 11) and
// packet kinds a receiver is expected to skip. A settable share of the
// packets carries a wrong checksum. The same seed gives the same stream.
class NtStreamGenerator
{
public:
    NtStreamGenerator(quint32 seed, int badChecksumPercent);

    // Appends whole packets to out until it has grown by at least minBytes.
    void generate(QByteArray &out, int minBytes);

    quint64 packetCount() const { return packets; }
    quint64 badPacketCount() const { return badPackets; }

private:
    void appendPacket(QByteArray &out);
    void appendCommandPacket(QByteArray &out, quint8 id);
    void appendEventPacket(QByteArray &out, quint8 kind, quint8 id);
    void appendId3Packet(QByteArray &out);
    void appendId11Packet(QByteArray &out);
    void appendIgnoredPacket(QByteArray &out);
    // P payload bytes (7 bits each), their high-bit bytes, then the checksum.
    void appendEncodedBody(QByteArray &out, const QByteArray &payload);
    void appendChecksum(QByteArray &out, quint8 checksum);
    quint8 randomByte() { return quint8(random.bounded(256)); }

    QRandomGenerator random;
    int badChecksumPercent;
    quint64 packets = 0;
    quint64 badPackets = 0;
};
