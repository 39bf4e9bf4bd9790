#include "firmwarepack.h"

#include "common/crc16.h"

#include <QtEndian>

namespace {

QByteArray romHeader(const PackedRom &rom)
{
    QByteArray header(10, Qt::Uninitialized);
    qToLittleEndian<quint32>(rom.address, header.data());
    qToLittleEndian<quint32>(quint32(rom.image.size()), header.data() + 4);
    qToLittleEndian<quint16>(packedCrc(rom), header.data() + 8);
    return header;
}

} // namespace

quint16 packedCrc(const PackedRom &rom)
{
    return Crc16::compute(rom.image);
}

QByteArray packFirmware(const PackedRom &rom0, const PackedRom &rom1)
{
    return QByteArrayLiteral("KAVEL") + romHeader(rom0) + rom0.image + romHeader(rom1) + rom1.image;
}
