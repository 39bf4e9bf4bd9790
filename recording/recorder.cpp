#include "recorder.h"

#include "datasocket.h"
#include "recordingfileopen.h"
#include "recordingfileopener.h"
#include "recordinglogging.h"
#include "recordingwriter.h"
#include "shownfilename.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>

Recorder::Recorder(QObject *parent)
    : QObject(parent)
    , dataSocket(std::make_unique<DataSocket>())
    , writer(std::make_unique<RecordingWriter>())
{
    // The receive thread writes every block itself, on its own thread; the
    // sink's false (the limit reached, the file failed, the writing given
    // up) ends the thread's reading. An output a stop gave up goes on
    // taking the stream, to count what it did not get, until the stop's
    // drain has passed on what had arrived.
    RecordingWriter *const blockWriter = writer.get();
    dataSocket->setBlockSink([blockWriter](const char *data, qint64 length) {
        const RecordingWriter::Outcome outcome = blockWriter->write(data, length);
        return outcome == RecordingWriter::Outcome::Written || outcome == RecordingWriter::Outcome::GivenUp;
    });
    // Emitted on the receive thread; the connection's end before the end of
    // the receiving that follows it.
    connect(dataSocket.get(), &DataSocket::connectionEnded, this, &Recorder::dataConnectionEnded, Qt::QueuedConnection);
    connect(dataSocket.get(), &DataSocket::receivingEnded, this, &Recorder::receivingEnded, Qt::QueuedConnection);

    // For queued connections and signal spies of users.
    qRegisterMetaType<Recorder::EndCause>();

    syncTimer.setInterval(diskSyncIntervalMs);
    connect(&syncTimer, &QTimer::timeout, this, &Recorder::syncIfWritten);
    progressTimer.setInterval(progressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, &Recorder::reportProgress);
    readerTimer.setInterval(readerPollMs);
    connect(&readerTimer, &QTimer::timeout, this, &Recorder::tryReader);
    connect(&diskSync, &DiskSync::runningFileFailed, this, &Recorder::runningFileSyncFailed);
    connect(&diskSync, &DiskSync::fileSynced, this, &Recorder::diskSyncDone);
}

Recorder::~Recorder()
{
    // Its listeners may be going already: the end is not reported.
    blockSignals(true);
    stop();
    waitForEnd(-1);
    diskSync.waitForDone();
}

quint32 Recorder::busErrorCount() const
{
    return writer->busErrorCount();
}

qint64 Recorder::bytesWritten() const
{
    return writer->committedBytes();
}

qint64 Recorder::streamBytes() const
{
    return writer->takenBytes();
}

qint64 Recorder::arrivedBytes() const
{
    return writer->arrivedBytes();
}

qint64 Recorder::streamBytesNotTaken() const
{
    return writer->notTakenBytes();
}

void Recorder::setObserver(RecordingObserver *observer)
{
    writer->setObserver(observer);
}

void Recorder::stopOnStatusLoss(QAbstractSocket &statusChannel)
{
    connect(&statusChannel, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState)
            statusLost();
    });
}

bool Recorder::readyToStart()
{
    lastStartError = StartError::None;
    lastError.clear();
    if (state != State::Idle) {
        lastStartError = StartError::OpenFailed;
        lastError = tr("A recording is already running");
        return false;
    }
    hasFile = false;
    createdFile = false;
    return true;
}

