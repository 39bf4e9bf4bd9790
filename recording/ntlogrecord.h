#pragma once

#include <QtGlobal>

#include <array>

// The RORudadeTool ".log" layout: a 42-byte text header, then records made of
// a 9-byte head and a payload, back to back, little-endian.
inline constexpr char ntLogHeader[] = "H*STORM32 NT LOG KAVEL WIFI LOGGER fw v0.1";
inline constexpr int ntLogHeaderSize = sizeof(ntLogHeader) - 1;
static_assert(ntLogHeaderSize == 42);

inline constexpr quint8 ntLogRecordTag = 0x52; // 'R'
// Command field of every record that does not come from a kind-0x00 packet.
inline constexpr quint8 ntLogNoCommand = 0xFF;

inline constexpr int ntLogHeadSize = 9;
inline constexpr int ntLogId3PayloadSize = 10;
inline constexpr int ntLogId11PayloadSize = 45;
// Restored payload bytes of an id-11 packet that its record is made from.
inline constexpr int ntLogId11SourceSize = 36;

using NtLogHead = std::array<quint8, ntLogHeadSize>;
using NtLogId3Payload = std::array<quint8, ntLogId3PayloadSize>;
using NtLogId11Payload = std::array<quint8, ntLogId11PayloadSize>;

// Record head: tag, whole record length (head included), time stamp in
// microseconds, packet kind (start byte & 0x70), packet id (start byte & 0x0F)
// and the command byte (ntLogNoCommand for kinds other than 0x00).
NtLogHead ntLogHead(quint8 recordLength, quint32 timestampUs, quint8 kind, quint8 id, quint8 command);

// Payload of the id-3 record from the packet's 10 body bytes, each below 0x80:
// three groups of a 7-bit value doubled and a 14-bit value sent low half first.
NtLogId3Payload ntLogId3Payload(const quint8 *body);

// Payload of the id-11 record from its 36 restored payload bytes: p0..p20 as
// they are, then six signed 20-bit values widened to 32 bits, each sent as a
// signed 16-bit upper part (p21..p32) and a low nibble (p33..p35).
NtLogId11Payload ntLogId11Payload(const quint8 *payload);
