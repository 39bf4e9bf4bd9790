// The firmware update controller without any widget: what it checks before
// anything but "flashinfo" is sent (the fake logger receives nothing else
// when it refuses), the plan it shows a caller, its one result, and an
// interruption in the middle of a flood. Also against the simulator.
#include "fakeupdatelogger.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include "firmwareupdate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using fwtest::bootRecord;
using fwtest::FakeUpdateLogger;
using fwtest::RomFields;
using Reply = FakeUpdateLogger::Reply;

namespace {

constexpr quint32 slot0 = 0x002000;
constexpr quint32 slot1 = 0x102000;
constexpr quint16 imageCrc = 0x7E57;
constexpr int resultWaitMs = 20000;

// The boot information the window's way (asked on a thread of its own);
// whether it came.
bool askBootInfo(FirmwareUpdate &update)
{
    QSignalSpy finished(&update, &FirmwareUpdate::bootQueryFinished);
    update.startBootQuery(BootQuery::windowPolicy());
    if (!fwtest::waitForSignal(finished, resultWaitMs) || finished.count() != 1)
        return false;
    return update.hasBootInfo();
}

enum class FileKind { Good, Missing, WrongMagic, CutShort, NoImageForSlot, EmptyImageForSlot };

} // namespace

Q_DECLARE_METATYPE(FileKind)
Q_DECLARE_METATYPE(FirmwareUpdate::Fault)

class TestFirmwareUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesBeforeSending_data();
    void refusesBeforeSending();
    void slotCheck_data();
    void slotCheck();
    void withoutBootInformation_data();
    void withoutBootInformation();
    void oneResult_data();
    void oneResult();
    void sendsWhatWasChecked();
    void fileCheckedBeforeTheLogger_data();
    void fileCheckedBeforeTheLogger();
    void interruptDuringFlood();
    void bootInfoQueryDuringFlood();
    void bootInfoDeadlineBeforeQueuedAnswers();
    void oneUpdatePerObject();
    void updatesTheSimulator_data();
    void updatesTheSimulator();

private:
    QString writeFile(const QByteArray &bytes);
    // The tests wait for the boot query in their own thread, so the fake logger answers
    // from a thread of its own and is only read through this.
    template <typename F>
    auto onLogger(F read);
    // Runs a checked update to its result; the finished signal's arguments.
    QList<QVariant> runToResult(FirmwareUpdate &update, QList<QPair<int, int>> *progress = nullptr);

    QTemporaryDir dir;
    QThread loggerThread;
    FakeUpdateLogger *logger = nullptr;
};

template <typename F>
auto TestFirmwareUpdate::onLogger(F read)
{
    decltype(read()) value{};
    QMetaObject::invokeMethod(
        logger, [&value, &read] { value = read(); }, Qt::BlockingQueuedConnection);
    return value;
}

void TestFirmwareUpdate::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestFirmwareUpdate::init()
{
    logger = new FakeUpdateLogger;
    logger->resultCrc = imageCrc;
    loggerThread.start();
    logger->moveToThread(&loggerThread);
    // The previous row's simulator may hold the port a moment after it has
    // ended (under Wine its sockets live in the wineserver).
    // (QTRY_ evaluates its condition once more after it held: bind once.)
    bool bound = false;
    QTRY_VERIFY2_WITH_TIMEOUT(bound || (bound = onLogger([this] { return logger->listen(); })),
                              "cannot bind 172.16.0.1:6000 (run inside tools/netns-run)", 10000);
}

void TestFirmwareUpdate::cleanup()
{
    QMetaObject::invokeMethod(
        logger, [this] { delete logger; }, Qt::BlockingQueuedConnection);
    logger = nullptr;
    loggerThread.quit();
    loggerThread.wait();
}

