/*
 * Parses a firmware file front to back: the magic, then header and image of rom0, then the same
 * for rom1. The device's position is the only cursor, so the reads must keep this order. A check
 * that fails logs a debug line, hands its text to the caller and ends the whole read with false.
 * Afterwards imageFor() picks an image by the flash address in its header.
 */
#include "firmwarefile.h"

#include "firmwarelogging.h"

#include <QDebug>
#include <QIODevice>
#include <QString>
#include <QtEndian>

RomHeader RomHeader::fromWire(const char *bytes)
{
    // The caller must supply 10 readable bytes; no size is checked here.
    RomHeader header;
    header.offset = qFromLittleEndian<quint32>(bytes);
    header.length = qFromLittleEndian<quint32>(bytes + 4);
    header.crc = qFromLittleEndian<quint16>(bytes + 8);
    return header;
}

namespace {

// Bytes the device can still deliver; a sequential device only knows what it
// has buffered, which is all a reader may rely on.
qint64 bytesLeft(const QIODevice &device)
{
    if (device.isSequential())
        return device.bytesAvailable();
    return qMax<qint64>(0, device.size() - device.pos());
}

// Returns false so that a failing check can set the reason and leave in one statement; reason may
// be null.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

bool readHeader(QIODevice &device, const char *name, RomHeader *header, QString *reason)
{
    char bytes[RomHeader::wireSize];
    if (device.read(bytes, sizeof bytes) != qint64(sizeof bytes)) {
        qCDebug(lcFirmware) << "Invalid file: truncated header of" << name;
        return fail(reason, QStringLiteral("the file ends inside the header of %1").arg(QLatin1String(name)));
    }
    *header = RomHeader::fromWire(bytes);
    qCDebug(lcFirmware).nospace() << "Reading " << name << " len: " << header->length << "  offset: " << header->offset;
    return true;
}

bool readImage(QIODevice &device, const char *name, FirmwareImage *image, QString *reason)
{
    const quint32 length = image->header.length;
    // This check comes first, and it also keeps length small enough for the int cast further down.
    if (length > FirmwareFile::maxImageLength) {
        qCDebug(lcFirmware) << "Invalid file:" << name << "length" << length << "exceeds any slot";
        return fail(reason, QStringLiteral("the header of %1 gives a length of %2 bytes; no ROM slot holds more "
                                           "than %3 bytes")
                                .arg(QLatin1String(name))
                                .arg(length)
                                .arg(FirmwareFile::maxImageLength));
    }
    // Compared as qint64, which holds every quint32 length; a length equal to the bytes left
    // passes.
    const qint64 left = bytesLeft(device);
    if (qint64(length) > left) {
        qCDebug(lcFirmware) << "Invalid file:" << name << "length" << length << "exceeds the" << left << "bytes left";
        return fail(reason, QStringLiteral("the header of %1 gives a length of %2 bytes, but only %3 bytes follow")
                                .arg(QLatin1String(name))
                                .arg(length)
                                .arg(left));
    }
    image->data = device.read(length);
    // The device can still deliver less than it reported, for example on a read error.
    if (image->data.size() != int(length)) {
        qCDebug(lcFirmware) << "Invalid file: short read of" << name;
        return fail(reason, QStringLiteral("%1 could not be read: %2").arg(QLatin1String(name), device.errorString()));
    }
    return true;
}

} // namespace

bool FirmwareFile::read(QIODevice &device, FirmwareFile *file, QString *reason)
{
    const QByteArray head = device.read(magicSize);
    // A file shorter than the magic gives fewer bytes and fails this comparison too.
    if (head != QByteArray(magic, magicSize)) {
        qCDebug(lcFirmware) << "Invalid file";
        return fail(reason, QStringLiteral("the file does not begin with \"%1\"").arg(QLatin1String(magic)));
    }
    // Filled locally and moved out at the end, so a failed read leaves *file untouched.
    FirmwareFile result;
    // The order matters: readImage() needs the length that readHeader() stored and the position
    // just behind the header.
    if (!readHeader(device, "rom0", &result.roms[0].header, reason)
        || !readImage(device, "rom0", &result.roms[0], reason))
        return false;
    qCDebug(lcFirmware) << device.pos();
    if (!readHeader(device, "rom1", &result.roms[1].header, reason)
        || !readImage(device, "rom1", &result.roms[1], reason))
        return false;
    *file = std::move(result);
    return true;
}

// The pointer refers into this object's roms, so it must not outlive the object. Only an exact
// match with the slot's start address counts.
const FirmwareImage *FirmwareFile::imageFor(quint32 targetAddress) const
{
    for (const FirmwareImage &rom : roms) {
        if (rom.header.offset == targetAddress)
            return &rom;
    }
    qCDebug(lcFirmware) << "Incompatible flash";
    return nullptr;
}
