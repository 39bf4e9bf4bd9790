#include "recordingcapture.h"

#include "captureview.h"
#include "console.h"
#include "loggerwait.h"
#include "stopsignals.h"

#include "loggerendpoint.h"
#include "shownfilename.h"
#include "stoppablewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr int statusLineIntervalMs = 250;
// The final wait for the disk looks for a Ctrl-C this often.
constexpr int diskWaitSliceMs = 100;
// A recording that is ending is looked at this often; once it has taken
// longer than drainNoticeAfterMs to pass on what arrived before the end (a
// slow reader of the output), the user is told. After a stop request its
// end is waited for at most endWaitAfterStopMs: the output has been given
// up by then (stoppablewrite), so a write that still has not returned is
// stuck in the system (a disk that stalls) and is left behind.
constexpr int endingLookIntervalMs = 250;
constexpr int drainNoticeAfterMs = 1000;
constexpr int endWaitAfterStopMs = stoppablewrite::giveUpAfterMs + 1500;
// After the logger refused or ended the data connection while its status
// channel stayed up, the next try waits this long, doubled after each file
// that got nothing, up to the most.
constexpr int firstRetryPauseMs = 1000;
constexpr int maxRetryPauseMs = 16000;
// stdout on every platform (POSIX and the C runtime alike).
constexpr int stdoutDescriptor = 1;

// The exit status for each way a started recording ends. A stop asked for
// (Ctrl-C, SIGTERM, --duration, --bytes) that kept everything received is
// the normal end of a recording, as with other capture tools: success.
ExitStatus statusForEnd(Recorder::EndCause cause)
{
    switch (cause) {
    case Recorder::EndCause::Stopped:
    case Recorder::EndCause::LimitReached: return ExitStatus::Success;
    case Recorder::EndCause::StatusLost: return ExitStatus::LoggerUnreachable;
    case Recorder::EndCause::DataConnectionEnded: return ExitStatus::DeviceFailure;
    case Recorder::EndCause::WriteFailed: return ExitStatus::FileError;
    }
    return ExitStatus::DeviceFailure;
}

// The losses a long capture outlives by going on into a new file.
bool isConnectionLoss(Recorder::EndCause cause)
{
    return cause == Recorder::EndCause::StatusLost || cause == Recorder::EndCause::DataConnectionEnded;
}

} // namespace

QString recordingModeName(Recorder::Mode mode)
{
    return mode == Recorder::Mode::Raw ? QStringLiteral("raw") : QStringLiteral("log");
}

QString forceHint(Recorder::NameConflict conflict)
{
    return conflict == Recorder::NameConflict::IsLink ? QStringLiteral("; pass --force to replace it")
                                                      : QStringLiteral("; pass --force to overwrite it");
}

RecordingCapture::RecordingCapture(const CaptureSettings &settings, Console &console, StopSignals &stopSignals,
                                   CaptureView *view)
    : settings(settings)
    , console(console)
    , stopSignals(stopSignals)
    , view(view)
{
    durationTimer.setSingleShot(true);
    durationTimer.setTimerType(Qt::PreciseTimer);
    endingTimer.setInterval(endingLookIntervalMs);
}

RecordingCapture::~RecordingCapture()
{
    if (workRunning && recorder) {
        // Its destructor would wait for the thread stuck in the system; the
        // process leaves without it (leavesWorkRunning()).
        QObject::disconnect(&stopSignals, nullptr, recorder.get(), nullptr);
        QObject::disconnect(&statusSocket, nullptr, recorder.get(), nullptr);
        [[maybe_unused]] Recorder *const leftRunning = recorder.release();
    }
}

