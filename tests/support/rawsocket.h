#pragma once
// The system's own TCP sockets, for what a test needs and Qt does not set
// up: a listener whose accept queue is full at once, a receive buffer made
// small before connecting (Qt sets options only on a connected socket), and
// the counts of bytes the system holds for a socket. One source file per
// platform: rawsocket_posix.cpp, rawsocket_win.cpp (Winsock).

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>

namespace testsupport {

class RawTcpSocket
{
public:
    RawTcpSocket();
    ~RawTcpSocket(); // closes it
    RawTcpSocket(const RawTcpSocket &) = delete;
    RawTcpSocket &operator=(const RawTcpSocket &) = delete;

    // Listens with the given accept queue length (0: the system's least).
    // Connections of earlier tests that linger on the port do not stand in
    // the way; a socket that listens there does: this one fails then, and
    // none can take the port from it.
    bool listen(const QHostAddress &address, quint16 port, int queueLength);
    // Connects with a receive buffer of (about) receiveBufferBytes.
    bool connectWithReceiveBuffer(const QHostAddress &address, quint16 port, int receiveBufferBytes);

private:
    qintptr handle = -1;
    bool socketsStarted = false; // Winsock was started for this socket (Windows only)
};

// Sends what the socket's system buffer takes now, without waiting; the
// bytes taken, or -1.
qint64 sendWithoutWaiting(qintptr descriptor, const QByteArray &bytes);

// Bytes received on a socket that the program has not read yet (FIONREAD);
// -1 if unknown.
int unreadBytes(qintptr descriptor);

// Bytes sent on a socket that the other side's system has not acknowledged
// (SIOCOUTQ); -1 where the system does not tell (Windows: the tests skip
// there first, testsupport::PlatformFeature::SocketQueueCounts).
int unacknowledgedBytes(qintptr descriptor);

// This process's connected TCP socket with this local and peer port (what a
// test needs of a socket another object keeps to itself); -1 if none.
qintptr connectedSocket(quint16 localPort, quint16 peerPort);

// Ends the sending on a connected socket (the other side reads its end once
// it has read everything sent before) and keeps the socket open, so the
// counts above still tell what the other side's system has taken.
bool shutdownSending(qintptr descriptor);

} // namespace testsupport
