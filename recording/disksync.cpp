#include "disksync.h"

#include "diskflush.h"
#include "shownfilename.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {
// The syncs of one file that have not reported yet.
struct FileSyncs
{
    int running = 0;   // requested and not finished
    bool last = false; // requestLast() has been called
    QString firstError;
};
} // namespace

struct DiskSync::Shared
{
    QMutex mutex;
    // Guarded by mutex:
    DiskSync::FlushFunction flush = flushHandleToDisk;
    QHash<quint64, FileSyncs> files;
    // The job handed to the worker last, as long as it has not started:
    // requests for its file are covered by it.
    quint64 queuedJob = 0;
    quint64 queuedFile = 0;
    quint64 jobCount = 0;
};

DiskSync::DiskSync()
    : shared(std::make_shared<Shared>())
{
    worker.setMaxThreadCount(1);
    // The worker reports on its own thread; the books are kept on this one.
    connect(this, &DiskSync::syncFailed, this, &DiskSync::takeFailure, Qt::QueuedConnection);
    connect(this, &DiskSync::fileDone, this, &DiskSync::takeFileDone, Qt::QueuedConnection);
}

DiskSync::~DiskSync()
{
    worker.waitForDone();
}

void DiskSync::setFlushFunction(FlushFunction flush)
{
    QMutexLocker lock(&shared->mutex);
    shared->flush = std::move(flush);
}

void DiskSync::request(const QFileDevice &file, quint64 fileId)
{
    requestSync(file.handle(), fileId, false);
}

void DiskSync::requestLast(const QFileDevice &file, quint64 fileId)
{
    requestSync(file.handle(), fileId, true);
}

void DiskSync::requestSync(int fileHandle, quint64 fileId, bool last)
{
    QMutexLocker lock(&shared->mutex);
    FileSyncs &syncs = shared->files[fileId];
    syncs.last = syncs.last || last;
    if (shared->queuedJob != 0 && shared->queuedFile == fileId)
        return; // the job waiting for the worker covers these writes as well

    QString error;
    const int handle = duplicateHandleForFlush(fileHandle, &error);
    if (handle < 0) {
        if (syncs.firstError.isEmpty())
            syncs.firstError = error;
        emit syncFailed(fileId, error);
        if (syncs.last && syncs.running == 0) {
            const QString firstError = shared->files.take(fileId).firstError;
            emit fileDone(fileId, firstError);
        }
        return;
    }
    ++syncs.running;
    const quint64 job = ++shared->jobCount;
    shared->queuedJob = job;
    shared->queuedFile = fileId;
    worker.start([this, shared = shared, handle, fileId, job] {
        FlushFunction flush;
        {
            // Writes made from now on need a job of their own.
            QMutexLocker lock(&shared->mutex);
            if (shared->queuedJob == job)
                shared->queuedJob = 0;
            flush = shared->flush;
        }
        const QString error = flush(handle);
        closeFlushHandle(handle);

        QMutexLocker lock(&shared->mutex);
        FileSyncs &syncs = shared->files[fileId];
        --syncs.running;
        if (!error.isEmpty() && syncs.firstError.isEmpty())
            syncs.firstError = error;
        const bool done = syncs.last && syncs.running == 0;
        const QString firstError = done ? shared->files.take(fileId).firstError : QString();
        lock.unlock();
        // The worker is waited for before this object goes.
        if (!error.isEmpty())
            emit syncFailed(fileId, error);
        if (done)
            emit fileDone(fileId, firstError);
    });
}

bool DiskSync::waitForDone(int msecs)
{
    return worker.waitForDone(msecs);
}

// The books' file numbers start far above the ones a caller of request()
// picks, so that the two never meet on one object.
void DiskSync::beginFile(const QString &name, int handle)
{
    runningFile = (quint64(1) << 62) + ++fileCount;
    runningName = name;
    runningHandle = handle;
    runningFailureReported = false;
}

void DiskSync::syncRunningFile()
{
    if (runningFile != 0)
        requestSync(runningHandle, runningFile, false);
}

void DiskSync::endRunningFile()
{
    if (runningFile == 0)
        return;
    const quint64 ended = runningFile;
    const int handle = runningHandle;
    endedFiles.insert(ended, {runningName, runningFailureReported});
    runningFile = 0;
    runningHandle = -1;
    requestSync(handle, ended, true);
}

void DiskSync::takeFailure(quint64 fileId, const QString &error)
{
    // A sync of an ended file is reported with its last one (fileSynced),
    // never as a failure of the file that runs now.
    if (fileId != runningFile || runningFailureReported)
        return;
    runningFailureReported = true;
    emit runningFileFailed(error);
}

void DiskSync::takeFileDone(quint64 fileId, const QString &error)
{
    const auto ended = endedFiles.find(fileId);
    if (ended == endedFiles.end())
        return; // a file of request()'s callers
    const EndedFile file = ended.value();
    endedFiles.erase(ended);
    QString failure;
    if (!error.isEmpty() && !file.failureReported) {
        failure = QCoreApplication::translate("Recorder", "Writing %1 to the disk failed: %2")
                      .arg(shownFileName(file.name), error);
        if (unreportedFailure.isEmpty())
            unreportedFailure = failure;
    }
    emit fileSynced(file.name, failure);
}

bool DiskSync::waitForFiles(int msecs)
{
    if (!waitForDone(msecs))
        return false;
    // The results are queued for this object: reported before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

QString DiskSync::takeUnreportedFailure()
{
    QString failure;
    failure.swap(unreportedFailure);
    return failure;
}
