#pragma once

#include <QtGlobal>

#include <array>
#include <functional>

// Sets bit 7 of the first payloadLength bytes of buffer from the high-bit
// bytes that follow them: bit i of buffer[payloadLength + k] is bit 7 of
// payload byte 7k + i. The high-bit bytes themselves are left unchanged.
void restoreHighBits(quint8 *buffer, quint8 payloadLength);

// Follows the NT bus packet framing in the logger's byte stream, verifies each
// packet's checksum, restores its 8-bit payload and writes one log record per
// good packet through the sink it was given. Runs on one thread only. The
// per-byte path is inline and allocation free; only packet boundaries leave it.
class NtBusConverter
{
public:
    // Receives every head and payload, one call each, always shorter than
    // 256 bytes. Returns false when the bytes could not be stored.
    using Sink = std::function<bool(const quint8 *data, quint8 length)>;

    explicit NtBusConverter(Sink sink);

    // A packet whose checksum failed: its start byte's kind and id, its
    // command byte (kind 0x00; else 0xFF) and its body as received (the
    // checksum byte last).
    struct BadPacket
    {
        quint8 kind;
        quint8 id;
        quint8 command;
        const quint8 *body;
        quint8 length;
    };
    // Hears each such packet while the block that ends it is fed; none by
    // default. Costs nothing on the path of a good packet.
    using BadPacketSink = std::function<void(const BadPacket &packet)>;
    void setBadPacketSink(BadPacketSink badPacketSink) { badPackets = std::move(badPacketSink); }

    // Feeds a block of the stream. now() gives the current time stamp
    // (quint32 microseconds) and is called only for a byte whose stamp goes
    // into a record head, while that byte is being handled: an event or id-11
    // start byte, a command byte, the checksum byte of a good id-3 packet.
    // Every record thus carries the stamp it would have if the clock were read
    // afresh for every byte, without paying for a clock read per byte.
    template <typename Now>
    void feedBlock(const char *data, qsizetype length, Now &&now);

    // One byte with its time stamp, as if now() returned timestampUs.
    void feedByte(quint32 timestampUs, quint8 byte)
    {
        feedBlock(reinterpret_cast<const char *>(&byte), 1, [timestampUs] { return timestampUs; });
    }

    // Forgets the packet in progress and a past sink failure, so a new
    // recording starts clean; busErrorCount goes on counting.
    void resetPacketState();

    // True once the sink has refused a write since the last reset. From then
    // on nothing more is written, so the output ends at a record boundary or
    // inside the record whose write failed.
    bool sinkFailed() const { return sinkFailure; }

    // Packets whose checksum failed since the process started; never reset.
    quint32 busErrorCount = 0;

private:
    static constexpr quint8 startBit = 0x80;
    static constexpr quint8 kindMask = 0x70;
    static constexpr quint8 idMask = 0x0F;
    static constexpr quint8 kindCommand = 0x00;
    static constexpr quint8 kindEvent = 0x10;
    static constexpr quint8 kindEventAlt = 0x30;
    static constexpr quint8 kindData = 0x40;
    static constexpr quint8 id3 = 3;
    static constexpr quint8 id11 = 11;
    static constexpr quint8 noPacket = 0xFF;
    // The longest body, an id-11 packet with its checksum byte, is 43 bytes.
    static constexpr int bodyCapacity = 43;

    // The start bytes whose own time stamp goes into a record head.
    static bool startByteTakesStamp(quint8 startByte)
    {
        const quint8 kind = startByte & kindMask;
        return kind == kindEvent || kind == kindEventAlt || (kind == kindData && (startByte & idMask) == id11);
    }
    // The id-3 record is the one stamped at its checksum byte.
    bool checksumTakesStamp() const { return packetKind == kindData && packetId == id3; }

    void startPacket(quint32 timestampUs, quint8 startByte);
    void takeCommand(quint32 timestampUs, quint8 commandByte);
    // The packet's last byte has arrived. On a mismatch the packet is counted
    // as a bus error and ended.
    bool checksumMatches(quint8 checksum);
    // Writes the record of a packet whose checksum matched and ends the
    // packet; timestampUs is used only where checksumTakesStamp().
    void writePacket(quint32 timestampUs);
    void endPacket();
    void write(const quint8 *data, int length);

    Sink sink;
    BadPacketSink badPackets;
    bool sinkFailure = false;

    quint8 packetKind = noPacket;
    quint8 packetId = 0;
    quint8 command = 0;
    quint8 payloadLength = 0;
    quint8 bytesRemaining = 0;
    quint8 bodyLength = 0;
    std::array<quint8, bodyCapacity> body{};
    // Head of a command or id-11 record, built at its command or start byte
    // and written only once the checksum has matched.
    std::array<quint8, 9> pendingHead{};
    bool hasPendingHead = false;
};

template <typename Now>
void NtBusConverter::feedBlock(const char *data, qsizetype length, Now &&now)
{
    // A stamp that no record uses is never read: 0 stands in for it.
    const auto *next = reinterpret_cast<const quint8 *>(data);
    const quint8 *const end = next + length;
    while (next < end) {
        const quint8 byte = *next++;
        if (byte & startBit) {
            startPacket(startByteTakesStamp(byte) ? quint32(now()) : 0u, byte);
        } else if (bytesRemaining > 0) {
            // The body's bytes in one run, up to its last or to a start byte
            // (which cuts the packet short), with the counts held in locals:
            // a store into body may alias any member, which would otherwise
            // be read back from memory for every byte.
            quint8 remaining = bytesRemaining;
            quint8 filled = bodyLength;
            body[filled++] = byte;
            --remaining;
            while (remaining > 0 && next < end && !(*next & startBit)) {
                body[filled++] = *next++;
                --remaining;
            }
            bytesRemaining = remaining;
            bodyLength = filled;
            if (remaining == 0 && checksumMatches(body[filled - 1]))
                writePacket(checksumTakesStamp() ? quint32(now()) : 0u);
        } else if (packetKind == kindCommand) {
            // Outside a body only a kind-0x00 packet waiting for its command
            // takes the byte; anything else is noise between packets.
            takeCommand(quint32(now()), byte);
        }
    }
}
