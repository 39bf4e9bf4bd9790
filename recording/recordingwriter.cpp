#include "recordingwriter.h"

#include "ntlogrecord.h"
#include "recordinglogging.h"
#include "recordingobserver.h"
#include "shownfilename.h"
#include "stoppablewrite.h"
#include "streamclock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QtEndian>

namespace {
// A converted block's records: a 1500-byte block holds at most ~100 records.
constexpr std::size_t recordBufferBytes = 16 * 1024;

// The recorder's texts, in its translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("Recorder", source);
}
} // namespace

RecordingWriter::RecordingWriter()
    : converter([this](const quint8 *data, quint8 length) {
        blockRecords.insert(blockRecords.end(), data, data + length);
        return true;
    })
{
    blockRecords.reserve(recordBufferBytes);
}

RecordingWriter::~RecordingWriter() = default;

bool RecordingWriter::open(int handle, bool ownsHandle, const QString &name, QString *error)
{
    shownName = shownFileName(name);
    file.setFileName(QString());
    // Unbuffered: every block is one write, so a crash loses at most the
    // block being written and a failed write leaves nothing pending.
    if (!file.open(handle, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   ownsHandle ? QFileDevice::AutoCloseHandle : QFileDevice::DontCloseHandle)) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void RecordingWriter::begin(bool logModeOn, qint64 streamLimit)
{
    logMode = logModeOn;
    writingEnd = End::None;
    abandoned.store(false, std::memory_order_relaxed);
    failureText.clear();
    outputGivenUp = false;
    notTaken.store(0, std::memory_order_relaxed);
    committed.store(0, std::memory_order_relaxed);
    taken.store(0, std::memory_order_relaxed);
    arrived.store(0, std::memory_order_relaxed);
    limit.setLimit(streamLimit);
    limit.restart();
    // The new connection starts at an arbitrary point of the bus stream: a
    // packet cut off by the last stop must not swallow its first bytes.
    converter.resetPacketState();
    clock.start();
}

bool RecordingWriter::writeHeader(QString *error)
{
    qCDebug(lcRecording) << "Writing log header";
    if (writeAll(ntLogHeader, ntLogHeaderSize) != ntLogHeaderSize) {
        *error = outputGivenUp ? text("A stop was requested before the output took it") : writeError;
        return false;
    }
    committed.store(ntLogHeaderSize, std::memory_order_relaxed);
    return true;
}

RecordingWriter::Outcome RecordingWriter::write(const char *data, qint64 length)
{
    if (writingEnd == End::GivenUp) {
        notTaken.fetch_add(length, std::memory_order_relaxed);
        return Outcome::GivenUp;
    }
    if (writingEnd != End::None || abandoned.load(std::memory_order_relaxed))
        return Outcome::Ignored;
    const qint64 room = limit.admit(length);
    arrived.fetch_add(room, std::memory_order_relaxed);
    const qint64 committedBefore = committedBytes();
    if (room > 0 && !convertAndStore(data, room)) {
        // A raw file keeps the part of the failed block that went in.
        if (!logMode)
            limit.setTaken(committedBytes());
        taken.store(limit.takenBytes(), std::memory_order_relaxed);
        if (outputGivenUp) {
            // Of a log block the stream counts as not taken whole: its
            // records did not all go out.
            const qint64 wentOut = logMode ? 0 : committedBytes() - committedBefore;
            notTaken.fetch_add(room - wentOut, std::memory_order_relaxed);
            writingEnd = End::GivenUp;
            return Outcome::GivenUp;
        }
        writingEnd = End::Failed;
        return Outcome::Failed;
    }
    limit.take(room);
    taken.store(limit.takenBytes(), std::memory_order_relaxed);
    if (limit.reached()) {
        writingEnd = End::LimitReached;
        return Outcome::LimitReached;
    }
    return Outcome::Written;
}

bool RecordingWriter::convertAndStore(const char *data, qint64 length)
{
    const char *bytes = data;
    qint64 size = length;
    // An observer hears of the records in a raw recording too; only their
    // bytes stay out of the file.
    if (logMode || observer) {
        blockRecords.clear();
        // The block's bytes arrived together, with the read that brought
        // them just now: that moment, read once, stamps every record the
        // block completes (a clock read per record would only add the time
        // spent converting the block before it).
        const quint32 arrivalUs = streamTimestamp(clock);
        converter.feedBlock(data, length, [arrivalUs] { return arrivalUs; });
        busErrors.store(converter.busErrorCount, std::memory_order_relaxed);
        if (observer)
            tellObserver();
    }
    if (logMode) {
        // The converter writes whole records only, so a block's records end
        // at a record boundary.
        bytes = blockRecords.data();
        size = qint64(blockRecords.size());
    }
    if (size == 0 || !file.isOpen())
        return true;
    // Counted, not read from the file's position: a FIFO has none.
    const qint64 written = writeAll(bytes, size);
    if (written < size) {
        if (outputGivenUp) // what went out stays: it is all the output gets
            committed.fetch_add(written, std::memory_order_relaxed);
        else
            fail(written);
        return false;
    }
    committed.fetch_add(written, std::memory_order_relaxed);
    return true;
}

void RecordingWriter::tellObserver() const
{
    // The block's records lie back to back, each starting with its head.
    const auto *bytes = reinterpret_cast<const quint8 *>(blockRecords.data());
    const std::size_t size = blockRecords.size();
    for (std::size_t at = 0; at + ntLogHeadSize <= size;) {
        const int length = bytes[at + 1];
        RecordingObserver::Record record{bytes[at + 6],
                                         bytes[at + 7],
                                         bytes[at + 8],
                                         qFromLittleEndian<quint32>(bytes + at + 2),
                                         bytes + at + ntLogHeadSize,
                                         length - ntLogHeadSize};
        observer->recordConverted(record);
        at += std::size_t(length);
    }
}

void RecordingWriter::setObserver(RecordingObserver *newObserver)
{
    observer = newObserver;
    if (observer)
        converter.setBadPacketSink([this](const NtBusConverter::BadPacket &packet) { observer->badChecksum(packet); });
    else
        converter.setBadPacketSink(nullptr);
}

qint64 RecordingWriter::writeAll(const char *data, qint64 length)
{
    // Past QFile, whose writes cannot be given up: a pipe that nobody reads
    // must not hold the recording's end once a stop is requested.
    const stoppablewrite::Result result = stoppablewrite::write(file.handle(), data, length);
    outputGivenUp = result.outcome == stoppablewrite::Outcome::GivenUp;
    writeError = result.error;
    return result.written;
}

void RecordingWriter::fail(qint64 partBytes)
{
    failureText = text("Writing to %1 failed: %2").arg(shownName, writeError);
    // A log file is cut back to the end of its last whole block, so a reader
    // never meets half a record. A raw file keeps every byte it took.
    const qint64 whole = committedBytes();
    if (!logMode) {
        committed.store(whole + partBytes, std::memory_order_relaxed);
    } else if (partBytes > 0 && !file.resize(whole)) {
        failureText += QLatin1Char('\n')
                       + text("Cutting %1 back to its last whole record (%2 bytes) failed: %3")
                             .arg(shownName, QString::number(whole), file.errorString());
        committed.store(whole + partBytes, std::memory_order_relaxed);
    }
}

void RecordingWriter::close()
{
    file.close();
}