QString TestFirmwareUpdate::writeFile(const QByteArray &bytes)
{
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("fw%1.fw").arg(++counter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QList<QVariant> TestFirmwareUpdate::runToResult(FirmwareUpdate &update, QList<QPair<int, int>> *progress)
{
    QSignalSpy results(&update, &FirmwareUpdate::finished);
    if (progress) {
        connect(&update, &FirmwareUpdate::progressChanged, this, [progress](int flashaddr, int size) {
            progress->append({flashaddr, size});
        });
    }
    if (!update.start() || !fwtest::waitForSignal(results, resultWaitMs))
        return {};
    // Nothing else arrives for this update, however long one looks.
    QCoreApplication::processEvents();
    if (results.count() != 1 || update.isRunning())
        return {};
    return results.takeFirst();
}

void TestFirmwareUpdate::refusesBeforeSending_data()
{
    QTest::addColumn<FileKind>("file");
    QTest::addColumn<QByteArray>("infoAnswer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail"); // a part of it

    auto record = [](auto change) {
        BootRecord fields = bootRecord();
        change(fields);
        return fields.encode();
    };
    const QByteArray good = bootRecord().encode();
    const QString invalidFile = QStringLiteral("Invalid firmware file");
    const QString badRoms = QStringLiteral("Bootloader rom configuration invalid");

    QTest::newRow("file cannot be opened") << FileKind::Missing << good << "Failed to open firmware file"
                                           << "missing.fw: " + testsupport::fileNotFoundReason();
    QTest::newRow("wrong magic") << FileKind::WrongMagic << good << invalidFile
                                 << ": the file does not begin with \"KAVEL\".";
    QTest::newRow("cut short") << FileKind::CutShort << good << invalidFile
                               << ": the header of rom1 gives a length of 3000 bytes, but only 2999 bytes follow.";
    QTest::newRow("no image for the next slot")
        << FileKind::NoImageForSlot << good << "Incompatible firmware flash file"
        << ": neither rom0 (for 0x300000) nor rom1 (for 0x400000) is for ROM slot 1 at 0x102000.";
    QTest::newRow("empty image for the next slot")
        << FileKind::EmptyImageForSlot << good << invalidFile << ": the image for ROM slot 1 at 0x102000 is empty.";
    // The boot record the question showed is checked like "flashinit"'s.
    QTest::newRow("answer of 40 bytes") << FileKind::Good << good.left(40) << "Unknown flash info packet"
                                        << "40 bytes";
    QTest::newRow("small flash") << FileKind::Good << record([](BootRecord &s) { s.flashId = 0x00134000; })
                                 << "OTA on Flash Chips < 8Mbit is not supported"
                                 << "524288 bytes";
    QTest::newRow("bad magic") << FileKind::Good << record([](BootRecord &s) { s.magic = 0x12; })
                               << "Invalid bootloader data received"
                               << "magic 0x12";
    QTest::newRow("one slot") << FileKind::Good << record([](BootRecord &s) { s.romCount = 1; }) << badRoms
                              << "lists 1 ROM slots";
    QTest::newRow("running slot beyond the count") << FileKind::Good << record([](BootRecord &s) { s.currentRom = 2; })
                                                   << badRoms << "runs ROM slot 2, but it lists only 2 slots";
}

void TestFirmwareUpdate::refusesBeforeSending()
{
    QFETCH(FileKind, file);
    QFETCH(QByteArray, infoAnswer);
    QFETCH(QString, detail);

    const RomFields rom0{slot0, fwtest::patternImage(2000, 1), 0x1111};
    const RomFields rom1{slot1, fwtest::patternImage(3000, 2), imageCrc};
    QByteArray bytes = fwtest::packWithCrcs(rom0, rom1);
    switch (file) {
    case FileKind::Good:
    case FileKind::Missing: break;
    case FileKind::WrongMagic: bytes.replace(0, 5, "KAVEX"); break;
    case FileKind::CutShort: bytes.chop(1); break;
    case FileKind::NoImageForSlot:
        bytes = fwtest::packWithCrcs({0x300000, rom0.image, 1}, {0x400000, rom1.image, 2});
        break;
    case FileKind::EmptyImageForSlot: bytes = fwtest::packWithCrcs(rom0, {slot1, QByteArray(), imageCrc}); break;
    }
    const QString path = file == FileKind::Missing ? dir.filePath("missing.fw") : writeFile(bytes);
    QMetaObject::invokeMethod(
        logger, [this, infoAnswer] { logger->infoAnswer = infoAnswer; }, Qt::BlockingQueuedConnection);

    FirmwareUpdate update;
    QVERIFY(askBootInfo(update));
    QSignalSpy results(&update, &FirmwareUpdate::finished);
    QVERIFY(!update.checkFile(path));
    QTEST(update.refusalStatus(), "status");
    // Whose fault it is, for the command line's exit status.
    const FirmwareUpdate::Fault fault = file == FileKind::Missing ? FirmwareUpdate::Fault::FileUnreadable
                                        : file == FileKind::Good  ? FirmwareUpdate::Fault::Logger
                                                                  : FirmwareUpdate::Fault::FileContent;
    QCOMPARE(update.refusalFault(), fault);
    QVERIFY2(update.refusalDetail().contains(detail), qPrintable(update.refusalDetail()));
    if (file != FileKind::Good) // a fault of the file names the file
        QVERIFY2(update.refusalDetail().startsWith(QDir::toNativeSeparators(path)), qPrintable(update.refusalDetail()));
    QVERIFY(!update.start());
    QVERIFY(!update.isRunning());

    // Anything sent would have arrived by now: the logger's own socket is
    // read on its thread, after this round trip through it.
    QCOMPARE(onLogger([this] { return logger->infoRequests; }), 1);
    QCOMPARE(onLogger([this] { return logger->initRequests; }), 0);
    QCOMPARE(onLogger([this] { return int(logger->chunks.size()); }), 0);
    QCOMPARE(onLogger([this] { return logger->otherDatagrams; }), 0);
    QCOMPARE(results.count(), 0);
}

void TestFirmwareUpdate::slotCheck_data()
{
    QTest::addColumn<fwtest::SlotCase>("slotCase");
    for (const fwtest::SlotCase &slotCase : fwtest::slotCases())
        QTest::newRow(slotCase.name.constData()) << slotCase;
}

void TestFirmwareUpdate::slotCheck()
{
    // Checked against the boot information the question showed: an image
    // one byte too large for its slot never makes the logger prepare an
    // update; one that fits exactly is written whole.
    QFETCH(fwtest::SlotCase, slotCase);
    const QByteArray record = slotCase.record.encode();
    QMetaObject::invokeMethod(
        logger, [this, record] { logger->infoAnswer = logger->initAnswer = record; }, Qt::BlockingQueuedConnection);
    const QString path = writeFile(slotCase.fileBytes(imageCrc));

    FirmwareUpdate update;
    QVERIFY(askBootInfo(update));
    if (!slotCase.fits()) {
        QVERIFY(!update.checkFile(path));
        QCOMPARE(update.refusalStatus(),
                 QStringLiteral("Firmware image of %1 bytes does not fit its ROM slot of %2 bytes")
                     .arg(slotCase.imageSize)
                     .arg(slotCase.slotSize));
        QVERIFY(!update.start());
        QCOMPARE(onLogger([this] { return logger->initRequests; }), 0);
        QCOMPARE(onLogger([this] { return int(logger->chunks.size()); }), 0);
        return;
    }
    QVERIFY2(update.checkFile(path), qPrintable(update.refusalDetail()));
    const FirmwareUpdate::Plan &plan = update.plan();
    QVERIFY(plan.targetKnown);
    QCOMPARE(plan.fileName, path);
    QCOMPARE(plan.targetAddress, slotCase.targetAddress);
    QCOMPARE(plan.slotSize, quint64(slotCase.slotSize));
    QCOMPARE(plan.imageSize, quint32(slotCase.imageSize));
    QCOMPARE(plan.imageCrc, imageCrc);
    QCOMPARE(slotCase.record.romAddress[plan.targetSlot], slotCase.targetAddress);

    const QList<QVariant> result = runToResult(update);
    QVERIFY(!result.isEmpty());
    QCOMPARE(result.at(1).toString(), QStringLiteral("Firmware Update successful"));
    QCOMPARE(onLogger([this] { return logger->image; }), slotCase.image());
}

void TestFirmwareUpdate::withoutBootInformation_data()
{
    QTest::addColumn<bool>("fits");
    QTest::newRow("image fits its slot") << true;
    QTest::newRow("image one byte too large") << false;
}

void TestFirmwareUpdate::withoutBootInformation()
{
    // "flashinfo" unanswered: only the file can be checked at first; the
    // transfer checks the slot against the "flashinit" answer before it
    // sends a chunk.
    QFETCH(bool, fits);
    fwtest::SlotCase slotCase = fwtest::slotCases().at(fits ? 0 : 1);
    const QByteArray record = slotCase.record.encode();
    QMetaObject::invokeMethod(
        logger,
        [this, record] {
            logger->infoAnswer = QByteArray();
            logger->initAnswer = record;
        },
        Qt::BlockingQueuedConnection);

    FirmwareUpdate update;
    QVERIFY(!askBootInfo(update));
    QVERIFY(!update.hasBootInfo());
    QVERIFY(update.checkFile(writeFile(slotCase.fileBytes(imageCrc))));
    QVERIFY(!update.plan().targetKnown);
    const QList<QVariant> result = runToResult(update);
    QVERIFY(!result.isEmpty());
    QCOMPARE(onLogger([this] { return logger->initRequests; }), 1);
    if (fits) {
        QCOMPARE(result.at(1).toString(), QStringLiteral("Firmware Update successful"));
        return;
    }
    QCOMPARE(result.at(0).toBool(), false);
    QCOMPARE(result.at(1).toString(), QStringLiteral("Firmware image of %1 bytes does not fit its ROM slot of %2 bytes")
                                          .arg(slotCase.imageSize)
                                          .arg(slotCase.slotSize));
    QVERIFY(result.at(2).toString().contains(QStringLiteral("the slot holds %1 bytes").arg(slotCase.slotSize)));
    QCOMPARE(onLogger([this] { return int(logger->chunks.size()); }), 0);
}

void TestFirmwareUpdate::oneResult_data()
{
    QTest::addColumn<bool>("answerResult");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("status");
    QTest::newRow("success") << true << true << "Firmware Update successful";
    QTest::newRow("no result") << false << false << "Wait for flash result timeout";
}

void TestFirmwareUpdate::oneResult()
{
    QFETCH(bool, answerResult);
    if (!answerResult) {
        QMetaObject::invokeMethod(
            logger, [this] { logger->resultReplies = [](const QByteArray &) { return QList<Reply>(); }; },
            Qt::BlockingQueuedConnection);
    }
    FirmwareUpdate update;
    QVERIFY(askBootInfo(update));
    QVERIFY(update.checkFile(
        writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, fwtest::patternImage(2100, 3), imageCrc}))));
    QCOMPARE(update.plan().imageSize, 2100u);
    QList<QPair<int, int>> progress;
    const QList<QVariant> result = runToResult(update, &progress);
    QVERIFY(!result.isEmpty());
    QTEST(result.at(0).toBool(), "success");
    QTEST(result.at(1).toString(), "status");
    QCOMPARE(progress, (QList<QPair<int, int>>{{0, 2100}, {1024, 2100}, {2048, 2100}}));
    // What it means: every chunk reached the logger, which still runs its
    // slot 0; or, on success, which slot was written.
    QCOMPARE(result.at(2).toString(),
             result.at(0).toBool() ? QStringLiteral("2100 bytes were written to ROM slot 1 at 0x00102000.")
                                   : QStringLiteral("The transfer got to 100% (2100 of 2100 bytes acknowledged). The "
                                                    "logger still runs ROM slot 0, the firmware it ran before."));
}

