#include "growinglogreader.h"

namespace {
// The reader's buffer for one batch: what usually arrives between two looks.
constexpr int batchBufferBytes = 64 * 1024;
} // namespace

void GrowingLogReader::append(const QByteArray &bytes)
{
    // A batch being read has its own copy: the new bytes join the next one.
    pending += bytes;
}

bool GrowingLogReader::startBatch()
{
    if (pending.isEmpty())
        return false;
    batch.close();
    batch.setData(pending);
    batch.open(QIODevice::ReadOnly);
    reader = std::make_unique<NtLogReader>(batch, batchBufferBytes);
    return true;
}

void GrowingLogReader::dropBatch()
{
    reader.reset();
    batch.close();
}

GrowingLogReader::Status GrowingLogReader::next(NtLogRecord &record)
{
    if (failure != NtLogReader::Error::None)
        return Status::Error;
    for (;;) {
        if (!reader) {
            if (!startBatch())
                return Status::NeedMore;
            if (!headerRead) {
                if (!reader->readHeader()) {
                    const NtLogReader::Error error = reader->error();
                    const QString text = reader->errorString();
                    dropBatch();
                    // The header so far is right: the rest is to come.
                    if (error == NtLogReader::Error::HeaderTruncated)
                        return Status::NeedMore;
                    failure = error;
                    failureText = text;
                    return Status::Error;
                }
                headerRead = true;
            }
        }
        const NtLogReader::Status status = reader->readNext(record);
        if (status == NtLogReader::Status::Record) {
            record.offset += pendingOffset;
            return Status::Record;
        }
        // Up to here every byte of the batch was taken, or up to the record
        // that runs past its end.
        const qint64 taken = status == NtLogReader::Status::End ? batch.size() : reader->errorOffset();
        const NtLogReader::Error error = reader->error();
        QString text = reader->errorString();
        dropBatch();
        pending.remove(0, int(taken));
        const qint64 failedAt = pendingOffset + taken;
        pendingOffset += taken;
        if (status == NtLogReader::Status::End || error == NtLogReader::Error::RecordTruncated)
            return Status::NeedMore;
        // The reader counted from the batch's start; the text names the
        // offset in the file.
        const QString batchOffset = QStringLiteral("offset %1").arg(taken);
        const int at = text.indexOf(batchOffset);
        if (at >= 0)
            text.replace(at, batchOffset.size(), QStringLiteral("offset %1").arg(failedAt));
        failure = error;
        failureText = text;
        return Status::Error;
    }
}
