/*
 * Waits with poll, then reads with a recv that cannot block, so the wait's timeout alone bounds
 * how long a caller is held.
 */
#include "socketreceive.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

SocketWait waitUntilReadable(qintptr descriptor, int timeoutMs)
{
    pollfd socket{int(descriptor), POLLIN, 0};
    // A signal (EINTR) counts as a timeout: the caller looks round and waits again.
    return ::poll(&socket, 1, timeoutMs) > 0 ? SocketWait::Readable : SocketWait::TimedOut;
}

qint64 receiveAvailable(qintptr descriptor, char *buffer, qint64 size)
{
    for (;;) {
        const ssize_t length = ::recv(int(descriptor), buffer, size_t(size), MSG_DONTWAIT);
        if (length > 0)
            return qint64(length);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // An orderly close, where recv returns 0, also ends here: 0 is reserved for "nothing yet".
        return -1;
    }
}
