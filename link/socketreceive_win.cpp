#include "socketreceive.h"

#include <winsock2.h>

#include <climits>

SocketWait waitUntilReadable(qintptr descriptor, int timeoutMs)
{
    WSAPOLLFD socket{};
    socket.fd = SOCKET(descriptor);
    socket.events = POLLRDNORM;
    // An error of the wait itself is left to the read that follows.
    return ::WSAPoll(&socket, 1, timeoutMs) == 0 ? SocketWait::TimedOut : SocketWait::Readable;
}

qint64 receiveAvailable(qintptr descriptor, char *buffer, qint64 size)
{
    // The socket is non-blocking (the event dispatcher's select makes it so).
    const int length = ::recv(SOCKET(descriptor), buffer, int(qMin<qint64>(size, INT_MAX)), 0);
    if (length > 0)
        return qint64(length);
    if (length == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    return -1;
}
