// Fuzzes the ".log" reader: whatever the bytes, and whatever its buffer size
// (taken from the first input byte, down to the smallest), records are read
// back to back from the header on, each one exactly the file's bytes at its
// offset; reading ends either exactly at the end of the file or with an
// error at an offset inside it, and stays ended.

#include "ntlogreader.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int bufferSize = NtLogReader::minimumBufferSize + data[0] * 3;
    // Most inputs would fail at the header; put it in front of half of them.
    QByteArray file;
    if (data[0] & 1)
        file = QByteArray(ntLogHeader, ntLogHeaderSize);
    file.append(reinterpret_cast<const char *>(data + 1), int(size - 1));

    QBuffer device;
    device.setData(file);
    device.open(QIODevice::ReadOnly);
    NtLogReader reader(device, bufferSize);
    if (!reader.readHeader()) {
        if (reader.error() == NtLogReader::Error::None || reader.errorOffset() != 0)
            __builtin_trap();
        return 0;
    }

    qint64 expectedOffset = ntLogHeaderSize;
    NtLogRecord record;
    NtLogReader::Status status;
    while ((status = reader.readNext(record)) == NtLogReader::Status::Record) {
        if (record.offset != expectedOffset || record.length < ntLogHeadSize
            || record.offset + record.length > file.size()
            || std::memcmp(record.payload, file.constData() + record.offset + ntLogHeadSize,
                           size_t(record.payloadSize()))
                   != 0)
            __builtin_trap();
        if (record.type() == NtLogRecordType::Id3)
            (void)ntLogId3Fields(record);
        else if (record.type() == NtLogRecordType::Id11)
            (void)ntLogId11Values(record);
        expectedOffset += record.length;
        if (reader.position() != expectedOffset)
            __builtin_trap();
    }
    if (status == NtLogReader::Status::End && expectedOffset != file.size())
        __builtin_trap();
    if (status == NtLogReader::Status::Error
        && (reader.errorOffset() != expectedOffset || reader.errorOffset() >= file.size()
            || reader.errorString().isEmpty()))
        __builtin_trap();
    if (reader.readNext(record) != status)
        __builtin_trap();
    return 0;
}
