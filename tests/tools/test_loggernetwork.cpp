// tools/on-logger-network, the decision of tools/start.sh whether this
// machine sits on the logger's own network (and so talks to the real logger),
// fed with given `ip -o -4 addr show` outputs.

#include <QProcess>
#include <QtTest>

namespace {

// Applied to the start and to the end separately, so one decision may take up to twice this long.
constexpr int scriptTimeoutMs = 30000;

// The script's exit status for the given input; -1 if it did not run.
int decide(const QByteArray &ipOutput, const QStringList &arguments = {QStringLiteral("-")})
{
    QProcess script;
    script.start(QStringLiteral(KAVEL_ON_LOGGER_NETWORK), arguments);
    if (!script.waitForStarted(scriptTimeoutMs))
        return -1;
    script.write(ipOutput);
    // The script reads its input to the end, which comes only once this channel closes; Qt still
    // writes out the pending bytes first.
    script.closeWriteChannel();
    // A timeout or a crash gives -1 too, which matches neither answer the tests compare with.
    if (!script.waitForFinished(scriptTimeoutMs) || script.exitStatus() != QProcess::NormalExit)
        return -1;
    return script.exitCode();
}

QByteArray line(const char *interface, const char *address)
{
    return QByteArrayLiteral("2: ") + interface + "    inet " + address + " brd 172.16.255.255 scope global dynamic "
           + interface + "\\       valid_lft 86000sec preferred_lft 86000sec\n";
}

const QByteArray loopback = "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n";

} // namespace

class TestLoggerNetwork : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void privateNamespaceIsNoLoggerNetwork();
};

void TestLoggerNetwork::decision_data()
{
    QTest::addColumn<QByteArray>("ipOutput");
    QTest::addColumn<bool>("onLoggerNetwork");

    QTest::newRow("logger's Wi-Fi") << loopback + line("wlan0", "172.16.0.23/24") << true;
    QTest::newRow("logger's Wi-Fi, highest host") << line("wlp2s0", "172.16.0.254/24") << true;
    QTest::newRow("logger's Wi-Fi next to a wired network")
        << loopback + line("eth0", "192.168.1.20/24") + line("wlan0", "172.16.0.2/24") << true;
    // The host part fits the logger's network here; only the prefix length tells the two apart.
    QTest::newRow("company network 172.16.0.0/16") << loopback + line("eth0", "172.16.0.23/16") << false;
    QTest::newRow("company network 172.16.0.0/12") << line("eth0", "172.16.0.23/12") << false;
    QTest::newRow("narrower than the logger's network") << line("wlan0", "172.16.0.23/25") << false;
    QTest::newRow("neighbouring /24") << line("wlan0", "172.16.1.23/24") << false;
    QTest::newRow("172.16.0.1 is the logger, not this machine") << line("wlan0", "172.16.0.1/24") << false;
    QTest::newRow("network address") << line("wlan0", "172.16.0.0/24") << false;
    QTest::newRow("broadcast address") << line("wlan0", "172.16.0.255/24") << false;
    // The first address contains the text 172.16.0 and the second starts with 172.16, so a plain
    // text search would be fooled.
    QTest::newRow("similar digits elsewhere")
        << line("wlan0", "10.172.16.0/24") + line("eth0", "172.160.0.5/24") << false;
    // Same range and prefix as an accepted Wi-Fi address: the interface name alone must rule it
    // out.
    QTest::newRow("on loopback only") << loopback + line("lo", "172.16.0.5/24") << false;
    QTest::newRow("private test namespace")
        << loopback + "1: lo    inet 172.16.0.1/32 scope global lo\\       valid_lft forever preferred_lft forever\n"
        << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestLoggerNetwork::decision()
{
    QFETCH(QByteArray, ipOutput);
    QFETCH(bool, onLoggerNetwork);

    // "No" must be exactly 1, so that a script failing with another status does not pass for a
    // refusal.
    QCOMPARE(decide(ipOutput), onLoggerNetwork ? 0 : 1);
}

// The empty list is passed on purpose: left out, the default "-" would apply and the empty input
// would give 1 without the system being asked.
void TestLoggerNetwork::privateNamespaceIsNoLoggerNetwork()
{
    // Without "-" the script asks the system: in this test's own namespace
    // only loopback exists.
    QCOMPARE(decide(QByteArray(), {}), 1);
}

QTEST_GUILESS_MAIN(TestLoggerNetwork)
#include "test_loggernetwork.moc"
