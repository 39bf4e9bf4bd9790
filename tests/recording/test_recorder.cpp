// The Recorder on its own, without any widget (a core application only),
// against a fake logger inside the test's private network namespace: what
// the files hold up to a stop, each way a recording ends (reported exactly
// once, with the file and its size), and the converter's count across recordings.

#include "fakelogger.h"
#include "ntbuspackets.h"
#include "recordingfixture.h"

#include "ntlogrecord.h"
#include "filesizesignal.h"
#include "recorder.h"
#include "recordingobserver.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ntbuspackets;
using namespace recordingtest;

namespace {

// What a test needs to watch one recorder.
struct RecorderUnderTest
{
    Recorder recorder;
    QSignalSpy ended{&recorder, &Recorder::ended};
    QSignalSpy progress{&recorder, &Recorder::progress};

    // Stop returns at once; the end follows through the event loop.
    bool stopAndWaitForEnd()
    {
        const int before = ended.count();
        recorder.stop();
        return QTest::qWaitFor([&] { return ended.count() > before; }, waitTimeoutMs) && ended.count() == before + 1;
    }
    qint64 lastProgress() const { return progress.isEmpty() ? -1 : progress.last().at(0).toLongLong(); }

    Recorder::EndCause endCause(int i = 0) const { return ended.at(i).at(0).value<Recorder::EndCause>(); }
    QString endMessage(int i = 0) const { return ended.at(i).at(1).toString(); }
};

QString keptText(const QString &name, qint64 bytes)
{
    return QStringLiteral("%1 keeps %2 bytes").arg(QDir::toNativeSeparators(name)).arg(bytes);
}

} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blocksUpToStopAreWritten_data();
    void blocksUpToStopAreWritten();
    void eachEndIsReportedOnce_data();
    void eachEndIsReportedOnce();
    void logWriteFailureEndsAtWholeRecord();
    void streamLimitEndsTheRecording_data();
    void streamLimitEndsTheRecording();
    void converterCountsAcrossRecordings();
    void failedFinalSyncIsReportedForItsFile();
    void lateSyncFailureStaysWithItsFile();
    void flushHandleIsNotInherited();
    void fifoCountsTheBytesWritten_data();
    void fifoCountsTheBytesWritten();
    void fileSizeLimitEndsRecordingInsteadOfProcess();
    void failedHeaderLeavesNoFile_data();
    void failedHeaderLeavesNoFile();
    void observerHearsEveryRecordAndBadPacket_data();
    void observerHearsEveryRecordAndBadPacket();

private:
    // Starts a generated-name recording and waits for its data connection.
    bool startRecording(RecorderUnderTest &under, Recorder::Mode mode);

    std::unique_ptr<RecordingFixture> fixture;
};

void TestRecorder::init()
{
    fixture = std::make_unique<RecordingFixture>();
    QVERIFY(fixture->isValid());
}

void TestRecorder::cleanup()
{
    fixture.reset();
}

bool TestRecorder::startRecording(RecorderUnderTest &under, Recorder::Mode mode)
{
    const int before = fixture->logger().dataConnectionCount();
    if (!under.recorder.start(Recorder::generatedName(mode, fixture->workDir.path()), mode,
                              Recorder::NameRule::Generated))
        return false;
    return waitFor(
        [&] { return fixture->logger().dataConnectionCount() > before && fixture->logger().hasDataConnection(); });
}

void TestRecorder::blocksUpToStopAreWritten_data()
{
    QTest::addColumn<Recorder::Mode>("mode");
    QTest::newRow("raw") << Recorder::Mode::Raw;
    QTest::newRow("log") << Recorder::Mode::Log;
}

