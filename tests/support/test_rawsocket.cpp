// RawTcpSocket, the tests' own listener at the logger's address: a port it
// listens on is its alone. Neither a second raw listener nor Qt's can take
// the port (on Windows SO_REUSEADDR would let them share it, and a test
// would then talk to whichever got the connection), and it cannot take a
// port another socket listens on. Its helpers for other objects' sockets:
// one found by its ports, one that ends its sending and stays open.

#include "support/platformsupport.h"
#include "support/rawsocket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {
const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 loggerDataPort = 7000;
} // namespace

class TestRawSocket : public QObject
{
    Q_OBJECT

private slots:
    void portInUseIsRefused();
    void connectedSocketIsFoundByItsPorts();
    void shutdownSendingEndsTheStreamAndKeepsTheSocket();
};

void TestRawSocket::portInUseIsRefused()
{
    {
        testsupport::RawTcpSocket first;
        QVERIFY(first.listen(loggerHost, loggerDataPort, 0));
        testsupport::RawTcpSocket second;
        QVERIFY(!second.listen(loggerHost, loggerDataPort, 0));
        QTcpServer server;
        QVERIFY(!server.listen(loggerHost, loggerDataPort));
    }
    {
        QTcpServer server;
        QVERIFY2(server.listen(loggerHost, loggerDataPort), qPrintable(server.errorString()));
        testsupport::RawTcpSocket raw;
        QVERIFY(!raw.listen(loggerHost, loggerDataPort, 0));
    }
    // Free again once its listener is gone.
    testsupport::RawTcpSocket again;
    QVERIFY(again.listen(loggerHost, loggerDataPort, 0));
}

void TestRawSocket::connectedSocketIsFoundByItsPorts()
{
    QTcpServer server;
    QVERIFY2(server.listen(loggerHost, loggerDataPort), qPrintable(server.errorString()));
    QTcpSocket client;
    client.connectToHost(loggerHost, loggerDataPort);
    QVERIFY(client.waitForConnected(30000));
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(30000));
    const std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    QVERIFY(accepted);

    // Both ends are in this process: the ports tell them apart.
    QCOMPARE(testsupport::connectedSocket(client.localPort(), loggerDataPort), client.socketDescriptor());
    QCOMPARE(testsupport::connectedSocket(loggerDataPort, client.localPort()), accepted->socketDescriptor());
    QCOMPARE(testsupport::connectedSocket(client.localPort(), loggerDataPort + 1), qintptr(-1));
}

void TestRawSocket::shutdownSendingEndsTheStreamAndKeepsTheSocket()
{
    QTcpServer server;
    QVERIFY2(server.listen(loggerHost, loggerDataPort), qPrintable(server.errorString()));
    QTcpSocket client;
    client.connectToHost(loggerHost, loggerDataPort);
    QVERIFY(client.waitForConnected(30000));
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(30000));
    const std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    QVERIFY(accepted);

    client.write("the last words");
    QVERIFY(client.waitForBytesWritten(30000));
    const qintptr descriptor = client.socketDescriptor();
    QVERIFY(testsupport::shutdownSending(descriptor));
    // Open still: its system counts the end it sent until the other side's
    // acknowledges it. Waited for without the event loop, in which the
    // other side would read the end and close, and this socket with it.
    if (testsupport::missingFeature(testsupport::PlatformFeature::SocketQueueCounts).isEmpty()) {
        QDeadlineTimer deadline(30000);
        while (testsupport::unacknowledgedBytes(descriptor) != 0 && !deadline.hasExpired())
            QThread::msleep(1);
        QCOMPARE(testsupport::unacknowledgedBytes(descriptor), 0);
    }
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

    QByteArray received;
    connect(accepted.get(), &QTcpSocket::readyRead, this, [&] { received += accepted->readAll(); });
    QSignalSpy ended(accepted.get(), &QTcpSocket::disconnected);
    QVERIFY(ended.wait(30000));
    QCOMPARE(received + accepted->readAll(), QByteArray("the last words"));
}

QTEST_GUILESS_MAIN(TestRawSocket)
#include "test_rawsocket.moc"
