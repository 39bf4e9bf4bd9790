#include "recording/recorder.h"

#include "link/datasocket.h"
#include "recording/defaultfilename.h"
#include "recording/ntbusconverter.h"
#include "recording/ntlogrecord.h"
#include "recording/recordinglogging.h"
#include "recording/recordingsink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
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
    , ownConverter(std::make_unique<NtBusConverter>(
          [this](const quint8 *data, quint8 length) { return writeRecord(data, length); }))
    , activeConverter(ownConverter.get())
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
    blockRecords.reserve(recordBufferBytes);
}

Recorder::~Recorder()
{
    stop();
    diskSync.waitForDone();
}

void Recorder::useConverter(NtBusConverter &converter)
{
    activeConverter = &converter;
}

QString Recorder::generatedName(Mode mode, const QString &dir)
{
    return unusedRecordingName(defaultRecordingName(mode == Mode::Raw, QDateTime::currentDateTime(), dir));
}

bool Recorder::holdsRecording(const QString &name)
{
    const QFileInfo existing(name);
    return existing.isFile() && existing.size() > 0;
}

bool Recorder::openFile(const QString &name, NameRule rule)
{
    if (rule == NameRule::KeepRecording && holdsRecording(name)) {
        lastStartError = StartError::FileHoldsRecording;
        lastError = tr("%1 already holds a recording").arg(QDir::toNativeSeparators(name));
        return false;
    }
    if (rule != NameRule::Generated) {
        file.setFileName(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            lastStartError = StartError::OpenFailed;
            lastError = file.errorString();
            return false;
        }
        currentName = name;
        return true;
    }

    // NewOnly creates the file and fails when the name exists in any form,
    // a link (even one to nowhere) included, so nothing is ever followed or
    // truncated; a name taken, also meanwhile, moves on to the next number.
    for (int n = 0; n < maxGeneratedNameTries; ++n) {
        const QString candidate = numberedRecordingName(name, n);
        file.setFileName(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            currentName = candidate;
            return true;
        }
        const QFileInfo taken(candidate);
        if (!taken.exists() && !taken.isSymLink())
            break; // failed for another reason
    }
    lastStartError = StartError::OpenFailed;
    lastError = file.errorString();
    return false;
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
    // A failed sync of an earlier file must not end this recording.
    const QString earlierSyncError = diskSync.takeError();
    if (!earlierSyncError.isEmpty())
        qCDebug(lcRecording) << "Disk sync of the last recording failed:" << earlierSyncError;

    currentMode = mode;
    committedSize = 0;
    takenSize = 0;
    syncedSize = 0;
    writeFailed = false;
    problems.clear();
    endCause = EndCause::Stopped;

    if (mode == Mode::Log) {
        qCDebug(lcRecording) << "Writing log header";
        if (!writeAll(ntLogHeader, ntLogHeaderSize)) {
            lastStartError = StartError::WriteFailed;
            lastError = file.errorString();
            file.close();
            return false;
        }
        committedSize = ntLogHeaderSize;
        // The new connection starts at an arbitrary point of the bus stream:
        // a packet cut off by the last stop must not swallow its first bytes.
        activeConverter->resetPacketState();
        streamClock().restart();
    }

    state = State::Recording;
    dataSocket.startReceiving();
    if (periodicSync)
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
    failWrite();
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
    if (currentMode == Mode::Raw) {
        if (!writeAll(data.constData(), data.size()))
            return false;
    } else {
        blockRecords.clear();
        NtBusConverter &converter = *activeConverter;
        const QElapsedTimer &clock = streamClock();
        converter.feedBlock(data.constData(), data.size(), [&clock] { return streamTimestamp(clock); });
        // The converter writes whole records only, so a block's records end
        // at a record boundary.
        if (!blockRecords.empty() && !writeAll(blockRecords.data(), qint64(blockRecords.size())))
            return false;
    }
    committedSize = file.pos();
    return true;
}

bool Recorder::writeRecord(const quint8 *data, quint8 length)
{
    if (state != State::Idle && currentMode == Mode::Log)
        blockRecords.insert(blockRecords.end(), data, data + length);
    return true;
}

bool Recorder::writeAll(const char *data, qint64 length)
{
    // A short write comes without a reason; writing the rest brings it out
    // (a full disk, a file size limit).
    while (length > 0) {
        const qint64 written = file.write(data, length);
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

void Recorder::failWrite()
{
    writeFailed = true;
    const QString name = QDir::toNativeSeparators(currentName);
    QString text = tr("Writing to %1 failed: %2").arg(name, file.errorString());
    // A log file is cut back to the end of its last whole block, so a reader
    // never meets half a record. A raw file keeps every byte it took.
    if (currentMode == Mode::Log && file.size() > committedSize && !file.resize(committedSize)) {
        text += QLatin1Char('\n')
                + tr("Cutting %1 back to its last whole record (%2 bytes) failed: %3")
                      .arg(name, QString::number(committedSize), file.errorString());
    }
    // What the file keeps from now on: in raw mode also the part of the
    // failed block that went in.
    committedSize = qMax(committedSize, file.size());
    if (!problems.isEmpty())
        problems += QStringLiteral("\n\n");
    problems += text;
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
    diskSync.request(file);
    const QString error = diskSync.takeError();
    if (!error.isEmpty() && state == State::Recording) {
        if (!problems.isEmpty())
            problems += QStringLiteral("\n\n");
        problems += tr("Writing to %1 failed: %2").arg(QDir::toNativeSeparators(currentName), error);
        writeFailed = true;
        finish(EndCause::WriteFailed, QString());
    }
}

void Recorder::finish(EndCause cause, const QString &reason)
{
    if (state != State::Recording)
        return;
    state = State::Stopping;
    if (cause != EndCause::Stopped && endCause == EndCause::Stopped)
        endCause = cause;
    if (!reason.isEmpty()) {
        if (!problems.isEmpty())
            problems += QStringLiteral("\n\n");
        problems += reason;
    }
    syncTimer.stop();

    dataSocket.stopReceiving();
    // Blocks the receive thread posted before it ended are still queued for
    // this object; write them before the file closes, or every recording
    // would lose its tail. A data-loss report among them is ignored: this
    // stop is ending the recording already.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    // Out to the disk in the background (also what a failed recording
    // keeps): the caller's thread goes on, and the file may close now.
    diskSync.request(file);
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
        .arg(QDir::toNativeSeparators(currentName), QString::number(committedSize));
}

bool Recorder::waitForDiskSync(int msecs)
{
    if (!diskSync.waitForDone(msecs)) {
        lastError = tr("The recording is not on the disk yet");
        return false;
    }
    const QString error = diskSync.takeError();
    if (error.isEmpty())
        return true;
    lastError = tr("Writing %1 to the disk failed: %2").arg(QDir::toNativeSeparators(currentName), error);
    return false;
}