void TestRecorder::blocksUpToStopAreWritten()
{
    QFETCH(Recorder::Mode, mode);
    const bool logMode = mode == Recorder::Mode::Log;

    RecorderUnderTest under;
    QVERIFY(startRecording(under, mode));
    const QString name = under.recorder.fileName();
    QCOMPARE(QFileInfo(name).path(), fixture->workDir.path());
    QVERIFY(name.endsWith(logMode ? QLatin1String(".log") : QLatin1String(".ntbin")));

    const QByteArray packet = commandPacket(2, 43, patternPayload(13, 5)); // a 22-byte record
    const QByteArray first = logMode ? packet.repeated(3) : counterBytes(1000, 0);
    const QByteArray tail = logMode ? packet.repeated(40) + packet.left(7) : counterBytes(5000, 1000);
    const int firstSize = logMode ? ntLogHeaderSize + 3 * 22 : first.size();
    const int wholeSize = logMode ? ntLogHeaderSize + 43 * 22 : first.size() + tail.size();

    QVERIFY(fixture->logger().sendData(first));
    // Each block is in the file as soon as it has been handled, and its size
    // is reported a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name).size(), firstSize, waitTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(under.lastProgress(), qint64(firstSize), waitTimeoutMs);

    // Stopped without the event loop having run since: the tail is at best
    // in the socket, and must still reach the file before the end.
    QVERIFY(fixture->logger().sendData(tail));
    QVERIFY(under.stopAndWaitForEnd());
    QVERIFY(!under.recorder.isRecording());
    QCOMPARE(under.lastProgress(), qint64(wholeSize));
    QCOMPARE(under.endCause(), Recorder::EndCause::Stopped);
    QVERIFY2(under.endMessage().contains(keptText(name, wholeSize)), qPrintable(under.endMessage()));
    QCOMPARE(under.recorder.bytesWritten(), qint64(wholeSize));
    QVERIFY(under.recorder.waitForDiskSync(waitTimeoutMs));

    const QByteArray file = readFile(name);
    if (!logMode) {
        QCOMPARE(file, first + tail);
        return;
    }
    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(file, &records, &error), qPrintable(error));
    const QByteArray record = commandRecord(0, 2, 43, patternPayload(13, 5));
    QByteArrayList expected;
    for (int i = 0; i < 43; ++i)
        expected << record;
    QCOMPARE(withoutTimes(records), expected);
}

void TestRecorder::eachEndIsReportedOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<Recorder::EndCause>("cause");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stopped by the caller") << "stop" << Recorder::EndCause::Stopped << "";
    QTest::newRow("status channel lost") << "status" << Recorder::EndCause::StatusLost
                                         << "The connection to the logger was lost";
    QTest::newRow("data connection refused") << "refuse" << Recorder::EndCause::DataConnectionEnded << "refused";
    QTest::newRow("data connection closed by the logger")
        << "close" << Recorder::EndCause::DataConnectionEnded << "closed";
    QTest::newRow("write failed") << "limit" << Recorder::EndCause::WriteFailed << "File too large";
}

void TestRecorder::eachEndIsReportedOnce()
{
    QFETCH(QString, how);
    QFETCH(Recorder::EndCause, cause);
    QFETCH(QString, reason);
    if (how == QLatin1String("limit"))
        KAVEL_SKIP_WITHOUT(FileSizeLimits);

    constexpr qint64 sizeLimit = 2500;
    std::unique_ptr<FileSizeLimit> limit;
    if (how == QLatin1String("limit")) {
        limit = std::make_unique<FileSizeLimit>(sizeLimit);
        QVERIFY(limit->isValid());
    }
    RecorderUnderTest under;
    QByteArray sent;
    if (how == QLatin1String("refuse")) {
        fixture->logger().refuseData();
        QVERIFY(under.recorder.start(Recorder::generatedName(Recorder::Mode::Raw, fixture->workDir.path()),
                                     Recorder::Mode::Raw, Recorder::NameRule::Generated));
    } else {
        QVERIFY(startRecording(under, Recorder::Mode::Raw));
        sent = counterBytes(2000, 0);
        QVERIFY(fixture->logger().sendData(sent));
        QTRY_COMPARE_WITH_TIMEOUT(under.recorder.bytesWritten(), qint64(sent.size()), waitTimeoutMs);
    }
    const QString name = under.recorder.fileName();
    QByteArray kept = sent;

    if (how == QLatin1String("stop")) {
        under.recorder.stop();
    } else if (how == QLatin1String("status")) {
        under.recorder.statusLost();
    } else if (how == QLatin1String("close")) {
        fixture->logger().closeData();
    } else if (how == QLatin1String("limit")) {
        const QByteArray more = counterBytes(2000, 2000);
        QVERIFY(fixture->logger().sendData(more));
        kept = (sent + more).left(int(sizeLimit)); // a raw file keeps what it took
    }
    QTRY_COMPARE_WITH_TIMEOUT(under.ended.count(), 1, waitTimeoutMs);
    QVERIFY(!under.recorder.isRecording());
    QCOMPARE(under.endCause(), cause);
    const QString message = under.endMessage();
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(message.contains(keptText(name, kept.size())), qPrintable(message));
    QCOMPARE(readFile(name), kept);

    // Nothing else ends it again: no late report, no second stop.
    under.recorder.stop();
    under.recorder.statusLost();
    QCoreApplication::processEvents();
    QCOMPARE(under.ended.count(), 1);
}

