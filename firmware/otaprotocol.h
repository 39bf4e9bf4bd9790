#pragma once

#include "firmwarefile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct BootInfo;

// The rules of one over-the-air update that need no socket: how long each
// wait lasts, how the logger's boot record picks the target slot and how
// much that slot holds, which image of a file goes there, and which
// datagrams count as an acknowledgement or as the final result.
namespace Ota {

constexpr int flashInitTimeoutMs = 1000; // for the "flashinit" answer
constexpr int ackTimeoutMs = 200;        // per try of one chunk
constexpr int resultTimeoutMs = 500;     // for the check value after the last chunk
constexpr int triesPerChunk = 10;
constexpr quint32 minFlashSize = 1048576; // 8 Mbit: smaller chips hold no second slot
constexpr int maxRomSlots = 4;            // the boot record has room for four addresses
// The chunk index travels in 16 bits: 65536 chunks of 1024 bytes at most.
constexpr quint64 maxImageSize = quint64(65536) * 1024;
// The older 28-byte record carries no flash id. The flash then ends, at the
// latest, where 3-byte SPI addresses end; beyond that a chip's addresses
// wrap around to the boot loader at 0.
constexpr quint64 unknownFlashEnd = FirmwareFile::maxImageLength;

// Why an update cannot go on: the short text for the status bar and, for a
// warning box, what exactly failed.
struct Refusal
{
    // Whose fault it is: a file that cannot be read, a file that is no
    // usable firmware (or none for this logger), or the logger's boot record.
    enum class Kind { FileUnreadable, FileContent, Logger };

    Kind kind = Kind::FileContent;
    QString status;
    QString detail;
};

struct Target
{
    quint32 slot = 0;
    quint32 address = 0;
    // Bytes from the slot's address to the next higher ROM address of the
    // boot record or to the end of the flash, whichever comes first.
    quint64 slotSize = 0;
};

// Validates a boot record (from "flashinit" or "flashinfo") and computes the
// slot after the running one and its size. Writes the transfer's debug lines
// when asked to.
bool evaluateBootRecord(const BootInfo &info, Target *target, Refusal *refusal, bool writeDebugLines);

// Opens and reads a whole ".fw" file; a refusal names the file and the check.
bool loadFirmware(const QString &path, FirmwareFile *file, Refusal *refusal);

// The file's image for the target slot, refused when there is none, when it
// is empty, when it does not fit the slot or needs more chunks than the
// index can number. A refusal's detail names the file `path`.
const FirmwareImage *imageForTarget(const FirmwareFile &file, const QString &path, const Target &target,
                                    Refusal *refusal);

// An acknowledgement carries the chunk index as 32-bit little-endian; shorter
// datagrams are not acknowledgements.
bool readAcknowledgement(const QByteArray &datagram, quint32 *index);

// The result is exactly two bytes: the logger's check value of what it wrote.
bool readResult(const QByteArray &datagram, quint16 *crc);

} // namespace Ota
