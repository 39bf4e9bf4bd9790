#include "logfollower.h"

#include "shownfilename.h"

#include <QFileInfo>

namespace {
// What one read takes at most; a look reads on until the end.
constexpr qint64 readChunkBytes = 256 * 1024;
} // namespace

LogFollower::LogFollower(const QString &path, RecordHandler onRecord, BatchHandler onBatch)
    : path(path)
    , onRecord(std::move(onRecord))
    , onBatch(std::move(onBatch))
{
    pollTimer.setInterval(pollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &LogFollower::look);
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &LogFollower::look);
}

bool LogFollower::start(Watch watch)
{
    // Unbuffered: each read asks the system, and so finds what was appended
    // since the last one.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        openError = file.errorString();
        return false;
    }
    identity = fileIdentity(path);
    // Watched before the first read: nothing written in between goes
    // unnoticed.
    watchMode = watch == Watch::Notified && watcher.addPath(path) ? Watch::Notified : Watch::Polled;
    if (watchMode == Watch::Polled)
        pollTimer.start();
    look();
    return true;
}

void LogFollower::look()
{
    if (endReason != End::None)
        return;
    // A piece at a time, its records handed on before the next is read: a
    // long file already there is followed in constant memory, as dump reads.
    for (;;) {
        const QByteArray bytes = file.read(readChunkBytes);
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                finish(End::ReadFailed,
                       QStringLiteral("cannot read %1: %2").arg(shownFileName(path), file.errorString()));
                return;
            }
            break;
        }
        reader.append(bytes);
        if (!handleRecords())
            return;
    }
    // Whatever was written under the name before it was removed or replaced
    // has been read from the file still open; only now does the name count.
    const FileIdentity now = fileIdentity(path);
    const QString shown = shownFileName(path);
    if (!now.exists) {
        finish(End::Removed, QStringLiteral("%1 was removed").arg(shown));
    } else if (now != identity) {
        finish(End::Replaced, QStringLiteral("%1 was replaced by another file").arg(shown));
    } else if (QFileInfo(path).size() < reader.received()) {
        finish(End::Replaced, QStringLiteral("%1 was cut short (to %2 bytes, %3 were read); a new recording may have "
                                             "begun in it")
                                  .arg(shown)
                                  .arg(QFileInfo(path).size())
                                  .arg(reader.received()));
    } else if (watchMode == Watch::Notified && !watcher.files().contains(path)) {
        // The watcher lets go of a name it lost; go on by looking instead.
        watchMode = Watch::Polled;
        pollTimer.start();
    }
}

bool LogFollower::handleRecords()
{
    NtLogRecord record;
    GrowingLogReader::Status status = GrowingLogReader::Status::NeedMore;
    bool taken = true;
    while (taken && (status = reader.next(record)) == GrowingLogReader::Status::Record)
        taken = onRecord(record);
    if (!taken || !onBatch()) {
        finish(End::OutputFailed, QString());
        return false;
    }
    if (status == GrowingLogReader::Status::Error) {
        finish(End::Damaged, QStringLiteral("%1: %2").arg(shownFileName(path), reader.errorString()));
        return false;
    }
    return true;
}

void LogFollower::finish(End reason, const QString &text)
{
    endReason = reason;
    endMessage = text;
    pollTimer.stop();
    if (!watcher.files().isEmpty())
        watcher.removePaths(watcher.files());
    emit finished();
}