void TestRecorder::logWriteFailureEndsAtWholeRecord()
{
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    RecorderUnderTest under;
    const QByteArray packet = commandPacket(1, 37, hex("85 000000000000000000")); // a 19-byte record
    const int firstSize = ntLogHeaderSize + 2 * 19;
    FileSizeLimit limit(firstSize + 10); // the next block's first record fits in part
    QVERIFY(limit.isValid());
    QVERIFY(startRecording(under, Recorder::Mode::Log));
    const QString name = under.recorder.fileName();
    QVERIFY(fixture->logger().sendData(packet + packet));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name).size(), firstSize, waitTimeoutMs);
    QVERIFY(fixture->logger().sendData(packet.repeated(3)));

    QTRY_COMPARE_WITH_TIMEOUT(under.ended.count(), 1, waitTimeoutMs);
    QCOMPARE(under.endCause(), Recorder::EndCause::WriteFailed);
    QVERIFY2(under.endMessage().contains(QStringLiteral("File too large")), qPrintable(under.endMessage()));
    QVERIFY2(under.endMessage().contains(keptText(name, firstSize)), qPrintable(under.endMessage()));
    // Cut back to the last whole record: the length fields chain to the end.
    const QByteArray file = readFile(name);
    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(file, &records, &error), qPrintable(error));
    QCOMPARE(file.size(), firstSize);
}

void TestRecorder::streamLimitEndsTheRecording_data()
{
    QTest::addColumn<Recorder::Mode>("mode");
    QTest::newRow("raw") << Recorder::Mode::Raw;
    QTest::newRow("log") << Recorder::Mode::Log;
}

// The block that reaches the limit is cut there; what the logger sends after
// it, queued or not, stays out of the file. The limit holds for the next
// recording as well.
void TestRecorder::streamLimitEndsTheRecording()
{
    QFETCH(Recorder::Mode, mode);
    const bool logMode = mode == Recorder::Mode::Log;
    const QByteArray packet = commandPacket(2, 43, patternPayload(13, 5)); // a 22-byte record
    // Log mode: the limit falls inside the eleventh packet, which is then never whole.
    const QByteArray stream = logMode ? packet.repeated(40) : counterBytes(6000, 0);
    const qint64 limit = logMode ? 10 * packet.size() + 7 : 2500;
    const int expectedSize = logMode ? ntLogHeaderSize + 10 * 22 : int(limit);
    const int firstSend = int(limit / 2);

    RecorderUnderTest under;
    under.recorder.setStreamLimit(limit);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(startRecording(under, mode));
        const QString name = under.recorder.fileName();
        // In two sends: the first stays below the limit, the second crosses it.
        QVERIFY(fixture->logger().sendData(stream.left(firstSend)));
        QTRY_COMPARE_WITH_TIMEOUT(under.recorder.streamBytes(), qint64(firstSend), waitTimeoutMs);
        QVERIFY(fixture->logger().sendData(stream.mid(firstSend)));

        QTRY_COMPARE_WITH_TIMEOUT(under.ended.count(), round + 1, waitTimeoutMs);
        QVERIFY(!under.recorder.isRecording());
        QCOMPARE(under.endCause(round), Recorder::EndCause::LimitReached);
        QVERIFY2(under.endMessage(round).contains(keptText(name, expectedSize)), qPrintable(under.endMessage(round)));
        QCOMPARE(under.recorder.streamBytes(), limit);
        QCOMPARE(under.recorder.bytesWritten(), qint64(expectedSize));
        const QByteArray file = readFile(name);
        if (!logMode) {
            QCOMPARE(file, stream.left(int(limit)));
            continue;
        }
        QByteArrayList records;
        QString error;
        QVERIFY2(splitLog(file, &records, &error), qPrintable(error));
        QByteArrayList expected;
        for (int i = 0; i < 10; ++i)
            expected << commandRecord(0, 2, 43, patternPayload(13, 5));
        QCOMPARE(withoutTimes(records), expected);
    }
}