int RecordingCapture::run()
{
    // Like the window: a recording starts only while the status channel is
    // connected, and a lost status channel stops it.
    console.progress(QStringLiteral("Waiting for the logger at %1 ...").arg(QLatin1String(loggerAddressText)));
    const LoggerWait wait = waitForLogger(console, statusSocket, WaitUntil::Connected, int(settings.waitSeconds * 1000),
                                          stopSignals);
    console.clearProgress();
    if (wait.stopSignal != 0) {
        console.error(QStringLiteral("interrupted"));
        return interruptedExitCode(wait.stopSignal);
    }
    if (!wait.connected) {
        console.error(QStringLiteral("logger not reachable: ") + unreachableReason(wait, settings.waitSeconds));
        return exitCode(ExitStatus::LoggerUnreachable);
    }

    bytesLeft.bytes = settings.byteLimit;
    recorder = std::make_unique<Recorder>();
    connectRecorder();
    if (view)
        view->attach(*recorder);
    captureClock.start();
    statusLine.start();
    if (settings.durationMs)
        durationTimer.start(*settings.durationMs);
    if (view)
        statusTimer.start(view->intervalMs());
    else if (console.stderrIsTerminal())
        statusTimer.start(statusLineIntervalMs);
    endingTimer.start();

    ExitStatus status = ExitStatus::Success;
    for (;;) {
        if (!recordFile(&status))
            break;
        status = statusForEnd(end.cause);
        if (!settings.keepGoing || !isConnectionLoss(end.cause) || endRequested())
            break;
        if (!waitToGoOn(end.cause)) {
            status = ExitStatus::Success; // ended as asked while it waited
            break;
        }
    }
    const qint64 elapsedMs = captureClock.elapsed();
    statusTimer.stop();
    durationTimer.stop();
    endingTimer.stop();
    console.clearProgress();
    if (view && !view->finish(streamBytesBefore))
        viewFailed = true;
    if (viewFailed) {
        // The results are the point of a view: without them the capture
        // failed, whatever else ended it.
        console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
        status = ExitStatus::FileError;
    }
    if (files.empty() || endGivenUp) {
        if (streamTaken || !files.empty())
            reportTotals(elapsedMs);
        // The recorder's thread is stuck in a write: nothing to wait for.
        workRunning = endGivenUp;
        return finalCode(status);
    }
    // From here a further Ctrl-C cuts the wait for the disk short, with a
    // word on what it leaves, instead of ending the process without one.
    stopSignals.armAgain();
    reportTotals(elapsedMs);
    return waitForDisk(status);
}

int RecordingCapture::finalCode(ExitStatus status) const
{
    // A stop request ended it as asked, but not everything received went
    // out: the work was not done, as the stop request's status says.
    const int stopSignal = stopSignals.receivedSignal();
    if (status == ExitStatus::Success && stopSignal != 0 && (notTakenBytes > 0 || endGivenUp))
        return interruptedExitCode(stopSignal);
    return exitCode(status);
}

void RecordingCapture::connectRecorder()
{
    QObject::connect(recorder.get(), &Recorder::ended, &fileLoop,
                     [this](Recorder::EndCause cause, const QString &message) {
                         end = {true, cause, message};
                         fileLoop.quit();
                     });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, recorder.get(), [this] {
        if (!stopClock.isValid())
            stopClock.start();
        stopRequested = true;
        recorder->stop();
    });
    QObject::connect(&endingTimer, &QTimer::timeout, &fileLoop, [this] { lookAtEnding(); });
    QObject::connect(&durationTimer, &QTimer::timeout, recorder.get(), [this] {
        durationOver = true;
        recorder->stop();
    });
    recorder->stopOnStatusLoss(statusSocket);
    QObject::connect(&statusSocket, &StatusSocket::statusUpdate, &fileLoop, [this](StatusPkt packet) {
        loggerLost = packet.lost;
        statusLine.setLoggerLost(packet.lost);
        if (view)
            view->loggerStatus(packet.received, packet.lost);
        else
            showStatus();
    });
    QObject::connect(&statusTimer, &QTimer::timeout, &fileLoop, [this] { showStatus(); });
    QObject::connect(recorder.get(), &Recorder::progress, &fileLoop, [this] {
        if (!fileAnnounced && recorder->streamBytes() > 0)
            announceFile();
    });
}

bool RecordingCapture::startFile(bool *createdHere)
{
    *createdHere = false;
    if (!settings.writesFile)
        return recorder->startWithoutFile();
    if (settings.toStdout) {
        if (recorder->start(stdoutDescriptor, QStringLiteral("stdout"), settings.mode))
            return true;
        // The log header did not go out (a full device, a reader gone).
        console.error(QStringLiteral("cannot write the output: %1").arg(recorder->errorString()));
        return false;
    }
    Recorder::NameRule rule = Recorder::NameRule::Generated;
    QString name = firstName;
    if (files.empty() && firstName.isEmpty()) {
        if (settings.fileName.isEmpty())
            name = Recorder::generatedName(settings.mode, QDir::currentPath());
        else {
            name = settings.fileName;
            rule = Recorder::nameRule(false, settings.force);
        }
        firstName = name;
    }
    // A generated rule never opens an existing name: the following files
    // take the next numbered form of the first one.
    const QFileInfo before(name);
    *createdHere = rule == Recorder::NameRule::Generated || !(before.exists() || before.isSymLink());
    if (recorder->start(name, settings.mode, rule))
        return true;
    *createdHere = false;
    // The name was taken meanwhile: refused as before connecting.
    const Recorder::StartError error = recorder->startError();
    const QString reason =
        error == Recorder::StartError::FileHoldsRecording || error == Recorder::StartError::FileIsLink
            ? recorder->errorString()
                  + forceHint(error == Recorder::StartError::FileIsLink ? Recorder::NameConflict::IsLink
                                                                        : Recorder::NameConflict::HoldsRecording)
            : QStringLiteral("cannot record into %1: %2")
                  .arg(shownFileName(recorder->fileName()), recorder->errorString());
    console.error(reason);
    return false;
}

