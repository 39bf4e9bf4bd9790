// The recording control in the real window (offscreen), against a fake
// logger and the logger simulator inside the test's private network
// namespace: raw and log files, the tail before Stop, the packet cut off by
// Stop, every way a recording can end by itself and the notice it leaves,
// overwrite protection and a kill during a recording.

#include "fakelogger.h"
#include "ntbuspackets.h"
#include "recordingfixture.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "support/dialoganswers.h"
#include "support/testsupport.h"

#include "bytesizeformat.h"
#include "mainwindow.h"
#include "mainwindowui.h"
#include "ntbusconverter.h"
#include "ntlogrecord.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QtEndian>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace ntbuspackets;
using namespace recordingtest;

namespace {

// The status channel tries again only once its watchdog (5 s) has expired.
constexpr int reconnectWaitMs = 30000;
// Environment of the child process that records until it is killed.
constexpr char childFileVariable[] = "KAVEL_RECORDING_CHILD_FILE";
constexpr char childModeVariable[] = "KAVEL_RECORDING_CHILD_MODE";

// The window, shown, once the logger's status service has been seen.
std::unique_ptr<MainWindow> connectedWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!waitFor([&] { return window->form()->b_start->isEnabled(); }))
        return nullptr;
    return window;
}

void selectMode(MainWindow &window, bool logMode)
{
    (logMode ? window.form()->rb_log : window.form()->rb_raw)->click();
}

void clickStartStop(MainWindow &window)
{
    QTest::mouseClick(window.form()->b_start, Qt::LeftButton);
}

// Presses Start and waits for the data connection to reach the logger.
bool startRecording(MainWindow &window, FakeLogger &logger)
{
    const int before = logger.dataConnectionCount();
    clickStartStop(window);
    return window.form()->b_start->text() == QLatin1String("Stop")
           && waitFor([&] { return logger.dataConnectionCount() > before && logger.hasDataConnection(); });
}

bool recordingControlsEnabled(MainWindow &window)
{
    const MainWindowUi *ui = window.form();
    return ui->b_browse->isEnabled() && ui->l_file->isEnabled() && ui->b_firmware->isEnabled()
           && ui->rb_log->isEnabled() && ui->rb_raw->isEnabled();
}

bool isIdle(MainWindow &window)
{
    return window.form()->b_start->text() == QLatin1String("Start") && recordingControlsEnabled(window);
}

// Presses Stop and waits for the window to show the recording's end: Stop
// returns at once, and the end follows once the file has taken every byte
// received.
bool stopRecording(MainWindow &window)
{
    clickStartStop(window);
    return waitFor([&] { return window.form()->b_start->text() == QLatin1String("Start"); });
}

// The reading end of a FIFO on a thread of its own that reads nothing until
// it is released: a consumer that stalls, so that the window's writes into
// the FIFO block once its buffer is full. Should the test never release it,
// it lets go by itself after heldAtMostMs (so that a window that blocks on
// the write cannot hang the test) and says so.
class HeldFifoReader
{
public:
    static constexpr int heldAtMostMs = 30000;

    explicit HeldFifoReader(testsupport::NamedPipe &pipe)
        : pipe(pipe)
        , thread([this] { run(); })
    {}
    ~HeldFifoReader() { finish(); }

    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Reads what the FIFO still holds, then ends; the writer has closed it.
    QByteArray finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = finishing = true;
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
        return bytes;
    }
    bool letGoByItself() const { return timedOut; }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        timedOut = !changed.wait_for(lock, std::chrono::milliseconds(heldAtMostMs), [this] { return released; });
        lock.unlock();
        for (;;) {
            const QByteArray chunk = pipe.read(1 << 16);
            bytes += chunk;
            if (!chunk.isEmpty())
                continue;
            lock.lock();
            const bool done = finishing;
            lock.unlock();
            if (done)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a reader polling its pipe
        }
    }

    testsupport::NamedPipe &pipe;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool finishing = false;
    bool timedOut = false;
    QByteArray bytes;
    std::thread thread;
};

// The child side of the kill test: records into a file until it is killed.
int runRecordingChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    selectMode(window, qEnvironmentVariable(childModeVariable) == QLatin1String("log"));
    window.form()->l_file->setText(qEnvironmentVariable(childFileVariable));
    window.recordingPanel().toggleRecording(); // without waiting for the status connection
    return app.exec();
}

} // namespace

class TestRecordingPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rawFileHoldsEveryByteUpToStop_data();
    void rawFileHoldsEveryByteUpToStop();
    void logFileFromPacketsSplitOverBlocks();
    void packetCutOffByStopLeavesNoTrace();
    void missingFolderLeavesWindowIdle();
    void dataConnectionEndStopsRecording_data();
    void dataConnectionEndStopsRecording();
    void statusLossStopsRecordingWithNotice();
    void loggerLostDuringOverwriteQuestion();
    void writeToFullDeviceIsReported_data();
    void writeToFullDeviceIsReported();
    void fillingDiskKeepsWholeRecords_data();
    void fillingDiskKeepsWholeRecords();
    void failedFinalSyncIsShown();
    void fifoWithoutReaderKeepsWindowUsable_data();
    void fifoWithoutReaderKeepsWindowUsable();
    void blockedWriteKeepsWindowResponsive();
    void generatedNameRenewedAfterStop();
    void chosenNameAsksBeforeOverwrite_data();
    void chosenNameAsksBeforeOverwrite();
    void chosenLinkIsReplacedNeverFollowed_data();
    void chosenLinkIsReplacedNeverFollowed();
    void killLosesNothingAlreadyReceived_data();
    void killLosesNothingAlreadyReceived();
    void simulatorStreamRecorded_data();
    void simulatorStreamRecorded();

private:
    std::unique_ptr<RecordingFixture> fixture;
};

void TestRecordingPanel::initTestCase()
{
    QVERIFY(!qEnvironmentVariableIsEmpty("KAVEL_SIMULATOR"));
}

void TestRecordingPanel::init()
{
    fixture = std::make_unique<RecordingFixture>();
    QVERIFY(fixture->isValid());
}

void TestRecordingPanel::cleanup()
{
    fixture.reset();
}

void TestRecordingPanel::rawFileHoldsEveryByteUpToStop_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("stopped with the button") << false;
    QTest::newRow("window closed while recording") << true;
}

void TestRecordingPanel::rawFileHoldsEveryByteUpToStop()
{
    QFETCH(bool, closeWindow);

    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);
    const QString name = window->form()->l_file->text();
    QVERIFY(name.endsWith(QLatin1String(".ntbin")));
    QVERIFY(startRecording(*window, logger));

    const QByteArray first = counterBytes(1000, 0);
    QVERIFY(logger.sendData(first));
    // Each block is on disk as soon as it has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name), first, waitTimeoutMs);

    // The tail is stopped without the event loop having run in between, so
    // its blocks are at best queued for the window when Stop comes.
    const QByteArray tail = counterBytes(5000, 1000);
    QVERIFY(logger.sendData(tail));
    if (closeWindow) {
        window->close();
        window.reset();
    } else {
        QVERIFY(stopRecording(*window));
        QVERIFY(isIdle(*window));
        QCOMPARE(window->form()->statusBar->currentMessage(), QStringLiteral("NT Logger Idle"));
    }
    QCOMPARE(readFile(name).size(), first.size() + tail.size());
    QCOMPARE(readFile(name), first + tail);
}

void TestRecordingPanel::logFileFromPacketsSplitOverBlocks()
{
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, true);
    const QString name = window->form()->l_file->text();
    QVERIFY(name.endsWith(QLatin1String(".log")));
    const quint32 busErrorsBefore = window->dataRecorder().busErrorCount();

    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(startRecording(*window, logger));
    QCOMPARE(readFile(name), QByteArray(ntLogHeader, ntLogHeaderSize));

    const QByteArray command = patternPayload(22, 1);
    const QByteArray id11 = patternPayload(36, 2);
    const QByteArray id3 = hex("01 02 03 04 05 06 07 08 09 0a");
    const QByteArray a = commandPacket(4, 36, command);
    const QByteArray b = id11Packet(id11);
    // The first block ends inside b; its record must still come out whole.
    QVERIFY(logger.sendData(a + b.left(20)));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name).size(), ntLogHeaderSize + 31, waitTimeoutMs);
    QVERIFY(logger.sendData(b.mid(20, 10)));
    QVERIFY(logger.sendData(b.mid(30) + hex("81 27 01") + hex("95") + id3Packet(id3)));
    QVERIFY(stopRecording(*window));

    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(readFile(name), &records, &error), qPrintable(error));
    const QByteArrayList expected{
        commandRecord(0, 4, 36, command),
        recordHead(54, 0, 0x40, 11, 0xFF)
            + bytesOf(ntLogId11Payload(reinterpret_cast<const quint8 *>(id11.constData()))),
        eventRecord(0, 0x95),
        recordHead(19, 0, 0x40, 3, 0xFF) + bytesOf(ntLogId3Payload(reinterpret_cast<const quint8 *>(id3.constData()))),
    };
    QCOMPARE(withoutTimes(records), expected);
    QCOMPARE(window->dataRecorder().busErrorCount(), busErrorsBefore + 1);

    // Stamped on a clock that starts with the recording and never runs back.
    const quint64 elapsedUs = static_cast<quint64>(sinceStart.nsecsElapsed() / 1000);
    for (int i = 0; i < records.size(); ++i) {
        QVERIFY(recordTime(records[i]) <= elapsedUs);
        if (i > 0)
            QVERIFY(recordTime(records[i - 1]) <= recordTime(records[i]));
    }
}

