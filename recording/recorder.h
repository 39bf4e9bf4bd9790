#pragma once

#include "disksync.h"
#include "recordingfilename.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class DataSocket;
class QAbstractSocket;
class RecordListener;
class RecordingWriter;

// The recording of the logger's data stream, the one object a front end
// (the window, the command-line tool) creates and listens to. One recording
// at a time into a file: raw (the bytes as received) or log (the ".log"
// header, then one record per good NT bus packet). It owns the data channel,
// the writer with its converter and the disk sync; it opens the file by the
// naming rules (RecordingFileName, RecordingFileOpener), writes every block
// the channel delivers (the tail included, before the file closes), keeps
// the file on the disk (fdatasync at most once a second and at the end, on
// a worker thread), stops on a lost status channel, and reports progress and
// exactly one end per recording. No widgets. GUI (or main) thread only.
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
    // Stops a running recording (EndCause::Stopped) and waits until what it
    // wrote is on the disk.
    ~Recorder() override;

    // Packets whose checksum failed in log recordings since this object was
    // made: the count goes on across recordings.
    quint32 busErrorCount() const;

    // One more listener of the recordings to come (null: none), beside the
    // file: given every converted record and each bad packet on the thread
    // that converts (RecordListener), in raw mode too. Set it while idle.
    void setRecordListener(RecordListener *listener);

    // A recording stops (EndCause::StatusLost) as soon as this channel to
    // the logger's status service leaves the connected state. Connect it
    // before anything else that reacts to the channel's state, so that the
    // recording has ended when those hear of the loss.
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
    // and errorString() say why, and no end is reported.
    bool start(const QString &name, Mode mode, NameRule rule);
    // The same into a file or pipe opened by someone else (the command
    // line's stdout), called `name` in the messages; it stays open after
    // the recording.
    bool start(int descriptor, const QString &name, Mode mode);
    // Takes and converts the stream as a log recording does, for the
    // listener alone: no file is written, and the end's message says how
    // much of the stream was taken.
    bool startWithoutFile();
    StartError startError() const { return lastStartError; }
    QString errorString() const { return lastError; }

    // Ends the running recording: the data channel is stopped, the blocks
    // it delivered up to then are written, the file is closed and ended()
    // is emitted before this returns. Nothing happens while idle.
    void stop();
    // The same, for a caller that has lost the logger's status channel.
    void statusLost();

    bool isRecording() const { return state != State::Idle; }
    Mode mode() const { return currentMode; }
    // The file of the running or last recording (the numbered form a
    // generated name may have taken).
    QString fileName() const { return currentName; }
    // Bytes of the file that are whole and written, header included.
    qint64 bytesWritten() const;
    // Bytes of the logger's stream taken into the running or last recording:
    // in raw mode what the file holds, in log mode what was converted.
    qint64 streamBytes() const;

    // A recording ends by itself (EndCause::LimitReached) once it has taken
    // this many bytes of the stream; the block that reaches the limit is cut
    // there, so a raw file holds exactly that many bytes and a log file the
    // records of exactly those bytes. 0 (the default): no limit. Set it
    // while idle; it holds for the following recordings.
    void setStreamLimit(qint64 bytes) { streamLimit = qMax<qint64>(0, bytes); }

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

signals:
    // After each block that reached the file: its size so far.
    void progress(qint64 bytesWritten);
    // Once per started recording, after the file has been closed. message
    // is readable text saying why it ended and which file keeps how many
    // bytes.
    void ended(Recorder::EndCause cause, const QString &message);
    // Once per started recording, after ended(), when the last sync of its
    // file has run (the caller goes on meanwhile). failure is empty when
    // the file is on the disk; else readable text naming the file and the
    // reason, unless ended() has said so already.
    void diskSyncDone(const QString &fileName, const QString &failure);

private:
    enum class State { Idle, Recording, Stopping };

    bool readyToStart();
    bool begin(Mode mode);
    void takeDeliveredBlock(const QByteArray &data);
    void dataConnectionEnded(const QString &reason);
    void syncIfWritten();
    void runningFileSyncFailed(const QString &error);
    void addProblem(const QString &text);
    void finish(EndCause cause, const QString &reason);
    QString keptText() const;

    // The channel first: the writer and the disk sync outlive its thread.
    std::unique_ptr<DataSocket> dataSocket;
    std::unique_ptr<RecordingWriter> writer;

    State state = State::Idle;
    Mode currentMode = Mode::Raw;
    QString currentName;
    qint64 streamLimit = 0;

    // Why the running recording ends, when not by stop(); the first cause
    // wins, later problems are added to the text.
    EndCause endCause = EndCause::Stopped;
    QString problems;

    DiskSync diskSync;
    QTimer syncTimer;
    qint64 syncedSize = 0;

    StartError lastStartError = StartError::None;
    QString lastError;
};
