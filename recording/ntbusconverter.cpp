#include "ntbusconverter.h"

#include "ntlogrecord.h"
#include "recordinglogging.h"

#include <QDebug>

#include <algorithm>
#include <utility>

namespace {

constexpr quint8 checksumMask = 0x7F;

// Body bytes of an id-3 packet (no high-bit bytes) and of an id-11 packet
// (36 payload and 6 high-bit bytes), the checksum byte not included.
constexpr quint8 id3BodyLength = 10;
constexpr quint8 id11BodyLength = 42;

struct CommandLayout
{
    quint8 bodyLength;    // bytes before the checksum byte
    quint8 payloadLength; // the rest are high-bit bytes
};

// Commands 35..44 carry a payload; any other command, 39 included, is
// followed by its checksum byte alone.
CommandLayout commandLayout(quint8 command)
{
    switch (command) {
    case 35: return {14, 12};
    case 36: return {26, 22};
    case 37: return {12, 10};
    case 38: return {12, 10};
    case 40: return {16, 14};
    case 41: return {16, 14};
    case 42: return {16, 14};
    case 43: return {15, 13};
    case 44: return {15, 13};
    default: return {0, 0};
    }
}

} // namespace

void restoreHighBits(quint8 *buffer, quint8 payloadLength)
{
    // One high-bit byte per group of seven payload bytes, walked without a
    // division per byte: this runs for every record of a log recording.
    const quint8 *highBitByte = buffer + payloadLength;
    for (int group = 0; group < payloadLength; group += 7, ++highBitByte) {
        quint8 highBits = *highBitByte;
        const int groupEnd = std::min(group + 7, int(payloadLength));
        for (int j = group; j < groupEnd; ++j, highBits >>= 1)
            buffer[j] |= static_cast<quint8>((highBits & 1u) << 7);
    }
}

NtBusConverter::NtBusConverter(Sink sink)
    : sink(std::move(sink))
{}

void NtBusConverter::resetPacketState()
{
    endPacket();
    hasPendingHead = false;
    sinkFailure = false;
}

void NtBusConverter::startPacket(quint32 timestampUs, quint8 startByte)
{
    // A packet in progress is abandoned silently: lost bytes, not a bus error.
    packetId = startByte & idMask;
    packetKind = startByte & kindMask;
    bytesRemaining = 0;
    bodyLength = 0;
    hasPendingHead = false;

    if (packetKind == kindEvent || packetKind == kindEventAlt) {
        const NtLogHead head = ntLogHead(ntLogHeadSize, timestampUs, packetKind, packetId, ntLogNoCommand);
        write(head.data(), ntLogHeadSize);
    } else if (packetKind == kindData && packetId == id3) {
        bytesRemaining = id3BodyLength + 1;
    } else if (packetKind == kindData && packetId == id11) {
        bytesRemaining = id11BodyLength + 1;
        payloadLength = ntLogId11SourceSize;
        pendingHead = ntLogHead(ntLogHeadSize + ntLogId11PayloadSize, timestampUs, packetKind, packetId,
                                ntLogNoCommand);
        hasPendingHead = true;
    }
    // Kind 0x00 now waits for its command byte; every other kind or id is
    // ignored up to the next start byte.
}

void NtBusConverter::takeCommand(quint32 timestampUs, quint8 commandByte)
{
    const CommandLayout layout = commandLayout(commandByte);
    command = commandByte;
    bytesRemaining = layout.bodyLength + 1;
    payloadLength = layout.payloadLength;
    pendingHead = ntLogHead(static_cast<quint8>(ntLogHeadSize + layout.payloadLength), timestampUs, packetKind,
                            packetId, command);
    hasPendingHead = true;
}

bool NtBusConverter::checksumMatches(quint8 checksum)
{
    quint8 x = 0;
    for (int i = 0; i + 1 < bodyLength; ++i)
        x ^= body[i];
    x &= checksumMask;
    if (x == checksum)
        return true;

    qCDebug(lcRecording) << "crc mismatch";
    ++busErrorCount;
    if (badPackets)
        badPackets(
            {packetKind, packetId, packetKind == kindCommand ? command : ntLogNoCommand, body.data(), bodyLength});
    endPacket();
    return false;
}

void NtBusConverter::writePacket(quint32 timestampUs)
{
    if (hasPendingHead)
        write(pendingHead.data(), ntLogHeadSize);
    if (packetKind == kindData && packetId == id3) {
        const NtLogHead head = ntLogHead(ntLogHeadSize + ntLogId3PayloadSize, timestampUs, packetKind, packetId,
                                         ntLogNoCommand);
        write(head.data(), ntLogHeadSize);
        const NtLogId3Payload payload = ntLogId3Payload(body.data());
        write(payload.data(), ntLogId3PayloadSize);
    } else if (packetKind == kindData && packetId == id11) {
        restoreHighBits(body.data(), ntLogId11SourceSize);
        const NtLogId11Payload payload = ntLogId11Payload(body.data());
        write(payload.data(), ntLogId11PayloadSize);
    } else {
        restoreHighBits(body.data(), payloadLength);
        write(body.data(), payloadLength);
    }
    endPacket();
}

void NtBusConverter::endPacket()
{
    packetKind = noPacket;
    packetId = 0;
    command = 0;
    payloadLength = 0;
    bytesRemaining = 0;
    bodyLength = 0;
}

void NtBusConverter::write(const quint8 *data, int length)
{
    // After a refused write nothing more goes out: the owner stops the
    // recording and cuts the file back to its last whole record.
    if (length == 0 || sinkFailure)
        return;
    if (!sink(data, static_cast<quint8>(length)))
        sinkFailure = true;
}
