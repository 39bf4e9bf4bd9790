// The over-the-air transfer thread against a scriptable fake logger on
// 172.16.0.1:6000: every outcome, the chunking, and what lost, late, wrong
// and repeated answers do to the number of times each chunk is sent.
#include "chunkheadertext.h"
#include "fakeupdatelogger.h"
#include "support/testsupport.h"

#include "otaflash.h"
#include "otaprotocol.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

using fwtest::bootRecord;
using fwtest::FakeUpdateLogger;
using fwtest::RomFields;
using Reply = FakeUpdateLogger::Reply;

namespace {

constexpr quint32 slot0 = 0x002000;
constexpr quint32 slot1 = 0x102000;
constexpr quint16 imageCrc = 0xBEEF;
// Longest any single transfer in these tests may take (ten tries of 200 ms
// for one chunk is the slowest path, plus slack for a loaded machine).
constexpr int resultWaitMs = 20000;

struct Run
{
    bool success = false;
    QString status;
    QList<QPair<int, int>> progress;
};

} // namespace

class TestOtaFlash : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void chunking_data();
    void chunking();
    void targetSlot_data();
    void targetSlot();
    void answerFaults_data();
    void answerFaults();
    void wrongAckWaitsForTimeout();
    void skipsAnswersFromOtherSenders();
    void slotCheck_data();
    void slotCheck();
    void floodDuringWaits_data();
    void floodDuringWaits();
    void interruptDuringFlood_data();
    void interruptDuringFlood();
    void interruptSeenBeforeQueuedAnswers();
    void deadlineSeenBeforeQueuedAnswers();
    void deletingRunningTransferEndsItsThread();
    void debugLines_data();
    void debugLines();

private:
    QString writeFile(const QByteArray &bytes);
    // Runs one OTAFlash to its result against the fake logger.
    Run runFlash(const QString &path);

    QTemporaryDir dir;
    FakeUpdateLogger *logger = nullptr;
};

void TestOtaFlash::init()
{
    QVERIFY(dir.isValid());
    logger = new FakeUpdateLogger;
    QVERIFY2(logger->listen(), "cannot bind 172.16.0.1:6000 (run inside tools/netns-run)");
    logger->resultCrc = imageCrc;
}

void TestOtaFlash::cleanup()
{
    delete logger;
    logger = nullptr;
}

