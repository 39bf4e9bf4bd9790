#pragma once

#include <QHash>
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
//
// It also keeps the books of a recorder's files (beginFile ...
// takeUnreportedFailure): one running file at a time, numbered here, whose
// failed sync ends its recording, and the ended files whose last sync has
// yet to report, each with its name and whether its failure was said
// already. Those calls and their signals belong to the thread this object
// lives on.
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

    // A recording's file, open under `handle` (QFileDevice::handle()), is
    // the running file from now on; name is what the reports call it.
    void beginFile(const QString &name, int handle);
    // Starts a sync of what has been written to the running file so far.
    void syncRunningFile();
    // The running file ends (before it is closed): its last sync, after
    // which fileSynced() reports it.
    void endRunningFile();
    // Waits as waitForDone(), and reports the results that came meanwhile
    // (runningFileFailed, fileSynced) before it returns.
    bool waitForFiles(int msecs);
    // The first failed final sync since the last call, as fileSynced()
    // said it; empty when there was none.
    QString takeUnreportedFailure();

signals:
    // A sync of the running file failed (readable reason): its recording
    // ends, and says so itself, so fileSynced() does not repeat it.
    void runningFileFailed(const QString &error);
    // Every sync of an ended file has run. failure is empty when the file
    // is on the disk, else readable text naming it and the reason, unless
    // runningFileFailed() has said so already.
    void fileSynced(const QString &name, const QString &failure);

    // Emitted on the worker thread (connect them queued).
    // A sync of the file failed.
    void syncFailed(quint64 fileId, const QString &error);
    // Every sync of the file has run since requestLast(); error is the
    // first failure among them, or empty.
    void fileDone(quint64 fileId, const QString &error);

private:
    void requestSync(int handle, quint64 fileId, bool last);
    void takeFailure(quint64 fileId, const QString &error);
    void takeFileDone(quint64 fileId, const QString &error);

    struct Shared;
    std::shared_ptr<Shared> shared;

    // The books of the running and ended files (this object's thread only).
    struct EndedFile
    {
        QString name;
        bool failureReported = false;
    };
    quint64 runningFile = 0; // 0: none
    QString runningName;
    int runningHandle = -1;
    bool runningFailureReported = false;
    quint64 fileCount = 0;
    QHash<quint64, EndedFile> endedFiles;
    QString unreportedFailure;
    // Last, so that it is destroyed (and waits for its jobs) first.
    QThreadPool worker;
};