void TestFirmwareUpdate::sendsWhatWasChecked()
{
    // The file changes on the disk between the check and Yes: what goes out
    // is the image that was checked, read once.
    FirmwareUpdate update;
    QVERIFY(askBootInfo(update));
    const QByteArray checkedImage = fwtest::patternImage(2100, 5);
    const QString path = writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, checkedImage, imageCrc}));
    QVERIFY(update.checkFile(path));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray other = fwtest::packWithCrcs({slot0, "b", 1}, {slot1, fwtest::patternImage(900, 6), 1});
        QCOMPARE(file.write(other), qint64(other.size()));
    }
    const QList<QVariant> result = runToResult(update);
    QVERIFY(!result.isEmpty());
    QCOMPARE(result.at(1).toString(), QStringLiteral("Firmware Update successful"));
    QCOMPARE(onLogger([this] { return logger->image; }), checkedImage);
    // A success names the slot written.
    QCOMPARE(result.at(2).toString(), QStringLiteral("2100 bytes were written to ROM slot 1 at 0x00102000."));
}

void TestFirmwareUpdate::fileCheckedBeforeTheLogger_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
    QTest::addColumn<FirmwareUpdate::Fault>("fault");
    QTest::addColumn<QString>("detail");

    QTest::newRow("missing") << QByteArray() << FirmwareUpdate::Fault::FileUnreadable
                             << testsupport::fileNotFoundReason();
    QTest::newRow("no firmware") << QByteArray("not a firmware file") << FirmwareUpdate::Fault::FileContent
                                 << "does not begin with \"KAVEL\"";
    QByteArray huge("KAVEL");
    huge += QByteArray::fromHex("00200000"
                                "00000080"
                                "0000"); // rom0 claims 2 GiB
    QTest::newRow("image longer than any slot")
        << huge << FirmwareUpdate::Fault::FileContent << "length of 2147483648 bytes; no ROM slot holds more";
}

