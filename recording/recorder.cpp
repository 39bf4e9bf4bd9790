#include "recorder.h"

#include "datasocket.h"
#include "defaultfilename.h"
#include "ntbusconverter.h"
#include "ntlogrecord.h"
#include "recordingfileopen.h"
#include "recordinglogging.h"
#include "shownfilename.h"
#include "streamclock.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

namespace {
// Converting is slower than loopback or a fast link: keep at most this much
// of the stream queued for the recorder, so its thread keeps answering and a
// stop never has a long backlog to write.
constexpr qint64 unconsumedLimitBytes = 256 * 1024;
// Numbered forms of a generated name tried before giving up.
constexpr int maxGeneratedNameTries = 1000;
// A converted block's records: a 1500-byte block holds at most ~100 records.
constexpr std::size_t recordBufferBytes = 16 * 1024;
} // namespace

Recorder::Recorder(DataSocket &dataSocket, QObject *parent)
    : QObject(parent)
    , dataSocket(dataSocket)
    , ntBusConverter(std::make_unique<NtBusConverter>(
          [this](const quint8 *data, quint8 length) { return writeRecord(data, length); }))
{
    // Emitted on the data channel's receive thread; the blocks must be
    // handled here, one at a time and in order. The end report is queued
    // behind the blocks that came before it.
    connect(&dataSocket, &DataSocket::dataReceived, this, &Recorder::takeDeliveredBlock, Qt::QueuedConnection);
    connect(&dataSocket, &DataSocket::connectionEnded, this, &Recorder::dataConnectionEnded, Qt::QueuedConnection);
    dataSocket.setUnconsumedLimit(unconsumedLimitBytes);

    // For queued connections and signal spies of users.
    qRegisterMetaType<Recorder::EndCause>();

    syncTimer.setInterval(diskSyncIntervalMs);
    connect(&syncTimer, &QTimer::timeout, this, &Recorder::syncIfWritten);
    // Reported on the sync worker's thread.
    connect(&diskSync, &DiskSync::syncFailed, this, &Recorder::syncFailed, Qt::QueuedConnection);
    connect(&diskSync, &DiskSync::fileDone, this, &Recorder::fileSynced, Qt::QueuedConnection);
    blockRecords.reserve(recordBufferBytes);
}

Recorder::~Recorder()
{
    stop();
    diskSync.waitForDone();
}

void Recorder::stopOnStatusLoss(QAbstractSocket &statusChannel)
{
    connect(&statusChannel, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState)
            statusLost();
    });
}

QString Recorder::generatedName(Mode mode, const QString &dir)
{
    return unusedRecordingName(defaultRecordingName(mode == Mode::Raw, QDateTime::currentDateTime(), dir));
}

Recorder::NameRule Recorder::nameRule(bool generated, bool overwriteAgreed)
{
    if (generated)
        return NameRule::Generated;
    return overwriteAgreed ? NameRule::Overwrite : NameRule::KeepRecording;
}

Recorder::NameConflict Recorder::nameConflict(const QString &name)
{
    const QFileInfo existing(name);
    if (RecordingFileOpen::isLink(name))
        return NameConflict::IsLink;
    if (existing.isFile() && existing.size() > 0)
        return NameConflict::HoldsRecording;
    return NameConflict::None;
}

QString Recorder::conflictText(NameConflict conflict, const QString &name)
{
    const QString shown = shownFileName(name);
    switch (conflict) {
    case NameConflict::None: break;
    case NameConflict::HoldsRecording: return tr("%1 already holds a recording").arg(shown);
    case NameConflict::IsLink: return tr("%1 exists and is a link").arg(shown);
    }
    return QString();
}