QString TestOtaFlash::writeFile(const QByteArray &bytes)
{
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("fw%1.fw").arg(++counter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

Run TestOtaFlash::runFlash(const QString &path)
{
    Run run;
    OTAFlash flash;
    fwtest::FlashSignalRelay relay(&flash);
    QSignalSpy results(&relay, &fwtest::FlashSignalRelay::statusUpdated);
    connect(&flash, &OTAFlash::progressChanged, this, [&run](int flashaddr, int size) {
        run.progress.append({flashaddr, size});
    });
    flash.startFlash(path);
    if (!fwtest::waitForSignal(results, resultWaitMs))
        return run;
    // Queued progress signals are all delivered before the queued result.
    QCoreApplication::processEvents();
    run.success = results.at(0).at(0).toBool();
    run.status = results.at(0).at(1).toString();
    if (!flash.wait(5000))
        run.status = QStringLiteral("thread still running");
    // Exactly one result per transfer.
    QCoreApplication::processEvents();
    if (results.count() != 1)
        run.status = QStringLiteral("%1 results").arg(results.count());
    return run;
}

enum class FileKind { Good, Missing, LowerCaseMagic, Truncated, EmptyTarget, NoMatchingSlot };
enum class ResultKind { Match, Mismatch, None, ThreeBytes, NeverAckChunk1 };
Q_DECLARE_METATYPE(FileKind)
Q_DECLARE_METATYPE(ResultKind)

void TestOtaFlash::outcome_data()
{
    QTest::addColumn<QByteArray>("initAnswer");
    QTest::addColumn<FileKind>("file");
    QTest::addColumn<ResultKind>("result");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("chunkDatagrams");

    const QByteArray record = bootRecord().encode();
    auto with = [](auto change) {
        BootRecord fields = bootRecord();
        change(fields);
        return fields.encode();
    };
    const QString ok = QStringLiteral("Firmware Update successful");
    const QString invalidFile = QStringLiteral("Invalid firmware file");
    const QString badRoms = QStringLiteral("Bootloader rom configuration invalid");
    const QString unknown = QStringLiteral("Unknown flash info packet");
    const QString smallFlash = QStringLiteral("OTA on Flash Chips < 8Mbit is not supported");

    // The good file's image for slot 1 is 3000 bytes: three chunks.
    QTest::newRow("success") << record << FileKind::Good << ResultKind::Match << true << ok << 3;
    QTest::newRow("file cannot be opened")
        << record << FileKind::Missing << ResultKind::Match << false << "Failed to open firmware file" << 0;
    QTest::newRow("flashinit unanswered")
        << QByteArray() << FileKind::Good << ResultKind::Match << false << "OTA initialization timeout" << 0;
    QTest::newRow("answer of 0 bytes") << QByteArray("") << FileKind::Good << ResultKind::Match << false << unknown
                                       << 0;
    QTest::newRow("answer of 27 bytes") << record.left(27) << FileKind::Good << ResultKind::Match << false << unknown
                                        << 0;
    QTest::newRow("answer of 65 bytes") << record + QByteArray(1, '\0') << FileKind::Good << ResultKind::Match << false
                                        << unknown << 0;
    QTest::newRow("512 KiB flash") << with([](BootRecord &s) { s.flashId = 0x001340EF; }) << FileKind::Good
                                   << ResultKind::Match << false << smallFlash << 0;
    // 1 MiB passes the size test, but slot 1 (at 0x102000) lies beyond it.
    QTest::newRow("1 MiB flash") << with([](BootRecord &s) { s.flashId = 0x001440EF; }) << FileKind::Good
                                 << ResultKind::Match << false
                                 << "Firmware image of 3000 bytes does not fit its ROM slot of 0 bytes" << 0;
    // No SPI flash's code: no size, and the slot ends at 16 MiB at most.
    QTest::newRow("capacity code 31 names no size") << with([](BootRecord &s) { s.flashId = 0x001F0000; })
                                                    << FileKind::Good << ResultKind::Match << true << ok << 3;
    // The size test comes before the magic test.
    QTest::newRow("small flash and bad magic") << with([](BootRecord &s) {
        s.flashId = 0x001340EF; // 512 KiB
        s.magic = 0;
    }) << FileKind::Good << ResultKind::Match << false
                                               << smallFlash << 0;
    QTest::newRow("old record skips the size test") << with([](BootRecord &s) {
        s.oldForm = true;
        s.flashId = 0;
    }) << FileKind::Good << ResultKind::Match << true
                                                    << ok << 3;
    QTest::newRow("bad magic") << with([](BootRecord &s) { s.magic = 0xE2; }) << FileKind::Good << ResultKind::Match
                               << false << "Invalid bootloader data received" << 0;
    QTest::newRow("rom count 0") << with([](BootRecord &s) { s.romCount = 0; }) << FileKind::Good << ResultKind::Match
                                 << false << badRoms << 0;
    QTest::newRow("rom count 1") << with([](BootRecord &s) { s.romCount = 1; }) << FileKind::Good << ResultKind::Match
                                 << false << badRoms << 0;
    QTest::newRow("rom count 5") << with([](BootRecord &s) {
        s.romCount = 5;
        s.currentRom = 3; // the next slot, 4, has no address in the record
    }) << FileKind::Good << ResultKind::Match
                                 << false << badRoms << 0;
    QTest::newRow("rom count 255") << with([](BootRecord &s) { s.romCount = 255; }) << FileKind::Good
                                   << ResultKind::Match << false << badRoms << 0;
    QTest::newRow("running slot beyond the count") << with([](BootRecord &s) { s.currentRom = 2; }) << FileKind::Good
                                                   << ResultKind::Match << false << badRoms << 0;
    QTest::newRow("next slot at the running one's address")
        << with([](BootRecord &s) { s.romAddress[0] = slot1; }) << FileKind::Good << ResultKind::Match << false
        << badRoms << 0;
    QTest::newRow("file magic in lower case")
        << record << FileKind::LowerCaseMagic << ResultKind::Match << false << invalidFile << 0;
    QTest::newRow("file ends inside an image")
        << record << FileKind::Truncated << ResultKind::Match << false << invalidFile << 0;
    QTest::newRow("empty image for the target")
        << record << FileKind::EmptyTarget << ResultKind::Match << false << invalidFile << 0;
    QTest::newRow("no image for the target")
        << record << FileKind::NoMatchingSlot << ResultKind::Match << false << "Incompatible firmware flash file" << 0;
    QTest::newRow("no result") << record << FileKind::Good << ResultKind::None << false
                               << "Wait for flash result timeout" << 3;
    QTest::newRow("result of 3 bytes is no result")
        << record << FileKind::Good << ResultKind::ThreeBytes << false << "Wait for flash result timeout" << 3;
    QTest::newRow("wrong result") << record << FileKind::Good << ResultKind::Mismatch << false
                                  << "Uploaded firmware CRC mismatch" << 3;
    // Ten tries of chunk 1, then nothing more is sent.
    QTest::newRow("chunk never acknowledged")
        << record << FileKind::Good << ResultKind::NeverAckChunk1 << false << "Chunk 1 was not acknowledged" << 11;
}

void TestOtaFlash::outcome()
{
    QFETCH(QByteArray, initAnswer);
    QFETCH(FileKind, file);
    QFETCH(ResultKind, result);

    const RomFields rom0{slot0, fwtest::patternImage(2000, 1), 0x1111};
    const RomFields rom1{slot1, fwtest::patternImage(3000, 2), imageCrc};
    QByteArray bytes = fwtest::packWithCrcs(rom0, rom1);
    QString path;
    switch (file) {
    case FileKind::Good: break;
    case FileKind::Missing:
        bytes.clear();
        path = dir.filePath(QStringLiteral("missing.fw"));
        break;
    case FileKind::LowerCaseMagic: bytes.replace(0, 5, "kavel"); break;
    case FileKind::Truncated: bytes.chop(1); break;
    case FileKind::EmptyTarget: bytes = fwtest::packWithCrcs(rom0, {slot1, QByteArray(), imageCrc}); break;
    case FileKind::NoMatchingSlot:
        bytes = fwtest::packWithCrcs({0x300000, rom0.image, 1}, {0x400000, rom1.image, 2});
        break;
    }
    if (path.isEmpty())
        path = writeFile(bytes);

    logger->initAnswer = initAnswer;
    switch (result) {
    case ResultKind::Match: break;
    case ResultKind::Mismatch: logger->resultCrc = imageCrc ^ 0x0100; break;
    case ResultKind::None: logger->resultReplies = [](const QByteArray &) { return QList<Reply>(); }; break;
    case ResultKind::ThreeBytes:
        logger->resultReplies = [](const QByteArray &) { return QList<Reply>{{QByteArray("\xEF\xBE\x00", 3)}}; };
        break;
    case ResultKind::NeverAckChunk1:
        logger->chunkReplies = [](quint32 index, int) {
            return index == 1 ? QList<Reply>() : QList<Reply>{{FakeUpdateLogger::ackBytes(index)}};
        };
        break;
    }

    const Run run = runFlash(path);
    QTEST(run.status, "status");
    QTEST(run.success, "success");
    QTEST(int(logger->chunks.size()), "chunkDatagrams");
    // A file that cannot be opened or read whole never makes the logger
    // prepare an update.
    const bool fileUnusable = file == FileKind::Missing || file == FileKind::LowerCaseMagic
                              || file == FileKind::Truncated;
    QCOMPARE(logger->initRequests, fileUnusable ? 0 : 1);
    QCOMPARE(logger->otherDatagrams, 0);
    if (run.success)
        QCOMPARE(logger->image, rom1.image);
    if (result == ResultKind::NeverAckChunk1)
        QCOMPARE(logger->receiptsOf(1), 10);
}

void TestOtaFlash::chunking_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("chunkLengths");

    QTest::newRow("1 byte") << 1 << QList<int>{1};
    QTest::newRow("1024 bytes") << 1024 << QList<int>{1024};
    QTest::newRow("1025 bytes") << 1025 << QList<int>{1024, 1};
    QTest::newRow("3 chunks and a bit") << 3 * 1024 + 17 << QList<int>{1024, 1024, 1024, 17};
    QList<int> large;
    for (int i = 0; i < 300; ++i)
        large.append(1024);
    large.append(5);
    QTest::newRow("large") << 300 * 1024 + 5 << large;
}

void TestOtaFlash::chunking()
{
    QFETCH(int, length);
    QFETCH(QList<int>, chunkLengths);

    const QByteArray image = fwtest::patternImage(length, 3);
    const QString path = writeFile(fwtest::packWithCrcs({slot0, "x", 1}, {slot1, image, imageCrc}));
    const Run run = runFlash(path);
    QCOMPARE(run.status, QStringLiteral("Firmware Update successful"));

    QCOMPARE(logger->chunks.size(), chunkLengths.size());
    QList<QPair<int, int>> expectedProgress;
    quint32 offset = 0;
    for (int i = 0; i < chunkLengths.size(); ++i) {
        ChunkHeader expected;
        expected.index = quint16(i);
        expected.crc = imageCrc;
        expected.remaining = quint32(length) - offset;
        expected.length = quint32(chunkLengths[i]);
        QCOMPARE(logger->chunks[i], expected);
        expectedProgress.append({int(offset), length});
        offset += expected.length;
    }
    QCOMPARE(run.progress, expectedProgress);
    QCOMPARE(logger->image, image);
}

void TestOtaFlash::targetSlot_data()
{
    QTest::addColumn<int>("romCount");
    QTest::addColumn<int>("currentRom");
    QTest::addColumn<quint32>("address0");
    QTest::addColumn<quint32>("address1");
    QTest::addColumn<int>("expectedRom"); // which file image goes out

    QTest::newRow("2 slots, running 0") << 2 << 0 << slot0 << slot1 << 1;
    QTest::newRow("2 slots, running 1") << 2 << 1 << slot0 << slot1 << 0;
    // Slots of this record: 0x002000, 0x102000, 0x202000.
    QTest::newRow("3 slots, running 2 wraps to 0") << 3 << 2 << quint32(0x202000) << slot0 << 1;
    QTest::newRow("3 slots, running 1") << 3 << 1 << quint32(0x202000) << slot0 << 0;
    QTest::newRow("both images for the target: rom0 wins") << 2 << 0 << slot1 << slot1 << 0;
}

void TestOtaFlash::targetSlot()
{
    QFETCH(int, romCount);
    QFETCH(int, currentRom);
    QFETCH(quint32, address0);
    QFETCH(quint32, address1);
    QFETCH(int, expectedRom);

    BootRecord fields = bootRecord();
    fields.romCount = quint8(romCount);
    fields.currentRom = quint8(currentRom);
    logger->initAnswer = fields.encode();
    const RomFields roms[2] = {{address0, fwtest::patternImage(1500, 4), 0x1234},
                               {address1, fwtest::patternImage(1100, 5), 0x5678}};
    logger->resultCrc = roms[expectedRom].crc;
    const Run run = runFlash(writeFile(fwtest::packWithCrcs(roms[0], roms[1])));
    QCOMPARE(run.status, QStringLiteral("Firmware Update successful"));
    QCOMPARE(logger->image, roms[expectedRom].image);
    QCOMPARE(logger->chunks.first().crc, roms[expectedRom].crc);
}

// Each fault hits chunk 2 of a 5-chunk image on its first receipt; the
// column says how often every chunk must then have been sent.
enum class Fault { LostAck, LateAck, WrongIndex, ShortAck, RepeatedAcks, LateRepeatAfterLastChunk, LastAckLost };
Q_DECLARE_METATYPE(Fault)

void TestOtaFlash::answerFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<int>>("receipts");

    QTest::newRow("lost ack") << Fault::LostAck << QList<int>{1, 1, 2, 1, 1};
    // The late ack reaches a later wait and is skipped there.
    QTest::newRow("late ack") << Fault::LateAck << QList<int>{1, 1, 2, 1, 1};
    QTest::newRow("ack with another index") << Fault::WrongIndex << QList<int>{1, 1, 2, 1, 1};
    QTest::newRow("ack of 3 bytes") << Fault::ShortAck << QList<int>{1, 1, 2, 1, 1};
    QTest::newRow("every ack twice") << Fault::RepeatedAcks << QList<int>{1, 1, 1, 1, 1};
    QTest::newRow("repeat of the last ack before the result")
        << Fault::LateRepeatAfterLastChunk << QList<int>{1, 1, 1, 1, 1};
    // The result in place of the last chunk's acknowledgement is the result.
    QTest::newRow("last ack lost, result received") << Fault::LastAckLost << QList<int>{1, 1, 1, 1, 1};
}

