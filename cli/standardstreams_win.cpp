#include "standardstreams.h"

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace {

// A process can start without a standard handle, or with one that was
// closed: GetFileType() then fails (an open handle of an unknown type
// leaves no error).
bool isOpen(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// True when the stream had no open handle and is open on NUL now, for the
// system's handle and the C runtime's descriptor alike.
bool reopenIfClosed(DWORD stdHandle, int descriptor, DWORD access, int flags)
{
    if (isOpen(::GetStdHandle(stdHandle)))
        return false;
    const HANDLE null = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE)
        return false;
    // The descriptor owns the handle from here.
    const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(null), flags);
    if (opened < 0) {
        ::CloseHandle(null);
        return false;
    }
    if (opened != descriptor) {
        ::_dup2(opened, descriptor);
        ::_close(opened);
    }
    ::SetStdHandle(stdHandle, reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
    return true;
}

} // namespace

standardstreams::Reopened standardstreams::openClosedOnNullDevice()
{
    Reopened reopened;
    reopened.input = reopenIfClosed(STD_INPUT_HANDLE, 0, GENERIC_READ, _O_RDONLY | _O_BINARY);
    reopened.output = reopenIfClosed(STD_OUTPUT_HANDLE, 1, GENERIC_WRITE, _O_WRONLY | _O_BINARY);
    reopened.error = reopenIfClosed(STD_ERROR_HANDLE, 2, GENERIC_WRITE, _O_WRONLY | _O_BINARY);
    return reopened;
}