bool Recorder::start(const QString &name, Mode mode, NameRule rule)
{
    if (!readyToStart())
        return false;
    const RecordingFileOpener::Result opened = RecordingFileOpener::open(name, rule);
    switch (opened.outcome) {
    case RecordingFileOpener::Outcome::Opened: break;
    case RecordingFileOpener::Outcome::NoReader:
        // Waited for on a timer: opening a FIFO for writing would hold this
        // thread until a reader comes, and nothing could stop the wait.
        qCDebug(lcRecording) << "Waiting for a reader of" << name;
        currentName = name;
        currentMode = mode;
        waitingRule = rule;
        writer->begin(mode == Mode::Log, streamLimit);
        state = State::WaitingForReader;
        readerTimer.start();
        return true;
    case RecordingFileOpener::Outcome::HoldsRecording: lastStartError = StartError::FileHoldsRecording; break;
    case RecordingFileOpener::Outcome::IsLink: lastStartError = StartError::FileIsLink; break;
    case RecordingFileOpener::Outcome::Failed: lastStartError = StartError::OpenFailed; break;
    }
    if (lastStartError != StartError::None) {
        lastError = opened.error;
        // The name it failed on (a generated one's numbered form), for the
        // message; a refused name is the caller's own.
        if (lastStartError == StartError::OpenFailed)
            currentName = opened.name;
        return false;
    }
    currentName = opened.name;
    createdFile = opened.created;
    if (!writer->open(opened.handle, true, currentName, &lastError)) {
        RecordingFileOpen::closeHandle(opened.handle);
        lastStartError = StartError::OpenFailed;
        return false;
    }
    hasFile = true;
    return begin(mode);
}

bool Recorder::start(int descriptor, const QString &name, Mode mode)
{
    if (!readyToStart())
        return false;
    if (!writer->open(descriptor, false, name, &lastError)) {
        lastStartError = StartError::OpenFailed;
        return false;
    }
    currentName = name;
    hasFile = true;
    return begin(mode);
}

bool Recorder::startWithoutFile()
{
    if (!readyToStart())
        return false;
    currentName.clear();
    return begin(Mode::Log);
}

bool Recorder::begin(Mode mode)
{
    currentMode = mode;
    syncedSize = 0;
    reportedSize = -1;
    problems.clear();
    connectionEndReason.clear();
    endCause = EndCause::Stopped;
    writer->begin(mode == Mode::Log, streamLimit);
    if (hasFile && mode == Mode::Log && !writer->writeHeader(&lastError)) {
        lastStartError = StartError::WriteFailed;
        writer->close();
        // Nothing valid is in it (empty, or a cut header that no reader
        // takes): a file this attempt made goes again.
        if (createdFile)
            QFile::remove(currentName);
        return false;
    }
    if (hasFile) {
        diskSync.beginFile(currentName, writer->handle());
        syncTimer.start();
    }
    state = State::Recording;
    dataSocket->startReceiving();
    progressTimer.start();
    return true;
}

void Recorder::tryReader()
{
    if (state != State::WaitingForReader)
        return;
    const RecordingFileOpener::Result opened = RecordingFileOpener::open(currentName, waitingRule);
    if (opened.outcome == RecordingFileOpener::Outcome::NoReader)
        return;
    readerTimer.stop();
    QString error = opened.error;
    if (opened.outcome == RecordingFileOpener::Outcome::Opened) {
        if (writer->open(opened.handle, true, currentName, &error)) {
            hasFile = true;
            qCDebug(lcRecording) << "A reader came for" << currentName;
            if (begin(currentMode))
                return;
            error = lastError;
        } else {
            RecordingFileOpen::closeHandle(opened.handle);
        }
    }
    // The name changed meanwhile (gone, or no FIFO any more): this
    // recording ends, saying why.
    addProblem(tr("Writing to %1 failed: %2").arg(shownFileName(currentName), error));
    endCause = EndCause::WriteFailed;
    complete();
}

void Recorder::stop()
{
    requestEnd(EndCause::Stopped, QString());
}

void Recorder::statusLost()
{
    requestEnd(EndCause::StatusLost, tr("The connection to the logger was lost."));
}

void Recorder::requestEnd(EndCause cause, const QString &reason)
{
    if (state == State::WaitingForReader) {
        readerTimer.stop();
        endCause = cause;
        problems.clear();
        addProblem(reason);
        complete();
        return;
    }
    if (state != State::Recording)
        return;
    state = State::Stopping;
    if (cause != EndCause::Stopped && endCause == EndCause::Stopped)
        endCause = cause;
    addProblem(reason);
    syncTimer.stop();
    // The receive thread passes on what the socket holds, the writer writes
    // it, and receivingEnded() follows.
    dataSocket->requestStop();
}