void TestOtaFlash::answerFaults()
{
    QFETCH(Fault, fault);
    QFETCH(QList<int>, receipts);

    using L = QList<Reply>;
    const auto ack = &FakeUpdateLogger::ackBytes;
    switch (fault) {
    case Fault::LostAck:
        logger->chunkReplies = [ack](quint32 i, int n) { return i == 2 && n == 0 ? L() : L{{ack(i)}}; };
        break;
    case Fault::LateAck:
        // Chunk 2's first ack is held back until chunk 3 arrives, which
        // happens only after chunk 2's try timed out and its second receipt
        // was acknowledged: it lands in chunk 3's wait however slow the
        // machine, and is skipped there.
        logger->chunkReplies = [ack](quint32 i, int n) {
            if (i == 2 && n == 0)
                return L();
            return i == 3 && n == 0 ? L{{ack(2)}, {ack(3)}} : L{{ack(i)}};
        };
        break;
    case Fault::WrongIndex:
        logger->chunkReplies = [ack](quint32 i, int n) { return i == 2 && n == 0 ? L{{ack(i + 7)}} : L{{ack(i)}}; };
        break;
    case Fault::ShortAck:
        logger->chunkReplies = [ack](quint32 i, int n) { return i == 2 && n == 0 ? L{{ack(i).left(3)}} : L{{ack(i)}}; };
        break;
    case Fault::RepeatedAcks: logger->chunkReplies = [ack](quint32 i, int) { return L{{ack(i)}, {ack(i)}}; }; break;
    case Fault::LateRepeatAfterLastChunk:
        // The logger repeats the last acknowledgement just before its result:
        // its first two bytes must not be taken for the check value.
        logger->resultReplies = [ack](const QByteArray &) {
            return L{{ack(4), 20}, {FakeUpdateLogger::resultBytes(imageCrc), 40}};
        };
        break;
    case Fault::LastAckLost: logger->chunkReplies = [ack](quint32 i, int) { return i == 4 ? L() : L{{ack(i)}}; }; break;
    }

    const QByteArray image = fwtest::patternImage(4 * 1024 + 100, 6);
    const Run run = runFlash(writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, image, imageCrc})));
    QCOMPARE(run.status, QStringLiteral("Firmware Update successful"));
    QList<int> seen;
    for (int i = 0; i < receipts.size(); ++i)
        seen.append(logger->receiptsOf(quint32(i)));
    QCOMPARE(seen, receipts);
    QCOMPARE(logger->image, image);
}

