// The boot information query against the simulator's boot service on
// 172.16.0.1:6000 inside the test's network namespace.

#include "firmware/otaflash.h"

#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QtTest>

using testsupport::DebugLogCapture;

namespace {
// The query gives up after about 100 ms; allow for a loaded machine.
constexpr qint64 generousQueryMs = 2000;

BootInfo untouchedRecord()
{
    BootInfo info;
    info.magic = 0x42;
    info.flashId = 0xDEADBEEF;
    info.fwVersion = "untouched";
    return info;
}
} // namespace

class TestBootQuery : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void failures_data();
    void failures();
};

void TestBootQuery::answers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<quint8>("magic");
    QTest::addColumn<quint8>("currentRom");
    QTest::addColumn<quint32>("rom1");
    QTest::addColumn<quint32>("flashId");
    QTest::addColumn<QString>("version");

    QTest::newRow("64-byte record, defaults") << QStringList{} << quint8(0xE1) << quint8(0) << 0x102000u
                                              << 0x001640EFu << "v1.0.0-sim";
    QTest::newRow("settable fields")
        << QStringList{"--fw-version", "2.3.4-rc1", "--flash-id", "0x001440C8", "--current-rom", "1",
                       "--rom-addresses", "0x2000,0x82000"}
        << quint8(0xE1) << quint8(1) << 0x82000u << 0x001440C8u << "2.3.4-rc1";
    QTest::newRow("older 28-byte form") << QStringList{"--old-boot-record"} << quint8(0xE1) << quint8(0)
                                        << 0x102000u << 0u << "";
    QTest::newRow("32-byte version, no terminator")
        << QStringList{"--fw-version", "0123456789abcdefghijklmnopqrstuvWXYZ"} << quint8(0xE1) << quint8(0)
        << 0x102000u << 0x001640EFu << "0123456789abcdefghijklmnopqrstuv";
    QTest::newRow("empty answer") << QStringList{"--flashinfo-size", "0"} << quint8(0) << quint8(0) << 0u << 0u
                                  << "";
    QTest::newRow("not validated: wrong magic") << QStringList{"--boot-magic", "0x12"} << quint8(0x12) << quint8(0)
                                                << 0x102000u << 0x001640EFu << "v1.0.0-sim";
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
    BootInfo info = untouchedRecord();
    QVERIFY(OTAFlash::queryBootInfo(&info));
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
    QTest::newRow("several hundred bytes") << true << QStringList{"--flashinfo-size", "400"}
                                           << "BootInfo packet size too large";
    QTest::newRow("no answer") << true << QStringList{"--flashinfo-silent"} << "Failed to get flash info";
    QTest::newRow("answer too late") << true << QStringList{"--flashinfo-delay", "400"} << "Failed to get flash info";
    QTest::newRow("answer from another address") << true << QStringList{"--flashinfo-from-other"}
                                                 << "Failed to get flash info";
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
    BootInfo info = untouchedRecord();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!OTAFlash::queryBootInfo(&info));
    QVERIFY2(clock.elapsed() < generousQueryMs, "the query blocked far longer than its time-out");
    QVERIFY(log.contains(debugLine));
    // A failed query leaves the record as it was.
    QCOMPARE(info.magic, quint8(0x42));
    QCOMPARE(info.flashId, 0xDEADBEEFu);
    QCOMPARE(info.fwVersion, QByteArray("untouched"));
    if (options.contains("--flashinfo-from-other"))
        QVERIFY(log.contains("Ignoring datagram from"));
}

QTEST_GUILESS_MAIN(TestBootQuery)
#include "test_bootquery.moc"
