#include "recording/disksync.h"

#include <QFileDevice>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

struct DiskSync::Shared
{
    // A job has been handed to the worker and has not started yet.
    std::atomic<bool> queued{false};
    std::atomic<bool> failed{false};
    QMutex mutex;
    QString error; // guarded by mutex
};

namespace {

// Runs on the worker thread.
QString syncAndClose(int fd)
{
    QString error;
#ifdef Q_OS_WIN
    if (::_commit(fd) != 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    ::_close(fd);
#else
    int result;
    do {
#if defined(Q_OS_LINUX)
        result = ::fdatasync(fd);
#else
        result = ::fsync(fd);
#endif
    } while (result != 0 && errno == EINTR);
    // A device or pipe that cannot be synced (EINVAL, EROFS) has nothing
    // waiting in a cache of ours either.
    if (result != 0 && errno != EINVAL && errno != EROFS)
        error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
#endif
    return error;
}

} // namespace

DiskSync::DiskSync()
    : shared(std::make_shared<Shared>())
{
    worker.setMaxThreadCount(1);
}

DiskSync::~DiskSync()
{
    worker.waitForDone();
}

void DiskSync::request(const QFileDevice &file)
{
    if (shared->queued.exchange(true))
        return;
#ifdef Q_OS_WIN
    const int fd = ::_dup(file.handle());
#else
    const int fd = ::dup(file.handle());
#endif
    if (fd < 0) {
        shared->queued = false;
        QMutexLocker lock(&shared->mutex);
        if (shared->error.isEmpty())
            shared->error = QString::fromLocal8Bit(std::strerror(errno));
        shared->failed = true;
        return;
    }
    worker.start([shared = shared, fd] {
        // Writes made from now on need a request of their own.
        shared->queued = false;
        const QString error = syncAndClose(fd);
        if (error.isEmpty())
            return;
        QMutexLocker lock(&shared->mutex);
        if (shared->error.isEmpty())
            shared->error = error;
        shared->failed = true;
    });
}

bool DiskSync::waitForDone(int msecs)
{
    return worker.waitForDone(msecs);
}

QString DiskSync::takeError()
{
    // Checked after every block: no lock unless something failed.
    if (!shared->failed.load())
        return QString();
    QMutexLocker lock(&shared->mutex);
    shared->failed = false;
    QString error;
    std::swap(error, shared->error);
    return error;
}
