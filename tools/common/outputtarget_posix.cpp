#include "outputtarget.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed before giving up, as the kernel's own limit for a path.
constexpr int maxLinksFollowed = 40;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

OutputTarget::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return OutputTarget::Kind::File;
    if (S_ISDIR(mode))
        return OutputTarget::Kind::Folder;
    if (S_ISFIFO(mode) || S_ISCHR(mode))
        return OutputTarget::Kind::Stream;
    if (S_ISBLK(mode))
        return OutputTarget::Kind::Disk;
    return OutputTarget::Kind::Other;
}

// A reader that went away gives EPIPE, a reason to tell, instead of
// SIGPIPE ending the tool without a word; the disposition the process had
// comes back afterwards.
class BrokenPipeAsError
{
public:
    BrokenPipeAsError()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        restore = ::sigaction(SIGPIPE, &ignore, &previous) == 0;
    }
    ~BrokenPipeAsError()
    {
        if (restore)
            ::sigaction(SIGPIPE, &previous, nullptr);
    }
    BrokenPipeAsError(const BrokenPipeAsError &) = delete;
    BrokenPipeAsError &operator=(const BrokenPipeAsError &) = delete;

private:
    struct sigaction previous = {};
    bool restore = false;
};

bool writeAll(int descriptor, const QByteArray &bytes, QString *reason)
{
    const BrokenPipeAsError brokenPipe;
    const char *next = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *reason = systemReason(errno);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool closeChecked(int descriptor, QString *reason)
{
    // A close that fails (EIO, ENOSPC on a network file system) still
    // frees the descriptor; EINTR is not retried for that reason.
    if (::close(descriptor) == 0 || errno == EINTR)
        return true;
    *reason = systemReason(errno);
    return false;
}

} // namespace

OutputTarget OutputTarget::examine(const QString &name)
{
    OutputTarget target;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat status;
    if (::stat(encoded.constData(), &status) == 0) {
        target.kind = kindOf(status.st_mode);
        if (target.kind == Kind::File) {
            char *resolved = ::realpath(encoded.constData(), nullptr);
            if (!resolved) {
                target.kind = Kind::Unknown;
                target.error = systemReason(errno);
                return target;
            }
            target.path = QFile::decodeName(resolved);
            std::free(resolved);
        }
        return target;
    }
    if (errno != ENOENT) {
        target.error = systemReason(errno);
        return target;
    }
    // Missing, or a link (a chain of links) that leads to a name nothing
    // has: that name is the one to create, the links stay.
    QByteArray path = encoded;
    for (int links = 0; links <= maxLinksFollowed; ++links) {
        if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            target.kind = Kind::Missing;
            target.path = QFile::decodeName(path);
            return target;
        }
        QByteArray leadsTo(int(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(path.constData(), leadsTo.data(), size_t(leadsTo.size()));
        if (length < 0 || length >= leadsTo.size()) {
            target.error = systemReason(length < 0 ? errno : ENAMETOOLONG);
            return target;
        }
        leadsTo.truncate(int(length));
        if (!leadsTo.startsWith('/')) {
            const int slash = path.lastIndexOf('/');
            if (slash >= 0)
                leadsTo.prepend(path.left(slash + 1));
        }
        path = leadsTo;
    }
    target.error = systemReason(ELOOP);
    return target;
}

bool OutputTarget::replace(const QString &path, const QByteArray &bytes, QString *reason)
{
    const QByteArray finalName = QFile::encodeName(path);
    // A file its owner made read-only is not replaced behind their back,
    // though the folder would allow it.
    if (::access(finalName.constData(), F_OK) == 0 && ::access(finalName.constData(), W_OK) != 0 && errno == EACCES) {
        *reason = systemReason(errno);
        return false;
    }
    const int slash = finalName.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? finalName.left(slash + 1) : QByteArray();
    // Hidden, and named after the file, should a crash leave it behind.
    QByteArray temporary = folder + '.' + finalName.mid(slash + 1) + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        const int error = errno;
        *reason = QFileInfo::exists(path) ? QStringLiteral("cannot make a new file beside it in %1: %2")
                                                .arg(QFileInfo(path).absolutePath(), systemReason(error))
                                          : systemReason(error);
        return false;
    }
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);

    // The mode of the file replaced, or that of a new file (mkstemp makes
    // it 0600); the owner too where allowed (root replacing a user's file).
    struct stat status;
    if (::stat(finalName.constData(), &status) == 0) {
        ::fchmod(descriptor, status.st_mode & 07777);
        if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
            // Not allowed for an ordinary user: the file becomes theirs.
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(descriptor, 0666 & ~mask);
    }

    // fsync: the disk may take the bytes only then (a full disk can show
    // here), and nothing replaces the old contents before they are there.
    bool written = writeAll(descriptor, bytes, reason);
    if (written && ::fsync(descriptor) != 0 && errno != EINVAL) {
        *reason = systemReason(errno);
        written = false;
    }
    QString closeReason;
    if (!closeChecked(descriptor, &closeReason) && written) {
        *reason = closeReason;
        written = false;
    }
    if (written && ::rename(temporary.constData(), finalName.constData()) != 0) {
        *reason = systemReason(errno);
        written = false;
    }
    if (!written)
        ::unlink(temporary.constData());
    return written;
}

bool OutputTarget::writeInto(const QString &name, const QByteArray &bytes, QString *reason)
{
    int descriptor;
    do {
        // Never O_CREAT: what is opened is what examine() saw, or nothing.
        descriptor = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        *reason = systemReason(errno);
        return false;
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || kindOf(status.st_mode) != Kind::Stream) {
        *reason = QStringLiteral("it is no longer a FIFO or a device");
        ::close(descriptor);
        return false;
    }
    const bool written = writeAll(descriptor, bytes, reason);
    QString closeReason;
    if (!closeChecked(descriptor, &closeReason) && written) {
        *reason = closeReason;
        return false;
    }
    return written;
}

bool OutputTarget::writeStandardOutput(const QByteArray &bytes, QString *reason)
{
    // What the tool printed before goes first.
    std::fflush(stdout);
    return writeAll(STDOUT_FILENO, bytes, reason);
}

bool OutputTarget::standardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}