void TestFirmwareUpdate::fileCheckedBeforeTheLogger()
{
    // Everything about the file alone is known before the logger is asked
    // anything: nothing, not even "flashinfo", goes out.
    QFETCH(QByteArray, bytes);
    QFETCH(FirmwareUpdate::Fault, fault);
    QFETCH(QString, detail);
    const QString path = bytes.isEmpty() ? dir.filePath(QStringLiteral("absent.fw")) : writeFile(bytes);
    FirmwareUpdate update;
    QVERIFY(!update.readFile(path));
    QCOMPARE(update.refusalFault(), fault);
    QVERIFY2(update.refusalDetail().contains(detail), qPrintable(update.refusalDetail()));
    QVERIFY(!update.checkTarget());
    QVERIFY(!update.start());
    QCOMPARE(onLogger([this] { return logger->infoRequests + logger->initRequests; }), 0);

    // A good file passes on its own; the slot is checked later.
    QVERIFY(update.readFile(writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, "bcd", imageCrc}))));
    QVERIFY(!update.plan().targetKnown);
    QVERIFY(update.checkTarget());
}

void TestFirmwareUpdate::interruptDuringFlood()
{
    // The logger pours out wrong acknowledgements; interrupt() returns
    // promptly with the one result (the benchmark prints how long it
    // takes; the bound here only tells "ends" from "hangs"), and the
    // transfer's own result, still queued, never arrives afterwards.
    QMetaObject::invokeMethod(
        logger,
        [this] {
            FakeUpdateLogger *fake = logger;
            logger->chunkReplies = [fake](quint32 i, int n) {
                if (i == 1 && n == 0)
                    fake->startFlood(FakeUpdateLogger::ackBytes(500), false);
                return i == 0 ? QList<Reply>{{FakeUpdateLogger::ackBytes(i)}} : QList<Reply>();
            };
        },
        Qt::BlockingQueuedConnection);

    auto *update = new FirmwareUpdate;
    QSignalSpy results(update, &FirmwareUpdate::finished);
    QVERIFY(askBootInfo(*update));
    QVERIFY(update->checkFile(
        writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, fwtest::patternImage(9000, 4), imageCrc}))));
    QVERIFY(update->start());
    QTRY_VERIFY(onLogger([this] { return logger->floodDatagrams; }) > 1000);
    QVERIFY(update->isRunning());

    QElapsedTimer clock;
    clock.start();
    update->interrupt();
    const qint64 elapsedMs = clock.elapsed();
    QMetaObject::invokeMethod(
        logger, [this] { logger->stopFlood(); }, Qt::BlockingQueuedConnection);
    QVERIFY2(elapsedMs < 10000, qPrintable(QStringLiteral("interrupt took %1 ms").arg(elapsedMs)));
    QVERIFY(!update->isRunning());
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);
    QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("Firmware update interrupted"));
    // How far it got, and that the logger still runs what it ran.
    const QString detail = results.at(0).at(2).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^The transfer got to \\d+% \\(\\d+ of 9000 bytes acknowledged\\)\\. "
                                               "The logger still runs ROM slot 0, the firmware it ran before\\.$"))
                 .match(detail)
                 .hasMatch(),
             qPrintable(detail));

    // The transfer's queued result goes with the transfer object.
    QCoreApplication::processEvents();
    QCOMPARE(results.count(), 1);
    delete update;
    QCoreApplication::processEvents();
    QCOMPARE(results.count(), 1);
    QVERIFY(onLogger([this] { return logger->receiptsOf(1); }) < 10);
}

