/*
 * Opens recording files with a single system call that both checks and creates. Only when that
 * call fails does open() look at the name with lstat(), to turn the error into an outcome.
 */
#include "recordingfileopen.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RecordingFileOpen RecordingFileOpen::open(const QString &name, bool newOnly)
{
    const QByteArray path = QFile::encodeName(name);
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // holding the caller's thread until one comes; taken off once open.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (newOnly ? O_EXCL : O_TRUNC);
    // Starts as Failed with handle -1, so an error no branch below names, such as EACCES, stays
    // Failed.
    RecordingFileOpen result;
    int handle;
    do {
        handle = ::open(path.constData(), flags, 0666);
    } while (handle < 0 && errno == EINTR);
    if (handle >= 0) {
        ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
        result.outcome = Outcome::Opened;
        result.handle = handle;
        return result;
    }
    // Saved at once, since the calls below may change errno.
    const int error = errno;
    result.error = QString::fromLocal8Bit(std::strerror(error));
    struct stat status;
    const bool found = ::lstat(path.constData(), &status) == 0;
    // A link fails with EEXIST under O_EXCL and with ELOOP otherwise. ELOOP can also come from the
    // path's folders, so the name itself is checked.
    const bool isLink = found && S_ISLNK(status.st_mode);
    if (error == ENXIO && found && S_ISFIFO(status.st_mode))
        result.outcome = Outcome::NoReader;
    else if (error == ELOOP && isLink)
        result.outcome = Outcome::IsLink;
    else if (error == EEXIST)
        result.outcome = isLink ? Outcome::IsLink : Outcome::Exists;
    return result;
}

void RecordingFileOpen::closeHandle(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

bool RecordingFileOpen::isLink(const QString &name)
{
    struct stat status;
    return ::lstat(QFile::encodeName(name).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool RecordingFileOpen::removeLink(const QString &name)
{
    // unlink() removes the link, never its target.
    return isLink(name) && ::unlink(QFile::encodeName(name).constData()) == 0;
}