void TestOtaFlash::wrongAckWaitsForTimeout()
{
    // An ack with another index is skipped: the chunk goes out again only
    // after its try's 200 ms, not at once.
    logger->chunkReplies = [](quint32 i, int n) {
        return QList<Reply>{{FakeUpdateLogger::ackBytes(n == 0 ? i + 1 : i)}};
    };
    // Two chunks: the result that follows the last one's acknowledgement
    // would end its wait.
    const QByteArray image = fwtest::patternImage(1500, 7);
    const Run run = runFlash(writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, image, imageCrc})));
    QCOMPARE(run.status, QStringLiteral("Firmware Update successful"));
    QCOMPARE(logger->receiptsOf(0), 2);
    QVERIFY2(
        logger->chunkArrivalMs[1] - logger->chunkArrivalMs[0] >= 190,
        qPrintable(QStringLiteral("resent after %1 ms").arg(logger->chunkArrivalMs[1] - logger->chunkArrivalMs[0])));
}

void TestOtaFlash::skipsAnswersFromOtherSenders()
{
    // Answers from another address never count, neither as an ack nor as
    // the result; the real ones after them do.
    logger->chunkReplies = [](quint32 i, int n) {
        QList<Reply> replies;
        if (n == 0)
            replies.append({FakeUpdateLogger::ackBytes(i), 0, true});
        else
            replies.append({FakeUpdateLogger::ackBytes(i)});
        return replies;
    };
    logger->resultReplies = [](const QByteArray &) {
        return QList<Reply>{{FakeUpdateLogger::resultBytes(0x0bad), 0, true},
                            {FakeUpdateLogger::resultBytes(imageCrc), 30}};
    };
    // Three chunks: the stranger's acks of the first two cost them a resend;
    // the last one's wait ends with the logger's own result, not the
    // stranger's.
    const QByteArray image = fwtest::patternImage(3000, 8);
    const Run run = runFlash(writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, image, imageCrc})));
    QCOMPARE(run.status, QStringLiteral("Firmware Update successful"));
    QCOMPARE(logger->receiptsOf(0), 2);
    QCOMPARE(logger->receiptsOf(1), 2);
    QCOMPARE(logger->receiptsOf(2), 1);
}

