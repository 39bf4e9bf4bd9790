#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

class QFileDevice;

// Pushes what has been written to a file out to the disk (fdatasync, or the
// platform's equivalent) on a worker thread of its own, so that a slow disk
// never stalls the thread that writes. Each request syncs a duplicate of the
// file's handle, so the file may be closed while its last sync still runs.
// Every request names the file it is for (a number of the caller's), and
// every result is reported for that file only: a late failure of one file
// never reaches another.
class DiskSync : public QObject
{
    Q_OBJECT

public:
    // Flushes one handle to the disk; the reason when that failed, else an
    // empty text. The platform's flush by default; a test gives a failing
    // disk of its own. Runs on the worker thread.
    using FlushFunction = std::function<QString(int handle)>;

    DiskSync();
    // Waits for the syncs still running: a recording is on the disk once
    // its owner has gone.
    ~DiskSync() override;

    // Set while no sync runs.
    void setFlushFunction(FlushFunction flush);

    // Starts a sync of everything written to the open file so far. A request
    // made while one for the same file still waits for the worker is covered
    // by that one and adds nothing, so a slow disk never builds up a queue.
    void request(const QFileDevice &file, quint64 fileId);
    // The same for the last time: fileDone() follows once every sync of
    // the file has run.
    void requestLast(const QFileDevice &file, quint64 fileId);

    // Waits up to msecs (-1: without limit) for the syncs requested so far;
    // false when they have not finished by then.
    bool waitForDone(int msecs = -1);

signals:
    // Emitted on the worker thread (connect them queued).
    // A sync of the file failed.
    void syncFailed(quint64 fileId, const QString &error);
    // Every sync of the file has run since requestLast(); error is the
    // first failure among them, or empty.
    void fileDone(quint64 fileId, const QString &error);

private:
    void requestSync(const QFileDevice &file, quint64 fileId, bool last);

    struct Shared;
    std::shared_ptr<Shared> shared;
    // Last, so that it is destroyed (and waits for its jobs) first.
    QThreadPool worker;
};
