// The transfer thread against the logger simulator's update service, with
// the simulator's fault options: what a user gets from each, and the image
// the simulated logger kept; where it keeps it (--update-image-out): a file
// through a link, a FIFO and a device written into, never replaced, a
// folder and "-" refused at the start.
#include "fakeupdatelogger.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"

#include "firmwarepack.h"
#include "otaflash.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr quint32 slot0 = 0x002000;
constexpr quint32 slot1 = 0x102000;
constexpr int resultWaitMs = 30000;
} // namespace

class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void update_data();
    void update();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void imageOutTargets_data();
    void imageOutTargets();

private:
    QTemporaryDir dir;
    PackedRom rom0;
    PackedRom rom1;
    QString firmwarePath;
};

void TestUpdateService::initTestCase()
{
    QVERIFY(dir.isValid());
    // 20 chunks each, the last one short; the images differ. The simulated
    // logger reports the check value of the image it received, which the
    // transfer compares with the file's: packed as kavel-fwbuild packs.
    rom0 = {slot0, fwtest::patternImage(19 * 1024 + 300, 11)};
    rom1 = {slot1, fwtest::patternImage(19 * 1024 + 700, 12)};
    firmwarePath = dir.filePath("update.fw");
    QFile file(firmwarePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(packFirmware(rom0, rom1)) > 0);
}

void TestUpdateService::update_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("keptRom"); // image the simulator must have kept; -1: none

    const QString ok = QStringLiteral("Firmware Update successful");
    const QString badRoms = QStringLiteral("Bootloader rom configuration invalid");
    QTest::newRow("clean") << QStringList() << ok << 1;
    QTest::newRow("running slot 1") << QStringList{"--current-rom", "1"} << ok << 0;
    QTest::newRow("old boot record") << QStringList{"--old-boot-record"} << ok << 1;
    QTest::newRow("chunks dropped") << QStringList{"--update-drop-chunks", "15", "--update-seed", "3"} << ok << 1;
    QTest::newRow("acks dropped") << QStringList{"--update-drop-acks", "15", "--update-seed", "4"} << ok << 1;
    QTest::newRow("acks late") << QStringList{"--update-ack-delay", "250", "--update-late-acks", "20"} << ok << 1;
    QTest::newRow("acks with wrong index") << QStringList{"--update-wrong-acks", "15"} << ok << 1;
    QTest::newRow("acks repeated") << QStringList{"--update-repeat-acks", "100"} << ok << 1;
    QTest::newRow("no ack ever right") << QStringList{"--update-wrong-acks", "100"} << "Chunk 0 was not acknowledged"
                                       << -1;
    QTest::newRow("no result") << QStringList{"--update-no-result"} << "Wait for flash result timeout" << 1;
    QTest::newRow("late result") << QStringList{"--update-result-delay", "800"} << "Wait for flash result timeout" << 1;
    QTest::newRow("wrong result") << QStringList{"--update-wrong-result"} << "Uploaded firmware CRC mismatch" << 1;
    QTest::newRow("flashinit unanswered") << QStringList{"--update-init-silent"} << "OTA initialization timeout" << -1;
    QTest::newRow("small flash") << QStringList{"--flash-id", "0x001340EF"}
                                 << "OTA on Flash Chips < 8Mbit is not supported" << -1;
    QTest::newRow("bad magic") << QStringList{"--boot-magic", "0x00"} << "Invalid bootloader data received" << -1;
    QTest::newRow("rom count 0") << QStringList{"--rom-count", "0"} << badRoms << -1;
    QTest::newRow("rom count 1") << QStringList{"--rom-count", "1"} << badRoms << -1;
    QTest::newRow("rom count 5") << QStringList{"--rom-count", "5", "--current-rom", "3"} << badRoms << -1;
    QTest::newRow("no slot for the file")
        << QStringList{"--rom-addresses", "0x002000,0x202000"} << "Incompatible firmware flash file" << -1;
}

void TestUpdateService::update()
{
    QFETCH(QStringList, options);
    QFETCH(int, keptRom);

    const QString keptPath = dir.filePath(QStringLiteral("kept-%1.bin").arg(QTest::currentDataTag()));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options + QStringList{"--update-image-out", keptPath}), simulator.errorOutput());

    OTAFlash flash;
    fwtest::FlashSignalRelay relay(&flash);
    QSignalSpy results(&relay, &fwtest::FlashSignalRelay::statusUpdated);
    flash.startFlash(firmwarePath);
    QVERIFY(fwtest::waitForSignal(results, resultWaitMs));
    QTEST(results.at(0).at(1).toString(), "status");
    QCOMPARE(results.at(0).at(0).toBool(), results.at(0).at(1).toString() == "Firmware Update successful");

    QFile kept(keptPath);
    if (keptRom < 0) {
        QVERIFY(!kept.exists());
        return;
    }
    QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(simulator.errorOutput()));
    QCOMPARE(kept.readAll(), keptRom == 0 ? rom0.image : rom1.image);
}