void TestOtaFlash::slotCheck_data()
{
    QTest::addColumn<fwtest::SlotCase>("slotCase");
    for (const fwtest::SlotCase &slotCase : fwtest::slotCases())
        QTest::newRow(slotCase.name.constData()) << slotCase;
}

void TestOtaFlash::slotCheck()
{
    // The transfer checks the image against the "flashinit" answer itself,
    // whatever its caller checked before: a file too large for its slot
    // gets no further than that answer.
    QFETCH(fwtest::SlotCase, slotCase);
    logger->initAnswer = slotCase.record.encode();
    const Run run = runFlash(writeFile(slotCase.fileBytes(imageCrc)));
    QCOMPARE(logger->initRequests, 1);
    if (slotCase.fits()) {
        QCOMPARE(run.status, QStringLiteral("Firmware Update successful"));
        QCOMPARE(logger->image, slotCase.image());
        return;
    }
    QCOMPARE(run.status, QStringLiteral("Firmware image of %1 bytes does not fit its ROM slot of %2 bytes")
                             .arg(slotCase.imageSize)
                             .arg(slotCase.slotSize));
    QCOMPARE(run.success, false);
    QCOMPARE(logger->chunks.size(), 0);
}

// Which wait a flood hits, and what the logger (or a stranger) pours in.
enum class FloodAt { FlashInit, ChunkTries, Result };
Q_DECLARE_METATYPE(FloodAt)

