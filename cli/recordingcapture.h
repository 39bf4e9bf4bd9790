#pragma once

#include "exitstatus.h"
#include "recordingstatusline.h"

#include "statussocket.h"
#include "recorder.h"

#include <QEventLoop>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class CaptureView;
class Console;
class StopSignals;

// "raw" or "log", as the messages name the modes.
QString recordingModeName(Recorder::Mode mode);
// What --force does about a name in the way, to add to the refusal: a link
// is replaced, a file overwritten.
QString forceHint(Recorder::NameConflict conflict);

// What `kavel-ntlog record` was asked to do.
struct CaptureSettings
{
    Recorder::Mode mode = Recorder::Mode::Raw;
    QString fileName;      // empty: a generated one
    bool toStdout = false; // FILE "-": the recording goes to stdout
    bool force = false;
    // Goes on into a new file after the status or data connection was lost.
    bool keepGoing = false;
    double waitSeconds = 6.0;
    std::optional<int> durationMs;   // over the whole capture
    std::optional<qint64> byteLimit; // of the logger's stream over the whole capture
    // False: the stream is taken and converted (for a view) into no file.
    bool writesFile = true;
    // Each file's name on its own line on stdout once it takes the stream
    // (record's promise to scripts); a capture whose stdout is a view's
    // says it on stderr only.
    bool nameOnStdout = true;
};

// One capture of the logger's stream by the command line: connects, records
// through the Recorder (one file, or with keepGoing one file per connection
// to the logger), shows the live status line on a terminal (or lets a view
// show what it likes instead: the monitor), reports each file's end and the
// totals, and waits until the files are on the disk.
class RecordingCapture
{
public:
    // `view`, when given, takes the status line's place and outlives the
    // capture.
    RecordingCapture(const CaptureSettings &settings, Console &console, StopSignals &stopSignals,
                     CaptureView *view = nullptr);
    ~RecordingCapture();

    // Returns the exit code.
    int run();

private:
    struct FileEnd
    {
        bool ended = false;
        Recorder::EndCause cause = Recorder::EndCause::Stopped;
        QString message;
    };
    struct KeptFile
    {
        QString name;
        qint64 bytes = 0;
        bool removed = false; // nothing came, and the capture had made it
    };
    // What is left of the byte limit for the files to come: none, some, or
    // nothing left (0, which ends the capture; it is never passed on, as
    // the recorder takes 0 as no limit).
    struct BytesLeft
    {
        std::optional<qint64> bytes; // empty: no limit
        bool noneLeft() const { return bytes && *bytes <= 0; }
    };

    void connectRecorder();
    // Records one file; false when it could not start (then *status says why).
    bool recordFile(ExitStatus *status);
    bool startFile(bool *createdHere);
    // Removes the file just ended when this capture made it and nothing of
    // the stream came into it; true when it did so.
    bool removeIfNothingCame(bool createdHere);
    // Prints the running file's name on stdout once, when the file first
    // takes part of the stream; when stdout takes it not, the recording is
    // stopped (outputFailed).
    void announceFile();
    // After a lost connection: false when the capture ends instead.
    bool waitToGoOn(Recorder::EndCause cause);
    int remainingMs() const;
    bool endRequested() const { return stopRequested || durationOver; }
    void showStatus();
    void reportTotals(qint64 elapsedMs);
    int waitForDisk(ExitStatus status);

    const CaptureSettings settings;
    Console &console;
    StopSignals &stopSignals;
    CaptureView *view;
    // The view's output failed: the capture ends with a file error.
    bool viewFailed = false;
    // A capture without a file took the stream at least once.
    bool streamTaken = false;

    StatusSocket statusSocket;
    // Made once the logger is there.
    std::unique_ptr<Recorder> recorder;

    QEventLoop fileLoop;
    FileEnd end;
    std::vector<KeptFile> files;
    QString firstName;            // the base of the numbered names that follow
    qint64 streamBytesBefore = 0; // of the files before the running one
    // The same with what came but could not be written.
    qint64 arrivedBytesBefore = 0;
    BytesLeft bytesLeft;
    bool fileAnnounced = false; // the running file's name is on stdout
    bool outputFailed = false;  // stdout took not the running file's name
    int retryPauseMs = 0;

    QElapsedTimer captureClock;
    QTimer durationTimer;
    QTimer statusTimer;
    RecordingStatusLine statusLine;
    std::optional<quint32> loggerLost;
    bool stopRequested = false;
    bool durationOver = false;
};
