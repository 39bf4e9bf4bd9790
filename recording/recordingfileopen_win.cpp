#include "recordingfileopen.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace {

bool isLinkTag(DWORD attributes, DWORD reparseTag)
{
    // Other reparse points (a cloud file's placeholder, a deduplicated file)
    // are files like any other.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
           && (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The name as it is (not what it may lead to) is a symbolic link or a
// junction.
bool nameIsLink(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(search);
    // dwReserved0 holds the reparse tag of a reparse point.
    return isLinkTag(found.dwFileAttributes, found.dwReserved0);
}

bool handleIsLink(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO info = {};
    return ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)
           && isLinkTag(info.FileAttributes, info.ReparseTag);
}

QString systemErrorText(DWORD error)
{
    return qt_error_string(int(error));
}

} // namespace

RecordingFileOpen RecordingFileOpen::open(const QString &name, bool newOnly)
{
    const std::wstring path = QDir::toNativeSeparators(name).toStdWString();
    RecordingFileOpen result;
    // Others may read the growing file and remove or rename it, as on POSIX;
    // nobody else writes to it. FILE_FLAG_OPEN_REPARSE_POINT opens a link
    // itself instead of what it leads to, so that it is found and never
    // followed. No security attributes: the handle is not inherited.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      newOnly ? CREATE_NEW : OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        result.error = systemErrorText(error);
        const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        if (nameIsLink(path))
            result.outcome = Outcome::IsLink;
        else if (exists && newOnly)
            result.outcome = Outcome::Exists;
        return result;
    }
    if (handleIsLink(file)) {
        ::CloseHandle(file);
        result.outcome = Outcome::IsLink;
        result.error = systemErrorText(ERROR_CANT_ACCESS_FILE);
        return result;
    }
    // Opened, not created: cut it back only now that it is known to be no
    // link.
    if (!newOnly && !::SetEndOfFile(file)) {
        result.error = systemErrorText(::GetLastError());
        ::CloseHandle(file);
        return result;
    }
    const int handle = ::_open_osfhandle(intptr_t(file), _O_BINARY);
    if (handle < 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        ::CloseHandle(file);
        return result;
    }
    result.outcome = Outcome::Opened;
    result.handle = handle;
    return result;
}

void RecordingFileOpen::closeHandle(int handle)
{
    if (handle >= 0)
        ::_close(handle);
}