void TestRecordingPanel::packetCutOffByStopLeavesNoTrace()
{
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, true);
    const quint32 busErrorsBefore = window->dataRecorder().busErrorCount();

    const QByteArray a = commandPacket(1, 37, hex("85 000000000000000000"));
    const QByteArray b = id11Packet(patternPayload(36, 3));
    const QByteArray c = id3Packet(hex("01 7f 7f 7f 00 00 00 00 00 00"));

    const QString firstName = window->form()->l_file->text();
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData(a + b.left(25)));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(firstName).size(), ntLogHeaderSize + 19, waitTimeoutMs);
    QVERIFY(stopRecording(*window));

    // The next connection starts with the rest of b, which would complete it.
    const QString secondName = window->form()->l_file->text();
    QVERIFY(secondName != firstName);
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData(b.mid(25) + c));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(secondName).size(), ntLogHeaderSize + 19, waitTimeoutMs);
    QVERIFY(stopRecording(*window));

    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(readFile(secondName), &records, &error), qPrintable(error));
    QCOMPARE(records.size(), 1);
    QCOMPARE(withoutTime(records.at(0)), recordHead(19, 0, 0x40, 3, 0xFF) + hex("01 fe ff3f 00 0000 00 0000"));
    QCOMPARE(window->dataRecorder().busErrorCount(), busErrorsBefore);

    // A recording that received no complete packet is the header alone.
    const QString thirdName = window->form()->l_file->text();
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData(a.left(5)));
    QVERIFY(stopRecording(*window));
    QCOMPARE(readFile(thirdName), QByteArray(ntLogHeader, ntLogHeaderSize));
}

void TestRecordingPanel::missingFolderLeavesWindowIdle()
{
    auto window = connectedWindow();
    QVERIFY(window);
    const QString name = fixture->workDir.filePath(QStringLiteral("no-such-folder/x.log"));
    window->form()->l_file->setText(name);

    testsupport::DebugLogCapture log;
    const auto box = testsupport::clickNextMessageBox(QMessageBox::Ok);
    clickStartStop(*window);
    QTRY_VERIFY_WITH_TIMEOUT(box->answered, waitTimeoutMs);
    QCOMPARE(box->className, QStringLiteral("QMessageBox"));
    QCOMPARE(box->windowTitle, QStringLiteral("Failed to open file for writing"));
    QVERIFY(!box->text.isEmpty());

    QVERIFY(isIdle(*window));
    QVERIFY(window->form()->b_start->isEnabled());
    QCOMPARE(window->form()->l_file->text(), name);
    QVERIFY(!log.contains(QStringLiteral("Starting receive thread")));
    QVERIFY(!QFileInfo::exists(name));
}

void TestRecordingPanel::dataConnectionEndStopsRecording_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << true << QStringLiteral("refused");
    QTest::newRow("closed by the logger") << false << QStringLiteral("closed");
}

void TestRecordingPanel::dataConnectionEndStopsRecording()
{
    QFETCH(bool, refused);
    QFETCH(QString, reason);

    FakeLogger &logger = fixture->logger();
    if (refused)
        logger.refuseData();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);
    const QString name = window->form()->l_file->text();

    const auto box = testsupport::clickNextMessageBox(QMessageBox::Ok);
    QByteArray sent;
    if (refused) {
        clickStartStop(*window);
    } else {
        QVERIFY(startRecording(*window, logger));
        sent = counterBytes(3000, 0);
        QVERIFY(logger.sendData(sent));
        logger.closeData();
    }
    QTRY_VERIFY_WITH_TIMEOUT(box->answered, waitTimeoutMs);
    QCOMPARE(box->windowTitle, QStringLiteral("Recording stopped"));
    QVERIFY2(box->text.contains(reason), qPrintable(box->text));

    QVERIFY(isIdle(*window));
    QVERIFY(window->form()->b_start->isEnabled());
    QCOMPARE(readFile(name), sent);
    QVERIFY(QFileInfo::exists(name));
}

