#pragma once

#include "disksync.h"
#include "recordingfilename.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class DataSocket;
class QAbstractSocket;
class RecordingObserver;
class RecordingWriter;

// The recording of the logger's data stream, the one object a front end
// (the window, the command-line tool) creates and listens to. One recording
// at a time into a file: raw (the bytes as received) or log (the ".log"
// header, then one record per good NT bus packet). It owns the data channel,
// the writer with its converter and the disk sync; it opens the file by the
// naming rules (RecordingFileName, RecordingFileOpener), writes every byte
// the channel receives (the tail included, before the file closes), keeps
// the file on the disk (fdatasync at most once a second and at the end, on
// a worker thread), stops on a lost status channel, and reports progress a
// few times a second and exactly one end per recording. No widgets.
//
// Threads. This object and its signals belong to the thread that made it
// (the GUI or main thread). The stream never passes through that thread:
// the data channel's receive thread reads each block, converts it (log mode,
// stamped as it arrives) and writes it into the file itself
// (RecordingWriter). A file or pipe that takes its time (a stalled disk, a
// slow reader of a pipe, a network share) holds up only the receive thread,
// which then stops reading the socket, so TCP flow control holds the logger
// back (the logger counts that as lost); nothing piles up in between, and
// the main thread, with the status channel's watchdog, goes on. The main
// thread reads the counts (atomic) for progress(), hears the end through a
// queued call, and runs the disk syncs (DiskSync's worker).
class Recorder : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Raw, Log };
    Q_ENUM(Mode)

    using NameRule = RecordingFileName::Rule;
    using NameConflict = RecordingFileName::Conflict;

    enum class StartError { None, FileHoldsRecording, FileIsLink, OpenFailed, WriteFailed };
    Q_ENUM(StartError)

    enum class EndCause {
        Stopped,             // stop() by the caller
        WriteFailed,         // the file took no more (full disk, size limit, I/O error)
        DataConnectionEnded, // refused, failed or closed by the logger
        StatusLost,          // the caller lost the logger's status channel
        LimitReached,        // the stream limit (setStreamLimit) was reached
    };
    Q_ENUM(EndCause)

    explicit Recorder(QObject *parent = nullptr);
    // Ends a running recording as stop() does and waits for its end (a
    // write that blocks holds it up), without reporting it, then until what
    // it wrote is on the disk.
    ~Recorder() override;

    // Packets whose checksum failed in log recordings (and raw ones with an
    // observer) since this object was made: the count goes on across
    // recordings.
    quint32 busErrorCount() const;

    // A recording stops (EndCause::StatusLost) as soon as this channel to
    // the logger's status service leaves the connected state. Connect it
    // before anything else that reacts to the channel's state, so that the
    // recording is ending when those hear of the loss.
    void stopOnStatusLoss(QAbstractSocket &statusChannel);

    // The naming rules (RecordingFileName), named for the modes.
    static QString generatedName(Mode mode, const QString &dir)
    {
        return RecordingFileName::generatedName(mode == Mode::Raw, dir);
    }
    static NameRule nameRule(bool generated, bool overwriteAgreed)
    {
        return RecordingFileName::rule(generated, overwriteAgreed);
    }
    static NameConflict nameConflict(const QString &name) { return RecordingFileName::conflict(name); }
    static QString conflictText(NameConflict conflict, const QString &name)
    {
        return RecordingFileName::conflictText(conflict, name);
    }

    // Opens the file (by rule), writes the log header in log mode and
    // starts the data channel. On failure nothing is running, startError()
    // and errorString() say why, no end is reported, and a file the
    // attempt created (its header failed) is removed again. A FIFO that no
    // one reads yet is not waited for here: the recording runs, waiting for
    // a reader (isWaitingForReader()), tries again every readerPollMs and
    // starts once one is there; stop() ends the wait.
    bool start(const QString &name, Mode mode, NameRule rule);
    // The same into a file or pipe opened by someone else (the command
    // line's stdout), called `name` in the messages; it stays open after
    // the recording.
    bool start(int descriptor, const QString &name, Mode mode);
    // A log recording into no file: the converter runs for the observer
    // (setObserver) alone. Ends like any other.
    bool startWithoutFile();
    StartError startError() const { return lastStartError; }
    QString errorString() const { return lastError; }

    // Ends the running recording, and returns at once: the data channel
    // stops, every byte it received up to then is written, the file is
    // closed, and ended() follows (queued). A write that blocks (a stalled
    // disk, a pipe nobody reads) is not cut short, so that nothing already
    // received is lost: the end follows when it returns, and meanwhile this
    // thread goes on; only a stop request of the command line gives up a
    // pipe or terminal that takes no more (streamBytesNotTaken()). Nothing
    // happens while idle or already ending.
    void stop();
    // The same, for a caller that has lost the logger's status channel.
    void statusLost();
    // Waits up to msecs (-1: without limit) for a recording that is ending
    // to end, and reports its end (ended()) before it returns; true when it
    // has ended (or nothing was running).
    bool waitForEnd(int msecs = -1);

    bool isRecording() const { return state != State::Idle; }
    bool isWaitingForReader() const { return state == State::WaitingForReader; }
    // Stopping: passing on what arrived before the stop (into an output that
    // may take its time), until ended().
    bool isEnding() const { return state == State::Stopping; }
    Mode mode() const { return currentMode; }
    // The file of the running or last recording (the numbered form a
    // generated name may have taken); after a start that failed to open
    // its file, the name that could not be opened.
    QString fileName() const { return currentName; }
    // Bytes of the file that are whole and written, header included.
    qint64 bytesWritten() const;
    // Bytes of the logger's stream taken into the running or last recording:
    // in raw mode what the file holds, in log mode what was converted.
    qint64 streamBytes() const;
    // Bytes of the logger's stream that came for the running or last
    // recording: streamBytes(), and the block that the file could not take.
    qint64 arrivedBytes() const;
    // Bytes of the stream received for the running or last recording that
    // its output did not take: a stop request gave up an output that took
    // no more (a pipe whose reader does not read; stoppablewrite.h), and
    // what came after was counted instead of written.
    qint64 streamBytesNotTaken() const;

    // A recording ends by itself (EndCause::LimitReached) once it has taken
    // this many bytes of the stream; the block that reaches the limit is cut
    // there, so a raw file holds exactly that many bytes and a log file the
    // records of exactly those bytes. 0 (the default): no limit. Set it
    // while idle; it holds for the following recordings.
    void setStreamLimit(qint64 bytes) { streamLimit = qMax<qint64>(0, bytes); }

    // Told, on the receive thread, of every record and bad packet of the
    // following recordings (RecordingObserver), raw ones included (the
    // stream is then converted for it alone); nullptr: none. Set it while
    // idle; it must outlive the recordings it hears.
    void setObserver(RecordingObserver *observer);

    // Waits up to msecs (-1: without limit) until what the recordings wrote
    // is on the disk, and reports the results (diskSyncDone) before it
    // returns; false when it is not by then (isDiskSyncPending() then says
    // so: call it again) or the final sync of a recording ended since the
    // last call failed (errorString() then says which and why).
    bool waitForDiskSync(int msecs = -1);
    bool isDiskSyncPending();

    // The disk's flush, for a test that needs a failing disk; it holds for
    // the syncs that start after this call.
    void setDiskFlush(DiskSync::FlushFunction flush);

    static constexpr int diskSyncIntervalMs = 1000;
    // How often progress() may come: a front end shows no more than that.
    static constexpr int progressIntervalMs = 250;
    // How often a FIFO without a reader is tried again.
    static constexpr int readerPollMs = 100;

