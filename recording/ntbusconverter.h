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
// good packet through its sink. Runs on the GUI thread only; feedByte is
// called once per received byte, so it stays small and allocation free.
class NtBusConverter
{
public:
    // Receives every head and payload, one call each, always shorter than
    // 256 bytes. Returns false when the bytes could not be stored.
    using Sink = std::function<bool(const quint8 *data, quint8 length)>;

    // The default sink is the window's recording file (writeToRecording).
    explicit NtBusConverter(Sink sink = {});

    void feedByte(quint32 timestampUs, quint8 byte);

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
    static constexpr quint8 noPacket = 0xFF;
    // The longest body, an id-11 packet with its checksum byte, is 43 bytes.
    static constexpr int bodyCapacity = 43;

    void startPacket(quint32 timestampUs, quint8 startByte);
    void takeCommand(quint32 timestampUs, quint8 commandByte);
    void finishPacket(quint32 timestampUs, quint8 checksum);
    void endPacket();
    void write(const quint8 *data, int length);

    Sink sink;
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

// The process-wide converter used by the window; writes through writeToRecording.
NtBusConverter &ntBusConverter();