// The stop on a lost logger leaves a notice that names the file and its
// size, and the notice stays after the logger is back and the window shows
// it connected again.
void TestRecordingPanel::statusLossStopsRecordingWithNotice()
{
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);
    const QString name = window->form()->l_file->text();
    QVERIFY(startRecording(*window, logger));
    const QByteArray sent = counterBytes(2000, 0);
    QVERIFY(logger.sendData(sent));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name), sent, waitTimeoutMs);

    logger.stopStatus();
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->b_start->text(), QStringLiteral("Start"), waitTimeoutMs);
    QVERIFY(!window->form()->b_start->isEnabled());
    QVERIFY(!window->form()->b_firmware->isEnabled());
    const MainWindowUi *ui = window->form();
    QVERIFY(ui->b_browse->isEnabled() && ui->l_file->isEnabled() && ui->rb_log->isEnabled() && ui->rb_raw->isEnabled());
    QCOMPARE(ui->statusBar->currentMessage(), QStringLiteral("NT Logger Idle"));
    QCOMPARE(readFile(name), sent);

    const auto notice = [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); };
    QTRY_VERIFY_WITH_TIMEOUT(notice() && notice()->isVisible(), waitTimeoutMs);
    QPointer<QMessageBox> box = notice();
    QCOMPARE(box->windowTitle(), QStringLiteral("Recording stopped"));
    QVERIFY2(box->text().contains(QStringLiteral("connection to the logger was lost")), qPrintable(box->text()));
    const QString kept = QStringLiteral("%1 keeps %2 bytes").arg(QDir::toNativeSeparators(name)).arg(sent.size());
    QVERIFY2(box->text().contains(kept), qPrintable(box->text()));

    // The logger comes back; the channel reconnects once its watchdog has
    // given up on the silent connection.
    QVERIFY(logger.resumeStatus());
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->l_status->text().contains(QStringLiteral("Connected")), reconnectWaitMs);
    QVERIFY(window->form()->b_start->isEnabled());
    QVERIFY(box && box->isVisible());
    QCOMPARE(notice(), box.data());

    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!box, waitTimeoutMs);
    QCOMPARE(readFile(name), sent);
}

// The overwrite question runs its own event loop: a logger lost while it is
// open means no recording, whatever the answer.
void TestRecordingPanel::loggerLostDuringOverwriteQuestion()
{
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    const QString name = fixture->workDir.filePath(QStringLiteral("chosen.ntbin"));
    QVERIFY(writeFile(name, "precious"));
    window->form()->l_file->setText(name);

    testsupport::DebugLogCapture log;
    bool lostWhileAsked = false;
    const auto box = testsupport::answerNextDialog([&](QDialog *dialog) {
        logger.stopStatus();
        lostWhileAsked = QTest::qWaitFor([&] { return !window->form()->b_start->isEnabled(); }, waitTimeoutMs);
        if (auto *question = qobject_cast<QMessageBox *>(dialog))
            question->button(QMessageBox::Yes)->click();
        else
            dialog->reject();
    });
    clickStartStop(*window);
    QVERIFY(box->answered);
    QCOMPARE(box->windowTitle, QStringLiteral("Overwrite recording?"));
    QVERIFY(lostWhileAsked);

    QCOMPARE(window->form()->b_start->text(), QStringLiteral("Start"));
    QVERIFY(!window->form()->b_start->isEnabled());
    QVERIFY(window->form()->l_file->isEnabled());
    QCOMPARE(window->form()->l_file->text(), name);
    QCOMPARE(readFile(name), QByteArray("precious"));
    QVERIFY(!log.contains(QStringLiteral("Starting receive thread")));
    QCOMPARE(logger.dataConnectionCount(), 0);
}

void TestRecordingPanel::writeToFullDeviceIsReported_data()
{
    QTest::addColumn<bool>("logMode");
    QTest::addColumn<QString>("title");
    QTest::newRow("raw: first block fails") << false << QStringLiteral("Recording stopped");
    QTest::newRow("log: header fails") << true << QStringLiteral("Failed to write to file");
}