signals:
    // While the file grows, at most every progressIntervalMs, and once more
    // before ended(): its size so far.
    void progress(qint64 bytesWritten);
    // Once per started recording, after the file has been closed. message
    // is readable text saying why it ended and which file keeps how many
    // bytes; for a recording into no file only why it ended, if not by
    // stop() (else empty).
    void ended(Recorder::EndCause cause, const QString &message);
    // Once per started recording with a file, after ended(), when the last
    // sync of its file has run (the caller goes on meanwhile). failure is
    // empty when the file is on the disk; else readable text naming the
    // file and the reason, unless ended() has said so already.
    void diskSyncDone(const QString &fileName, const QString &failure);

private:
    enum class State { Idle, WaitingForReader, Recording, Stopping };

    bool readyToStart();
    bool openByRule(const QString &name, NameRule rule);
    bool begin(Mode mode);
    void tryReader();
    // Asks the running recording to end with this cause (the first wins).
    void requestEnd(EndCause cause, const QString &reason);
    void dataConnectionEnded(const QString &reason);
    void receivingEnded();
    void reportProgress();
    void syncIfWritten();
    void runningFileSyncFailed(const QString &error);
    void addProblem(const QString &text);
    // The recording has ended: closes the file and reports the end.
    void complete();
    QString keptText() const;

    // Destroyed last: the destructor has ended its receive thread, which
    // uses the writer, before anything else goes.
    std::unique_ptr<DataSocket> dataSocket;
    std::unique_ptr<RecordingWriter> writer;

    State state = State::Idle;
    Mode currentMode = Mode::Raw;
    QString currentName;
    bool hasFile = false;
    // The file was made by this recording (not truncated or given).
    bool createdFile = false;
    NameRule waitingRule = NameRule::Generated;
    qint64 streamLimit = 0;

    // Why the running recording ends, when not by stop(); the first cause
    // wins, later problems are added to the text.
    EndCause endCause = EndCause::Stopped;
    QString problems;
    // The data connection's end, said only when it is what ended the
    // recording (not a limit reached just before).
    QString connectionEndReason;

    DiskSync diskSync;
    QTimer syncTimer;
    QTimer progressTimer;
    QTimer readerTimer;
    qint64 syncedSize = 0;
    qint64 reportedSize = -1;

    StartError lastStartError = StartError::None;
    QString lastError;
};