void TestUpdateService::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("share above 100") << QStringList{"--update-drop-chunks", "101"}
                                     << "--update-drop-chunks needs a share in percent, 0 to 100";
    QTest::newRow("negative share") << QStringList{"--update-wrong-acks", "-1"}
                                    << "--update-wrong-acks needs a share in percent, 0 to 100";
    QTest::newRow("delay not a number") << QStringList{"--update-ack-delay", "soon"}
                                        << "--update-ack-delay needs a number of milliseconds";
    QTest::newRow("bad seed") << QStringList{"--update-seed", "x"} << "--update-seed needs an unsigned number";
    // Said at the start, not after the first update.
    QTest::newRow("image out a folder") << QStringList{
        "--update-image-out",
        dir.path()} << QStringLiteral("--update-image-out: cannot write %1: it is a folder").arg(dir.path());
    QTest::newRow("image out to stdout") << QStringList{"--update-image-out", "-"}
                                         << "--update-image-out: cannot write -: \"-\" (the standard output) cannot "
                                            "take it";
    QTest::newRow("image out in a missing folder")
        << QStringList{"--update-image-out", dir.filePath("missing/kept.bin")}
        << QStringLiteral("the folder %1 does not exist").arg(dir.filePath("missing"));
}

void TestUpdateService::refusesBadOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    SimulatorProcess simulator;
    QVERIFY(!simulator.start(options));
    QVERIFY2(simulator.errorOutput().contains(message.toUtf8()), simulator.errorOutput().constData());
}

void TestUpdateService::imageOutTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("FIFO with a reader") << "fifo";
    QTest::newRow("full device") << "full";
}

// The image the simulated logger received, kept through a link (the link
// stays, the file it leads to gets the image), into a FIFO and a device,
// which stay what they are; a device that takes nothing said with the
// system's reason.
void TestUpdateService::imageOutTargets()
{
    QFETCH(QString, target);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QString out = work.filePath("kept");
    std::unique_ptr<testsupport::NamedPipe> fifo;
    if (target == "link") {
        KAVEL_SKIP_WITHOUT(SymbolicLinks);
        QVERIFY(QFile::link("kept.bin", out));
    } else if (target == "fifo") {
        KAVEL_SKIP_WITHOUT(NamedPipes);
        // Its reading end open: the simulator's open does not wait, and the
        // image fits into the pipe's buffer.
        fifo = std::make_unique<testsupport::NamedPipe>(out);
        QVERIFY(fifo->isOpen());
    } else {
        KAVEL_SKIP_WITHOUT(FullDevice);
        // A node of the test's own, which a wrong simulator may replace
        // without harm; the system's own only for a user /dev keeps out.
        if (!testsupport::makeCharacterDeviceLike(out, QStringLiteral("/dev/full"))) {
            if (testsupport::runsAsRoot() || !QFileInfo::exists(QStringLiteral("/dev/full")))
                QSKIP("no full device of the test's own can be made here");
            out = QStringLiteral("/dev/full");
        }
    }
    const QString kindBefore = testsupport::nodeKind(out);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--update-image-out", out}), simulator.errorOutput());
    OTAFlash flash;
    fwtest::FlashSignalRelay relay(&flash);
    QSignalSpy results(&relay, &fwtest::FlashSignalRelay::statusUpdated);
    flash.startFlash(firmwarePath);
    QVERIFY(fwtest::waitForSignal(results, resultWaitMs));
    QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("Firmware Update successful"));

    if (out == QLatin1String("/dev/full") && testsupport::nodeKind(out) != kindBefore)
        qFatal("the simulator replaced the system's /dev/full: make it again with mknod");
    QCOMPARE(testsupport::nodeKind(out), kindBefore);
    if (target == "link") {
        QFile kept(work.filePath("kept.bin"));
        QVERIFY2(kept.open(QIODevice::ReadOnly), simulator.errorOutput().constData());
        QCOMPARE(kept.readAll(), rom1.image);
    } else if (target == "fifo") {
        QCOMPARE(fifo->read(1 << 20), rom1.image);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(
            simulator.errorOutput().contains(
                QStringLiteral("update: cannot write %1: No space left on device").arg(out).toUtf8()),
            simulator.errorOutput().constData(), resultWaitMs);
    }
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "test_updateservice.moc"
