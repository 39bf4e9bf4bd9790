/*
 * Builds the bytes of a two-image firmware file and judges the flash addresses the images come
 * with. parseFlashAddress turns each typed address into a number, checkPlacement then looks at
 * both images together, and packFirmware joins what it is handed without checking it, so the
 * checks belong before it. The range check, the overlap check and the printed ranges share one
 * 64-bit end value.
 */
#include "firmwarepack.h"

#include "common/crc16.h"

#include <QtEndian>

namespace {

QByteArray romHeader(const PackedRom &rom)
{
    // The three writes fill bytes 0 to 3, 4 to 7 and 8 to 9, so none of the ten stays
    // uninitialized; another field needs a larger size here.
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

namespace {

// One past the image's last byte; 64 bits, as it may lie past 4 GiB.
quint64 placementEnd(const PackedRom &rom)
{
    return quint64(rom.address) + quint64(rom.image.size());
}

constexpr quint64 addressSpaceEnd = quint64(1) << 32;

} // namespace

bool parseFlashAddress(const QString &text, quint32 *address, QString *error)
{
    const QString trimmed = text.trimmed();
    const bool hexadecimal = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    // The size test lets a lone "0" through as address zero.
    if (!hexadecimal && trimmed.size() > 1 && trimmed.startsWith(QLatin1Char('0'))) {
        *error = QStringLiteral("\"%1\" has a leading zero: write a hexadecimal address with 0x (0x%2), "
                                "a decimal one without leading zeros")
                     .arg(text, trimmed);
        return false;
    }
    bool ok = false;
    const quint32 value = hexadecimal ? trimmed.mid(2).toUInt(&ok, 16) : trimmed.toUInt(&ok, 10);
    // Qt's conversion takes a leading plus sign, so "+8192" has to be refused separately.
    if (!ok || trimmed.contains(QLatin1Char('+')) || trimmed.contains(QLatin1Char('-'))) {
        *error = QStringLiteral("\"%1\" is not a flash address (decimal, or hexadecimal with 0x)").arg(text);
        return false;
    }
    *address = value;
    return true;
}

bool checkPlacement(const PackedRom &rom0, const PackedRom &rom1, QString *error)
{
    const PackedRom *roms[2] = {&rom0, &rom1};
    for (int i = 0; i < 2; ++i) {
        // The end may equal the limit: one byte at 0xffffffff ends exactly at 2^32 and passes.
        if (placementEnd(*roms[i]) > addressSpaceEnd) {
            *error = QStringLiteral("rom%1 at 0x%2 with %3 bytes runs past the end of the 32-bit flash address space")
                         .arg(i)
                         .arg(roms[i]->address, 6, 16, QLatin1Char('0'))
                         .arg(roms[i]->image.size());
            return false;
        }
    }
    // Ends are exclusive, so neighbours may touch: with rom0 at 0x2000 and 0x1000 bytes long, rom1
    // at 0x3000 passes and at 0x2fff is refused.
    if (rom0.address < placementEnd(rom1) && rom1.address < placementEnd(rom0)) {
        *error = QStringLiteral("the images overlap in the flash: rom0 takes %1, rom1 takes %2; each slot needs an "
                                "address of its own")
                     .arg(describePlacement(rom0), describePlacement(rom1));
        return false;
    }
    return true;
}

QString describePlacement(const PackedRom &rom)
{
    // An empty image takes no flash; it still starts at its address.
    const quint64 last = rom.image.isEmpty() ? rom.address : placementEnd(rom) - 1;
    return QStringLiteral("0x%1 to 0x%2 (%3 bytes)")
        .arg(rom.address, 6, 16, QLatin1Char('0'))
        .arg(last, 6, 16, QLatin1Char('0'))
        .arg(rom.image.size());
}
