#pragma once

#include <QByteArray>
#include <QtGlobal>

// One image of a ".fw" file and the flash address of its ROM slot.
struct PackedRom
{
    quint32 address = 0;
    QByteArray image;
};

// The update counts image lengths in signed 32-bit integers.
constexpr quint32 maxPackedImageLength = 0x7FFFFFFF;

// The check value stored in the image's header.
quint16 packedCrc(const PackedRom &rom);

// "KAVEL", then for each image a 10-byte header (address, length, CRC;
// little-endian) followed by the image bytes.
QByteArray packFirmware(const PackedRom &rom0, const PackedRom &rom1);
