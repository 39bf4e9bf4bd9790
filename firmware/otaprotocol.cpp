/*
 * Turns the logger's boot record and a firmware file into the one image to send, or into a refusal
 * with its texts. evaluateBootRecord fills a Target from the record, loadFirmware fills a
 * FirmwareFile from disk, and imageForTarget joins the two, so it needs both to have succeeded
 * first. The two datagram readers serve the transfer loop afterwards. Nothing is kept between
 * calls: results go out through pointers the caller supplies, and they count only when the return
 * value reports success.
 */
#include "otaprotocol.h"

#include "bootinfo.h"
#include "firmwarefile.h"
#include "firmwarelogging.h"
#include "shownfilename.h"

#include <QDebug>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace Ota {

namespace {

// Digits are lowercase and not padded, so 8192 becomes 0x2000.
QString hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// The constant false lets a check fill the refusal and leave in one return statement.
// imageForTarget returns a pointer instead, so it ignores this value and returns nullptr itself.
// The refusal is written without a null test, so callers must pass a real one.
bool refuse(Refusal *refusal, Refusal::Kind kind, const QString &status, const QString &detail)
{
    refusal->kind = kind;
    refusal->status = status;
    refusal->detail = detail;
    return false;
}

} // namespace

// The order of the checks matters: the length tells which layout arrived, the magic comes before
// the slot numbers, and the slot count is bounded before it serves as divisor and loop limit.
// Target is written only after the last check, so a refusal leaves it as it was. writeDebugLines
// changes the log, never the verdict.
bool evaluateBootRecord(const BootInfo &info, Target *target, Refusal *refusal, bool writeDebugLines)
{
    const QString badRoms = QStringLiteral("Bootloader rom configuration invalid");
    // Stays false for the older record and for a newer one whose capacity code names no size; both
    // then use unknownFlashEnd below.
    bool flashSizeKnown = false;
    if (info.wireLength == BootInfo::oldWireSize) {
        if (writeDebugLines)
            qCDebug(lcFirmware) << "Using old boot";
    } else if (info.wireLength == BootInfo::wireSize) {
        if (writeDebugLines)
            qCDebug(lcFirmware) << "Using new boot";
        // The older answer carries no flash id, so only the new one is
        // tested; a capacity code no SPI flash uses names no size, and the
        // flash is taken to end where it may at most, as for the older one.
        const std::optional<quint32> flashSize = info.flashSize();
        // A chip of exactly 1048576 bytes passes. An unknown size is not refused here, because
        // there is no number to compare.
        if (flashSize && *flashSize < minFlashSize) {
            return refuse(refusal, Refusal::Kind::Logger, QStringLiteral("OTA on Flash Chips < 8Mbit is not supported"),
                          QStringLiteral("The logger's flash chip holds %1 bytes; an update needs at least %2.")
                              .arg(*flashSize)
                              .arg(minFlashSize));
        }
        flashSizeKnown = flashSize.has_value();
    } else {
        // Only the two known lengths say how the record is laid out, so any other is refused
        // before its slot fields are used.
        return refuse(refusal, Refusal::Kind::Logger, QStringLiteral("Unknown flash info packet"),
                      QStringLiteral("The logger's boot record has %1 bytes instead of %2 or %3.")
                          .arg(info.wireLength)
                          .arg(BootInfo::oldWireSize)
                          .arg(BootInfo::wireSize));
    }

    if (writeDebugLines) {
        qCDebug(lcFirmware) << "RBoot Magic " << uint(info.magic);
        qCDebug(lcFirmware) << "RBoot Cur ROM " << uint(info.currentRom);
    }
    if (info.magic != BootInfo::validMagic) {
        if (writeDebugLines)
            qCDebug(lcFirmware) << "invalid rboot magic";
        return refuse(refusal, Refusal::Kind::Logger, QStringLiteral("Invalid bootloader data received"),
                      QStringLiteral("The logger's boot record has the magic %1 instead of %2.")
                          .arg(hex(info.magic), hex(BootInfo::validMagic)));
    }
    // A slot beyond the record's four addresses has no address to write to.
    if (info.romCount < 2 || info.romCount > maxRomSlots) {
        if (writeDebugLines)
            qCDebug(lcFirmware) << "rom count out of range:" << uint(info.romCount);
        return refuse(refusal, Refusal::Kind::Logger, badRoms,
                      QStringLiteral("The logger's boot record lists %1 ROM slots; an update needs 2 to %2.")
                          .arg(info.romCount)
                          .arg(maxRomSlots));
    }
    // Which slot runs decides which one is overwritten: a number outside the
    // list cannot be trusted to name the slot that is safe to write.
    if (info.currentRom >= info.romCount) {
        if (writeDebugLines)
            qCDebug(lcFirmware) << "current rom out of range:" << uint(info.currentRom);
        return refuse(refusal, Refusal::Kind::Logger, badRoms,
                      QStringLiteral("The logger's boot record says it runs ROM slot %1, but it lists only %2 slots.")
                          .arg(info.currentRom)
                          .arg(info.romCount));
    }

    // The slot after the running one, wrapping at the end: with 2 slots, running 1 gives (1 + 1) %
    // 2 = 0, and running 0 gives 1. Because romCount is at least 2 and currentRom is below it, the
    // result is a listed slot and never the running one.
    const quint32 slot = (quint32(info.currentRom) + 1) % quint32(info.romCount);
    const quint32 address = info.romAddress[slot];
    if (writeDebugLines)
        qCDebug(lcFirmware) << "target rom:" << slot << " target_address:" << address;
    // Different slot numbers are not enough: if both entries hold the same address, writing the
    // target would overwrite the firmware that is running.
    if (address == info.romAddress[info.currentRom]) {
        return refuse(refusal, Refusal::Kind::Logger, badRoms,
                      QStringLiteral("ROM slot %1, the one to write, has the address %2 of the running slot %3.")
                          .arg(slot)
                          .arg(hex(address))
                          .arg(info.currentRom));
    }

    // The slot ends where the next slot begins, or at the end of the flash.
    quint64 end = flashSizeKnown ? quint64(*info.flashSize()) : unknownFlashEnd;
    // The addresses need not be in ascending order, so the nearest one above the target is
    // searched among all listed slots. With slots at 0x2000 and 0x82000, a target at 0x2000 ends
    // at 0x82000 and holds 524288 bytes. A target at 0x82000 finds no higher slot and keeps the
    // flash end: on a 1048576-byte chip that leaves 516096 bytes.
    for (int i = 0; i < info.romCount; ++i) {
        if (info.romAddress[size_t(i)] > address)
            end = std::min<quint64>(end, info.romAddress[size_t(i)]);
    }
    target->slot = slot;
    target->address = address;
    // An address at or past the end would make the unsigned subtraction wrap to a huge size. Zero
    // instead makes imageForTarget refuse every image that is not empty.
    target->slotSize = end > address ? end - address : 0;
    return true;
}

