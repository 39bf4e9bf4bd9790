#include "support/rawsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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

SOCKET socketOf(qintptr handle)
{
    return SOCKET(handle);
}
} // namespace

RawTcpSocket::RawTcpSocket()
{
    // Winsock counts its users; Qt's sockets start it too, a raw socket
    // made first must do so itself.
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    socketsStarted = true;
    const SOCKET created = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    handle = created == INVALID_SOCKET ? -1 : qintptr(created);
}

RawTcpSocket::~RawTcpSocket()
{
    if (handle >= 0)
        ::closesocket(socketOf(handle));
    // Only a start that succeeded is counted, and ended.
    if (socketsStarted)
        ::WSACleanup();
}

bool RawTcpSocket::listen(const QHostAddress &address, quint16 port, int queueLength)
{
    // Windows binds over lingering connections anyway; SO_REUSEADDR would
    // let this socket share a port another one listens on (and another take
    // this one's). SO_EXCLUSIVEADDRUSE keeps the port to one socket.
    const BOOL exclusive = TRUE;
    ::setsockopt(socketOf(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
                 sizeof exclusive);
    const sockaddr_in local = endpoint(address, port);
    return handle >= 0 && ::bind(socketOf(handle), reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0
           && ::listen(socketOf(handle), queueLength) == 0;
}

bool RawTcpSocket::connectWithReceiveBuffer(const QHostAddress &address, quint16 port, int receiveBufferBytes)
{
    const sockaddr_in remote = endpoint(address, port);
    return handle >= 0
           && ::setsockopt(socketOf(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBufferBytes),
                           sizeof receiveBufferBytes)
                  == 0
           && ::connect(socketOf(handle), reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0;
}

// Qt's sockets are non-blocking on Windows already, and Windows raises no
// signal for a broken connection.
qint64 sendWithoutWaiting(qintptr descriptor, const QByteArray &bytes)
{
    return ::send(SOCKET(descriptor), bytes.constData(), bytes.size(), 0);
}

int unreadBytes(qintptr descriptor)
{
    u_long count = 0;
    return ::ioctlsocket(SOCKET(descriptor), FIONREAD, &count) == 0 ? int(count) : -1;
}

int unacknowledgedBytes(qintptr)
{
    return -1;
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
    // Sockets are kernel handles, multiples of 4, low in a test's process;
    // other handles and unused values fail getsockname (WSAENOTSOCK).
    for (qintptr handle = 4; handle < 65536; handle += 4) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        int localLength = sizeof local;
        int peerLength = sizeof peer;
        if (::getsockname(SOCKET(handle), reinterpret_cast<sockaddr *>(&local), &localLength) == 0
            && portOf(local) == localPort
            && ::getpeername(SOCKET(handle), reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
            && portOf(peer) == peerPort)
            return handle;
    }
    return -1;
}

bool shutdownSending(qintptr descriptor)
{
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
}

} // namespace testsupport
