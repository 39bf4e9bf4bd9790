/*
 * Lays out the bytes of a record's head and of the id-3 and id-11 payloads, writing each number in
 * little-endian order whatever the host's own.
 */
#include "ntlogrecord.h"

#include <QtEndian>

NtLogHead ntLogHead(quint8 recordLength, quint32 timestampUs, quint8 kind, quint8 id, quint8 command)
{
    NtLogHead head;
    head[0] = ntLogRecordTag;
    head[1] = recordLength;
    qToLittleEndian<quint32>(timestampUs, head.data() + 2);
    head[6] = kind;
    head[7] = id;
    head[8] = command;
    return head;
}

NtLogId3Payload ntLogId3Payload(const quint8 *body)
{
    NtLogId3Payload payload;
    payload[0] = body[0];
    for (int group = 0; group < 3; ++group) {
        const quint8 *in = body + 1 + 3 * group;
        quint8 *out = payload.data() + 1 + 3 * group;
        out[0] = static_cast<quint8>(in[0] << 1);
        // At most 127 + 127 * 128 = 16383; bytes 5 and 2 give 261.
        qToLittleEndian<quint16>(static_cast<quint16>(in[1] + in[2] * 128), out + 1);
    }
    return payload;
}

namespace {

// Upper 16 bits of value k travel as a signed little-endian pair, its low
// 4 bits as a nibble: low nibbles of p33..p35 for k 0..2, high ones for 3..5.
qint32 id11Value(const quint8 *payload, int k)
{
    // Assembled unsigned, then shifted into the signed range: 0xFFFF becomes -1.
    int upper = payload[21 + 2 * k] | (payload[22 + 2 * k] << 8);
    if (upper >= 0x8000)
        upper -= 0x10000;
    const quint8 nibbles = payload[33 + k % 3];
    const int low = k < 3 ? (nibbles & 0x0F) : (nibbles >> 4);
    // The nibble always adds upwards, also below zero: upper -1 with nibble 15 gives -16 + 15 =
    // -1.
    return upper * 16 + low;
}

} // namespace

NtLogId11Payload ntLogId11Payload(const quint8 *payload)
{
    NtLogId11Payload out;
    for (int i = 0; i < 21; ++i)
        out[i] = payload[i];
    for (int k = 0; k < 6; ++k)
        qToLittleEndian<qint32>(id11Value(payload, k), out.data() + 21 + 4 * k);
    return out;
}
