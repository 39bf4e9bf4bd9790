/*
 * Duplicates, syncs and closes descriptors; the duplicate stays usable after the original is
 * closed.
 */
#include "diskflush.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

int duplicateHandleForFlush(int handle, QString *error)
{
    // Sets close-on-exec in the same call, leaving no gap in which another thread's fork and exec
    // could leak the descriptor.
    const int duplicate = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        *error = errnoText(errno);
    return duplicate;
}

QString flushHandleToDisk(int handle)
{
    int result;
    do {
#if defined(__linux__)
        result = ::fdatasync(handle);
#else
        result = ::fsync(handle);
#endif
    } while (result != 0 && errno == EINTR);
    // EINVAL and EROFS mean the target does not support syncing, so they count as success.
    if (result != 0 && errno != EINVAL && errno != EROFS)
        return errnoText(errno);
    return QString();
}

void closeFlushHandle(int handle)
{
    ::close(handle);
}