bool Recorder::openFile(const QString &name, NameRule rule)
{
    const auto refuse = [this, &name](StartError error, NameConflict conflict) {
        lastStartError = error;
        lastError = conflictText(conflict, name);
        return false;
    };
    const auto opened = [this](const RecordingFileOpen &open, const QString &openedName) {
        currentName = openedName;
        file.setFileName(QString());
        if (!file.open(open.handle, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            RecordingFileOpen::closeHandle(open.handle);
            lastStartError = StartError::OpenFailed;
            lastError = file.errorString();
            return false;
        }
        return true;
    };
    const auto failed = [this](const RecordingFileOpen &open, const QString &failedName) {
        currentName = failedName;
        lastStartError = StartError::OpenFailed;
        lastError = open.error;
        return false;
    };

    if (rule != NameRule::Generated) {
        const NameConflict conflict = nameConflict(name);
        if (rule == NameRule::KeepRecording && conflict == NameConflict::HoldsRecording)
            return refuse(StartError::FileHoldsRecording, conflict);
        RecordingFileOpen open = RecordingFileOpen::open(name, false);
        // A link agreed to be overwritten is replaced, never followed: the
        // name gets a new file, and what the link led to stays as it was.
        if (open.outcome == RecordingFileOpen::Outcome::IsLink && rule == NameRule::Overwrite
            && RecordingFileOpen::removeLink(name))
            open = RecordingFileOpen::open(name, true);
        if (open.outcome == RecordingFileOpen::Outcome::IsLink)
            return refuse(StartError::FileIsLink, NameConflict::IsLink);
        if (open.outcome != RecordingFileOpen::Outcome::Opened)
            return failed(open, name);
        return opened(open, name);
    }

    // Created only when the name exists in no form, a link (even one to
    // nowhere) included, so nothing is ever followed or truncated; a name
    // taken, also meanwhile, moves on to the next number.
    RecordingFileOpen open;
    QString candidate;
    for (int n = 0; n < maxGeneratedNameTries; ++n) {
        candidate = numberedRecordingName(name, n);
        open = RecordingFileOpen::open(candidate, true);
        if (open.outcome == RecordingFileOpen::Outcome::Opened)
            return opened(open, candidate);
        if (open.outcome == RecordingFileOpen::Outcome::Failed)
            break;
    }
    return failed(open, candidate);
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
    return readyToStart() && openFile(name, rule) && begin(mode);
}

bool Recorder::start(int descriptor, const QString &name, Mode mode)
{
    if (!readyToStart())
        return false;
    file.setFileName(QString());
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        lastStartError = StartError::OpenFailed;
        lastError = file.errorString();
        return false;
    }
    currentName = name;
    return begin(mode);
}

bool Recorder::begin(Mode mode)
{
    ++recordingNumber;
    syncFailureReported = false;

    currentMode = mode;
    committedSize = 0;
    takenSize = 0;
    syncedSize = 0;
    writeFailed = false;
    problems.clear();
    endCause = EndCause::Stopped;

    if (mode == Mode::Log) {
        qCDebug(lcRecording) << "Writing log header";
        if (writeAll(ntLogHeader, ntLogHeaderSize) != ntLogHeaderSize) {
            lastStartError = StartError::WriteFailed;
            lastError = file.errorString();
            file.close();
            return false;
        }
        committedSize = ntLogHeaderSize;
        // The new connection starts at an arbitrary point of the bus stream:
        // a packet cut off by the last stop must not swallow its first bytes.
        ntBusConverter->resetPacketState();
        streamClock().restart();
    }

    state = State::Recording;
    dataSocket.startReceiving();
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
    dataSocket.blockConsumed(data.size());
    writeBlock(data);
}

void Recorder::writeBlock(const QByteArray &data)
{
    // Blocks of an earlier recording, or after a failed write, are dropped.
    if (state == State::Idle || writeFailed)
        return;
    const qint64 room = streamLimit > 0 ? streamLimit - takenSize : data.size();
    if (room <= 0)
        return; // the limit was reached; blocks still queued then are not part of the recording
    const QByteArray block = data.size() > room ? data.left(int(room)) : data;
    if (storeBlock(block)) {
        takenSize += block.size();
        if (!block.isEmpty())
            emit progress(committedSize);
        if (streamLimit > 0 && takenSize >= streamLimit && state == State::Recording)
            finish(EndCause::LimitReached, QString());
        return;
    }
    // A raw file keeps the part of the failed block that went in.
    if (currentMode == Mode::Raw)
        takenSize = committedSize;
    if (state == State::Recording)
        finish(EndCause::WriteFailed, QString());
}

