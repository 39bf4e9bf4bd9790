#pragma once

#include "ntlogrecord.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

class QIODevice;

// What a record is, from its head: the record types the converter writes,
// and Other for anything else (a head this program never writes, or one of
// the known kinds with a length that does not fit it).
enum class NtLogRecordType { Command, Event, Id3, Id11, Other };
inline constexpr int ntLogRecordTypeCount = 5;

// Short lower-case name ("command", "event", "id3", "id11", "other").
const char *ntLogRecordTypeName(NtLogRecordType type);

// One record as read from a ".log" file. The payload points into the
// reader's buffer and stays valid only until the next read.
struct NtLogRecord
{
    qint64 offset = 0; // of the tag, from the start of the file
    quint8 length = 0; // of the whole record, head included
    quint32 timeUs = 0;
    quint8 kind = 0;
    quint8 id = 0;
    quint8 command = 0;
    const quint8 *payload = nullptr;

    int payloadSize() const { return length - ntLogHeadSize; }
    NtLogRecordType type() const;
};

// The id-3 payload: its first byte, then three groups of a 7-bit value
// stored doubled and a 14-bit value.
struct NtLogId3Fields
{
    quint8 first = 0;
    std::array<quint8, 3> doubled{};
    std::array<quint16, 3> wide{};
};
NtLogId3Fields ntLogId3Fields(const NtLogRecord &record); // record.type() == Id3

// The six signed values s0..s5 at payload offsets 21..44 of an id-11 record
// (the 21 bytes before them are carried unchanged).
std::array<qint32, 6> ntLogId11Values(const NtLogRecord &record); // record.type() == Id11

// Reads a ".log" file front to back from any QIODevice: checks the 42-byte
// header, then hands out one record per call. Streams through a fixed
// buffer, so no memory is allocated per record and files of any size are
// read in constant memory. Knows nothing of files, sockets or output.
class NtLogReader
{
public:
    enum class Status { Record, End, Error };

    enum class Error {
        None,
        ReadFailed,      // the device reported an error
        HeaderTruncated, // the file ends inside the header
        HeaderMismatch,  // the header is not the KAVEL log header
        BadTag,          // a record does not start with 'R'
        LengthTooShort,  // a length below the 9-byte head
        RecordTruncated, // a record (or its head) runs past the end of the file
    };

    // The smallest buffer that holds every record (a length byte can say 255).
    static constexpr int minimumBufferSize = 256;
    static constexpr int defaultBufferSize = 256 * 1024;

    // The device must be open for reading; the reader starts at its current
    // position, which counts as offset 0.
    explicit NtLogReader(QIODevice &device, int bufferSize = defaultBufferSize);

    // Checks the header; false (with error()) when it is not there.
    bool readHeader();
    // The next record, the end of the file exactly after a whole record, or
    // an error: reading stops there for good.
    Status readNext(NtLogRecord &record);

    Error error() const { return failure; }
    // Offset of the header or record that failed; -1 without an error.
    qint64 errorOffset() const { return failureOffset; }
    // A sentence naming the fault and its offset.
    QString errorString() const { return failureText; }

    // Bytes consumed so far, header included.
    qint64 position() const { return consumedOffset; }

private:
    // Makes at least `count` bytes available from `pos` on, if the device
    // still has them; returns how many are available (up to the buffer end).
    qint64 fill(int count);
    Status fail(Error error, qint64 offset, const QString &text);

    QIODevice &device;
    std::vector<quint8> buffer;
    int pos = 0;               // next unread byte in buffer
    int end = 0;               // one past the last valid byte in buffer
    qint64 consumedOffset = 0; // file offset of buffer[pos]
    bool atEnd = false;

    Error failure = Error::None;
    qint64 failureOffset = -1;
    QString failureText;
};
