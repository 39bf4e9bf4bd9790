#include "bootinfo.h"

#include <QtEndian>

namespace {
constexpr int flashIdOffset = 28;
constexpr int versionOffset = 32;
constexpr int versionBytes = BootInfo::wireSize - versionOffset;
} // namespace

BootInfo BootInfo::fromWire(const QByteArray &bytes)
{
    // Shorter answers (the older 28-byte form) read as zeros beyond their end.
    QByteArray record = bytes.left(wireSize);
    record.append(QByteArray(wireSize - record.size(), '\0'));
    const char *data = record.constData();

    BootInfo info;
    info.magic = quint8(data[0]);
    info.configVersion = quint8(data[1]);
    info.bootMode = quint8(data[2]);
    info.currentRom = quint8(data[3]);
    info.gpioRom = quint8(data[4]);
    info.romCount = quint8(data[5]);
    for (int slot = 0; slot < 4; ++slot)
        info.romAddress[slot] = qFromLittleEndian<quint32>(data + 8 + 4 * slot);
    info.checksum = quint8(data[24]);
    info.flashId = qFromLittleEndian<quint32>(data + flashIdOffset);
    info.fwVersion = record.mid(versionOffset, versionBytes);
    info.wireLength = bytes.size();
    return info;
}

QString BootInfo::firmwareVersion() const
{
    // The field holds no terminator when the text fills all 32 bytes.
    const QByteArray field = fwVersion.left(versionBytes);
    const int end = field.indexOf('\0');
    return QString::fromUtf8(end < 0 ? field : field.left(end));
}

QString BootInfo::firmwareVersionHtml() const
{
    return firmwareVersion().toHtmlEscaped();
}

std::optional<quint32> BootInfo::flashSize() const
{
    // SPI flash chips give their size as 2 to the power of the code, from
    // 64 KiB (0x10) to 128 MiB (0x1B); some makers number their largest
    // chips on from 0x20 instead: 0x20 for 64 MiB, 0x21 for 128 MiB. No
    // other code is a size, however many bits it has.
    constexpr quint8 smallestPowerCode = 0x10;
    constexpr quint8 largestPowerCode = 0x1B;
    constexpr quint8 firstCountedCode = 0x20;
    constexpr quint8 lastCountedCode = 0x21;
    const quint8 capacityCode = quint8(flashId >> 16);
    if (capacityCode >= smallestPowerCode && capacityCode <= largestPowerCode)
        return quint32(1) << capacityCode;
    if (capacityCode >= firstCountedCode && capacityCode <= lastCountedCode)
        return quint32(64 * 1024 * 1024) << (capacityCode - firstCountedCode);
    return std::nullopt;
}
