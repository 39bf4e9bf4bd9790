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

// The C runtime's descriptor for an opened file, which then owns it.
RecordingFileOpen withDescriptor(HANDLE file, RecordingFileOpen result)
{
    const int handle = ::_open_osfhandle(intptr_t(file), _O_BINARY);
    if (handle < 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        ::CloseHandle(file);
        return result;
    }
    result.outcome = RecordingFileOpen::Outcome::Opened;
    result.handle = handle;
    return result;
}

// Creates the file; nothing may have the name.
RecordingFileOpen createNew(const std::wstring &path)
{
    RecordingFileOpen result;
    // Others may read the growing file and remove or rename it, as on POSIX;
    // nobody else writes to it. FILE_FLAG_OPEN_REPARSE_POINT: should a link
    // have the name, it is found, never followed. No security attributes:
    // the handle is not inherited.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        result.error = systemErrorText(error);
        if (nameIsLink(path))
            result.outcome = RecordingFileOpen::Outcome::IsLink;
        else if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            result.outcome = RecordingFileOpen::Outcome::Exists;
        return result;
    }
    return withDescriptor(file, result);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION &one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(other, &info) && info.dwVolumeSerialNumber == one.dwVolumeSerialNumber
           && info.nFileIndexHigh == one.nFileIndexHigh && info.nFileIndexLow == one.nFileIndexLow;
}

// Opens what has the name, or creates it, for writing from its start.
//
// The name is first looked at itself (FILE_FLAG_OPEN_REPARSE_POINT), so
// that a link is found and never followed. The file is then opened the
// ordinary way, not with that flag: the flag also takes any other reparse
// point past the file system filter that owns it, and a cloud file's
// placeholder (a Documents folder kept by OneDrive or another sync
// engine) is such a reparse point. Opened with the flag, the placeholder
// itself is written to while the cloud filter neither fetches nor
// replaces its contents and the sync engine is not told that it changed:
// its reparse data still describes the cloud's copy, which the engine may
// bring back over the recording later or take for a conflict. Opened the
// ordinary way, the filter handles the write as it does any program's
// that replaces a file. That second open finds the same file (its id is
// compared), so a link that took the name in between is refused, and what
// it leads to is not changed.
RecordingFileOpen openExisting(const std::wstring &path)
{
    RecordingFileOpen result;
    // Attributes only: no data is touched, and a folder (a junction is
    // one) opens too.
    const HANDLE itself = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (itself == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return createNew(path);
        result.error = systemErrorText(error);
        if (nameIsLink(path))
            result.outcome = RecordingFileOpen::Outcome::IsLink;
        return result;
    }
    if (handleIsLink(itself)) {
        ::CloseHandle(itself);
        result.outcome = RecordingFileOpen::Outcome::IsLink;
        result.error = systemErrorText(ERROR_CANT_ACCESS_FILE);
        return result;
    }
    BY_HANDLE_FILE_INFORMATION seen;
    if (!::GetFileInformationByHandle(itself, &seen)) {
        result.error = systemErrorText(::GetLastError());
        ::CloseHandle(itself);
        return result;
    }
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::CloseHandle(itself);
    if (file == INVALID_HANDLE_VALUE) {
        result.error = systemErrorText(::GetLastError());
        if (nameIsLink(path))
            result.outcome = RecordingFileOpen::Outcome::IsLink;
        return result;
    }
    if (!sameFile(seen, file)) {
        ::CloseHandle(file);
        result.outcome = RecordingFileOpen::Outcome::IsLink;
        result.error = systemErrorText(ERROR_CANT_ACCESS_FILE);
        return result;
    }
    // Cut back only now that it is known to be the file looked at.
    if (!::SetEndOfFile(file)) {
        result.error = systemErrorText(::GetLastError());
        ::CloseHandle(file);
        return result;
    }
    return withDescriptor(file, result);
}

} // namespace

RecordingFileOpen RecordingFileOpen::open(const QString &name, bool newOnly)
{
    const std::wstring path = QDir::toNativeSeparators(name).toStdWString();
    return newOnly ? createNew(path) : openExisting(path);
}

void RecordingFileOpen::closeHandle(int handle)
{
    if (handle >= 0)
        ::_close(handle);
}

bool RecordingFileOpen::isLink(const QString &name)
{
    return nameIsLink(QDir::toNativeSeparators(name).toStdWString());
}

bool RecordingFileOpen::removeLink(const QString &name)
{
    const std::wstring path = QDir::toNativeSeparators(name).toStdWString();
    if (!nameIsLink(path))
        return false;
    // A junction, and a symbolic link made for a folder, are folders to the
    // system: RemoveDirectory removes such a link itself, as DeleteFile
    // removes one made for a file, never what it leads to.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ::RemoveDirectoryW(path.c_str());
    return ::DeleteFileW(path.c_str());
}