bool RecordingCapture::recordFile(ExitStatus *status)
{
    bool createdHere = false;
    if (bytesLeft.bytes)
        recorder->setStreamLimit(*bytesLeft.bytes);
    end = FileEnd();
    fileAnnounced = false;
    outputFailed = false;
    endingClock.invalidate();
    drainShown = false;
    if (!startFile(&createdHere)) {
        *status = ExitStatus::FileError;
        return false;
    }
    const QString usedName = shownFileName(recorder->fileName());
    if (settings.writesFile)
        console.err() << QStringLiteral("Recording (%1) into %2; Ctrl-C stops.\n")
                             .arg(recordingModeName(settings.mode), usedName);
    else
        console.err() << QStringLiteral("Watching the logger's stream; Ctrl-C stops.\n");
    console.err().flush();
    // A FIFO nobody reads yet: the recording waits for one, and Ctrl-C
    // ends the wait.
    if (recorder->isWaitingForReader())
        console.notice(QStringLiteral("waiting for a reader of %1").arg(usedName));

    // A stop that came while nothing was recording (between two files).
    if (endRequested())
        recorder->stop();
    showStatus();
    if (!end.ended)
        fileLoop.exec();
    console.clearProgress();
    if (!end.ended) {
        // Given up after a stop request (lookAtEnding): the output was
        // given up, yet a write into it has not returned (a disk that
        // stalls), or a disk still takes the tail block by block. What the
        // recorder counted so far went out; a write under way may add to it.
        streamBytesBefore += recorder->streamBytes();
        console.error(QStringLiteral("gave up waiting for %1 at the stop after %2 s: it keeps at least %3 bytes; the "
                                     "rest of what arrived was not written")
                          .arg(usedName)
                          .arg(double(stopClock.elapsed()) / 1000.0, 0, 'f', 1)
                          .arg(recorder->bytesWritten()));
        if (settings.writesFile)
            files.push_back({usedName, recorder->bytesWritten(), false});
        return false;
    }
    // Should the whole stream have come in the tail of the stop.
    if (!fileAnnounced && recorder->streamBytes() > 0)
        announceFile();

    streamBytesBefore += recorder->streamBytes();
    arrivedBytesBefore += recorder->arrivedBytes();
    if (bytesLeft.bytes) {
        *bytesLeft.bytes -= recorder->streamBytes();
        // The limit can also be reached by the tail the recorder writes when
        // it stops for another reason (a lost logger, Ctrl-C): the capture
        // has all it was asked for then, and ends as at the limit.
        if (bytesLeft.noneLeft() && end.cause != Recorder::EndCause::WriteFailed)
            end.cause = Recorder::EndCause::LimitReached;
    }
    if (outputFailed) {
        // A script that cannot get the name must not get a recording either.
        const QString name = recorder->fileName();
        if (createdHere && QFileInfo(name).isFile() && !QFileInfo(name).isSymLink() && QFile::remove(name)) {
            console.err() << QStringLiteral("%1 was removed, as its name could not be written out.\n").arg(usedName);
            console.err().flush();
        }
        *status = ExitStatus::FileError;
        return false;
    }
    // Without a file nothing was recorded: the stream was watched.
    QString message = end.message;
    if (!settings.writesFile)
        message += (message.isEmpty() ? QString() : QStringLiteral("\n"))
                   + QStringLiteral("Stopped watching the logger's stream.");
    if (statusForEnd(end.cause) == ExitStatus::Success)
        console.err() << message << '\n';
    else
        console.error(message);
    console.err().flush();
    if (const qint64 notTaken = recorder->streamBytesNotTaken(); notTaken > 0) {
        notTakenBytes += notTaken;
        console.error(QStringLiteral("gave up the output at the stop: %1 did not take the last %2 bytes received "
                                     "from the logger")
                          .arg(usedName)
                          .arg(notTaken));
    }
    if (recorder->streamBytes() > 0)
        retryPauseMs = 0;
    if (!settings.writesFile) {
        streamTaken = true;
        return true;
    }
    const bool removed = removeIfNothingCame(createdHere);
    files.push_back({usedName, recorder->bytesWritten(), removed});
    return true;
}

