#pragma once

#include "ntlogreader.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <memory>

// Reads a ".log" file that is still being written, from the pieces of it
// that arrive: the header, then one record per call, like NtLogReader (which
// does the reading), except that a header or record cut at the current end
// is no fault but waits for its rest. Offsets are of the whole file.
class GrowingLogReader
{
public:
    enum class Status { Record, NeedMore, Error };

    // The next bytes of the file.
    void append(const QByteArray &bytes);

    // A record (its payload valid until the next call), NeedMore when the
    // bytes so far end at or inside a record (or the header), or Error for
    // a file that is no .log or a damaged record: reading stops there.
    Status next(NtLogRecord &record);

    NtLogReader::Error error() const { return failure; }
    QString errorString() const { return failureText; }
    // The file's header has come and is right.
    bool headerSeen() const { return headerRead; }
    // Bytes of the file taken in so far.
    qint64 received() const { return pendingOffset + pending.size(); }

private:
    // Starts reading the bytes not yet read; false when there are none.
    bool startBatch();
    void dropBatch();

    // The bytes from pendingOffset on that no record has taken yet.
    QByteArray pending;
    qint64 pendingOffset = 0;
    bool headerRead = false;

    QBuffer batch;
    std::unique_ptr<NtLogReader> reader;

    NtLogReader::Error failure = NtLogReader::Error::None;
    QString failureText;
};
