// The boot information query against the simulator's boot service on
// 172.16.0.1:6000 inside the test's network namespace: the window's way
// (one request, ~100 ms, any answer up to 64 bytes), the command line's
// (asking again for ~2 s, only whole records), and the query on its own
// thread, which leaves the caller's event loop running.

#include "bootquery.h"

#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <QtTest>

using testsupport::DebugLogCapture;

namespace {
// The query gives up after about 100 ms; allow for a loaded machine.
constexpr qint64 generousQueryMs = 2000;

} // namespace

Q_DECLARE_METATYPE(BootQuery::Failure)

class TestBootQuery : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void failures_data();
    void failures();
    void commandLine_data();
    void commandLine();
    void commandLineBoundedByLimit();
    void onItsOwnThread();
    void endsWhenItsOwnerGoes();
};

void TestBootQuery::answers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<quint8>("magic");
    QTest::addColumn<quint8>("currentRom");
    QTest::addColumn<quint32>("rom1");
    QTest::addColumn<quint32>("flashId");
    QTest::addColumn<QString>("version");

    QTest::newRow("64-byte record, defaults")
        << QStringList{} << quint8(0xE1) << quint8(0) << 0x102000u << 0x001640EFu << "v1.0.0-sim";
    QTest::newRow("settable fields") << QStringList{"--fw-version",  "2.3.4-rc1", "--flash-id",      "0x001440C8",
                                                    "--current-rom", "1",         "--rom-addresses", "0x2000,0x82000"}
                                     << quint8(0xE1) << quint8(1) << 0x82000u << 0x001440C8u << "2.3.4-rc1";
    QTest::newRow("older 28-byte form") << QStringList{"--old-boot-record"} << quint8(0xE1) << quint8(0) << 0x102000u
                                        << 0u << "";
    QTest::newRow("32-byte version, no terminator")
        << QStringList{"--fw-version", "0123456789abcdefghijklmnopqrstuvWXYZ"} << quint8(0xE1) << quint8(0) << 0x102000u
        << 0x001640EFu << "0123456789abcdefghijklmnopqrstuv";
    QTest::newRow("empty answer") << QStringList{"--flashinfo-size", "0"} << quint8(0) << quint8(0) << 0u << 0u << "";
    QTest::newRow("not validated: wrong magic")
        << QStringList{"--boot-magic", "0x12"} << quint8(0x12) << quint8(0) << 0x102000u << 0x001640EFu << "v1.0.0-sim";
}

void TestBootQuery::answers()
{
    QFETCH(QStringList, options);
    QFETCH(quint8, magic);
    QFETCH(quint8, currentRom);
    QFETCH(quint32, rom1);
    QFETCH(quint32, flashId);
    QFETCH(QString, version);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options), simulator.errorOutput().constData());
    const BootQuery::Result result = BootQuery(BootQuery::windowPolicy()).run();
    QVERIFY(result.answered());
    QCOMPARE(result.requests, 1);
    const BootInfo &info = result.info;
    QCOMPARE(info.magic, magic);
    QCOMPARE(info.currentRom, currentRom);
    QCOMPARE(info.romAddress[1], rom1);
    QCOMPARE(info.flashId, flashId);
    QCOMPARE(info.firmwareVersion(), version);
    QCOMPARE(info.fwVersion.size(), 32);
}

void TestBootQuery::failures_data()
{
    QTest::addColumn<bool>("simulatorRuns");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("debugLine");

    QTest::newRow("65 bytes") << true << QStringList{"--flashinfo-size", "65"} << "BootInfo packet size too large";
    QTest::newRow("several hundred bytes")
        << true << QStringList{"--flashinfo-size", "400"} << "BootInfo packet size too large";
    QTest::newRow("no answer") << true << QStringList{"--flashinfo-silent"} << "Failed to get flash info";
    QTest::newRow("answer too late") << true << QStringList{"--flashinfo-delay", "400"} << "Failed to get flash info";
    QTest::newRow("answer from another address")
        << true << QStringList{"--flashinfo-from-other"} << "Failed to get flash info";
    QTest::newRow("no logger") << false << QStringList{} << "Failed to get flash info";
}

void TestBootQuery::failures()
{
    QFETCH(bool, simulatorRuns);
    QFETCH(QStringList, options);
    QFETCH(QString, debugLine);

    SimulatorProcess simulator;
    if (simulatorRuns)
        QVERIFY2(simulator.start(options), simulator.errorOutput().constData());
    DebugLogCapture log;
    QElapsedTimer clock;
    clock.start();
    const BootQuery::Result result = BootQuery(BootQuery::windowPolicy()).run();
    QVERIFY2(clock.elapsed() < generousQueryMs, "the query blocked far longer than its time-out");
    QVERIFY(!result.answered());
    QCOMPARE(result.requests, 1);
    QCOMPARE(result.failure,
             debugLine.startsWith("BootInfo") ? BootQuery::Failure::WrongLength : BootQuery::Failure::NoAnswer);
    QVERIFY(log.contains(debugLine));
    // A failed query gives no record, not one filled in part.
    QCOMPARE(result.info.magic, quint8(0));
    QCOMPARE(result.info.flashId, 0u);
    QCOMPARE(result.info.fwVersion, QByteArray());
    if (options.contains("--flashinfo-from-other"))
        QVERIFY(log.contains("Ignoring datagram from"));
}

