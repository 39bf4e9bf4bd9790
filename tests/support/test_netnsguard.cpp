// The network-namespace guard, tried where the logger's network is real.
//
// This test runs in a namespace of its own (ctest, tools/netns-run), which
// plays the logger: it listens on 172.16.0.1 and captures every frame that
// arrives over a veth pair from a second namespace. That second namespace
// stands in for a computer on the logger's Wi-Fi: 172.16.0.2/24 on its end of
// the pair, 172.16.0.1 on the far side. Every guarded program started there
// must end at once, say how to run it, and send nothing; the same probe
// without the guard shows that anything sent would have been seen.

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 statusPort = 5050;
constexpr quint16 dataPort = 7000;
constexpr quint16 bootPort = 6000;
// Starting a program and its guard's refusal take far less; a loaded
// machine or a sanitizer build must not close the margin.
constexpr int programTimeoutMs = 60000;
constexpr int refusedExitStatus = 2;
const QString farEnd = QStringLiteral("kvlogger");
const QString nearEnd = QStringLiteral("kvclient");

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // stdout and stderr
};

Run runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    run.finished = process.waitForFinished(programTimeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll();
    return run;
}

// The network namespace a process is in ("net:[inode]"), by its /proc name.
QByteArray netNamespaceOf(const QByteArray &process)
{
    char target[64];
    const ssize_t length = ::readlink(("/proc/" + process + "/ns/net").constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// An empty namespace, kept alive by a process that only waits.
class Namespace
{
public:
    ~Namespace()
    {
        holder.kill();
        holder.waitForFinished();
    }

    bool create()
    {
        holder.start(QStringLiteral("unshare"),
                     {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("3600")});
        if (!holder.waitForStarted())
            return false;
        // Started is not yet unshared: until it has, the holder is still in
        // this namespace, and a device moved "into its namespace" lands here.
        const QByteArray own = netNamespaceOf("self");
        const QDeadlineTimer deadline(programTimeoutMs);
        while (netNamespaceOf(pid().toLatin1()) == own) {
            if (deadline.hasExpired() || holder.state() != QProcess::Running)
                return false;
            QThread::msleep(5);
        }
        return true;
    }
    QString pid() const { return QString::number(holder.processId()); }
    QString path() const { return QStringLiteral("--net=/proc/%1/ns/net").arg(pid()); }

    // Runs a command in the namespace.
    Run run(const QString &program, const QStringList &arguments = {}) const
    {
        return runProcess(QStringLiteral("nsenter"), QStringList{path(), QStringLiteral("--"), program} + arguments);
    }
    Run shell(const QString &script) const { return run(QStringLiteral("sh"), {QStringLiteral("-ec"), script}); }

private:
    QProcess holder;
};

} // namespace

class TestNetnsGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void probe_data();
    void probe();
    void everyGuardedProgramSendsNothingOnTheLoggersNetwork();
    void unguardedProbeIsSeenOnTheFarSide();

private:
    // Frames from the client's namespace that carry IPv4 or ARP (anything a
    // program sending to 172.16.0.1 must start with), since the last call.
    int takeCapturedFrames();
    QString listenersHeard();

    Namespace client;   // on the logger's network, over the veth pair
    Namespace isolated; // private: only loopback, carrying 172.16.0.1
    int capture = -1;
    QTcpServer statusListener;
    QTcpServer dataListener;
    QUdpSocket bootListener;
    QByteArray datagrams;
};

void TestNetnsGuard::initTestCase()
{
    for (const char *tool : {"unshare", "nsenter", "ip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed, so no stand-in logger network can be made")
                                 .arg(QLatin1String(tool))));
    }
    QVERIFY(client.create());
    QVERIFY(isolated.create());
    const Run pair = runProcess(QStringLiteral("ip"), {"link", "add", farEnd, "type", "veth", "peer", "name", nearEnd,
                                                       "netns", client.pid()});
    if (!pair.finished || pair.exitCode != 0)
        QSKIP(qPrintable(QStringLiteral("This system cannot make a veth pair between namespaces (%1), so the "
                                        "stand-in logger network cannot be built")
                             .arg(QString::fromLocal8Bit(pair.output.trimmed()))));

    // This side: the logger. 172.16.0.1 stays on its loopback, where the
    // listeners are; the veth end makes it reachable from the client.
    const Run far =
        runProcess(QStringLiteral("sh"),
                   {"-ec", QStringLiteral("ip addr add 172.16.0.254/24 dev %1; ip link set %1 up").arg(farEnd)});
    QVERIFY2(far.exitCode == 0, far.output.constData());
    // The client: no IPv6 address, so its own link chatter stays out of the
    // capture.
    const Run near = client.shell(QStringLiteral("ip link set lo up; ip link set %1 addrgenmode none; "
                                                 "ip addr add 172.16.0.2/24 dev %1; ip link set %1 up")
                                      .arg(nearEnd));
    QVERIFY2(near.exitCode == 0, near.output.constData());
    const Run alone = isolated.shell(QStringLiteral("ip link set lo up; ip addr add 172.16.0.1/32 dev lo"));
    QVERIFY2(alone.exitCode == 0, alone.output.constData());

    capture = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
    QVERIFY2(capture >= 0, strerror(errno));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = int(::if_nametoindex(qPrintable(farEnd)));
    QVERIFY(link.sll_ifindex > 0);
    QVERIFY2(::bind(capture, reinterpret_cast<sockaddr *>(&link), sizeof link) == 0, strerror(errno));

    QVERIFY(statusListener.listen(loggerHost, statusPort));
    QVERIFY(dataListener.listen(loggerHost, dataPort));
    QVERIFY(bootListener.bind(loggerHost, bootPort));
    connect(&bootListener, &QUdpSocket::readyRead, this, [this] {
        while (bootListener.hasPendingDatagrams()) {
            QByteArray datagram(int(bootListener.pendingDatagramSize()), Qt::Uninitialized);
            bootListener.readDatagram(datagram.data(), datagram.size());
            datagrams += datagram;
        }
    });
    // The client reaches the logger: its route leads over the pair.
    const Run route = client.run(QStringLiteral("ip"), {"-o", "route", "get", "172.16.0.1"});
    QVERIFY2(route.output.contains(nearEnd.toLatin1()), route.output.constData());
    takeCapturedFrames();
}

