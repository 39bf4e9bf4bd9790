// RawTcpSocket, the tests' own listener at the logger's address: a port it
// listens on is its alone. Neither a second raw listener nor Qt's can take
// the port (on Windows SO_REUSEADDR would let them share it, and a test
// would then talk to whichever got the connection), and it cannot take a
// port another socket listens on.

#include "support/rawsocket.h"

#include <QTcpServer>
#include <QtTest>

namespace {
const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 loggerDataPort = 7000;
} // namespace

class TestRawSocket : public QObject
{
    Q_OBJECT

private slots:
    void portInUseIsRefused();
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

QTEST_GUILESS_MAIN(TestRawSocket)
#include "test_rawsocket.moc"