void RecordingCapture::announceFile()
{
    fileAnnounced = true;
    if (settings.toStdout || !settings.writesFile || !settings.nameOnStdout)
        return;
    // On its own line as soon as the file holds part of the stream: a
    // script gets it even if it has to kill the recording, and a name
    // whose file is removed again (nothing came) is never given out. On a
    // terminal the status line goes first, and comes back below the name.
    if (console.stdoutIsTerminal())
        console.clearProgress();
    console.out() << shownFileName(recorder->fileName()) << '\n';
    if (console.flushOut()) {
        showStatus();
        return;
    }
    console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
    outputFailed = true;
    recorder->stop();
}

bool RecordingCapture::removeIfNothingCame(bool createdHere)
{
    // Only a file this capture made itself: a FILE that existed stays, even
    // when empty. A log file holding only its header holds nothing either.
    // What came but could not be written (a full disk at the first write)
    // is no "nothing came": the file stays, as the end's message says.
    const QString name = recorder->fileName();
    if (!createdHere || recorder->arrivedBytes() > 0 || !QFileInfo(name).isFile() || QFileInfo(name).isSymLink()
        || !QFile::remove(name))
        return false;
    console.err() << QStringLiteral("Nothing came from the logger; %1 was removed.\n").arg(shownFileName(name));
    console.err().flush();
    return true;
}

int RecordingCapture::remainingMs() const
{
    if (!settings.durationMs)
        return -1;
    return qMax(0, *settings.durationMs - int(captureClock.elapsed()));
}

bool RecordingCapture::waitToGoOn(Recorder::EndCause cause)
{
    const bool statusUp = statusSocket.state() == QAbstractSocket::ConnectedState;
    if (cause == Recorder::EndCause::DataConnectionEnded && statusUp) {
        // The logger is there but will not stream: do not hammer it.
        retryPauseMs = retryPauseMs == 0 ? firstRetryPauseMs : qMin(2 * retryPauseMs, maxRetryPauseMs);
        console.notice(QStringLiteral("trying the data connection again in %1 s; Ctrl-C ends the capture")
                           .arg(retryPauseMs / 1000));
        const int remaining = remainingMs();
        const int pauseMs = remaining < 0 ? retryPauseMs : qMin(retryPauseMs, remaining);
        if (pauseUnlessStopped(pauseMs, stopSignals) != 0 || remainingMs() == 0)
            return false;
    } else {
        console.notice(QStringLiteral("waiting for the logger to come back; Ctrl-C ends the capture"));
    }
    console.progress(QStringLiteral("Waiting for the logger at %1 ...").arg(QLatin1String(loggerAddressText)));
    const int remaining = remainingMs();
    if (remaining == 0)
        return false;
    const LoggerWait wait = waitForLogger(console, statusSocket, WaitUntil::Connected, remaining, stopSignals);
    console.clearProgress();
    if (wait.stopSignal != 0)
        stopRequested = true;
    return wait.connected && !endRequested() && remainingMs() != 0;
}

void RecordingCapture::lookAtEnding()
{
    if (!recorder || !recorder->isEnding()) {
        endingClock.invalidate();
        return;
    }
    if (!endingClock.isValid()) {
        endingClock.start();
        endingFromBytes = recorder->streamBytes();
        return;
    }
    if (stopClock.isValid() && stopClock.elapsed() >= endWaitAfterStopMs) {
        endGivenUp = true;
        fileLoop.quit();
        return;
    }
    // A stop request ends the drain soon anyway: nothing to say then.
    if (drainShown || stopClock.isValid() || endingClock.elapsed() < drainNoticeAfterMs)
        return;
    drainShown = true;
    if (!view && console.stderrIsTerminal())
        showStatus(); // in place of the status line from now on
    else
        console.notice(drainText()); // once; under the table's header with a view
}

QString RecordingCapture::drainText() const
{
    const QString output = settings.writesFile ? shownFileName(recorder->fileName()) : QStringLiteral("the output");
    if (!view && console.stderrIsTerminal())
        return QStringLiteral("Writing what arrived before the end to %1: %2 so far; Ctrl-C gives up the rest")
            .arg(output, RecordingStatusLine::byteText(double(recorder->streamBytes() - endingFromBytes)));
    return QStringLiteral("%1 is slow to take what arrived before the end; still writing it, Ctrl-C gives up the rest")
        .arg(output);
}

