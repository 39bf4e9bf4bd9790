// Feeds arbitrary byte streams to the NT bus converter and checks what it
// writes: every write shorter than 256 bytes, and the output a chain of
// well-formed records whose length matches their kind, id and command. The
// same stream also goes through the block feed, cut into pieces, and must give
// the same records as the byte-by-byte feed with the same clock readings.

#include "ntbusconverter.h"
#include "ntlogrecord.h"

#include "recording/ntbuspackets.h"

#include <QByteArray>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int expectedRecordLength(quint8 kind, quint8 id, quint8 command)
{
    if (kind == 0x00)
        return 9 + ntbuspackets::commandPayloadLength(command);
    if ((kind == 0x10 || kind == 0x30) && command == 0xFF)
        return 9;
    if (kind == 0x40 && id == 3 && command == 0xFF)
        return 19;
    if (kind == 0x40 && id == 11 && command == 0xFF)
        return 54;
    return -1; // no other record may appear
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(quietMessages), true); // "crc mismatch" lines
    Q_UNUSED(quiet);
    if (size < 1)
        return 0;

    auto collectInto = [](QByteArray &out) {
        return [&out](const quint8 *bytes, quint8 length) {
            check(length > 0);
            out.append(reinterpret_cast<const char *>(bytes), length);
            return true;
        };
    };
    QByteArray out;
    NtBusConverter converter(collectInto(out));
    QByteArray blockOut;
    NtBusConverter blockConverter(collectInto(blockOut));

    // The first byte says where a new recording starts (a reset), as Stop
    // and Start would do in the middle of a stream. The clock advances between
    // blocks, whose lengths the stream's own bytes choose; it wraps within
    // long inputs.
    const size_t resetAt = 1 + data[0] * size / 256;
    quint32 startBytes = 0;
    for (size_t at = 1; at < size;) {
        if (at == resetAt) {
            converter.resetPacketState();
            blockConverter.resetPacketState();
        }
        size_t length = std::min<size_t>(size - at, 1 + (data[at] & 0x3F));
        if (at < resetAt && resetAt < at + length)
            length = resetAt - at;
        const quint32 time = 0xFFFFFF00u + 3 * static_cast<quint32>(at);
        for (size_t i = at; i < at + length; ++i) {
            startBytes += data[i] >> 7;
            converter.feedByte(time, data[i]);
        }
        blockConverter.feedBlock(reinterpret_cast<const char *>(data + at), static_cast<qsizetype>(length),
                                 [time] { return time; });
        at += length;
    }
    check(converter.busErrorCount <= startBytes);
    check(blockOut == out);
    check(blockConverter.busErrorCount == converter.busErrorCount);

    for (int at = 0; at < out.size();) {
        check(at + ntLogHeadSize <= out.size());
        const auto *head = reinterpret_cast<const quint8 *>(out.constData() + at);
        check(head[0] == ntLogRecordTag);
        check((head[6] & ~0x70) == 0 && head[7] <= 0x0F);
        check(head[1] == expectedRecordLength(head[6], head[7], head[8]));
        check(at + head[1] <= out.size());
        at += head[1];
    }
    return 0;
}
