// Fuzzes the decoding of the logger's network records: the boot information
// answer (any length, as a datagram can be) with its version text, and the
// status packet.

#include "bootinfo.h"
#include "statuspkt.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const BootInfo info = BootInfo::fromWire(bytes);
    const QString version = info.firmwareVersion();
    const QString html = info.firmwareVersionHtml();
    if (version.toUtf8().size() > 32 * 3 || info.fwVersion.size() != 32
        || (info.flashSize() && (*info.flashSize() < 0x10000 || *info.flashSize() > 0x8000000)))
        __builtin_trap();
    (void)html;

    if (size >= size_t(StatusPkt::wireSize)) {
        const StatusPkt packet = StatusPkt::fromWire(bytes.constData());
        if (packet.toWire() != bytes.left(StatusPkt::wireSize))
            __builtin_trap();
    }
    return 0;
}