// The recorder's converter lives as long as the recorder, and its bus error
// count goes on across recordings (the window's status bar shows it); the
// records still go into each recording's own file.
void TestRecorder::converterCountsAcrossRecordings()
{
    RecorderUnderTest under;
    const QByteArray good = id3Packet(hex("01 02 03 04 05 06 07 08 09 0a"));
    QByteArray bad = good;
    bad[bad.size() - 1] = static_cast<char>(bad.at(bad.size() - 1) ^ 1);

    QStringList names;
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(startRecording(under, Recorder::Mode::Log));
        names << under.recorder.fileName();
        QVERIFY(fixture->logger().sendData(good + bad + good));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(names.last()).size(), ntLogHeaderSize + 2 * 19, waitTimeoutMs);
        QVERIFY(under.stopAndWaitForEnd());
        QCOMPARE(under.recorder.busErrorCount(), quint32(round));
    }
    QVERIFY(names.at(0) != names.at(1));
    const QByteArray record = recordHead(19, 0, 0x40, 3, 0xFF)
                              + bytesOf(ntLogId3Payload(reinterpret_cast<const quint8 *>(good.constData() + 1)));
    for (const QString &name : names) {
        QByteArrayList records;
        QString error;
        QVERIFY2(splitLog(readFile(name), &records, &error), qPrintable(error));
        QCOMPARE(withoutTimes(records), QByteArrayList({record, record}));
    }
}

