#include "diskflush.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

HANDLE systemHandle(int handle)
{
    return HANDLE(::_get_osfhandle(handle));
}

} // namespace

int duplicateHandleForFlush(int handle, QString *error)
{
    const HANDLE original = systemHandle(handle);
    if (original == INVALID_HANDLE_VALUE) {
        *error = errnoText(errno);
        return -1;
    }
    // Not inheritable (FALSE): a child process started meanwhile does not
    // get it.
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        *error = qt_error_string(int(::GetLastError()));
        return -1;
    }
    const int descriptor = ::_open_osfhandle(intptr_t(duplicate), _O_BINARY);
    if (descriptor < 0) {
        *error = errnoText(errno);
        ::CloseHandle(duplicate);
    }
    return descriptor;
}

QString flushHandleToDisk(int handle)
{
    const HANDLE file = systemHandle(handle);
    if (file == INVALID_HANDLE_VALUE)
        return errnoText(errno);
    // A console, pipe or device holds nothing of ours in a cache, and
    // FlushFileBuffers on a pipe would wait until its reader has read all.
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return QString();
    if (::FlushFileBuffers(file))
        return QString();
    const DWORD error = ::GetLastError();
    // Some file systems (network shares, read-only media) cannot flush.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
        return QString();
    return qt_error_string(int(error));
}

void closeFlushHandle(int handle)
{
    ::_close(handle);
}