void TestOtaFlash::floodDuringWaits_data()
{
    QTest::addColumn<FloodAt>("at");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("fromOtherAddress");
    QTest::addColumn<QString>("status");

    const QString init = QStringLiteral("OTA initialization timeout");
    const QString unacknowledged = QStringLiteral("Chunk 1 was not acknowledged");
    const QString noResult = QStringLiteral("Wait for flash result timeout");
    const QByteArray wrongAck = FakeUpdateLogger::ackBytes(99);
    QTest::newRow("strangers during flashinit") << FloodAt::FlashInit << QByteArray(64, '\xE1') << true << init;
    QTest::newRow("wrong acks during a chunk's tries") << FloodAt::ChunkTries << wrongAck << false << unacknowledged;
    QTest::newRow("strangers during a chunk's tries") << FloodAt::ChunkTries << wrongAck << true << unacknowledged;
    QTest::newRow("3-byte answers during the result wait") << FloodAt::Result << QByteArray("abc") << false << noResult;
    QTest::newRow("strangers during the result wait")
        << FloodAt::Result << FakeUpdateLogger::resultBytes(imageCrc) << true << noResult;
}

void TestOtaFlash::floodDuringWaits()
{
    // Each wait ends at its deadline however many datagrams arrive: the
    // transfer reaches the same result as against a silent logger (a
    // stretched wait would never end while the flood goes on).
    QFETCH(FloodAt, at);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, fromOtherAddress);
    FakeUpdateLogger *fake = logger;
    switch (at) {
    case FloodAt::FlashInit:
        logger->initAnswer = QByteArray();
        logger->onInit = [fake, datagram, fromOtherAddress] { fake->startFlood(datagram, fromOtherAddress); };
        break;
    case FloodAt::ChunkTries:
        logger->chunkReplies = [fake, datagram, fromOtherAddress](quint32 i, int n) {
            if (i == 1 && n == 0)
                fake->startFlood(datagram, fromOtherAddress);
            return i == 0 ? QList<Reply>{{FakeUpdateLogger::ackBytes(i)}} : QList<Reply>();
        };
        break;
    case FloodAt::Result:
        logger->resultReplies = [fake, datagram, fromOtherAddress](const QByteArray &) {
            fake->startFlood(datagram, fromOtherAddress);
            return QList<Reply>();
        };
        break;
    }
    // The transfer's debug lines (one per dropped datagram) stay off, as
    // they are by default: they would bury the log.
    const QByteArray image = fwtest::patternImage(3000, 10); // chunk 1 is not the last
    const Run run = runFlash(writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, image, imageCrc})));
    logger->stopFlood();
    QTEST(run.status, "status");
    QVERIFY2(logger->floodDatagrams > 0, "no flood was sent");
    if (at == FloodAt::ChunkTries)
        QCOMPARE(logger->receiptsOf(1), 10);
}

void TestOtaFlash::interruptDuringFlood_data()
{
    QTest::addColumn<bool>("fromOtherAddress");
    QTest::newRow("wrong acks from the logger") << false;
    QTest::newRow("datagrams from a stranger") << true;
}

