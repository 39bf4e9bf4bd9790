#pragma once

#include <QByteArray>
#include <QString>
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

// A flash address as written on the command line: hexadecimal with 0x, or
// decimal. A leading zero without 0x is refused rather than read as octal
// (or as decimal, when "002000" was meant as hexadecimal).
bool parseFlashAddress(const QString &text, quint32 *address, QString *error);

// The two images may not overlap in the flash, nor reach past the 32-bit
// address space; the error names the addresses they take.
bool checkPlacement(const PackedRom &rom0, const PackedRom &rom1, QString *error);

// "0x002000 to 0x002bb7 (3000 bytes)": the flash an image takes.
QString describePlacement(const PackedRom &rom);
