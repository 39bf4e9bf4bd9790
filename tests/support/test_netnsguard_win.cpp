// The network-namespace guard on Windows, under Wine. The Windows suite runs
// inside one private network namespace (tools/windows/test.sh), so here the
// guard must let a guarded program run, and what that program sends must
// arrive in this namespace, at the logger's address on its loopback: Wine's
// sockets (made in the wineserver) live where the run was started. The
// guard's refusal on a logger's network is tested on Linux
// (test_netnsguard.cpp): no Wine program may run outside a namespace.

#include "support/netnsguard.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

namespace {

const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 statusPort = 5050;
constexpr quint16 bootPort = 6000;
// Starting a program under Wine on a loaded machine takes seconds.
constexpr int programTimeoutMs = 120000;

} // namespace

class TestNetnsGuard : public QObject
{
    Q_OBJECT

private slots:
    void thisIsAPrivateNamespace();
    void guardedProbeRunsAndReachesThisNamespace();
};

void TestNetnsGuard::thisIsAPrivateNamespace()
{
    // The adapters Wine reports are this namespace's: loopback only, with
    // the logger's address on it.
    QCOMPARE(QString::fromStdString(netnsguard::reasonNotPrivate()), QString());
}

void TestNetnsGuard::guardedProbeRunsAndReachesThisNamespace()
{
    QTcpServer statusListener;
    QVERIFY(statusListener.listen(loggerHost, statusPort));
    QUdpSocket bootListener;
    QVERIFY(bootListener.bind(loggerHost, bootPort));

    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(KAVEL_PROBE), QStringList());
    QVERIFY2(probe.waitForStarted(programTimeoutMs), qPrintable(probe.errorString()));
    QTcpSocket *connection = nullptr;
    QByteArray received;
    // The probe waits for its bytes to be written, not for them to be read:
    // take the connection while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(statusListener.hasPendingConnections() || probe.state() == QProcess::NotRunning,
                             programTimeoutMs);
    QVERIFY(probe.state() == QProcess::NotRunning || probe.waitForFinished(programTimeoutMs));
    const QByteArray output = probe.readAll();
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QVERIFY2(probe.exitCode() == 0, output.constData());
    QVERIFY2(output.startsWith("probe ran: datagram sent, connection made"), output.constData());

    QVERIFY(statusListener.hasPendingConnections());
    connection = statusListener.nextPendingConnection();
    const auto receive = [&] { return received += connection->readAll(); };
    QTRY_COMPARE(receive(), QByteArray("probe"));
    QTRY_VERIFY(bootListener.hasPendingDatagrams());
    QByteArray datagram(int(bootListener.pendingDatagramSize()), Qt::Uninitialized);
    bootListener.readDatagram(datagram.data(), datagram.size());
    QCOMPARE(datagram, QByteArray("probe"));
}

QTEST_GUILESS_MAIN(TestNetnsGuard)
#include "test_netnsguard_win.moc"
