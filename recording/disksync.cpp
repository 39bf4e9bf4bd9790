#include "disksync.h"

#include "diskflush.h"

#include <QFileDevice>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {
// The syncs of one file that have not reported yet.
struct FileSyncs
{
    int running = 0; // requested and not finished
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
    requestSync(file, fileId, false);
}

void DiskSync::requestLast(const QFileDevice &file, quint64 fileId)
{
    requestSync(file, fileId, true);
}

void DiskSync::requestSync(const QFileDevice &file, quint64 fileId, bool last)
{
    QMutexLocker lock(&shared->mutex);
    FileSyncs &syncs = shared->files[fileId];
    syncs.last = syncs.last || last;
    if (shared->queuedJob != 0 && shared->queuedFile == fileId)
        return; // the job waiting for the worker covers these writes as well

    QString error;
    const int handle = duplicateHandleForFlush(file.handle(), &error);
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