void TestFirmwareUpdate::bootInfoQueryDuringFlood()
{
    // The logger stays silent while a stranger floods the query's socket
    // for 20 s: the query, which the window waits for, still ends at its
    // 100 ms deadline (far inside the bound, which a stretched wait, one
    // that ends only with the flood, cannot meet).
    QMetaObject::invokeMethod(
        logger,
        [this] {
            FakeUpdateLogger *fake = logger;
            logger->infoAnswer = QByteArray();
            logger->onInfo = [fake] { fake->startFlood(bootRecord().encode(), true, 20000); };
        },
        Qt::BlockingQueuedConnection);
    FirmwareUpdate update;
    QElapsedTimer clock;
    clock.start();
    const bool answered = askBootInfo(update);
    const qint64 elapsedMs = clock.elapsed();
    const int flooded = onLogger([this] {
        logger->stopFlood();
        return logger->floodDatagrams;
    });
    QVERIFY(!answered);
    QVERIFY(!update.hasBootInfo());
    QVERIFY2(elapsedMs < 10000, qPrintable(QStringLiteral("the query took %1 ms").arg(elapsedMs)));
    // A machine too busy to let the fake start within the 100 ms proves
    // nothing about floods; say so rather than pass quietly.
    if (flooded == 0)
        QSKIP("the fake logger sent no flood within the query's wait");
}

