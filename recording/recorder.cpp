#include "recorder.h"

#include "datasocket.h"
#include "recordingfileopen.h"
#include "recordingfileopener.h"
#include "recordingwriter.h"
#include "shownfilename.h"

#include <QAbstractSocket>
#include <QCoreApplication>

namespace {
// Converting is slower than loopback or a fast link: keep at most this much
// of the stream queued for the recorder, so its thread keeps answering and a
// stop never has a long backlog to write.
constexpr qint64 unconsumedLimitBytes = 256 * 1024;
} // namespace

Recorder::Recorder(QObject *parent)
    : QObject(parent)
    , dataSocket(std::make_unique<DataSocket>())
    , writer(std::make_unique<RecordingWriter>())
{
    // Emitted on the data channel's receive thread; the blocks must be
    // handled here, one at a time and in order. The end report is queued
    // behind the blocks that came before it.
    connect(dataSocket.get(), &DataSocket::dataReceived, this, &Recorder::takeDeliveredBlock, Qt::QueuedConnection);
    connect(dataSocket.get(), &DataSocket::connectionEnded, this, &Recorder::dataConnectionEnded,
            Qt::QueuedConnection);
    dataSocket->setUnconsumedLimit(unconsumedLimitBytes);

    // For queued connections and signal spies of users.
    qRegisterMetaType<Recorder::EndCause>();

    syncTimer.setInterval(diskSyncIntervalMs);
    connect(&syncTimer, &QTimer::timeout, this, &Recorder::syncIfWritten);
    connect(&diskSync, &DiskSync::runningFileFailed, this, &Recorder::runningFileSyncFailed);
    connect(&diskSync, &DiskSync::fileSynced, this, &Recorder::diskSyncDone);
}

Recorder::~Recorder()
{
    stop();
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

void Recorder::setRecordListener(RecordListener *listener)
{
    if (state == State::Idle)
        writer->setListener(listener);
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
    return true;
}

bool Recorder::start(const QString &name, Mode mode, NameRule rule)
{
    if (!readyToStart())
        return false;
    const RecordingFileOpener::Result opened = RecordingFileOpener::open(name, rule);
    switch (opened.outcome) {
    case RecordingFileOpener::Outcome::Opened: break;
    case RecordingFileOpener::Outcome::HoldsRecording: lastStartError = StartError::FileHoldsRecording; break;
    case RecordingFileOpener::Outcome::IsLink: lastStartError = StartError::FileIsLink; break;
    case RecordingFileOpener::Outcome::Failed: lastStartError = StartError::OpenFailed; break;
    }
    if (lastStartError != StartError::None) {
        lastError = opened.error;
        return false;
    }
    currentName = opened.name;
    if (!writer->open(opened.handle, true, currentName, &lastError)) {
        RecordingFileOpen::closeHandle(opened.handle);
        lastStartError = StartError::OpenFailed;
        return false;
    }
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
    return begin(mode);
}

bool Recorder::startWithoutFile()
{
    if (!readyToStart())
        return false;
    writer->openWithoutFile();
    currentName.clear();
    return begin(Mode::Log);
}

bool Recorder::begin(Mode mode)
{
    currentMode = mode;
    syncedSize = 0;
    problems.clear();
    endCause = EndCause::Stopped;
    writer->begin(mode == Mode::Log, streamLimit);
    if (!writer->writesFile()) {
        state = State::Recording;
        dataSocket->startReceiving();
        return true;
    }
    if (mode == Mode::Log && !writer->writeHeader(&lastError)) {
        lastStartError = StartError::WriteFailed;
        writer->close();
        return false;
    }
    diskSync.beginFile(currentName, writer->handle());
    state = State::Recording;
    dataSocket->startReceiving();
    syncTimer.start();
    return true;
}

void Recorder::stop()
{
    finish(EndCause::Stopped, QString());
}

void Recorder::statusLost()
{
    finish(EndCause::StatusLost, tr("The connection to the logger was lost."));
}

void Recorder::takeDeliveredBlock(const QByteArray &data)
{
    // Handled within this call, whatever becomes of it.
    dataSocket->blockConsumed(data.size());
    // Blocks of an earlier recording are dropped.
    if (state == State::Idle)
        return;
    switch (writer->write(data.constData(), data.size())) {
    case RecordingWriter::Outcome::Written:
        if (!data.isEmpty())
            emit progress(writer->committedBytes());
        break;
    case RecordingWriter::Outcome::LimitReached:
        emit progress(writer->committedBytes());
        finish(EndCause::LimitReached, QString());
        break;
    case RecordingWriter::Outcome::Failed:
        // Also in the tail written while stopping: the end says so.
        addProblem(writer->failure());
        if (endCause == EndCause::Stopped)
            endCause = EndCause::WriteFailed;
        finish(EndCause::WriteFailed, QString());
        break;
    case RecordingWriter::Outcome::Ignored: break;
    }
}

void Recorder::dataConnectionEnded(const QString &reason)
{
    // Reports that belong to an earlier recording were delivered, and
    // ignored, while that recording stopped.
    if (state != State::Recording)
        return;
    finish(EndCause::DataConnectionEnded, tr("The data connection to the logger ended: %1").arg(reason));
}

void Recorder::syncIfWritten()
{
    const qint64 committed = writer->committedBytes();
    if (state == State::Idle || committed == syncedSize)
        return;
    syncedSize = committed;
    diskSync.syncRunningFile();
}

void Recorder::runningFileSyncFailed(const QString &error)
{
    if (state != State::Recording)
        return;
    addProblem(tr("Writing to %1 failed: %2").arg(shownFileName(currentName), error));
    // The file is failing: the tail still queued is not written.
    writer->endWriting();
    finish(EndCause::WriteFailed, QString());
}

void Recorder::addProblem(const QString &text)
{
    if (!problems.isEmpty())
        problems += QStringLiteral("\n\n");
    problems += text;
}

void Recorder::finish(EndCause cause, const QString &reason)
{
    if (state != State::Recording)
        return;
    state = State::Stopping;
    if (cause != EndCause::Stopped && endCause == EndCause::Stopped)
        endCause = cause;
    if (!reason.isEmpty())
        addProblem(reason);
    syncTimer.stop();

    dataSocket->stopReceiving();
    // Blocks the receive thread posted before it ended are still queued for
    // this object; write them before the file closes, or every recording
    // would lose its tail. A data-loss report among them is ignored: this
    // stop is ending the recording already.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    // Out to the disk in the background (also what a failed recording
    // keeps): the caller's thread goes on, and the file may close now.
    if (writer->writesFile())
        diskSync.endRunningFile();
    syncedSize = writer->committedBytes();
    writer->close();
    state = State::Idle;

    const EndCause endedBy = endCause;
    QString message = problems;
    if (!message.isEmpty())
        message += QLatin1Char('\n');
    message += keptText();
    problems.clear();
    endCause = EndCause::Stopped;
    emit ended(endedBy, message);
}

QString Recorder::keptText() const
{
    if (!writer->writesFile())
        return tr("Stopped after %1 bytes of the logger's stream; nothing was recorded.")
            .arg(QString::number(writer->takenBytes()));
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
