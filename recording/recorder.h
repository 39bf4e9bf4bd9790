#pragma once

#include "recording/disksync.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class DataSocket;
class NtBusConverter;

// One recording of the logger's data stream into a file at a time: raw (the
// bytes as received) or log (the ".log" header, then one record per good NT
// bus packet). It opens the file by the naming rules below, starts and stops
// the data channel it is given, writes every block the channel delivers
// (the tail included, before the file closes), keeps the file on the disk
// (fdatasync at most once a second and at the end, on a worker thread), and
// reports progress and exactly one end per recording. No widgets: the window
// and the command-line tool are both views over it. GUI (or main) thread only.
class Recorder : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Raw, Log };
    Q_ENUM(Mode)

    // How start() treats the file name it is given.
    enum class NameRule {
        // A name this program made up (generatedName): a new file is created
        // under it, or under the next free numbered form of it; an existing
        // file or link is never opened, followed or truncated.
        Generated,
        // A name the user chose and agreed to overwrite: created when
        // missing, truncated when it exists.
        Overwrite,
        // A name the user chose without agreeing to overwrite: refused when
        // it already holds a recording (holdsRecording), else as Overwrite.
        KeepRecording,
    };
    Q_ENUM(NameRule)

    enum class StartError { None, FileHoldsRecording, OpenFailed, WriteFailed };
    Q_ENUM(StartError)

    enum class EndCause {
        Stopped,             // stop() by the caller
        WriteFailed,         // the file took no more (full disk, size limit, I/O error)
        DataConnectionEnded, // refused, failed or closed by the logger
        StatusLost,          // the caller lost the logger's status channel
        LimitReached,        // the stream limit (setStreamLimit) was reached
    };
    Q_ENUM(EndCause)

    // The blocks the data channel delivers are handled on this object's
    // thread; connecting and flow control are set up here.
    explicit Recorder(DataSocket &dataSocket, QObject *parent = nullptr);
    // Stops a running recording (EndCause::Stopped) and waits until what it
    // wrote is on the disk.
    ~Recorder() override;

    // Log mode feeds this converter instead of one of the recorder's own.
    // Its sink must hand each record to writeRecord() of this recorder (the
    // window's process-wide converter does, through writeToRecording). Set
    // it while idle.
    void useConverter(NtBusConverter &converter);
    // Log mode's converter (its bus error count goes on across recordings).
    const NtBusConverter &converter() const { return *activeConverter; }

    // The name a recording gets when the user names none: the folder, then
    // "NTLog-" and the local time to the second, then ".ntbin" or ".log";
    // numbered (name-1.ext, ...) when that is taken.
    static QString generatedName(Mode mode, const QString &dir);
    // An existing file with something in it: the window asks before it
    // overwrites one, the command line refuses unless forced.
    static bool holdsRecording(const QString &name);

    // Opens the file (by rule), writes the log header in log mode and
    // starts the data channel. On failure nothing is running, startError()
    // and errorString() say why, and no end is reported.
    bool start(const QString &name, Mode mode, NameRule rule);
    // The same into a file or pipe opened by someone else (the command
    // line's stdout), called `name` in the messages; it stays open after
    // the recording.
    bool start(int descriptor, const QString &name, Mode mode);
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
    qint64 bytesWritten() const { return committedSize; }
    // Bytes of the logger's stream taken into the running or last recording:
    // in raw mode what the file holds, in log mode what was converted.
    qint64 streamBytes() const { return takenSize; }

    // A recording ends by itself (EndCause::LimitReached) once it has taken
    // this many bytes of the stream; the block that reaches the limit is cut
    // there, so a raw file holds exactly that many bytes and a log file the
    // records of exactly those bytes. 0 (the default): no limit. Set it
    // while idle; it holds for the following recordings.
    void setStreamLimit(qint64 bytes) { streamLimit = qMax<qint64>(0, bytes); }

    // Waits up to msecs (-1: without limit) until what the recordings wrote
    // is on the disk; false when it is not by then or a sync failed
    // (errorString() then says why).
    bool waitForDiskSync(int msecs = -1);
    // Waits up to msecs for the same, but leaves their result to
    // waitForDiskSync(): false while they still run. For a caller that waits
    // in slices and does something else in between.
    bool waitForDiskSyncDone(int msecs) { return diskSync.waitForDone(msecs); }
    // Off: no syncs while a recording runs (only the one at its end). For
    // measuring what they cost.
    void setPeriodicDiskSync(bool enabled) { periodicSync = enabled; }

    // The converter's sink: appends a record to the block being written.
    // Returns true; does nothing unless a log recording runs.
    bool writeRecord(const quint8 *data, quint8 length);
    // Writes one block of the stream as a delivered block is written (the
    // data channel's blocks come in through a queued connection of their own).
    void writeBlock(const QByteArray &data);

    static constexpr int diskSyncIntervalMs = 1000;

signals:
    // After each block that reached the file: its size so far.
    void progress(qint64 bytesWritten);
    // Once per started recording, after the file has been closed. message
    // is readable text saying why it ended and which file keeps how many
    // bytes.
    void ended(Recorder::EndCause cause, const QString &message);

private:
    enum class State { Idle, Recording, Stopping };

    bool readyToStart();
    bool openFile(const QString &name, NameRule rule);
    bool begin(Mode mode);
    void takeDeliveredBlock(const QByteArray &data);
    bool storeBlock(const QByteArray &data);
    bool writeAll(const char *data, qint64 length);
    void failWrite();
    void dataConnectionEnded(const QString &reason);
    void syncIfWritten();
    void finish(EndCause cause, const QString &reason);
    QString keptText() const;

    DataSocket &dataSocket;
    std::unique_ptr<NtBusConverter> ownConverter;
    NtBusConverter *activeConverter = nullptr;

    State state = State::Idle;
    Mode currentMode = Mode::Raw;
    QString currentName;
    // Unbuffered: every block is one write, so a crash loses at most the
    // block being written and a failed write leaves nothing pending.
    QFile file;
    qint64 committedSize = 0;
    qint64 takenSize = 0;
    qint64 streamLimit = 0;
    // Records of the block being converted, written as one piece.
    std::vector<char> blockRecords;

    // Why the running recording ends, when not by stop(); the first cause
    // wins, later problems are added to the text.
    EndCause endCause = EndCause::Stopped;
    QString problems;
    bool writeFailed = false;

    DiskSync diskSync;
    QTimer syncTimer;
    qint64 syncedSize = 0;
    bool periodicSync = true;

    StartError lastStartError = StartError::None;
    QString lastError;
};
