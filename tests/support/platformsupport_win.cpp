#include "support/platformsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>

#include <io.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

QString missingFeature(PlatformFeature feature)
{
    switch (feature) {
    case PlatformFeature::PseudoTerminals:
        return QStringLiteral("Windows has no pseudo-terminals (openpty) for the tool's terminal output");
    case PlatformFeature::ProcessSignals:
        return QStringLiteral("Windows has no signals one process sends another (kill -INT, kill -TERM)");
    case PlatformFeature::FileSizeLimits:
        return QStringLiteral("Windows has no file size limit (RLIMIT_FSIZE) to stand in for a full disk");
    case PlatformFeature::FullDevice: return QStringLiteral("Windows has no file that takes nothing (/dev/full)");
    case PlatformFeature::SymbolicLinks:
        return QStringLiteral("on Windows QFile::link makes a shortcut (.lnk), not a symbolic link");
    case PlatformFeature::NamedPipes: return QStringLiteral("Windows has no named pipes in the file system (mkfifo)");
    case PlatformFeature::PreloadedLibraries:
        return QStringLiteral("Windows has no preloaded libraries (LD_PRELOAD) to stand in for a system call");
    case PlatformFeature::ProcessFileSystem:
        return QStringLiteral("Windows has no /proc to read a process's open files, threads or memory from");
    case PlatformFeature::LinuxPrograms:
        return QStringLiteral("a Windows program under Wine cannot use a Linux program (sh, ls) it starts");
    case PlatformFeature::SocketQueueCounts:
        return QStringLiteral("Windows does not count a socket's unacknowledged bytes (SIOCOUTQ)");
    case PlatformFeature::FolderWriteBits:
        return QStringLiteral("Windows has no write permission bits for folders (its read-only attribute does not "
                              "keep files out)");
    case PlatformFeature::FilePermissionBits:
        return QStringLiteral("Windows has no permission bits for a file's group and others (only its read-only "
                              "attribute)");
    case PlatformFeature::ReplacingOpenFiles:
        return QStringLiteral("Windows refuses to remove or rename over a file that a program holds open");
    case PlatformFeature::Junctions: return QString(); // tried: makeJunction() says why it could not make one
    case PlatformFeature::ChildDescriptors:
        return QStringLiteral("QProcess on Windows runs no code in the child before it starts, where its "
                              "standard streams could be closed or replaced");
    }
    return QStringLiteral("not available on Windows");
}

QString fileNotFoundReason()
{
    QTemporaryDir empty;
    QFile missing(empty.filePath(QStringLiteral("missing")));
    missing.open(QIODevice::ReadOnly);
    return missing.errorString();
}

QString nativeLineEnds(const QString &text)
{
    QString windows = text;
    return windows.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString programFileName(const QString &name)
{
    return name + QStringLiteral(".exe");
}

// No signals between processes on Windows; the tests that send them skip
// there first (ProcessSignals).
bool sendSignal(qint64, int)
{
    return false;
}

bool signalPending(qint64, int)
{
    return false;
}

// Never called: QProcess on Windows runs nothing in the child. A simulator
// that outlives a crashed test ends with the run's wineserver (tools/windows/test.sh).
bool holdProcess(qint64)
{
    return false;
}

bool resumeProcess(qint64)
{
    return false;
}

void endWithParent() {}

bool makeJunction(const QString &junction, const QString &target, QString *error)
{
    const std::wstring path = QDir::toNativeSeparators(junction).toStdWString();
    // The target as the system names it inside the junction ("\??\C:\..."),
    // and as it is shown.
    const std::wstring printName = QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath()).toStdWString();
    const std::wstring substituteName = L"\\?"
                                        L"?\\"
                                        + printName; // split: no trigraph
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        *error = qt_error_string(int(::GetLastError()));
        return false;
    }
    const HANDLE folder = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        *error = qt_error_string(int(::GetLastError()));
        ::RemoveDirectoryW(path.c_str());
        return false;
    }
    // A mount point's reparse data (REPARSE_DATA_BUFFER, which only the
    // driver headers declare): tag, data length, reserved; then the offsets
    // and lengths of both names in bytes, then both names, each ending in
    // a zero.
    const USHORT substituteBytes = USHORT(substituteName.size() * sizeof(wchar_t));
    const USHORT printBytes = USHORT(printName.size() * sizeof(wchar_t));
    std::vector<char> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
    auto put16 = [&buffer](std::size_t at, USHORT value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, USHORT(buffer.size() - 8));
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, USHORT(substituteBytes + 2));
    put16(14, printBytes);
    std::memcpy(buffer.data() + 16, substituteName.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, printName.data(), printBytes);
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr,
                                        0, &returned, nullptr);
    if (!made)
        *error = qt_error_string(int(::GetLastError()));
    ::CloseHandle(folder);
    if (!made)
        ::RemoveDirectoryW(path.c_str());
    return made;
}

// No code runs in a child before it starts; the tests that need it skip
// first (ChildDescriptors).
int pipeWithoutReader()
{
    return -1;
}

void closeDescriptor(int) {}

void arrangeChildDescriptors(int, int) {}

// Windows has no /proc; the tests that look there skip first (ProcessFileSystem).
int handlesOpenOn(const QString &)
{
    return -1;
}

QString handlesOfNewChild(const QString &)
{
    return {};
}

QString fileOfHandle(int handle)
{
    const HANDLE file = HANDLE(::_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE)
        return {};
    wchar_t path[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(file, path, DWORD(sizeof path / sizeof path[0]), 0);
    if (length == 0 || length >= sizeof path / sizeof path[0])
        return {};
    QString name = QString::fromWCharArray(path, int(length));
    const QString longPathPrefix = QStringLiteral("\\\\?\\");
    if (name.startsWith(longPathPrefix))
        name.remove(0, longPathPrefix.size());
    return QFileInfo(name).canonicalFilePath();
}

QString nodeKind(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("link");
    if (info.isDir())
        return QStringLiteral("folder");
    if (info.isFile())
        return QStringLiteral("file");
    return QStringLiteral("missing");
}

// No device nodes in a Windows folder.
bool makeCharacterDeviceLike(const QString &, const QString &)
{
    return false;
}

bool makeBlockDeviceWithoutDriver(const QString &)
{
    return false;
}

bool runsAsRoot()
{
    return false;
}

bool childCanRunAsNobody()
{
    return false;
}

// Never called: QProcess on Windows runs nothing in the child, and the
// tests that need it skip there first (FolderWriteBits).
void withoutRootPrivileges() {}

int threadsOfThisProcess()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = ::GetCurrentProcessId();
    int threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (bool more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        threads += entry.th32OwnerProcessID == self ? 1 : 0;
    ::CloseHandle(snapshot);
    return threads;
}

void defaultActionOnBrokenPipe() {}

void endChild(QProcess &process, int timeoutMs)
{
    process.kill();
    process.waitForFinished(timeoutMs);
}

} // namespace testsupport