namespace {
QtMessageHandler previousHandler = nullptr;
bool holdNextIgnored = false;
// A slow reader: the first stranger's datagram the query notes keeps it
// busy until its 100 ms deadline is surely over.
void slowOnIgnoredDatagram(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (holdNextIgnored && message.startsWith(QLatin1String("Ignoring datagram from"))) {
        holdNextIgnored = false;
        QThread::msleep(250);
    }
    previousHandler(type, context, message);
}
} // namespace

void TestFirmwareUpdate::bootInfoDeadlineBeforeQueuedAnswers()
{
    // Strangers' datagrams, then the logger's answer, are queued on the
    // query's socket while it is still busy with the first of them when its
    // deadline passes: it must end there, not read on to the answer (a
    // query that reads queued datagrams before it looks at the clock is
    // held by a flood for as long as the flood lasts).
    QMetaObject::invokeMethod(
        logger,
        [this] {
            FakeUpdateLogger *fake = logger;
            logger->onInfo = [fake] {
                for (int i = 0; i < 5; ++i)
                    fake->sendToPeer("not the logger", true);
            };
        },
        Qt::BlockingQueuedConnection);
    holdNextIgnored = true;
    // The slow reading is in the debug line, so that line must be written.
    testsupport::DebugLinesSwitchedOn debugLines;
    previousHandler = qInstallMessageHandler(slowOnIgnoredDatagram);
    FirmwareUpdate update;
    const bool answered = askBootInfo(update);
    qInstallMessageHandler(previousHandler);
    if (holdNextIgnored) {
        holdNextIgnored = false;
        QSKIP("the fake logger sent nothing within the query's wait (machine too busy)");
    }
    QVERIFY(!answered);
    QCOMPARE(onLogger([this] { return logger->infoRequests; }), 1);
}