void Recorder::dataConnectionEnded(const QString &reason)
{
    // Reports that belong to an earlier recording, or that come while this
    // one ends anyway, change nothing.
    if (state != State::Recording)
        return;
    connectionEndReason = tr("The data connection to the logger ended: %1").arg(reason);
    requestEnd(EndCause::DataConnectionEnded, QString());
}

void Recorder::runningFileSyncFailed(const QString &error)
{
    if (state != State::Recording)
        return;
    addProblem(tr("Writing to %1 failed: %2").arg(shownFileName(currentName), error));
    // The file is failing: what the socket still holds is not written.
    writer->endWriting();
    requestEnd(EndCause::WriteFailed, QString());
}

void Recorder::receivingEnded()
{
    // A report that a former recording's waitForEnd() has delivered already.
    if (state != State::Recording && state != State::Stopping)
        return;
    // The thread is ending or has ended: join it, so the writer is ours.
    dataSocket->stopReceiving();
    switch (writer->end()) {
    case RecordingWriter::End::None:
    case RecordingWriter::End::GivenUp: break; // asked for: the caller counts what was not taken
    case RecordingWriter::End::Failed:
        addProblem(writer->failure());
        if (endCause == EndCause::Stopped || endCause == EndCause::DataConnectionEnded)
            endCause = EndCause::WriteFailed;
        break;
    case RecordingWriter::End::LimitReached:
        // Reached before the connection's end could be heard, or together
        // with the stop: the limit is what ended it.
        if (endCause == EndCause::Stopped || endCause == EndCause::DataConnectionEnded)
            endCause = EndCause::LimitReached;
        break;
    }
    if (endCause == EndCause::DataConnectionEnded)
        addProblem(connectionEndReason);
    complete();
}

bool Recorder::waitForEnd(int msecs)
{
    if (state == State::Idle)
        return true;
    if (state == State::WaitingForReader)
        return false;
    if (!dataSocket->waitForReceivingEnded(msecs))
        return false;
    // Its reports are queued for this object: delivered before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return state == State::Idle;
}

void Recorder::reportProgress()
{
    const qint64 size = writer->committedBytes();
    if (size == reportedSize)
        return;
    reportedSize = size;
    emit progress(size);
}

void Recorder::syncIfWritten()
{
    const qint64 committed = writer->committedBytes();
    if (state != State::Recording || committed == syncedSize)
        return;
    syncedSize = committed;
    diskSync.syncRunningFile();
}

void Recorder::addProblem(const QString &text)
{
    if (text.isEmpty())
        return;
    if (!problems.isEmpty())
        problems += QStringLiteral("\n\n");
    problems += text;
}

void Recorder::complete()
{
    syncTimer.stop();
    progressTimer.stop();
    if (hasFile) {
        // Out to the disk in the background (also what a failed recording
        // keeps): the caller's thread goes on, and the file may close now.
        diskSync.endRunningFile();
        writer->close();
    }
    syncedSize = writer->committedBytes();
    state = State::Idle;
    if (hasFile)
        reportProgress();

    const EndCause endedBy = endCause;
    QString message = problems;
    const QString kept = keptText();
    if (!message.isEmpty() && !kept.isEmpty())
        message += QLatin1Char('\n');
    message += kept;
    problems.clear();
    endCause = EndCause::Stopped;
    emit ended(endedBy, message);
}

QString Recorder::keptText() const
{
    // A recording into no file (startWithoutFile) keeps nothing: its end
    // is the front end's to word (the command line's monitor watches).
    if (currentName.isEmpty())
        return QString();
    return tr("The recording was stopped; %1 keeps %2 bytes.")
        .arg(shownFileName(currentName), QString::number(writer->committedBytes()));
}

bool Recorder::waitForDiskSync(int msecs)
{
    if (!diskSync.waitForFiles(msecs)) {
        lastError = tr("The recording is not on the disk yet");
        return false;
    }
    const QString failure = diskSync.takeUnreportedFailure();
    if (failure.isEmpty())
        return true;
    lastError = failure;
    return false;
}

bool Recorder::isDiskSyncPending()
{
    return !diskSync.waitForDone(0);
}

void Recorder::setDiskFlush(DiskSync::FlushFunction flush)
{
    diskSync.setFlushFunction(std::move(flush));
}