void RecordingCapture::showStatus()
{
    if (view) {
        // Also between two files, while the capture waits for the logger.
        const qint64 running = recorder && recorder->isRecording() ? recorder->streamBytes() : 0;
        if (recorder && !viewFailed && !view->show(streamBytesBefore + running)) {
            viewFailed = true;
            stopRequested = true;
            recorder->stop();
        }
        return;
    }
    if (!console.stderrIsTerminal() || !recorder || !recorder->isRecording())
        return;
    if (drainShown) {
        console.progress(drainText());
        return;
    }
    const bool logMode = settings.mode == Recorder::Mode::Log;
    console.progress(statusLine.line(streamBytesBefore + recorder->streamBytes(),
                                     logMode ? std::optional<quint32>(recorder->busErrorCount()) : std::nullopt,
                                     console.progressColumns()));
}

void RecordingCapture::reportTotals(qint64 elapsedMs)
{
    if (settings.keepGoing && settings.writesFile) {
        // The files that exist: one that got nothing was removed and said so.
        std::vector<const KeptFile *> kept;
        for (const KeptFile &file : files) {
            if (!file.removed)
                kept.push_back(&file);
        }
        if (kept.empty())
            console.err() << QStringLiteral("The capture wrote no file.\n");
        else
            console.err() << QStringLiteral("The capture wrote %1 file(s):\n").arg(kept.size());
        for (const KeptFile *file : kept)
            console.err() << QStringLiteral("  %1: %2 bytes\n").arg(file->name).arg(file->bytes);
    }
    QString figures = QStringLiteral("Took %1 bytes of the logger's stream in %2 s")
                          .arg(streamBytesBefore)
                          .arg(double(elapsedMs) / 1000.0, 0, 'f', 1);
    if (arrivedBytesBefore > streamBytesBefore)
        figures +=
            QStringLiteral(" (%1 more came that could not be written)").arg(arrivedBytesBefore - streamBytesBefore);
    if (settings.mode == Recorder::Mode::Log)
        figures += QStringLiteral("; bus errors: %1").arg(recorder->busErrorCount());
    if (loggerLost)
        figures += QStringLiteral("; the logger's lost count: %1 bytes").arg(*loggerLost);
    console.err() << figures << ".\n";
    console.err().flush();
}

int RecordingCapture::waitForDisk(ExitStatus status)
{
    // The files are on the disk before the command says it is done; a
    // failing disk can take long, so the wait looks for a stop in between.
    const int signalsBefore = stopSignals.receivedCount();
    // The last file that exists: what the wait is about for the user.
    const auto lastKept = std::find_if(files.rbegin(), files.rend(),
                                       [](const KeptFile &file) { return !file.removed; });
    const bool anyKept = lastKept != files.rend();
    console.progress(settings.toStdout ? QStringLiteral("Finishing the recording on stdout ...")
                     : anyKept         ? QStringLiteral("Writing %1 to the disk ...").arg(lastKept->name)
                                       : QStringLiteral("Writing to the disk ..."));
    bool synced = false;
    while (!(synced = recorder->waitForDiskSync(diskWaitSliceMs)) && recorder->isDiskSyncPending()) {
        stopSignals.pollReceivedSignal();
        if (stopSignals.receivedCount() == signalsBefore)
            continue;
        console.error(settings.toStdout && anyKept
                          ? QStringLiteral("stopped waiting for stdout: %1 bytes went to it, which may not all be "
                                           "on the disk yet")
                                .arg(lastKept->bytes)
                      : anyKept ? QStringLiteral("stopped waiting for the disk: %1 keeps %2 bytes, which may not all "
                                                 "be on the disk yet")
                                      .arg(lastKept->name)
                                      .arg(lastKept->bytes)
                                : QStringLiteral("stopped waiting for the disk"));
        console.err().flush();
        // The sync on the worker thread cannot be called off, and the
        // recorder would wait for it on the way out: the tool leaves
        // without it. What was written is in the system's hands and reaches
        // the disk later.
        workRunning = true;
        return interruptedExitCode(stopSignals.lastReceivedSignal());
    }
    console.clearProgress();
    if (!synced) {
        console.error(recorder->errorString());
        if (status == ExitStatus::Success)
            status = ExitStatus::FileError;
    }
    return finalCode(status);
}
