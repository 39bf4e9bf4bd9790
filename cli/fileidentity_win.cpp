#include "fileidentity.h"

#include <QDir>

#include <windows.h>

FileIdentity fileIdentity(const QString &path)
{
    FileIdentity identity;
    // No access asked for, every sharing allowed: only the file's numbers
    // are read, and whoever writes or removes the file is not hindered.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle = ::CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return identity;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (::GetFileInformationByHandle(handle, &information)) {
        identity.exists = true;
        identity.volume = information.dwVolumeSerialNumber;
        identity.file = quint64(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
        identity.size = qint64(quint64(information.nFileSizeHigh) << 32 | information.nFileSizeLow);
    }
    ::CloseHandle(handle);
    return identity;
}