void TestRecordingPanel::writeToFullDeviceIsReported()
{
    QFETCH(bool, logMode);
    QFETCH(QString, title);
    KAVEL_SKIP_WITHOUT(FullDevice);
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("/dev/full is not available");

    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, logMode);
    window->form()->l_file->setText(QStringLiteral("/dev/full"));

    testsupport::DebugLogCapture log;
    const auto box = testsupport::clickNextMessageBox(QMessageBox::Ok);
    clickStartStop(*window);
    if (!logMode) {
        QTRY_VERIFY_WITH_TIMEOUT(logger.hasDataConnection() || box->answered, waitTimeoutMs);
        QVERIFY(logger.sendData(counterBytes(500, 0)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(box->answered, waitTimeoutMs);
    QCOMPARE(box->windowTitle, title);
    QVERIFY2(box->text.contains(QStringLiteral("No space left on device")), qPrintable(box->text));
    QVERIFY(isIdle(*window));
    QCOMPARE(log.contains(QStringLiteral("Starting receive thread")), !logMode);
}

void TestRecordingPanel::fillingDiskKeepsWholeRecords_data()
{
    QTest::addColumn<bool>("logMode");
    QTest::newRow("log ends at its last whole record") << true;
    QTest::newRow("raw keeps every byte written") << false;
}

void TestRecordingPanel::fillingDiskKeepsWholeRecords()
{
    QFETCH(bool, logMode);
    KAVEL_SKIP_WITHOUT(FileSizeLimits);

    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, logMode);
    const QString name = window->form()->l_file->text();

    const QByteArray packet = commandPacket(1, 37, hex("85 000000000000000000")); // a 19-byte record
    const QByteArray firstBlock = logMode ? packet + packet : counterBytes(80, 0);
    const QByteArray secondBlock = logMode ? packet + packet + packet : counterBytes(57, 80);
    const int firstSize = 80; // the header and two records, or 80 raw bytes
    const qint64 limit = 90;  // the second block fits only in part

    const auto box = testsupport::clickNextMessageBox(QMessageBox::Ok);
    FileSizeLimit sizeLimit(limit);
    QVERIFY(sizeLimit.isValid());
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData(firstBlock));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name).size(), firstSize, waitTimeoutMs);
    QVERIFY(logger.sendData(secondBlock));

    QTRY_VERIFY_WITH_TIMEOUT(box->answered, waitTimeoutMs);
    QCOMPARE(box->windowTitle, QStringLiteral("Recording stopped"));
    QVERIFY2(box->text.contains(QStringLiteral("File too large")), qPrintable(box->text));
    QVERIFY(isIdle(*window));

    const QByteArray file = readFile(name);
    if (logMode) {
        QByteArrayList records;
        QString error;
        QVERIFY2(splitLog(file, &records, &error), qPrintable(error));
        QCOMPARE(file.size(), firstSize);
    } else {
        QCOMPARE(file, (firstBlock + secondBlock).left(static_cast<int>(limit)));
    }
}

// Every flush to the disk fails: after Stop the window is idle at once,
// while the last flush is still under way, and then says which file did not
// reach the disk and why.
void TestRecordingPanel::failedFinalSyncIsShown()
{
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);
    const QString name = window->form()->l_file->text();
    FailingDisk disk;
    window->dataRecorder().setDiskFlush(disk.flushFunction());
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData(counterBytes(1000, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(name).size(), 1000, waitTimeoutMs);

    const auto box = testsupport::clickNextMessageBox(QMessageBox::Ok);
    QVERIFY(stopRecording(*window));
    QVERIFY(disk.waitUntilHeld());
    QVERIFY(isIdle(*window));
    QCOMPARE(window->form()->statusBar->currentMessage(), QStringLiteral("NT Logger Idle"));
    QVERIFY(!box->answered);

    disk.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(box->answered, waitTimeoutMs);
    QCOMPARE(box->windowTitle, QStringLiteral("Recording not on the disk"));
    QCOMPARE(
        box->text,
        QStringLiteral("Writing %1 to the disk failed: %2").arg(QDir::toNativeSeparators(name), FailingDisk::reason()));
    QVERIFY(isIdle(*window));
    QCOMPARE(readFile(name), counterBytes(1000, 0));
}

void TestRecordingPanel::fifoWithoutReaderKeepsWindowUsable_data()
{
    QTest::addColumn<bool>("readerComes");
    QTest::newRow("Stop while it waits") << false;
    QTest::newRow("a reader comes") << true;
}

