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
//
// A stop request ends it within about a second whatever the output does:
// a pipe or terminal that takes nothing more is given up (stoppablewrite),
// and a write that does not return even so (a disk that stalls) is left
// running (leavesWorkRunning()); what the output did not take is said, and
// the status is that of the stop request (130, 143, 129). While the tail of
// the stream drains into a slow output after another end (--duration), the
// status line, or one message, says so.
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
    // The capture ended while a thread of its recorder was still stuck in a
    // write or a disk sync: the process must leave without waiting for it
    // (the recorder is not destroyed).
    bool leavesWorkRunning() const { return workRunning; }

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
    // Looks at a recorder that is ending: says when the tail takes long to
    // drain, and gives up waiting for it some time after a stop request.
    void lookAtEnding();
    void showStatus();
    QString drainText() const;
    // The exit code for `status`, or that of the stop request when the
    // output did not take everything.
    int finalCode(ExitStatus status) const;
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

    // Since the first stop request.
    QElapsedTimer stopClock;
    // How long the running file has been ending, and its stream bytes then.
    QTimer endingTimer;
    QElapsedTimer endingClock;
    qint64 endingFromBytes = 0;
    bool drainShown = false; // said, or on the status line
    // The recorder's end did not come in time after a stop request.
    bool endGivenUp = false;
    bool workRunning = false;
    // Bytes of the stream the outputs did not take, over all files.
    qint64 notTakenBytes = 0;
};
