/*
 * Drives IPv4 TCP sockets through direct system calls. A RawTcpSocket owns one descriptor until it
 * is destroyed; if creating it failed, the handle is negative and both methods return false. The
 * free functions borrow descriptors and leave them open: connectedSocket() finds one by its two
 * ports, and the others send on it, count its bytes or end its sending.
 */
#include "support/rawsocket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
sockaddr_in endpoint(const QHostAddress &address, quint16 port)
{
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
    return ipv4;
}
} // namespace

RawTcpSocket::RawTcpSocket()
    : handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{}

RawTcpSocket::~RawTcpSocket()
{
    if (handle >= 0)
        ::close(int(handle));
}

bool RawTcpSocket::listen(const QHostAddress &address, quint16 port, int queueLength)
{
    // Past connections that linger (TIME_WAIT); a socket that listens on
    // the port still makes bind fail.
    const int reuse = 1;
    ::setsockopt(int(handle), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in local = endpoint(address, port);
    return handle >= 0 && ::bind(int(handle), reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0
           && ::listen(int(handle), queueLength) == 0;
}

bool RawTcpSocket::connectWithReceiveBuffer(const QHostAddress &address, quint16 port, int receiveBufferBytes)
{
    const sockaddr_in remote = endpoint(address, port);
    // The buffer size must be set before connect, since TCP settles its window scaling in the
    // handshake.
    return handle >= 0
           && ::setsockopt(int(handle), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) == 0
           && ::connect(int(handle), reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0;
}

qint64 sendWithoutWaiting(qintptr descriptor, const QByteArray &bytes)
{
    // With a full buffer this returns -1 instead of blocking, and on a broken connection -1
    // instead of raising SIGPIPE, which would end the test. A short count means only the first
    // bytes were taken.
    return ::send(int(descriptor), bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
}

int unreadBytes(qintptr descriptor)
{
    int count = -1;
    ::ioctl(int(descriptor), FIONREAD, &count);
    return count;
}

int unacknowledgedBytes(qintptr descriptor)
{
    int count = -1;
    ::ioctl(int(descriptor), SIOCOUTQ, &count);
    return count;
}

namespace {
// The port of an IPv4 or IPv6 socket address; 0 for another family.
quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}
} // namespace

qintptr connectedSocket(quint16 localPort, quint16 peerPort)
{
    // Descriptors that are not sockets, or not open, fail getsockname.
    const long highest = qMin(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int descriptor = 0; descriptor < highest; ++descriptor) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // getpeername fails on a listening socket, so a listener on localPort is passed over in
        // favour of its accepted connection.
        if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &localLength) == 0
            && portOf(local) == localPort
            && ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
            && portOf(peer) == peerPort)
            return descriptor;
    }
    return -1;
}

bool shutdownSending(qintptr descriptor)
{
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
}

} // namespace testsupport
