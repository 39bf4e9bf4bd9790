#pragma once

#include <QByteArray>
#include <QHash>
#include <QRandomGenerator>

// Produces an endless NT bus byte stream as the logger hears it on the bus:
// command packets (every command of the bus's table, plus commands it does
// not know), event packets, the two telemetry packets (id 3 and id 11) and
// packet kinds a receiver is expected to skip. A settable share of the
// packets carries a wrong checksum. The same seed gives the same stream.
// On request the stream is lively, like a bus of real modules (the id-11
// values move like a sensor's, a command's payload changes a byte or two at
// a time), and one module (a bus id) falls silent: none of its packets is
// sent while it is.
class NtStreamGenerator
{
public:
    NtStreamGenerator(quint32 seed, int badChecksumPercent);

    // The six id-11 values follow slow waves of their own with a little
    // noise, at the time given by setStreamTime, and each module's command
    // payload differs from its last one in a byte or two, instead of random
    // bytes.
    void setLively(bool on) { lively = on; }
    // Milliseconds since the stream began, for the sensor's waves.
    void setStreamTime(qint64 ms) { streamTimeMs = ms; }
    // Packets whose start byte names this id (commands to it, its events,
    // its telemetry) are left out until it is cleared; -1: none silent.
    void setSilentModule(int id) { silentModule = id; }

    // Appends whole packets to out until it has grown by at least minBytes.
    void generate(QByteArray &out, int minBytes);

    quint64 packetCount() const { return packets; }
    quint64 badPacketCount() const { return badPackets; }

private:
    // One packet, not of the silent module.
    void appendPacket(QByteArray &out);
    void appendAnyPacket(QByteArray &out);
    void appendCommandPacket(QByteArray &out, quint8 id);
    void appendEventPacket(QByteArray &out, quint8 kind, quint8 id);
    void appendId3Packet(QByteArray &out);
    void appendId11Packet(QByteArray &out);
    void appendIgnoredPacket(QByteArray &out);
    // p21..p35 of an id-11 payload: the six sensor values at this time.
    void putSensorValues(QByteArray &payload);
    // P payload bytes (7 bits each), their high-bit bytes, then the checksum.
    void appendEncodedBody(QByteArray &out, const QByteArray &payload);
    void appendChecksum(QByteArray &out, quint8 checksum);
    quint8 randomByte() { return quint8(random.bounded(256)); }

    QRandomGenerator random;
    int badChecksumPercent;
    bool lively = false;
    // The last payload of each module's command (id << 8 | command).
    QHash<int, QByteArray> lastPayloads;
    qint64 streamTimeMs = 0;
    int silentModule = -1;
    quint64 packets = 0;
    quint64 badPackets = 0;
};
