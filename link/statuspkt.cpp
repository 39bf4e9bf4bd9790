/*
 * Converts the status record between wire bytes and host integers at fixed offsets, so neither
 * struct padding nor host byte order matters.
 */
#include "statuspkt.h"

#include <QtEndian>

#include <algorithm>

StatusPkt StatusPkt::fromWire(const char *data)
{
    StatusPkt packet;
    std::transform(data, data + packet.opaque.size(), packet.opaque.begin(), [](char byte) { return quint8(byte); });
    // Lowest byte first: 01 02 00 00 at offset 10 gives 513.
    packet.received = qFromLittleEndian<quint32>(data + 10);
    packet.lost = qFromLittleEndian<quint32>(data + 14);
    return packet;
}

QByteArray StatusPkt::toWire() const
{
    QByteArray bytes(wireSize, '\0');
    std::transform(opaque.cbegin(), opaque.cend(), bytes.begin(), [](quint8 byte) { return char(byte); });
    qToLittleEndian<quint32>(received, bytes.data() + 10);
    qToLittleEndian<quint32>(lost, bytes.data() + 14);
    return bytes;
}