void TestFirmwareUpdate::oneUpdatePerObject()
{
    FirmwareUpdate update;
    QVERIFY(!update.start()); // nothing checked
    QVERIFY(askBootInfo(update));
    const QString path = writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, "bcd", imageCrc}));
    QVERIFY(update.checkFile(path));
    QVERIFY(!runToResult(update).isEmpty());
    QVERIFY(!update.checkFile(path));
    QVERIFY(!update.start());
    QCOMPARE(onLogger([this] { return logger->initRequests; }), 1);
}

void TestFirmwareUpdate::updatesTheSimulator_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QString>("refusal"); // empty: the update succeeds
    QTest::newRow("success") << QStringList() << 20 * 1024 + 7 << QString();
    // Slot 1 holds 1024 bytes: slot 2 follows it.
    QTest::newRow("image too large for its slot")
        << QStringList{"--rom-count", "3", "--rom-addresses", "0x002000,0x102000,0x102400"} << 1025
        << "Firmware image of 1025 bytes does not fit its ROM slot of 1024 bytes";
}

void TestFirmwareUpdate::updatesTheSimulator()
{
    QFETCH(QStringList, options);
    QFETCH(int, imageSize);
    QFETCH(QString, refusal);
    // The fake gives up the logger's address for the simulator.
    QMetaObject::invokeMethod(
        logger, [this] { delete logger; }, Qt::BlockingQueuedConnection);
    logger = new FakeUpdateLogger; // idle: cleanup() deletes it
    logger->moveToThread(&loggerThread);

    const QByteArray image = fwtest::patternImage(imageSize, 5);
    const QString path = writeFile(packFirmware({slot0, "other"}, {slot1, image}));
    const QString kept = dir.filePath(QStringLiteral("kept-%1.bin").arg(QTest::currentDataTag()));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options + QStringList{"--update-image-out", kept}), simulator.errorOutput().constData());

    FirmwareUpdate update;
    QVERIFY(askBootInfo(update));
    QCOMPARE(update.bootInfo().firmwareVersion(), QStringLiteral("v1.0.0-sim"));
    if (!refusal.isEmpty()) {
        QVERIFY(!update.checkFile(path));
        QCOMPARE(update.refusalStatus(), refusal);
        QVERIFY(!update.start());
        // The simulator reports every update datagram it receives.
        simulator.stop();
        QVERIFY2(!simulator.errorOutput().contains("update:"), simulator.errorOutput().constData());
        QVERIFY(!QFile::exists(kept));
        return;
    }
    QVERIFY2(update.checkFile(path), qPrintable(update.refusalDetail()));
    QCOMPARE(update.plan().targetSlot, 1u);
    const QList<QVariant> result = runToResult(update);
    QVERIFY(!result.isEmpty());
    QCOMPARE(result.at(1).toString(), QStringLiteral("Firmware Update successful"));
    QFile keptFile(kept);
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), image);
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "test_firmwareupdate.moc"