void TestOtaFlash::interruptDuringFlood()
{
    // An interruption request is seen between any two datagrams: the thread
    // ends long before the generous bound below (the benchmark measures
    // how long), never only when the flood stops.
    QFETCH(bool, fromOtherAddress);
    FakeUpdateLogger *fake = logger;
    logger->chunkReplies = [fake, fromOtherAddress](quint32 i, int n) {
        if (i == 1 && n == 0)
            fake->startFlood(FakeUpdateLogger::ackBytes(1000), fromOtherAddress);
        return i == 0 ? QList<Reply>{{FakeUpdateLogger::ackBytes(i)}} : QList<Reply>();
    };
    OTAFlash flash;
    fwtest::FlashSignalRelay relay(&flash);
    QSignalSpy results(&relay, &fwtest::FlashSignalRelay::statusUpdated);
    flash.startFlash(
        writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, fwtest::patternImage(8000, 9), imageCrc})));
    QTRY_VERIFY(logger->floodDatagrams > 1000);
    flash.requestInterruption();
    const bool ended = flash.wait(10000);
    logger->stopFlood();
    QVERIFY2(ended, "the transfer thread did not end during the flood");
    QCOMPARE(flash.result().status, QStringLiteral("Firmware update interrupted"));
    QVERIFY(logger->receiptsOf(1) < 10);
    QTRY_COMPARE(results.count(), 1);
}

void TestOtaFlash::interruptSeenBeforeQueuedAnswers()
{
    // The transfer is held in its progress report for chunk 2 (a direct
    // connection runs in its thread) while the logger's acknowledgement of
    // chunk 2 is already queued on its socket and the interruption is
    // requested. The wait after chunk 2 must see the request before it
    // reads anything: a wait that reads queued datagrams first would go on
    // with chunk 3, and a flood would keep it reading for ever.
    logger->chunkReplies = [](quint32 i, int) {
        return i == 2 ? QList<Reply>() : QList<Reply>{{FakeUpdateLogger::ackBytes(i)}};
    };
    OTAFlash flash;
    QSemaphore held;
    QSemaphore resume;
    connect(
        &flash, &OTAFlash::progressChanged, &flash,
        [&held, &resume](int flashaddr, int) {
            if (flashaddr == 2048) {
                held.release();
                resume.acquire();
            }
        },
        Qt::DirectConnection);
    // Never leaves the thread held, whatever fails below.
    const auto unblock = qScopeGuard([&resume] { resume.release(); });
    flash.startFlash(
        writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, fwtest::patternImage(5000, 11), imageCrc})));
    QTRY_COMPARE(held.available(), 1);
    logger->sendToPeer(FakeUpdateLogger::ackBytes(2)); // queued before the wait begins
    flash.requestInterruption();
    resume.release();
    QVERIFY(flash.wait(10000));
    QCOMPARE(flash.result().status, QStringLiteral("Firmware update interrupted"));
    // Whatever the thread sent is queued for the fake by now.
    QTRY_COMPARE(logger->receiptsOf(2), 1);
    QCOMPARE(logger->receiptsOf(3), 0);
}

namespace {
// Holds the transfer thread inside the debug line it writes for a skipped
// answer in chunk 2's wait, that is, inside the wait, after its deadline
// was set.
QSemaphore *skippedHeld = nullptr;
QSemaphore *skippedResume = nullptr;
QtMessageHandler previousHandler = nullptr;
void holdOnSkippedAnswer(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (skippedHeld && message.startsWith(QLatin1String("skipped answer"))
        && message.endsWith(QLatin1String("waiting for ack 2"))) {
        QSemaphore *held = std::exchange(skippedHeld, nullptr);
        held->release();
        skippedResume->acquire();
    }
    previousHandler(type, context, message);
}
} // namespace

void TestOtaFlash::deadlineSeenBeforeQueuedAnswers()
{
    // Chunk 2's first answer is a wrong acknowledgement; the transfer is
    // held while it notes it, the right acknowledgement is queued on its
    // socket, and the try's 200 ms pass. The wait must end at its deadline
    // and send chunk 2 again (then taking the queued acknowledgement),
    // not read on: a wait that reads queued datagrams before it looks at
    // the clock is stretched without end by a flood.
    logger->chunkReplies = [](quint32 i, int n) {
        return QList<Reply>{{FakeUpdateLogger::ackBytes(i == 2 && n == 0 ? 9 : i)}};
    };
    QSemaphore held;
    QSemaphore resume;
    skippedHeld = &held;
    skippedResume = &resume;
    // The hold is in the debug line, so that line must be written.
    testsupport::DebugLinesSwitchedOn debugLines;
    previousHandler = qInstallMessageHandler(holdOnSkippedAnswer);
    // Goes last, once the transfer thread has ended.
    const auto restore = qScopeGuard([] {
        skippedHeld = nullptr;
        qInstallMessageHandler(previousHandler);
    });

    OTAFlash flash;
    // Never leaves the thread held, whatever fails below.
    const auto unblock = qScopeGuard([&resume] { resume.release(); });
    fwtest::FlashSignalRelay relay(&flash);
    QSignalSpy results(&relay, &fwtest::FlashSignalRelay::statusUpdated);
    flash.startFlash(
        writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, fwtest::patternImage(5000, 12), imageCrc})));
    QTRY_COMPARE(held.available(), 1);
    QElapsedTimer sinceHeld;
    sinceHeld.start();
    logger->sendToPeer(FakeUpdateLogger::ackBytes(2));
    // Time has to pass here: the try's deadline, set before the hold, must
    // be over when the thread goes on (later only makes it more so).
    QTRY_VERIFY_WITH_TIMEOUT(sinceHeld.elapsed() > Ota::ackTimeoutMs + 100, 5000);
    resume.release();
    QVERIFY(fwtest::waitForSignal(results, resultWaitMs));
    QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("Firmware Update successful"));
    QCOMPARE(logger->receiptsOf(2), 2);
    QCOMPARE(logger->receiptsOf(3), 1);
}