// With every flush failing, Stop returns at once and the failure comes
// later, naming the file: from the recorder's report of its last sync, and
// from waitForDiskSync.
void TestRecorder::failedFinalSyncIsReportedForItsFile()
{
    RecorderUnderTest under;
    FailingDisk disk;
    under.recorder.setDiskFlush(disk.flushFunction());
    QSignalSpy synced(&under.recorder, &Recorder::diskSyncDone);
    QVERIFY(startRecording(under, Recorder::Mode::Raw));
    const QString name = under.recorder.fileName();
    QVERIFY(fixture->logger().sendData(counterBytes(3000, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(under.recorder.bytesWritten(), qint64(3000), waitTimeoutMs);
    QVERIFY(under.stopAndWaitForEnd());
    QVERIFY(disk.waitUntilHeld());
    // The flush is under way and the recording has ended as stopped.
    QCOMPARE(under.endCause(), Recorder::EndCause::Stopped);
    QVERIFY(under.recorder.isDiskSyncPending());
    QVERIFY(synced.isEmpty());

    disk.letGo();
    QVERIFY(synced.wait(waitTimeoutMs));
    QCOMPARE(synced.count(), 1);
    const QString failure =
        QStringLiteral("Writing %1 to the disk failed: %2").arg(QDir::toNativeSeparators(name), FailingDisk::reason());
    QCOMPARE(synced.at(0).at(0).toString(), name);
    QCOMPARE(synced.at(0).at(1).toString(), failure);
    QVERIFY(!under.recorder.waitForDiskSync(waitTimeoutMs));
    QCOMPARE(under.recorder.errorString(), failure);
    QVERIFY(!under.recorder.isDiskSyncPending());
    // Reported once: the next wait has nothing more to say.
    QVERIFY(under.recorder.waitForDiskSync(waitTimeoutMs));
    QCOMPARE(readFile(name), counterBytes(3000, 0));
}

// The first file's flush fails only after the second recording has
// started: the failure is the first file's, and the second recording goes
// on and ends as it would have.
void TestRecorder::lateSyncFailureStaysWithItsFile()
{
    RecorderUnderTest under;
    QSignalSpy synced(&under.recorder, &Recorder::diskSyncDone);
    QVERIFY(startRecording(under, Recorder::Mode::Raw));
    const QString first = under.recorder.fileName();
    FailingDisk disk(first);
    under.recorder.setDiskFlush(disk.flushFunction());
    QVERIFY(fixture->logger().sendData(counterBytes(1000, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(under.recorder.bytesWritten(), qint64(1000), waitTimeoutMs);
    QVERIFY(under.stopAndWaitForEnd());
    QVERIFY(disk.waitUntilHeld());

    QVERIFY(startRecording(under, Recorder::Mode::Raw));
    const QString second = under.recorder.fileName();
    QVERIFY(second != first);
    QVERIFY(fixture->logger().sendData(counterBytes(2000, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(under.recorder.bytesWritten(), qint64(2000), waitTimeoutMs);
    disk.letGo();
    QVERIFY(synced.wait(waitTimeoutMs));
    QCOMPARE(synced.at(0).at(0).toString(), first);
    QVERIFY2(synced.at(0).at(1).toString().contains(QDir::toNativeSeparators(first)),
             qPrintable(synced.at(0).at(1).toString()));

    // The second recording outlives a periodic sync of its own, which
    // queued behind the failing one; the wait delivers its result.
    const QByteArray more = counterBytes(500, 2000);
    QVERIFY(fixture->logger().sendData(more));
    QTRY_COMPARE_WITH_TIMEOUT(under.recorder.bytesWritten(), qint64(2500), waitTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(disk.flushCount(second) > 0, waitTimeoutMs);
    // What a caller waiting for the disk hears: the first file's failure.
    QVERIFY(!under.recorder.waitForDiskSync(waitTimeoutMs));
    QVERIFY2(under.recorder.errorString().contains(QDir::toNativeSeparators(first)),
             qPrintable(under.recorder.errorString()));
    QVERIFY(under.recorder.isRecording());
    QCOMPARE(under.ended.count(), 1);
    QVERIFY(under.stopAndWaitForEnd());
    QCOMPARE(under.endCause(1), Recorder::EndCause::Stopped);
    QVERIFY2(!under.endMessage(1).contains(QStringLiteral("failed")), qPrintable(under.endMessage(1)));
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 2, waitTimeoutMs);
    QCOMPARE(synced.at(1).at(0).toString(), second);
    QCOMPARE(synced.at(1).at(1).toString(), QString());
    QVERIFY(under.recorder.waitForDiskSync(waitTimeoutMs));
    QCOMPARE(readFile(second), counterBytes(2000, 0) + more);
}

// While the worker flushes a file through its own handle, a program the
// process starts (a browser opened from the window) must not inherit it.
void TestRecorder::flushHandleIsNotInherited()
{
    KAVEL_SKIP_WITHOUT(ProcessFileSystem);
    RecorderUnderTest under;
    QVERIFY(startRecording(under, Recorder::Mode::Raw));
    const QString name = QFileInfo(under.recorder.fileName()).canonicalFilePath();
    FailingDisk disk(name);
    under.recorder.setDiskFlush(disk.flushFunction());
    QVERIFY(under.stopAndWaitForEnd()); // the file is closed; only the worker's handle is open
    QVERIFY(disk.waitUntilHeld());

    // The handle is there in this process ...
    const auto handlesOn = [&name](const QString &listing) {
        return listing.split(QLatin1Char('\n')).filter(QStringLiteral(" -> %1").arg(name)).size();
    };
    QCOMPARE(testsupport::handlesOpenOn(name), 1);
    // ... and not in a child started meanwhile (fork and exec, as any
    // program start does, without closing anything itself).
    const QString childHandles = testsupport::handlesOfNewChild(
        fixture->workDir.filePath(QStringLiteral("child-fds.txt")));
    QVERIFY2(childHandles.contains(QStringLiteral(" -> ")), qPrintable(childHandles));
    QCOMPARE(handlesOn(childHandles), 0);
    disk.letGo();
    QVERIFY(!under.recorder.waitForDiskSync(waitTimeoutMs));
}

void TestRecorder::fifoCountsTheBytesWritten_data()
{
    QTest::addColumn<Recorder::Mode>("mode");
    QTest::newRow("raw") << Recorder::Mode::Raw;
    QTest::newRow("log") << Recorder::Mode::Log;
}

// A FIFO has no file position: what a recording into it keeps is what went
// through it to the reader.
void TestRecorder::fifoCountsTheBytesWritten()
{
    QFETCH(Recorder::Mode, mode);
    const bool logMode = mode == Recorder::Mode::Log;
    KAVEL_SKIP_WITHOUT(NamedPipes);
    const QString name = fixture->workDir.filePath(QStringLiteral("reader.fifo"));
    // The reader end first: a FIFO opens for writing only once it has one.
    testsupport::NamedPipe reader(name);
    QVERIFY(reader.isOpen());

    RecorderUnderTest under;
    QVERIFY2(under.recorder.start(name, mode, Recorder::NameRule::KeepRecording),
             qPrintable(under.recorder.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(fixture->logger().hasDataConnection(), waitTimeoutMs);
    const QByteArray packet = commandPacket(2, 43, patternPayload(13, 5));         // a 22-byte record
    const QByteArray sent = logMode ? packet.repeated(50) : counterBytes(5000, 0); // within a pipe's buffer
    const qint64 expected = logMode ? ntLogHeaderSize + 50 * 22 : sent.size();
    QVERIFY(fixture->logger().sendData(sent));
    QTRY_COMPARE_WITH_TIMEOUT(under.recorder.bytesWritten(), expected, waitTimeoutMs);
    QVERIFY(under.stopAndWaitForEnd());
    QVERIFY2(under.endMessage().contains(keptText(name, expected)), qPrintable(under.endMessage()));

    const QByteArray received = reader.read(int(expected) + 1);
    QCOMPARE(qint64(received.size()), expected);
    if (!logMode) {
        QCOMPARE(received, sent);
        return;
    }
    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(received, &records, &error), qPrintable(error));
    QCOMPARE(records.size(), 50);
}

// A file size limit ends the recording through its write error, with the
// process's default action for SIGXFSZ (the end of the process) replaced
// as both programs replace it at their start.
void TestRecorder::fileSizeLimitEndsRecordingInsteadOfProcess()
{
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    RecorderUnderTest under;
    FileSizeLimit limit(2500, FileSizeLimit::Signal::Default);
    QVERIFY(limit.isValid());
    keepRunningAtFileSizeLimit();
    QVERIFY(startRecording(under, Recorder::Mode::Raw));
    const QString name = under.recorder.fileName();
    QVERIFY(fixture->logger().sendData(counterBytes(4000, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(under.ended.count(), 1, waitTimeoutMs);
    QCOMPARE(under.endCause(), Recorder::EndCause::WriteFailed);
    QVERIFY2(under.endMessage().contains(QStringLiteral("File too large")), qPrintable(under.endMessage()));
    QVERIFY2(under.endMessage().contains(keptText(name, 2500)), qPrintable(under.endMessage()));
    QCOMPARE(readFile(name), counterBytes(2500, 0));
}

void TestRecorder::failedHeaderLeavesNoFile_data()
{
    QTest::addColumn<qint64>("sizeLimit");
    QTest::addColumn<QString>("existing"); // what the name held before; empty: nothing
    QTest::newRow("full from the start, new file") << qint64(0) << QString();
    QTest::newRow("room for 20 bytes, new file") << qint64(20) << QString();
    QTest::newRow("room for 20 bytes, an empty file of the user's") << qint64(20) << QStringLiteral("");
}

// A ".log" whose header cannot be written holds nothing valid: a file the
// start made goes again, one that was there stays (cut, as the system left
// it), and the start fails saying why.
void TestRecorder::failedHeaderLeavesNoFile()
{
    QFETCH(qint64, sizeLimit);
    QFETCH(QString, existing);
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    const QString chosen = fixture->workDir.filePath(QStringLiteral("chosen.log"));
    const bool given = !existing.isNull();
    if (given)
        QVERIFY(writeFile(chosen, existing.toUtf8()));
    RecorderUnderTest under;
    const QString name = given ? chosen : Recorder::generatedName(Recorder::Mode::Log, fixture->workDir.path());
    {
        FileSizeLimit limit(sizeLimit);
        QVERIFY(limit.isValid());
        QVERIFY(!under.recorder.start(name, Recorder::Mode::Log,
                                      given ? Recorder::NameRule::KeepRecording : Recorder::NameRule::Generated));
    }
    QCOMPARE(under.recorder.startError(), Recorder::StartError::WriteFailed);
    QVERIFY2(under.recorder.errorString().contains(QStringLiteral("File too large")),
             qPrintable(under.recorder.errorString()));
    QVERIFY(!under.recorder.isRecording());
    QCOMPARE(QFileInfo::exists(name), given);
    QCOMPARE(fixture->logger().dataConnectionCount(), 0);
    QCoreApplication::processEvents();
    QVERIFY(under.ended.isEmpty());
}

namespace {
// Collects what a recording's observer hears, on the receive thread.
class CollectingObserver : public RecordingObserver
{
public:
    void recordConverted(const Record &record) override
    {
        QMutexLocker lock(&mutex);
        QByteArray head = recordHead(quint8(ntLogHeadSize + record.payloadLength), 0, record.kind, record.id,
                                     record.command);
        records << head + QByteArray(reinterpret_cast<const char *>(record.payload), record.payloadLength);
        stamps << record.timestampUs;
        threads.insert(QThread::currentThread());
    }
    void badChecksum(const NtBusConverter::BadPacket &packet) override
    {
        QMutexLocker lock(&mutex);
        // The packet as it was on the bus.
        QByteArray bytes(1, char(0x80 | packet.kind | packet.id));
        if (packet.command != 0xFF)
            bytes += char(packet.command);
        badPackets << bytes + QByteArray(reinterpret_cast<const char *>(packet.body), packet.length);
        threads.insert(QThread::currentThread());
    }

    QMutex mutex;
    QByteArrayList records;
    QList<quint32> stamps;
    QByteArrayList badPackets;
    QSet<QThread *> threads;
};
} // namespace

void TestRecorder::observerHearsEveryRecordAndBadPacket_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<Recorder::Mode>("mode");
    QTest::newRow("beside the file") << true << Recorder::Mode::Log;
    QTest::newRow("beside a raw file") << true << Recorder::Mode::Raw;
    QTest::newRow("without a file") << false << Recorder::Mode::Log;
}

// The hook of a live view: every record the converter makes, with its
// fields and time stamp, and every packet whose checksum failed, on the
// receive thread; with a file the same records are in it, without one
// nothing is written anywhere.
void TestRecorder::observerHearsEveryRecordAndBadPacket()
{
    QFETCH(bool, withFile);
    QFETCH(Recorder::Mode, mode);
    RecorderUnderTest under;
    CollectingObserver observer;
    under.recorder.setObserver(&observer);
    const QByteArray good = id3Packet(hex("01 02 03 04 05 06 07 08 09 0a"));
    QByteArray bad = commandPacket(2, 43, patternPayload(13, 5));
    bad[bad.size() - 1] = static_cast<char>(bad.at(bad.size() - 1) ^ 1);
    const QByteArray command = commandPacket(1, 37, hex("85 000000000000000000"));

    const int before = fixture->logger().dataConnectionCount();
    if (withFile)
        QVERIFY(under.recorder.start(Recorder::generatedName(mode, fixture->workDir.path()), mode,
                                     Recorder::NameRule::Generated));
    else
        QVERIFY(under.recorder.startWithoutFile());
    QTRY_VERIFY_WITH_TIMEOUT(fixture->logger().dataConnectionCount() > before && fixture->logger().hasDataConnection(),
                             waitTimeoutMs);
    QVERIFY(fixture->logger().sendData(good + bad + command));
    QTRY_COMPARE_WITH_TIMEOUT(under.recorder.streamBytes(), qint64(good.size() + bad.size() + command.size()),
                              waitTimeoutMs);
    QVERIFY(under.stopAndWaitForEnd());
    QCOMPARE(under.endCause(), Recorder::EndCause::Stopped);

    const QByteArrayList expected{
        recordHead(19, 0, 0x40, 3, 0xFF)
            + bytesOf(ntLogId3Payload(reinterpret_cast<const quint8 *>(good.constData() + 1))),
        commandRecord(0, 1, 37, hex("85 000000000000000000")),
    };
    QMutexLocker lock(&observer.mutex);
    QCOMPARE(observer.records, expected);
    QCOMPARE(observer.badPackets, QByteArrayList{bad});
    QCOMPARE(observer.stamps.size(), 2);
    QVERIFY(observer.stamps.at(0) <= observer.stamps.at(1));
    QCOMPARE(observer.threads.size(), 1);
    QVERIFY(!observer.threads.contains(QThread::currentThread()));
    QCOMPARE(under.recorder.busErrorCount(), quint32(1));
    if (withFile && mode == Recorder::Mode::Raw) {
        // The stream as received, converted for the observer alone.
        QCOMPARE(readFile(under.recorder.fileName()), good + bad + command);
    } else if (withFile) {
        QByteArrayList records;
        QString error;
        QVERIFY2(splitLog(readFile(under.recorder.fileName()), &records, &error), qPrintable(error));
        QCOMPARE(withoutTimes(records), expected);
        QCOMPARE(recordTime(records.at(0)), observer.stamps.at(0));
    } else {
        QCOMPARE(under.recorder.bytesWritten(), qint64(0));
        QCOMPARE(QDir(fixture->workDir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "test_recorder.moc"
