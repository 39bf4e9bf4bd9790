/*
 * Parses a log as a stream: readHeader() has to succeed first, then readNext() is called until it
 * returns End or Error. Both get their bytes through fill(), which keeps the unread ones between
 * pos and end, while consumedOffset follows pos in file terms. The first error is kept by fail(),
 * and readNext() then returns it without reading on. The field decoders check nothing themselves
 * and rely on the record's type() having matched.
 */
#include "ntlogreader.h"

#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace {
constexpr quint8 kindCommand = 0x00;
constexpr quint8 kindEvent = 0x10;
constexpr quint8 kindEventAlt = 0x30;
constexpr quint8 kindData = 0x40;
// Six 4-byte values from here end at 21 + 24 = 45, the full id-11 payload size.
constexpr int id11ValuesOffset = 21;
} // namespace

const char *ntLogRecordTypeName(NtLogRecordType type)
{
    switch (type) {
    case NtLogRecordType::Command: return "command";
    case NtLogRecordType::Event: return "event";
    case NtLogRecordType::Id3: return "id3";
    case NtLogRecordType::Id11: return "id11";
    case NtLogRecordType::Other: break;
    }
    return "other";
}

NtLogRecordType NtLogRecord::type() const
{
    // A known kind whose length does not fit it is not decoded as that kind:
    // its fields would be read from the wrong bytes.
    if (kind == kindCommand)
        return NtLogRecordType::Command;
    // An event is a bare head, so a kind-0x10 record of length 12 comes out as Other.
    if ((kind == kindEvent || kind == kindEventAlt) && length == ntLogHeadSize)
        return NtLogRecordType::Event;
    if (kind == kindData && id == 3 && payloadSize() == ntLogId3PayloadSize)
        return NtLogRecordType::Id3;
    if (kind == kindData && id == 11 && payloadSize() == ntLogId11PayloadSize)
        return NtLogRecordType::Id11;
    return NtLogRecordType::Other;
}

NtLogId3Fields ntLogId3Fields(const NtLogRecord &record)
{
    NtLogId3Fields fields;
    const quint8 *p = record.payload;
    fields.first = p[0];
    for (int group = 0; group < 3; ++group) {
        // Returned as stored, still doubled. Groups are three bytes each from offset 1, so group 2
        // takes byte 7 and the pair at 8 and 9, the last of the payload.
        fields.doubled[group] = p[1 + 3 * group];
        fields.wide[group] = qFromLittleEndian<quint16>(p + 2 + 3 * group);
    }
    return fields;
}

std::array<qint32, 6> ntLogId11Values(const NtLogRecord &record)
{
    std::array<qint32, 6> values{};
    for (int k = 0; k < 6; ++k)
        values[k] = qFromLittleEndian<qint32>(record.payload + id11ValuesOffset + 4 * k);
    return values;
}

// A smaller bufferSize is raised to 256, so any count up to 255 fits once fill() has moved the
// tail to the front.
NtLogReader::NtLogReader(QIODevice &device, int bufferSize)
    : device(device)
    , buffer(size_t(qMax(bufferSize, minimumBufferSize)))
{}

// A result below count means that the device ended or failed; only failure tells these apart, so
// callers test it before they judge the number.
qint64 NtLogReader::fill(int count)
{
    if (end - pos >= count || atEnd)
        return end - pos;
    // Move the unread tail to the front only when the wanted bytes would not
    // fit behind it; a record is at most 255 bytes, so this is rare.
    if (int(buffer.size()) - pos < count) {
        // The two ranges may overlap, which rules out memcpy. Payload pointers handed out earlier
        // no longer hold after this; consumedOffset stays, as pos still marks the same file byte.
        std::memmove(buffer.data(), buffer.data() + pos, size_t(end - pos));
        end -= pos;
        pos = 0;
    }
    // Short reads are normal for pipes: read until enough is there or the
    // device has nothing more.
    while (end - pos < count) {
        // Asks for all the free space rather than just the missing bytes, so one device read can
        // serve many small records.
        const qint64 got = device.read(reinterpret_cast<char *>(buffer.data()) + end, qint64(buffer.size()) - end);
        if (got <= 0) {
            // Latched: later calls serve what is left in the buffer and never read the device
            // again.
            atEnd = true;
            if (got < 0)
                fail(Error::ReadFailed, consumedOffset + (end - pos),
                     QStringLiteral("read error at offset %1: %2")
                         .arg(consumedOffset + (end - pos))
                         .arg(device.errorString()));
            break;
        }
        end += int(got);
    }
    return end - pos;
}

