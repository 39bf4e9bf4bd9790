#include "outputtarget.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace {

QString systemReason(DWORD error)
{
    return qt_error_string(int(error));
}

// The device names every folder has ("NUL", "CON", "COM1" ..., also with an
// extension, as "nul.fw"), and names in the device namespace ("\\.\...").
bool isDeviceName(const QString &name)
{
    if (name.startsWith(QLatin1String("\\\\.\\")) || name.startsWith(QLatin1String("//./")))
        return true;
    QString base = QFileInfo(name).fileName().section(QLatin1Char('.'), 0, 0).toUpper();
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    static const QStringList devices = {"NUL",  "CON",  "PRN",  "AUX",  "CONOUT$", "COM1", "COM2", "COM3",
                                        "COM4", "COM5", "COM6", "COM7", "COM8",    "COM9", "LPT1", "LPT2",
                                        "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",    "LPT8", "LPT9"};
    return devices.contains(base);
}

bool writeAll(HANDLE handle, const QByteArray &bytes, QString *reason)
{
    const char *next = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD piece = DWORD(qMin<qint64>(left, 1 << 30));
        if (!::WriteFile(handle, next, piece, &written, nullptr)) {
            *reason = systemReason(::GetLastError());
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

OutputTarget OutputTarget::examine(const QString &name)
{
    OutputTarget target;
    if (isDeviceName(name)) {
        target.kind = Kind::Stream;
        return target;
    }
    const QFileInfo info(name);
    if (info.isDir()) {
        target.kind = Kind::Folder;
    } else if (info.isFile()) {
        target.kind = Kind::File;
        // A link (or a chain of them) resolved: the link stays.
        target.path = info.canonicalFilePath();
    } else if (info.isSymLink()) {
        // A link to nowhere: what it leads to is created.
        target.kind = Kind::Missing;
        target.path = info.symLinkTarget();
    } else if (info.exists()) {
        target.kind = Kind::Other;
    } else {
        target.kind = Kind::Missing;
        target.path = info.absoluteFilePath();
    }
    return target;
}

bool OutputTarget::replace(const QString &path, const QByteArray &bytes, QString *reason)
{
    // QSaveFile writes a new file beside the old one and replaces it with
    // the system's own atomic replacement. Unbuffered, so that a write that
    // falls short shows at once, with its reason.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool OutputTarget::writeInto(const QString &name, const QByteArray &bytes, QString *reason)
{
    // OPEN_EXISTING: a device or a named pipe is opened, nothing created.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(name).utf16()),
                                        GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = systemReason(::GetLastError());
        return false;
    }
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
        *reason = QStringLiteral("it is no longer a device");
        ::CloseHandle(handle);
        return false;
    }
    const bool written = writeAll(handle, bytes, reason);
    ::CloseHandle(handle);
    return written;
}

bool OutputTarget::writeStandardOutput(const QByteArray &bytes, QString *reason)
{
    std::fflush(stdout);
    // The handle itself: no text mode that would turn "\n" into "\r\n".
    return writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, reason);
}

bool OutputTarget::standardOutputIsTerminal()
{
    return ::_isatty(::_fileno(stdout)) != 0;
}