// The two failures get different kinds, so a caller can tell a file that would not open from one
// whose content was rejected. The file is closed when the function returns, on either path.
bool loadFirmware(const QString &path, FirmwareFile *file, Refusal *refusal)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return refuse(refusal, Refusal::Kind::FileUnreadable, QStringLiteral("Failed to open firmware file"),
                      QStringLiteral("%1: %2").arg(shownFileName(path), in.errorString()));
    }
    QString reason;
    if (!FirmwareFile::read(in, file, &reason)) {
        return refuse(refusal, Refusal::Kind::FileContent, QStringLiteral("Invalid firmware file"),
                      QStringLiteral("%1: %2.").arg(shownFileName(path), reason));
    }
    return true;
}

// A null result means the refusal has been filled; on success the refusal is not touched. The
// checks run from no match, through empty and too large for the slot, to too many chunks, and the
// first that fails supplies the message.
const FirmwareImage *imageForTarget(const FirmwareFile &file, const QString &path, const Target &target,
                                    Refusal *refusal)
{
    // The match is made by flash address, not by slot number: the rom0 image may well be the one
    // for a slot other than 0.
    const FirmwareImage *image = file.imageFor(target.address);
    if (!image) {
        refuse(refusal, Refusal::Kind::FileContent, QStringLiteral("Incompatible firmware flash file"),
               QStringLiteral("%1: neither rom0 (for %2) nor rom1 (for %3) is for ROM slot %4 at %5.")
                   .arg(shownFileName(path), hex(file.roms[0].header.offset), hex(file.roms[1].header.offset))
                   .arg(target.slot)
                   .arg(hex(target.address)));
        return nullptr;
    }
    // Widened to the unsigned type of slotSize and maxImageSize, so the comparisons below mix no
    // signs. An image exactly as long as its slot still fits.
    const quint64 size = quint64(image->data.size());
    // The logger reports its check value only after a last chunk; with no
    // chunk to send it would never answer.
    if (size == 0) {
        qCDebug(lcFirmware) << "Empty image for the target slot";
        refuse(refusal, Refusal::Kind::FileContent, QStringLiteral("Invalid firmware file"),
               QStringLiteral("%1: the image for ROM slot %2 at %3 is empty.")
                   .arg(shownFileName(path))
                   .arg(target.slot)
                   .arg(hex(target.address)));
        return nullptr;
    }
    // Written on past its end, an image would overwrite the next slot (maybe
    // the one the logger runs) or wrap around to the boot loader.
    if (size > target.slotSize) {
        qCDebug(lcFirmware) << "Image of" << size << "bytes exceeds its slot of" << target.slotSize << "bytes";
        refuse(refusal, Refusal::Kind::FileContent,
               QStringLiteral("Firmware image of %1 bytes does not fit its ROM slot of %2 bytes")
                   .arg(size)
                   .arg(target.slotSize),
               QStringLiteral("%1: the image for ROM slot %2 at %3 has %4 bytes; the slot holds %5 bytes, up to %6.")
                   .arg(shownFileName(path))
                   .arg(target.slot)
                   .arg(hex(target.address))
                   .arg(size)
                   .arg(target.slotSize)
                   .arg(hex(target.address + target.slotSize)));
        return nullptr;
    }
    // The slot check does not cover this one, since a large flash can give a slot of more than
    // 67108864 bytes. One byte beyond that would need a chunk with index 65536, which 16 bits
    // cannot hold.
    if (size > maxImageSize) {
        qCDebug(lcFirmware) << "Image of" << size << "bytes needs more chunks than the index can number";
        refuse(refusal, Refusal::Kind::FileContent,
               QStringLiteral("Firmware image of %1 bytes needs more than 65536 chunks").arg(size),
               QStringLiteral("%1: the image for ROM slot %2 has %3 bytes; an update sends at most %4 bytes.")
                   .arg(shownFileName(path))
                   .arg(target.slot)
                   .arg(size)
                   .arg(maxImageSize));
        return nullptr;
    }
    return image;
}

// Extra bytes after the first four are ignored, and the bytes 07 00 00 00 give 7. Whether that is
// the chunk being waited for is left to the caller. On false the index is not written.
bool readAcknowledgement(const QByteArray &datagram, quint32 *index)
{
    if (datagram.size() < 4)
        return false;
    *index = qFromLittleEndian<quint32>(datagram.constData());
    return true;
}

// The exact length keeps the two answers apart: an acknowledgement has at least four bytes, so no
// datagram passes both readers. The bytes 34 12 give 0x1234.
bool readResult(const QByteArray &datagram, quint16 *crc)
{
    if (datagram.size() != 2)
        return false;
    *crc = qFromLittleEndian<quint16>(datagram.constData());
    return true;
}

} // namespace Ota