void TestBootQuery::commandLine_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<BootQuery::Failure>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("askedAgain");

    // A logger that answers after 400 ms is heard: the window's single
    // 100 ms wait gives up on it (see failures()).
    QTest::newRow("slow answer") << QStringList{"--flashinfo-delay", "400"} << BootQuery::Failure::None << QString()
                                 << true;
    QTest::newRow("64 bytes") << QStringList{} << BootQuery::Failure::None << QString() << false;
    QTest::newRow("28 bytes") << QStringList{"--old-boot-record"} << BootQuery::Failure::None << QString() << false;
    // Only the two record lengths are a record; the zero padding of a short
    // answer must not pass for slot addresses.
    QTest::newRow("10 bytes") << QStringList{"--flashinfo-size", "10"} << BootQuery::Failure::WrongLength
                              << "answered \"flashinfo\" with 10 bytes, not a boot record of 28 or 64 bytes" << false;
    QTest::newRow("empty") << QStringList{"--flashinfo-size", "0"} << BootQuery::Failure::WrongLength
                           << "answered \"flashinfo\" with 0 bytes, not a boot record of 28 or 64 bytes" << false;
    QTest::newRow("300 bytes") << QStringList{"--flashinfo-size", "300"} << BootQuery::Failure::WrongLength
                               << "answered \"flashinfo\" with 300 bytes, not a boot record of 28 or 64 bytes" << false;
    // Longer than an Ethernet frame, and the longest a datagram can be:
    // reported by the size sent, not by what a receive buffer holds.
    QTest::newRow("2000 bytes") << QStringList{"--flashinfo-size", "2000"} << BootQuery::Failure::WrongLength
                                << "answered \"flashinfo\" with 2000 bytes, not a boot record of 28 or 64 bytes"
                                << false;
    QTest::newRow("65507 bytes") << QStringList{"--flashinfo-size", "65507"} << BootQuery::Failure::WrongLength
                                 << "answered \"flashinfo\" with 65507 bytes, not a boot record of 28 or 64 bytes"
                                 << false;
    QTest::newRow("silent") << QStringList{"--flashinfo-silent"} << BootQuery::Failure::NoAnswer
                            << "did not answer \"flashinfo\" within 2.0 s, asked 5 times" << true;
}

void TestBootQuery::commandLine()
{
    QFETCH(QStringList, options);
    QFETCH(BootQuery::Failure, failure);
    QFETCH(QString, reason);
    QFETCH(bool, askedAgain);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options), simulator.errorOutput().constData());
    const BootQuery::Result result = BootQuery(BootQuery::commandLinePolicy(6000)).run();
    QCOMPARE(result.failure, failure);
    if (!reason.isEmpty())
        QCOMPARE(result.reason(), reason);
    QCOMPARE(result.requests > 1, askedAgain);
    if (failure == BootQuery::Failure::None) {
        QCOMPARE(result.info.magic, BootInfo::validMagic);
        QCOMPARE(result.info.romAddress[1], 0x102000u);
    }
    if (failure == BootQuery::Failure::NoAnswer) {
        // About 2 s: not the window's 100 ms, and not without end.
        QVERIFY2(result.waitedMs >= 1900, qPrintable(QString::number(result.waitedMs)));
        QVERIFY2(result.waitedMs < 2000 + generousQueryMs, qPrintable(QString::number(result.waitedMs)));
    }
}

void TestBootQuery::commandLineBoundedByLimit()
{
    // A shorter --timeout ends the asking sooner.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-silent"}), simulator.errorOutput().constData());
    const BootQuery::Result result = BootQuery(BootQuery::commandLinePolicy(300)).run();
    QCOMPARE(result.failure, BootQuery::Failure::NoAnswer);
    QVERIFY2(result.waitedMs >= 290, qPrintable(QString::number(result.waitedMs)));
    // At once, then after 100 ms; the 2 s way would have sent five.
    QCOMPARE(result.requests, 2);
}

void TestBootQuery::onItsOwnThread()
{
    // The logger answers late; the caller's event loop runs meanwhile.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-delay", "600", "--fw-version", "v7"}), simulator.errorOutput().constData());
    BootQuery query(BootQuery::commandLinePolicy(6000));
    QSignalSpy finished(&query, &BootQuery::finished);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    query.start();
    QVERIFY(query.isRunning());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!query.isRunning());
    QVERIFY(query.result().answered());
    QCOMPARE(query.result().info.firmwareVersion(), QStringLiteral("v7"));
    // A blocked loop would have run the timer not once before the answer.
    QVERIFY2(ticks > 5, qPrintable(QString::number(ticks)));
}

void TestBootQuery::endsWhenItsOwnerGoes()
{
    // A query still asking when its owner goes ends with it, well before
    // its 2 s, and reports nothing.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-silent"}), simulator.errorOutput().constData());
    auto query = std::make_unique<BootQuery>(BootQuery::commandLinePolicy(6000));
    QSignalSpy finished(query.get(), &BootQuery::finished);
    query->start();
    QElapsedTimer clock;
    clock.start();
    query.reset();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
}

QTEST_GUILESS_MAIN(TestBootQuery)
#include "test_bootquery.moc"
