#include "link/statuspkt.h"

#include <QtEndian>

#include <cstring>

StatusPkt StatusPkt::fromWire(const char *data)
{
    StatusPkt packet;
    std::memcpy(packet.opaque.data(), data, packet.opaque.size());
    packet.received = qFromLittleEndian<quint32>(data + 10);
    packet.lost = qFromLittleEndian<quint32>(data + 14);
    return packet;
}

QByteArray StatusPkt::toWire() const
{
    QByteArray bytes(wireSize, '\0');
    std::memcpy(bytes.data(), opaque.data(), opaque.size());
    qToLittleEndian<quint32>(received, bytes.data() + 10);
    qToLittleEndian<quint32>(lost, bytes.data() + 14);
    return bytes;
}