// A FIFO that nobody reads yet: Start returns, the status bar says what the
// recording waits for, and Stop ends the wait; or the reader comes and the
// recording goes into it.
void TestRecordingPanel::fifoWithoutReaderKeepsWindowUsable()
{
    QFETCH(bool, readerComes);
    KAVEL_SKIP_WITHOUT(NamedPipes);
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);
    const QString name = fixture->workDir.filePath(QStringLiteral("reader.fifo"));
    testsupport::NamedPipe pipe(name, testsupport::NamedPipe::ReadingEnd::Later);
    QVERIFY(pipe.exists());
    window->form()->l_file->setText(QDir::toNativeSeparators(name));

    clickStartStop(*window);
    QCOMPARE(window->form()->b_start->text(), QStringLiteral("Stop"));
    QVERIFY(window->form()->b_start->isEnabled());
    const QString waiting = QStringLiteral("Waiting for a reader of %1").arg(QDir::toNativeSeparators(name));
    QCOMPARE(window->form()->statusBar->currentMessage(), waiting);
    // Status packets go on arriving without replacing what it waits for.
    logger.setStatusReceived(54321);
    QTRY_VERIFY_WITH_TIMEOUT(window->dataRecorder().isWaitingForReader(), waitTimeoutMs);
    QCOMPARE(logger.dataConnectionCount(), 0);

    QByteArray sent;
    QByteArray received;
    if (readerComes) {
        QVERIFY(pipe.openReader());
        QTRY_VERIFY_WITH_TIMEOUT(logger.hasDataConnection(), waitTimeoutMs);
        QVERIFY(!window->dataRecorder().isWaitingForReader());
        sent = counterBytes(3000, 0);
        QVERIFY(logger.sendData(sent));
        QTRY_VERIFY_WITH_TIMEOUT((received += pipe.read(4096)).size() >= sent.size(), waitTimeoutMs);
    }
    QVERIFY(stopRecording(*window));
    QVERIFY(isIdle(*window));
    QCOMPARE(window->form()->statusBar->currentMessage(), QStringLiteral("NT Logger Idle"));
    QCOMPARE(received, sent);
    QCOMPARE(logger.dataConnectionCount(), readerComes ? 1 : 0);
}

// The file takes nothing for a while (here a FIFO whose reader stalls; a
// stalled disk or network share does the same): the window goes on showing
// the logger's status, Stop returns at once, and the recording ends once
// the file has taken every byte the connection held, none lost.
void TestRecordingPanel::blockedWriteKeepsWindowResponsive()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);
    const QString name = fixture->workDir.filePath(QStringLiteral("stalled.fifo"));
    testsupport::NamedPipe pipe(name);
    QVERIFY(pipe.isOpen());
    HeldFifoReader reader(pipe);
    window->form()->l_file->setText(QDir::toNativeSeparators(name));
    QVERIFY(startRecording(*window, logger));

    // More than the FIFO holds: the rest waits in the connection.
    const QByteArray sent = counterBytes(200000, 0);
    QVERIFY(logger.sendData(sent));
    QTRY_VERIFY_WITH_TIMEOUT(window->dataRecorder().bytesWritten() >= 16384, waitTimeoutMs);
    logger.setStatusReceived(777777);
    const QString shown = QStringLiteral("Received: %1").arg(formatByteSize(777777));
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->statusBar->currentMessage().contains(shown), waitTimeoutMs);
    QVERIFY(window->dataRecorder().bytesWritten() < sent.size());

    const qint64 keptAtStop = window->dataRecorder().bytesWritten();
    clickStartStop(*window);
    // Ending: the blocked write holds the end up, not the window.
    QVERIFY(window->dataRecorder().isRecording());
    QCOMPARE(window->form()->b_start->text(), QStringLiteral("Stop"));
    QVERIFY(!reader.letGoByItself());

    reader.release();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(*window), waitTimeoutMs);
    QCOMPARE(window->form()->statusBar->currentMessage(), QStringLiteral("NT Logger Idle"));
    // Everything the connection held at the stop went in after the blocked
    // write (what the logger still held back was never received), and the
    // reader got all of it.
    const qint64 kept = window->dataRecorder().bytesWritten();
    QVERIFY2(kept > keptAtStop, qPrintable(QStringLiteral("%1 at the stop, %2 at the end").arg(keptAtStop).arg(kept)));
    const QByteArray received = reader.finish();
    QVERIFY(!reader.letGoByItself());
    QCOMPARE(qint64(received.size()), kept);
    QVERIFY(received == sent.left(received.size()));
}

void TestRecordingPanel::generatedNameRenewedAfterStop()
{
    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, false);

    const QString firstName = window->form()->l_file->text();
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData("first"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(firstName), QByteArray("first"), waitTimeoutMs);
    QVERIFY(stopRecording(*window));

    const QString secondName = window->form()->l_file->text();
    QVERIFY(secondName != firstName);
    QVERIFY(secondName.endsWith(QLatin1String(".ntbin")));
    QVERIFY(!QFileInfo::exists(secondName));

    // Start right away, no question asked; the first file is left alone.
    QVERIFY(startRecording(*window, logger));
    QVERIFY(logger.sendData("second"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(secondName), QByteArray("second"), waitTimeoutMs);
    QVERIFY(stopRecording(*window));
    QCOMPARE(readFile(firstName), QByteArray("first"));
}

