// Sends to the logger's address the way the tests do (Qt's sockets): a
// datagram to the boot port and a few bytes over a TCP connection to the
// status port. Built with the network-namespace guard (which must stop it
// before main outside a private namespace) and, on Linux, without it (to
// show that what it sends is seen on the other side).

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstdio>

namespace {

const QByteArray payload = QByteArrayLiteral("probe");
constexpr quint16 statusPort = 5050;
constexpr quint16 bootPort = 6000;
// A connect attempt that gets no answer gives up after this.
constexpr int connectWaitMs = 2000;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QHostAddress logger(QStringLiteral("172.16.0.1"));

    QUdpSocket udp;
    const bool datagramSent = udp.writeDatagram(payload, logger, bootPort) == payload.size();

    QTcpSocket tcp;
    tcp.connectToHost(logger, statusPort);
    const bool connected = tcp.waitForConnected(connectWaitMs) && tcp.write(payload) == payload.size()
                           && tcp.waitForBytesWritten(connectWaitMs);

    std::printf("probe ran: datagram %s, connection %s\n", datagramSent ? "sent" : "not sent",
                connected ? "made" : "not made");
    tcp.disconnectFromHost();
    if (tcp.state() != QAbstractSocket::UnconnectedState)
        tcp.waitForDisconnected(connectWaitMs);
    return 0;
}
