#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

class QIODevice;
class QString;

// Header in front of each ROM image of a ".fw" file (10 bytes, little-endian).
struct RomHeader
{
    static constexpr int wireSize = 10;

    quint32 offset = 0; // flash address of the ROM slot this image belongs in
    quint32 length = 0; // image bytes that follow the header
    quint16 crc = 0;    // 16-bit check value of the image, opaque to this side

    static RomHeader fromWire(const char *bytes);
};

struct FirmwareImage
{
    RomHeader header;
    QByteArray data;
};

// A ".fw" file: the magic "KAVEL", then rom0 and rom1, each behind its header.
// Both images are held in memory for the length of a transfer.
struct FirmwareFile
{
    static constexpr char magic[] = "KAVEL";
    static constexpr int magicSize = 5;
    // No ROM slot can hold more: the flash of such a logger is at most
    // 16 MiB, as far as 3-byte SPI addresses reach. A header that claims
    // more is refused before anything is allocated for it.
    static constexpr quint32 maxImageLength = 16 * 1024 * 1024;

    std::array<FirmwareImage, 2> roms;

    // Reads a file opened for reading. False for a wrong magic, an image
    // longer than maxImageLength and a file whose headers promise more bytes
    // than it holds, with the check that failed in *reason; no image buffer
    // is allocated before its length has passed both checks.
    static bool read(QIODevice &device, FirmwareFile *file, QString *reason = nullptr);

    // The image whose slot address is targetAddress (rom0 first), or null.
    const FirmwareImage *imageFor(quint32 targetAddress) const;
};
