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
    return handle >= 0
           && ::setsockopt(int(handle), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) == 0
           && ::connect(int(handle), reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0;
}

qint64 sendWithoutWaiting(qintptr descriptor, const QByteArray &bytes)
{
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

} // namespace testsupport
