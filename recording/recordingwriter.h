#pragma once

#include "ntbusconverter.h"
#include "streamlimit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <atomic>
#include <vector>

class RecordingObserver;

// Writes one recording's share of the logger's stream into its file: raw
// (the bytes as received) or log (the ".log" header, then one record per
// good NT bus packet, stamped as its bytes are handed in, which is when
// they arrived), within the stream limit. A failed write ends the writing: a
// raw file keeps every byte it took, a log file is cut back to its last
// whole block of records. A log recording may also run without a file, for
// its observer alone, and with an observer a raw recording converts too. The converter lives as long as the writer, so its bus
// error count goes on across recordings.
//
// An output that a stop request gives up (stoppablewrite: a pipe whose
// reader does not read) takes nothing more of the recording: the blocks
// that come after are counted (notTakenBytes), not written, so that what
// went out stays one piece of the stream and the receive thread passes on
// the rest quickly.
//
// Threads: open(), begin(), writeHeader(), write(), end() and close() are
// called by one thread at a time: the recorder's thread while the data
// channel's receive thread is not running, and that thread in between
// (write() only; starting and joining the thread hand the writer over).
// The counts and endWriting() are for any thread.
class RecordingWriter
{
public:
    enum class Outcome {
        Written,      // the block is in the file
        LimitReached, // written as far as the limit, which it reached
        Failed,       // the file took no more (failure() says why)
        Ignored,      // after the writing ended: not part of the recording
        GivenUp,      // a stop gave the output up: counted, not written
    };
    // How the writing of the recording ended, if it did by itself.
    enum class End { None, LimitReached, Failed, GivenUp };

    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Writes through handle from now on, closing it in close() when
    // ownsHandle (else the caller keeps it open). name: what the messages
    // call the file. False with the reason in *error when Qt refuses it.
    bool open(int handle, bool ownsHandle, const QString &name, QString *error);
    // A new recording, into the open file if there is one (else log mode
    // only converts, for the observer): its mode and stream limit (0: none);
    // the counts start at 0, a packet a former recording cut off is
    // forgotten and the time stamps count from now.
    void begin(bool logMode, qint64 streamLimit);
    // Log mode's header; false with the reason in *error.
    bool writeHeader(QString *error);
    // One block of the stream, within the limit.
    Outcome write(const char *data, qint64 length);
    // Any thread: nothing more is written into this recording.
    void endWriting() { abandoned.store(true, std::memory_order_relaxed); }
    End end() const { return writingEnd; }
    void close();

    // Told of the records and bad packets of the following recordings;
    // nullptr: none. Set while not writing.
    void setObserver(RecordingObserver *observer);

    bool isOpen() const { return file.isOpen(); }
    // The open file's handle, for the disk sync.
    int handle() const { return file.handle(); }
    // Bytes of the file that are whole and written, header included.
    qint64 committedBytes() const { return committed.load(std::memory_order_relaxed); }
    // Bytes of the stream taken: in raw mode what the file holds, in log
    // mode what was converted.
    qint64 takenBytes() const { return taken.load(std::memory_order_relaxed); }
    // Bytes of the stream handed in (within the limit), also those of the
    // block whose write failed: what came from the logger.
    qint64 arrivedBytes() const { return arrived.load(std::memory_order_relaxed); }
    quint32 busErrorCount() const { return busErrors.load(std::memory_order_relaxed); }
    // Bytes of the stream handed in after the output was given up, and the
    // part of the block it was given up in that did not go out.
    qint64 notTakenBytes() const { return notTaken.load(std::memory_order_relaxed); }
    // Readable text of the failed write, with the cut back's failure if any.
    QString failure() const { return failureText; }

private:
    bool convertAndStore(const char *data, qint64 length);
    void tellObserver() const;
    qint64 writeAll(const char *data, qint64 length);
    void fail(qint64 partBytes);

    QFile file;
    QString shownName;
    bool logMode = false;
    End writingEnd = End::None;
    NtBusConverter converter;
    // Records of the block being converted, written as one piece.
    std::vector<char> blockRecords;
    QElapsedTimer clock;
    StreamLimit limit;
    QString failureText;
    // The last write's outcome beyond its byte count.
    bool outputGivenUp = false;
    QString writeError;
    RecordingObserver *observer = nullptr;

    std::atomic<bool> abandoned{false};
    std::atomic<qint64> committed{0};
    std::atomic<qint64> taken{0};
    std::atomic<qint64> arrived{0};
    std::atomic<quint32> busErrors{0};
    std::atomic<qint64> notTaken{0};
};
