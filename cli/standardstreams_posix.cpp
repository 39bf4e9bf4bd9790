#include "standardstreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// True when `descriptor` was closed and is open on /dev/null now.
bool reopenIfClosed(int descriptor, int flags)
{
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
        return false;
    int opened;
    do {
        opened = ::open("/dev/null", flags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return false;
    // The lowest free number: this one, as the lower ones are open by now.
    if (opened != descriptor) {
        ::dup2(opened, descriptor);
        ::close(opened);
    }
    return true;
}

} // namespace

standardstreams::Reopened standardstreams::openClosedOnNullDevice()
{
    Reopened reopened;
    reopened.input = reopenIfClosed(STDIN_FILENO, O_RDONLY);
    reopened.output = reopenIfClosed(STDOUT_FILENO, O_WRONLY);
    reopened.error = reopenIfClosed(STDERR_FILENO, O_WRONLY);
    return reopened;
}
