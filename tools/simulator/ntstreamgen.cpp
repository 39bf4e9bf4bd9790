#include "ntstreamgen.h"

#include "ntbuspacket.h"

#include <cmath>
#include <iterator>

// The packets' encoding is the logger side's own (ntbuspacket.h), which the
// tests use too; this file decides what the stream holds.
using ntbus::CommandShape;
using ntbus::kindCommand;
using ntbus::kindTelemetry;
using ntbus::knownCommands;
using ntbus::startBit;

namespace {

// The sensor's six values (20-bit signed on the wire): a resting level, a
// wave's amplitude and period, so that each moves visibly but differently
// (three turn rates about zero, three accelerations, one carrying gravity).
struct SensorWave
{
    double level;
    double amplitude;
    double periodMs;
};
constexpr SensorWave sensorWaves[6] = {
    {0, 42000, 2300},   {0, 27000, 3100},     {0, 61000, 5300},
    {1500, 9000, 1700}, {-2300, 12000, 2900}, {262144, 15000, 7100},
};
// Noise on each value, as a share of its wave's amplitude.
constexpr double sensorNoiseShare = 0.02;
constexpr int sensorValueMax = (1 << 19) - 1;
constexpr int sensorValueMin = -(1 << 19);
constexpr double twoPi = 6.283185307179586;

} // namespace

NtStreamGenerator::NtStreamGenerator(quint32 seed, int badChecksumPercent)
    : random(seed)
    , badChecksumPercent(badChecksumPercent)
{}

void NtStreamGenerator::generate(QByteArray &out, int minBytes)
{
    const int target = out.size() + minBytes;
    while (out.size() < target)
        appendPacket(out);
}

void NtStreamGenerator::appendPacket(QByteArray &out)
{
    for (;;) {
        const int before = out.size();
        const quint64 badBefore = badPackets;
        appendAnyPacket(out);
        if (silentModule < 0 || (quint8(out.at(before)) & 0x0F) != silentModule)
            return;
        // A packet of the silent module was never on the bus.
        out.truncate(before);
        badPackets = badBefore;
    }
}

void NtStreamGenerator::appendAnyPacket(QByteArray &out)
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
    if (lively && shape.payloadBytes > 0) {
        QByteArray &last = lastPayloads[id << 8 | shape.command];
        if (last.size() == payload.size()) {
            // A module's answer: what it said last time, a byte or two
            // changed.
            const QByteArray fresh = payload;
            payload = last;
            for (int changes = 1 + random.bounded(2); changes > 0; --changes) {
                const int at = random.bounded(payload.size());
                payload[at] = fresh.at(at);
            }
        }
        last = payload;
    }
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
    if (lively)
        putSensorValues(payload);
    appendEncodedBody(out, payload);
}

void NtStreamGenerator::putSensorValues(QByteArray &payload)
{
    // Value k: its upper 16 bits as a signed little-endian pair at 21 + 2k,
    // its low 4 bits in a nibble of 33..35 (low nibbles for k 0..2, high
    // ones for 3..5).
    for (int k = 0; k < 6; ++k) {
        const SensorWave &wave = sensorWaves[k];
        const double noise = (random.generateDouble() * 2 - 1) * sensorNoiseShare * wave.amplitude;
        const double value = wave.level + wave.amplitude * std::sin(twoPi * double(streamTimeMs) / wave.periodMs)
                             + noise;
        const int v = qBound(sensorValueMin, int(std::lround(value)), sensorValueMax);
        const int upper = v >> 4; // arithmetic: the sign stays
        payload[21 + 2 * k] = char(upper & 0xFF);
        payload[22 + 2 * k] = char((upper >> 8) & 0xFF);
        const int nibbleAt = 33 + k % 3;
        const quint8 nibble = quint8(v & 0x0F);
        quint8 both = quint8(payload.at(nibbleAt));
        both = k < 3 ? quint8((both & 0xF0) | nibble) : quint8((both & 0x0F) | (nibble << 4));
        payload[nibbleAt] = char(both);
    }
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