void TestOtaFlash::deletingRunningTransferEndsItsThread()
{
    // The logger stops answering after chunk 0: the transfer would sit in
    // its tries for two seconds; deleting it must end the thread promptly.
    logger->chunkReplies = [](quint32 i, int) {
        return i == 0 ? QList<Reply>{{FakeUpdateLogger::ackBytes(i)}} : QList<Reply>();
    };
    const QByteArray image = fwtest::patternImage(8000, 9);
    auto *flash = new OTAFlash;
    // On the transfer itself: its result is emitted on the transfer thread
    // while the delete below waits for that thread, and read once it ended.
    QSignalSpy results(flash, &OTAFlash::statusUpdated);
    flash->startFlash(writeFile(fwtest::packWithCrcs({slot0, "a", 1}, {slot1, image, imageCrc})));
    QTRY_COMPARE(logger->receiptsOf(1), 1);
    QVERIFY(flash->isRunning());
    delete flash;
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);
    QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("Firmware update interrupted"));
    QVERIFY(logger->receiptsOf(1) < 10);
}

void TestOtaFlash::debugLines_data()
{
    QTest::addColumn<QByteArray>("initAnswer");
    QTest::addColumn<bool>("answerResult");
    QTest::addColumn<QStringList>("lines"); // in this order, others may come between

    BootRecord old = bootRecord();
    old.oldForm = true;
    BootRecord badMagic = bootRecord();
    badMagic.magic = 0x12;
    BootRecord runningRom1 = bootRecord();
    runningRom1.currentRom = 1;
    QTest::newRow("success") << bootRecord().encode() << true
                             << QStringList{"do flash",
                                            "run",
                                            "Reading rom0 len: 5  offset: 3145728",
                                            "20",
                                            "Reading rom1 len: 1500  offset: 1056768",
                                            "received  64",
                                            "Using new boot",
                                            "RBoot Magic  225",
                                            "RBoot Cur ROM  0",
                                            "target rom: 1  target_address: 1056768",
                                            "Writing  0  @  0",
                                            "Writing  1  @  1024",
                                            "CRC local:beef remote:beef"};
    QTest::newRow("old record") << old.encode() << true
                                << QStringList{"received  28", "Using old boot", "RBoot Magic  225"};
    QTest::newRow("bad magic") << badMagic.encode() << true
                               << QStringList{"RBoot Magic  18", "RBoot Cur ROM  0", "invalid rboot magic"};
    QTest::newRow("no slot for the file")
        << runningRom1.encode() << true << QStringList{"target rom: 0  target_address: 8192", "Incompatible flash"};
    QTest::newRow("no flashinit answer") << QByteArray() << true << QStringList{"run", "flashinit timeout"};
    QTest::newRow("no result") << bootRecord().encode() << false
                               << QStringList{"Writing  1  @  1024", "wait result timeout"};
}

void TestOtaFlash::debugLines()
{
    QFETCH(QByteArray, initAnswer);
    QFETCH(bool, answerResult);
    QFETCH(QStringList, lines);
    logger->initAnswer = initAnswer;
    if (!answerResult)
        logger->resultReplies = [](const QByteArray &) { return QList<Reply>(); };
    // rom0 is not for any slot of the default record; rom1 is for slot 1.
    const QString path = writeFile(
        fwtest::packWithCrcs({0x300000, "12345", 1}, {slot1, fwtest::patternImage(1500, 1), imageCrc}));

    testsupport::DebugLogCapture log;
    runFlash(path);
    QVERIFY2(log.containsInOrder(lines), qPrintable(log.lines().join('\n')));
}

QTEST_GUILESS_MAIN(TestOtaFlash)
#include "test_otaflash.moc"
