/*
 * Gives the tests their Linux means: signals, descriptors, device nodes, user ids and what /proc
 * tells about a process. Some functions act on the test process or on a child from outside; others
 * (endWithParent, arrangeChildDescriptors, withoutRootPrivileges) change the process that calls
 * them and so belong in the child between fork and exec. Failures come back as false, -1 or an
 * empty string, except where a child must not go on.
 */
#include "support/platformsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

QString missingFeature(PlatformFeature feature)
{
    // Junctions are the one feature refused here; for the others the empty answer lets the test
    // run.
    if (feature == PlatformFeature::Junctions)
        return QStringLiteral("junctions are Windows' own kind of link (NTFS mount points)");
    return {};
}

QString fileNotFoundReason()
{
    return QStringLiteral("No such file or directory");
}

QString nativeLineEnds(const QString &text)
{
    return text;
}

QString programFileName(const QString &name)
{
    return name;
}

bool sendSignal(qint64 processId, int signalNumber)
{
    return ::kill(pid_t(processId), signalNumber) == 0;
}

bool signalPending(qint64 processId, int signalNumber)
{
    // The masks of /proc/PID/status: the thread's own (SigPnd) and the
    // process's (ShdPnd), bit n - 1 for signal n, in hex.
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    // A process that is gone has no status file and so counts as having nothing pending.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Signal numbers start at 1: SIGTERM, 15, is bit 14, or 0x4000 in the mask.
    const quint64 bit = quint64(1) << (signalNumber - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Both masks count, since a signal sent to the process as a whole shows in ShdPnd and one
        // sent to a single thread in SigPnd.
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            bool ok = false;
            if (line.mid(7).trimmed().toULongLong(&ok, 16) & bit)
                return true;
        }
    }
    return false;
}

bool holdProcess(qint64 processId)
{
    // SIGSTOP can be neither caught nor ignored, so the program has no say in it.
    return ::kill(pid_t(processId), SIGSTOP) == 0;
}

bool resumeProcess(qint64 processId)
{
    return ::kill(pid_t(processId), SIGCONT) == 0;
}

// The setting is not inherited over fork but survives an ordinary exec, which is why the child
// itself has to make it between the two.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

bool makeJunction(const QString &, const QString &, QString *error)
{
    *error = missingFeature(PlatformFeature::Junctions);
    return false;
}

int pipeWithoutReader()
{
    int ends[2];
    // Close-on-exec keeps the writing end out of other programs started meanwhile; the copy made
    // by arrangeChildDescriptors() stays open over exec.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    ::close(ends[0]);
    return ends[1];
}

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// The replacement comes first, so a mask that includes stdout closes the replacement too.
void arrangeChildDescriptors(int stdoutReplacement, int closedMask)
{
    // dup2 clears close-on-exec on the copy.
    if (stdoutReplacement >= 0)
        ::dup2(stdoutReplacement, STDOUT_FILENO);
    // A mask of 5 (binary 101) closes stdin and stderr and leaves stdout open.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (closedMask & (1 << descriptor))
            ::close(descriptor);
    }
}

int handlesOpenOn(const QString &file)
{
    int handles = 0;
    // QDir::System brings in links whose target is no existing path, such as those of pipes and
    // sockets, which a listing would otherwise leave out.
    const QDir::Filters everything = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(everything))
        handles += fd.symLinkTarget() == file ? 1 : 0;
    return handles;
}

QString handlesOfNewChild(const QString &listingFile)
{
    const QByteArray listing = QFile::encodeName(listingFile);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return {};
    // The child opens the listing file as its own descriptor 1, so this process holds no handle on
    // it that would show up in the listing.
    posix_spawn_file_actions_addopen(&actions, 1, listing.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char *const argv[] = {"ls", "-l", "/proc/self/fd/", nullptr};
    pid_t child = 0;
    const bool started = posix_spawnp(&child, "ls", &actions, nullptr, const_cast<char *const *>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The wait comes before the file is read, so the listing is complete; a child that was killed
    // or exited with an error gives an empty result.
    if (!started || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    QFile file(listingFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QString fileOfHandle(int handle)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(handle)).canonicalFilePath();
}

QString nodeKind(const QString &path)
{
    struct stat status;
    // Any failure counts as missing, also a folder on the way that may not be searched.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    if (S_ISREG(status.st_mode))
        return QStringLiteral("file");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("folder");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("FIFO");
    if (S_ISCHR(status.st_mode))
        return QStringLiteral("character device");
    if (S_ISBLK(status.st_mode))
        return QStringLiteral("block device");
    return QStringLiteral("socket");
}

bool makeCharacterDeviceLike(const QString &path, const QString &like)
{
    struct stat device;
    // stat follows links, so `like` may be a link to the device; st_rdev holds the numbers of the
    // device itself, not of the file system it lies on.
    if (::stat(QFile::encodeName(like).constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return false;
    const QByteArray name = QFile::encodeName(path);
    // mknod fails if the name is taken, so an existing file is not replaced, and the unlink below
    // removes only a node made here.
    if (::mknod(name.constData(), S_IFCHR | 0666, device.st_rdev) != 0)
        return false;
    // A file system mounted nodev has the node but opens no device.
    const int opened = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (opened < 0) {
        ::unlink(name.constData());
        return false;
    }
    ::close(opened);
    return true;
}

bool makeBlockDeviceWithoutDriver(const QString &path)
{
    // Major 0 is reserved: no driver opens it.
    return ::mknod(QFile::encodeName(path).constData(), S_IFBLK | 0666, makedev(0, 0)) == 0;
}

namespace {
// The user and group nobody on Linux distributions.
constexpr unsigned nobodyId = 65534;

// Whether the id is one of this user namespace's (a line of
// /proc/self/uid_map or gid_map: first id inside, first outside, count).
bool idMapped(const char *mapFile, unsigned id)
{
    QFile map(QString::fromLatin1(mapFile));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    // In a namespace that maps root alone, the line "0 1000 1" covers only id 0, so 65534 is not
    // found; "0 0 4294967295" covers it.
    for (const QByteArray &line : map.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The piece after the last newline is empty and gives a single field.
        if (fields.size() != 3)
            continue;
        const qulonglong first = fields.at(0).toULongLong();
        const qulonglong count = fields.at(2).toULongLong();
        if (id >= first && id < first + count)
            return true;
    }
    return false;
}
} // namespace

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

bool childCanRunAsNobody()
{
    // Both maps are needed, because setgid and setuid each fail for an id their namespace does not
    // map.
    return runsAsRoot() && idMapped("/proc/self/uid_map", nobodyId) && idMapped("/proc/self/gid_map", nobodyId);
}

// Groups go first and the user id last: once setuid has given up root, the process may no longer
// change its groups. As root, setuid sets the real, effective and saved ids, so there is no way
// back.
void withoutRootPrivileges()
{
    if (::geteuid() != 0)
        return;
    // Should a step fail, the child ends rather than run as root.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0)
        ::_exit(127);
}

int threadsOfThisProcess()
{
    // The kernel shows one folder per thread there.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

void defaultActionOnBrokenPipe()
{
    ::signal(SIGPIPE, SIG_DFL);
}

void endChild(QProcess &process, int timeoutMs)
{
    process.terminate();
    // False also comes back for a process that had already ended; kill() then does nothing. A
    // child that ignores SIGTERM can take up to twice timeoutMs in all.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
    }
}

} // namespace testsupport