void TestNetnsGuard::cleanupTestCase()
{
    if (capture >= 0)
        ::close(capture);
}

int TestNetnsGuard::takeCapturedFrames()
{
    int frames = 0;
    unsigned char frame[2048];
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(capture, frame, sizeof frame, 0, reinterpret_cast<sockaddr *>(&from),
                                        &fromSize);
        if (size < 0)
            return frames;
        const int type = size >= 14 ? (frame[12] << 8) | frame[13] : 0;
        if (from.sll_pkttype != PACKET_OUTGOING && (type == ETH_P_IP || type == ETH_P_ARP))
            ++frames;
    }
}

QString TestNetnsGuard::listenersHeard()
{
    QCoreApplication::processEvents();
    QStringList heard;
    if (statusListener.hasPendingConnections())
        heard << QStringLiteral("a connection to the status port");
    if (dataListener.hasPendingConnections())
        heard << QStringLiteral("a connection to the data port");
    if (!datagrams.isEmpty() || bootListener.hasPendingDatagrams())
        heard << QStringLiteral("a datagram to the boot port");
    return heard.join(QStringLiteral(", "));
}

void TestNetnsGuard::probe_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("mayRun");

    QTest::newRow("on the logger's network") << "client" << false;
    QTest::newRow("172.16.0.1 on loopback, but a network link up") << "client with loopback address" << false;
    QTest::newRow("private namespace") << "isolated" << true;
}

void TestNetnsGuard::probe()
{
    QFETCH(QString, where);
    QFETCH(bool, mayRun);

    const bool loopbackAddress = where == QLatin1String("client with loopback address");
    if (loopbackAddress)
        QCOMPARE(client.shell(QStringLiteral("ip addr add 172.16.0.1/32 dev lo")).exitCode, 0);
    const Namespace &space = where == QLatin1String("isolated") ? isolated : client;
    const Run probe = space.run(QStringLiteral(KAVEL_PROBE));
    if (loopbackAddress)
        QCOMPARE(client.shell(QStringLiteral("ip addr del 172.16.0.1/32 dev lo")).exitCode, 0);

    QVERIFY(probe.finished);
    if (mayRun) {
        QCOMPARE(probe.exitCode, 0);
        QVERIFY2(probe.output.startsWith("probe ran"), probe.output.constData());
    } else {
        QCOMPARE(probe.exitCode, refusedExitStatus);
        QVERIFY2(!probe.output.contains("probe ran"), probe.output.constData());
        QVERIFY2(probe.output.contains("not started") && probe.output.contains("tools/netns-run")
                     && probe.output.contains("ctest -R netnsguard_probe"),
                 probe.output.constData());
    }
    QCOMPARE(takeCapturedFrames(), 0);
    QCOMPARE(listenersHeard(), QString());
}

void TestNetnsGuard::everyGuardedProgramSendsNothingOnTheLoggersNetwork()
{
    QFile list(QStringLiteral(KAVEL_GUARDED_PROGRAMS));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QStringList programs = QString::fromLocal8Bit(list.readAll()).split('\n', Qt::SkipEmptyParts);
    // The window tests, the update workflow, the benchmarks, the probe...
    QVERIFY(programs.size() >= 10);
    for (const QString &program : programs) {
        const QString name = QFileInfo(program).fileName();
        const Run run = client.run(program);
        QVERIFY2(run.finished, qPrintable(name + QStringLiteral(" did not end at once")));
        QVERIFY2(run.exitCode == refusedExitStatus && run.output.contains("not started")
                     && run.output.contains(QStringLiteral("ctest -R %1").arg(name).toLocal8Bit()),
                 qPrintable(QStringLiteral("%1 (exit %2): %3")
                                .arg(name)
                                .arg(run.exitCode)
                                .arg(QString::fromLocal8Bit(run.output.left(2000)))));
        QVERIFY2(takeCapturedFrames() == 0, qPrintable(name + QStringLiteral(" sent something")));
        QVERIFY2(listenersHeard().isEmpty(), qPrintable(name + QStringLiteral(": ") + listenersHeard()));
    }
}

void TestNetnsGuard::unguardedProbeIsSeenOnTheFarSide()
{
    // The stand-in network works: without the guard, the probe's bytes
    // arrive, and the capture sees them cross the pair.
    const Run probe = client.run(QStringLiteral(KAVEL_UNGUARDED_PROBE));
    QCOMPARE(probe.exitCode, 0);
    QVERIFY2(probe.output.contains("datagram sent, connection made"), probe.output.constData());
    QTRY_VERIFY(statusListener.hasPendingConnections());
    QTcpSocket *connection = statusListener.nextPendingConnection();
    QByteArray received;
    const auto receive = [&] { return received += connection->readAll(); };
    QTRY_COMPARE(receive(), QByteArray("probe"));
    QTRY_COMPARE(datagrams, QByteArray("probe"));
    QVERIFY(takeCapturedFrames() > 0);
}

QTEST_GUILESS_MAIN(TestNetnsGuard)
#include "test_netnsguard.moc"