NtLogReader::Status NtLogReader::fail(Error error, qint64 offset, const QString &text)
{
    // Only the first failure is kept, so the offset and text go on describing where reading
    // stopped.
    if (failure == Error::None) {
        failure = error;
        failureOffset = offset;
        failureText = text;
    }
    return Status::Error;
}

bool NtLogReader::readHeader()
{
    const qint64 available = fill(ntLogHeaderSize);
    if (failure != Error::None)
        return false;
    // The buffer may already hold more than the header. Comparing what is there before judging its
    // length makes a short file with wrong bytes a mismatch, not a truncated header.
    const int compared = int(qMin<qint64>(available, ntLogHeaderSize));
    for (int i = 0; i < compared; ++i) {
        if (buffer[size_t(pos + i)] != quint8(ntLogHeader[i])) {
            fail(Error::HeaderMismatch, 0,
                 QStringLiteral("not a KAVEL .log file: the header differs from \"%1\" at byte %2")
                     .arg(QLatin1String(ntLogHeader))
                     .arg(i));
            return false;
        }
    }
    if (available < ntLogHeaderSize) {
        fail(Error::HeaderTruncated, 0,
             available == 0 ? QStringLiteral("not a KAVEL .log file: the file is empty")
                            : QStringLiteral("not a KAVEL .log file: it ends inside the %1-byte header "
                                             "(after %2 bytes)")
                                  .arg(ntLogHeaderSize)
                                  .arg(available));
        return false;
    }
    pos += ntLogHeaderSize;
    consumedOffset += ntLogHeaderSize;
    return true;
}

NtLogReader::Status NtLogReader::readNext(NtLogRecord &record)
{
    if (failure != Error::None)
        return Status::Error;
    qint64 available = fill(ntLogHeadSize);
    if (failure != Error::None)
        return Status::Error;
    // No bytes left at a record boundary is the only regular end; a single stray byte goes on to
    // the checks below.
    if (available == 0)
        return Status::End;

    const qint64 offset = consumedOffset;
    // One byte is enough for this check, so it comes before the head's length is tested.
    const quint8 tag = buffer[size_t(pos)];
    if (tag != ntLogRecordTag)
        return fail(Error::BadTag, offset,
                    QStringLiteral("record at offset %1: tag 0x%2 where 'R' (0x52) was expected")
                        .arg(offset)
                        .arg(tag, 2, 16, QLatin1Char('0')));
    if (available < ntLogHeadSize)
        return fail(Error::RecordTruncated, offset,
                    QStringLiteral("record at offset %1: its %2-byte head runs past the end of the file "
                                   "(%3 bytes left)")
                        .arg(offset)
                        .arg(ntLogHeadSize)
                        .arg(available));
    const quint8 length = buffer[size_t(pos + 1)];
    // A shorter length would make payloadSize() negative, and a length of 0 would never move pos
    // forward.
    if (length < ntLogHeadSize)
        return fail(Error::LengthTooShort, offset,
                    QStringLiteral("record at offset %1: length %2 is shorter than the %3-byte record head")
                        .arg(offset)
                        .arg(length)
                        .arg(ntLogHeadSize));
    // Counted from the tag, since pos has not moved yet: a length of 19 needs 10 bytes beyond the
    // head.
    available = fill(length);
    if (failure != Error::None)
        return Status::Error;
    if (available < length)
        return fail(Error::RecordTruncated, offset,
                    QStringLiteral("record at offset %1: length %2 runs past the end of the file "
                                   "(%3 bytes left)")
                        .arg(offset)
                        .arg(length)
                        .arg(available));

    // fill() may have moved the bytes: read the head only now.
    const quint8 *head = buffer.data() + pos;
    record.offset = offset;
    record.length = length;
    record.timeUs = qFromLittleEndian<quint32>(head + 2);
    record.kind = head[6];
    record.id = head[7];
    record.command = head[8];
    record.payload = head + ntLogHeadSize;
    // The payload's bytes stay in place until a later fill() moves or overwrites them.
    pos += length;
    consumedOffset += length;
    return Status::Record;
}