void TestRecordingPanel::chosenNameAsksBeforeOverwrite_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("holds data, No keeps it") << QByteArray("precious") << true << false;
    QTest::newRow("holds data, Yes overwrites") << QByteArray("precious") << true << true;
    QTest::newRow("empty file, no question") << QByteArray() << false << true;
}

void TestRecordingPanel::chosenNameAsksBeforeOverwrite()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, asked);
    QFETCH(bool, overwrite);

    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, true);
    const QString name = fixture->workDir.filePath(QStringLiteral("chosen.log"));
    QVERIFY(writeFile(name, content));
    window->form()->l_file->setText(name);

    testsupport::DebugLogCapture log;
    if (asked) {
        const auto box = testsupport::clickNextMessageBox(overwrite ? QMessageBox::Yes : QMessageBox::No);
        clickStartStop(*window);
        QVERIFY(box->answered);
        QCOMPARE(box->windowTitle, QStringLiteral("Overwrite recording?"));
        QVERIFY(box->text.contains(QDir::toNativeSeparators(name)));
    } else {
        // Any question here is a fault: note it and close it, so the test
        // fails instead of waiting for an answer.
        bool questioned = false;
        QTimer guard;
        connect(&guard, &QTimer::timeout, [&questioned] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                questioned = true;
                modal->close();
            }
        });
        guard.start(10);
        clickStartStop(*window);
        QVERIFY(!questioned);
    }
    if (!overwrite) {
        QVERIFY(isIdle(*window));
        QCOMPARE(readFile(name), content);
        QVERIFY(!log.contains(QStringLiteral("Starting receive thread")));
        return;
    }
    QCOMPARE(window->form()->b_start->text(), QStringLiteral("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(logger.hasDataConnection(), waitTimeoutMs);
    QVERIFY(stopRecording(*window));
    QCOMPARE(readFile(name), QByteArray(ntLogHeader, ntLogHeaderSize));
    // A name the user chose stays in the field.
    QCOMPARE(window->form()->l_file->text(), name);
}

void TestRecordingPanel::chosenLinkIsReplacedNeverFollowed_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("replace");
    QTest::newRow("link to a recording, No keeps it") << false << false;
    QTest::newRow("link to a recording, Yes replaces the link") << false << true;
    QTest::newRow("link to nowhere, Yes replaces the link") << true << true;
}