bool Recorder::storeBlock(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    const char *bytes = data.constData();
    qint64 length = data.size();
    if (currentMode == Mode::Log) {
        blockRecords.clear();
        const QElapsedTimer &clock = streamClock();
        ntBusConverter->feedBlock(data.constData(), data.size(), [&clock] { return streamTimestamp(clock); });
        // The converter writes whole records only, so a block's records end
        // at a record boundary.
        bytes = blockRecords.data();
        length = qint64(blockRecords.size());
    }
    // Counted, not read from the file's position: a FIFO has none.
    const qint64 written = writeAll(bytes, length);
    if (written < length) {
        failWrite(written);
        return false;
    }
    committedSize += written;
    return true;
}

bool Recorder::writeRecord(const quint8 *data, quint8 length)
{
    if (state != State::Idle && currentMode == Mode::Log)
        blockRecords.insert(blockRecords.end(), data, data + length);
    return true;
}

qint64 Recorder::writeAll(const char *data, qint64 length)
{
    // A short write comes without a reason; writing the rest brings it out
    // (a full disk, a file size limit).
    qint64 done = 0;
    while (done < length) {
        const qint64 written = file.write(data + done, length - done);
        if (written <= 0)
            break;
        done += written;
    }
    return done;
}

void Recorder::failWrite(qint64 partBytes)
{
    writeFailed = true;
    const QString name = shownFileName(currentName);
    QString text = tr("Writing to %1 failed: %2").arg(name, file.errorString());
    // A log file is cut back to the end of its last whole block, so a reader
    // never meets half a record. A raw file keeps every byte it took.
    if (currentMode == Mode::Raw) {
        committedSize += partBytes;
    } else if (partBytes > 0 && !file.resize(committedSize)) {
        text += QLatin1Char('\n')
                + tr("Cutting %1 back to its last whole record (%2 bytes) failed: %3")
                      .arg(name, QString::number(committedSize), file.errorString());
        committedSize += partBytes;
    }
    addProblem(text);
    if (endCause == EndCause::Stopped)
        endCause = EndCause::WriteFailed;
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
    if (state == State::Idle || committedSize == syncedSize)
        return;
    syncedSize = committedSize;
    diskSync.request(file, recordingNumber);
}

void Recorder::syncFailed(quint64 recording, const QString &error)
{
    // A sync of an ended recording is reported with its last one
    // (fileSynced), never by the recording that runs now.
    if (recording != recordingNumber || state != State::Recording)
        return;
    addProblem(tr("Writing to %1 failed: %2").arg(shownFileName(currentName), error));
    syncFailureReported = true;
    writeFailed = true;
    finish(EndCause::WriteFailed, QString());
}

void Recorder::fileSynced(quint64 recording, const QString &error)
{
    const EndedFile ended = endedFiles.take(recording);
    QString failure;
    if (!error.isEmpty() && !ended.syncFailureReported) {
        failure = tr("Writing %1 to the disk failed: %2").arg(shownFileName(ended.name), error);
        if (unreportedSyncFailure.isEmpty())
            unreportedSyncFailure = failure;
    }
    emit diskSyncDone(ended.name, failure);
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

    dataSocket.stopReceiving();
    // Blocks the receive thread posted before it ended are still queued for
    // this object; write them before the file closes, or every recording
    // would lose its tail. A data-loss report among them is ignored: this
    // stop is ending the recording already.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    // Out to the disk in the background (also what a failed recording
    // keeps): the caller's thread goes on, and the file may close now.
    endedFiles.insert(recordingNumber, {currentName, syncFailureReported});
    diskSync.requestLast(file, recordingNumber);
    syncedSize = committedSize;
    file.close();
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
    return tr("The recording was stopped; %1 keeps %2 bytes.")
        .arg(shownFileName(currentName), QString::number(committedSize));
}

bool Recorder::waitForDiskSync(int msecs)
{
    if (!diskSync.waitForDone(msecs)) {
        lastError = tr("The recording is not on the disk yet");
        return false;
    }
    // The results are queued for this object: reported before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (unreportedSyncFailure.isEmpty())
        return true;
    lastError = unreportedSyncFailure;
    unreportedSyncFailure.clear();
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
