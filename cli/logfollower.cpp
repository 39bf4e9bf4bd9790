#include "logfollower.h"

#include "shownfilename.h"

#include <QFileInfo>

namespace {
// What one read takes at most; a look reads on until the end.
constexpr qint64 readChunkBytes = 256 * 1024;
// The last bytes read, read again with the next ones. Records carry their
// time stamps, so a new recording does not hold the same bytes at the same
// place (one that does holds the same contents there: nothing is joined).
constexpr int rereadBytes = 4096;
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
        // One read for the bytes read last and the new ones: what it gives
        // is of one content of the file.
        QByteArray bytes;
        if (file.seek(position - lastRead.size()))
            bytes = file.read(lastRead.size() + readChunkBytes);
        if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
            finish(End::ReadFailed, QStringLiteral("cannot read %1: %2").arg(shownFileName(path), file.errorString()));
            return;
        }
        if (!bytes.startsWith(lastRead)) {
            endChanged(fileIdentity(path));
            return;
        }
        bytes.remove(0, lastRead.size());
        if (bytes.isEmpty())
            break;
        position += bytes.size();
        lastRead = bytes.size() >= rereadBytes ? bytes.right(rereadBytes) : (lastRead + bytes).right(rereadBytes);
        reader.append(bytes);
        if (!handleRecords())
            return;
    }
    // Whatever was written under the name before it was removed or replaced
    // has been read from the file still open; only now does the name count.
    const FileIdentity now = fileIdentity(path);
    if (!now.exists || now != identity || now.size < position) {
        endChanged(now);
    } else if (watchMode == Watch::Notified && !watcher.files().contains(path)) {
        // The watcher lets go of a name it lost; go on by looking instead.
        watchMode = Watch::Polled;
        pollTimer.start();
    }
}

void LogFollower::endChanged(const FileIdentity &now)
{
    // `now` is one look at the name for all three: a name looked at twice
    // may be gone by the second look (and a missing file has no length).
    const QString shown = shownFileName(path);
    if (!now.exists) {
        finish(End::Removed, QStringLiteral("%1 was removed").arg(shown));
    } else if (now != identity) {
        finish(End::Replaced, QStringLiteral("%1 was replaced by another file").arg(shown));
    } else if (now.size < position) {
        finish(End::CutShort, QStringLiteral("%1 was cut short (to %2 bytes, %3 were read); a new recording may have "
                                             "begun in it")
                                  .arg(shown)
                                  .arg(now.size)
                                  .arg(position));
    } else {
        finish(End::CutShort, QStringLiteral("%1 was cut short and written anew (the bytes read up to offset %2 are "
                                             "no longer there); a new recording may have begun in it")
                                  .arg(shown)
                                  .arg(position));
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