// A chosen name that is a link is asked about, and Yes puts a new file in
// the link's place: what the link leads to is never written, created or
// truncated.
void TestRecordingPanel::chosenLinkIsReplacedNeverFollowed()
{
    QFETCH(bool, dangling);
    QFETCH(bool, replace);
    KAVEL_SKIP_WITHOUT(SymbolicLinks);

    FakeLogger &logger = fixture->logger();
    auto window = connectedWindow();
    QVERIFY(window);
    selectMode(*window, true);
    const QString target = fixture->workDir.filePath(QStringLiteral("target.log"));
    const QString name = fixture->workDir.filePath(QStringLiteral("link.log"));
    if (!dangling)
        QVERIFY(writeFile(target, "precious"));
    QVERIFY(QFile::link(target, name));
    window->form()->l_file->setText(name);

    const auto box = testsupport::clickNextMessageBox(replace ? QMessageBox::Yes : QMessageBox::No);
    clickStartStop(*window);
    QVERIFY(box->answered);
    QCOMPARE(box->windowTitle, QStringLiteral("Replace link?"));
    QVERIFY2(box->text.contains(QStringLiteral("%1 exists and is a link").arg(QDir::toNativeSeparators(name))),
             qPrintable(box->text));
    if (replace) {
        QCOMPARE(window->form()->b_start->text(), QStringLiteral("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(logger.hasDataConnection(), waitTimeoutMs);
        QVERIFY(stopRecording(*window));
        QVERIFY(isIdle(*window));
        QVERIFY(!QFileInfo(name).isSymLink());
        QCOMPARE(readFile(name), QByteArray(ntLogHeader, ntLogHeaderSize));
    } else {
        QVERIFY(isIdle(*window));
        QVERIFY(QFileInfo(name).isSymLink());
        QCOMPARE(logger.dataConnectionCount(), 0);
    }
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(readFile(target), QByteArray("precious"));
}

void TestRecordingPanel::killLosesNothingAlreadyReceived_data()
{
    QTest::addColumn<bool>("logMode");
    QTest::newRow("raw") << false;
    QTest::newRow("log") << true;
}

void TestRecordingPanel::killLosesNothingAlreadyReceived()
{
    QFETCH(bool, logMode);

    FakeLogger &logger = fixture->logger();
    const QString name = fixture->workDir.filePath(QStringLiteral("killed.rec"));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childFileVariable), name);
    environment.insert(QLatin1String(childModeVariable), logMode ? QStringLiteral("log") : QStringLiteral("raw"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(logger.hasDataConnection(), waitTimeoutMs);

    // What the child has handled is on disk while it still runs, block by
    // block, so killing it loses at most what it had not handled yet.
    const QByteArray packet = commandPacket(2, 43, patternPayload(13, 5)); // a 22-byte record
    QByteArray expected = logMode ? QByteArray(ntLogHeader, ntLogHeaderSize) : QByteArray();
    for (int round = 0; round < 5; ++round) {
        const QByteArray block = logMode ? packet.repeated(round + 1) : counterBytes(700 * (round + 1), round);
        QVERIFY(logger.sendData(block));
        expected += logMode ? QByteArray() : block;
        const int expectedSize = logMode ? ntLogHeaderSize + 22 * (round + 1) * (round + 2) / 2 : expected.size();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(name).size(), expectedSize, waitTimeoutMs);
    }
    const QByteArray beforeKill = readFile(name);
    if (!logMode)
        QCOMPARE(beforeKill, expected);

    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(readFile(name), beforeKill);
    if (logMode) {
        QByteArrayList records;
        QString error;
        QVERIFY2(splitLog(beforeKill, &records, &error), qPrintable(error));
        QCOMPARE(records.size(), 15);
    }
}

void TestRecordingPanel::simulatorStreamRecorded_data()
{
    QTest::addColumn<bool>("logMode");
    QTest::newRow("raw") << false;
    QTest::newRow("log") << true;
}

void TestRecordingPanel::simulatorStreamRecorded()
{
    QFETCH(bool, logMode);

    // The simulator streams a generated NT bus stream, some packets with a
    // bad checksum, keeps a copy of what it sent and closes after 1 MiB.
    const int streamBytes = 1 << 20;
    const QString copy = fixture->workDir.filePath(QStringLiteral("sent.bin"));
    fixture->dropLogger(); // the simulator takes the logger's ports
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({QStringLiteral("--data-rate"), QStringLiteral("0"), QStringLiteral("--bad-checksums"),
                              QStringLiteral("5"), QStringLiteral("--data-close-after"), QString::number(streamBytes),
                              QStringLiteral("--data-record"), copy, QStringLiteral("--status-interval"),
                              QStringLiteral("200")}),
             simulator.errorOutput().constData());
    auto window = std::make_unique<MainWindow>();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->b_start->isEnabled(), waitTimeoutMs);
    selectMode(*window, logMode);
    const QString name = window->form()->l_file->text();
    const quint32 busErrorsBefore = window->dataRecorder().busErrorCount();

    // The end of the stream stops the recording with a message.
    const auto box = testsupport::clickNextMessageBox(QMessageBox::Ok, 60000);
    clickStartStop(*window);
    QTRY_VERIFY_WITH_TIMEOUT(box->answered, 60000);
    QVERIFY2(box->text.contains(QStringLiteral("closed")), qPrintable(box->text));
    QVERIFY(isIdle(*window));

    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(copy).size(), qint64(streamBytes), waitTimeoutMs);
    const QByteArray sent = readFile(copy);
    const QByteArray file = readFile(name);
    if (!logMode) {
        QCOMPARE(file.size(), sent.size());
        QVERIFY(file == sent);
        return;
    }
    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(file, &records, &error), qPrintable(error));
    quint32 expectedBusErrors = 0;
    const QByteArrayList expected = referenceRecords(sent, &expectedBusErrors);
    QVERIFY(expected.size() > 1000);
    QVERIFY(expectedBusErrors > 0);
    QCOMPARE(records.size(), expected.size());
    QVERIFY(withoutTimes(records) == expected);
    QCOMPARE(window->dataRecorder().busErrorCount() - busErrorsBefore, expectedBusErrors);
    for (int i = 1; i < records.size(); ++i)
        QVERIFY(recordTime(records[i - 1]) <= recordTime(records[i]));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childFileVariable))
        return runRecordingChild(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    testsupport::useQtDialogs();
    TestRecordingPanel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_recordingpanel.moc"
