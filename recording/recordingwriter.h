#pragma once

#include "ntbusconverter.h"
#include "streamlimit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <atomic>
#include <vector>

class RecordListener;

// Writes one recording's share of the logger's stream into its file: raw
// (the bytes as received) or log (the ".log" header, then one record per
// good NT bus packet, stamped with the time its bytes arrived), within the
// stream limit. A failed write ends the writing: a raw file keeps every byte
// it took, a log file is cut back to its last whole block of records. The
// converter lives as long as the writer, so its bus error count goes on
// across recordings. A listener, when set, is given every record the
// converter makes and each bad packet, in raw mode too, and with no file at
// all (openWithoutFile) the stream is only converted for it.
//
// Threads: open(), begin(), writeHeader(), write() and close() are called by
// one thread at a time (the owner hands the writer over and takes it back);
// the counts (committedBytes, takenBytes, busErrorCount) may be read from
// any thread.
class RecordingWriter
{
public:
    enum class Outcome {
        Written,      // the block is in the file
        LimitReached, // written as far as the limit, which it reached
        Failed,       // the file took no more (failure() says why)
        Ignored,      // after the limit or a failure: not part of the recording
    };

    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Writes through handle from now on, closing it in close() when
    // ownsHandle (else the caller keeps it open). name: what the messages
    // call the file. False with the reason in *error when Qt refuses it.
    bool open(int handle, bool ownsHandle, const QString &name, QString *error);
    // A recording into no file: the stream is taken and converted for the
    // listener, nothing is stored, and no header is written.
    void openWithoutFile();
    bool writesFile() const { return toFile; }
    // Set while no recording runs; null for none. It is called on the
    // thread that calls write().
    void setListener(RecordListener *recordListener) { listener = recordListener; }
    // A new recording into the open file: its mode and stream limit (0:
    // none); the counts start at 0, a packet a former recording cut off is
    // forgotten and the time stamps count from now.
    void begin(bool logMode, qint64 streamLimit);
    // Log mode's header; false with the reason in *error.
    bool writeHeader(QString *error);
    // One block of the stream, within the limit. Nothing more is written
    // once a write has failed or the limit was reached.
    Outcome write(const char *data, qint64 length);
    // Nothing more is written into this recording's file.
    void endWriting() { ended = true; }
    void close();

    bool isOpen() const { return file.isOpen(); }
    // The open file's handle, for the disk sync.
    int handle() const { return file.handle(); }
    // Bytes of the file that are whole and written, header included.
    qint64 committedBytes() const { return committed.load(std::memory_order_relaxed); }
    // Bytes of the stream taken: in raw mode what the file holds, in log
    // mode what was converted.
    qint64 takenBytes() const { return taken.load(std::memory_order_relaxed); }
    quint32 busErrorCount() const { return busErrors.load(std::memory_order_relaxed); }
    // Readable text of the failed write, with the cut back's failure if any.
    QString failure() const { return failureText; }

private:
    bool convertAndStore(const char *data, qint64 length);
    // Hands the records of the block just converted and its bad packets
    // (the converter's count beyond badBefore) to the listener.
    void tellListener(quint32 badBefore);
    qint64 writeAll(const char *data, qint64 length);
    void fail(qint64 partBytes);

    QFile file;
    QString shownName;
    bool toFile = true;
    RecordListener *listener = nullptr;
    bool logMode = false;
    bool ended = false;
    NtBusConverter converter;
    // Records of the block being converted, written as one piece.
    std::vector<char> blockRecords;
    QElapsedTimer clock;
    StreamLimit limit;
    QString failureText;

    std::atomic<qint64> committed{0};
    std::atomic<qint64> taken{0};
    std::atomic<quint32> busErrors{0};
};
