// Fuzzes the ".fw" reader and the choice of the image, and the transfer's
// reading of the logger's "flashinit" answer: whatever the bytes, nothing is
// read beyond them, an accepted file holds exactly what its headers promise,
// and an accepted answer's target slot is one of its four addresses.

#include "bootinfo.h"
#include "chunkheader.h"
#include "firmwarefile.h"
#include "otaprotocol.h"

#include <QBuffer>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

namespace {
void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

void checkFile(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    FirmwareFile file;
    if (!FirmwareFile::read(buffer, &file))
        return;
    qint64 position = FirmwareFile::magicSize;
    for (const FirmwareImage &rom : file.roms) {
        position += RomHeader::wireSize;
        if (rom.header.length > FirmwareFile::maxImageLength || quint32(rom.data.size()) != rom.header.length
            || rom.data != bytes.mid(int(position), rom.data.size()))
            __builtin_trap();
        position += rom.data.size();
    }
    if (position > bytes.size() || buffer.pos() != position)
        __builtin_trap();

    // The chunks of an image cover it exactly once.
    const FirmwareImage *image = file.imageFor(file.roms[1].header.offset);
    if (!image)
        __builtin_trap();
    quint32 sent = 0;
    for (quint32 index = 0; sent < quint32(image->data.size()); ++index) {
        const ChunkHeader header = ChunkHeader::forChunk(index, image->header.crc, quint32(image->data.size()) - sent);
        if (header.length == 0 || header.length > ChunkHeader::maxDataLength
            || header.remaining != quint32(image->data.size()) - sent)
            __builtin_trap();
        sent += header.length;
    }
    if (sent != quint32(image->data.size()))
        __builtin_trap();
}

void checkFlashInit(const QByteArray &answer)
{
    Ota::Target target;
    Ota::Refusal refusal;
    if (!Ota::evaluateBootRecord(BootInfo::fromWire(answer), &target, &refusal, false)) {
        if (refusal.status.isEmpty())
            __builtin_trap();
        return;
    }
    if (answer.size() != 28 && answer.size() != 64)
        __builtin_trap();
    if (target.slot >= 4 || target.address != qFromLittleEndian<quint32>(answer.constData() + 8 + 4 * target.slot))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(discardMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    checkFile(bytes);
    checkFlashInit(bytes);
    return 0;
}
