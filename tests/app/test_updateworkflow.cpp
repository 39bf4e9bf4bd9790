// The firmware update as the user runs it from the real window: file choice,
// the confirmation question, progress and result in the status bar, the
// warning on failure, and closing the window while a transfer runs.
#include "fakeupdatelogger.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "support/dialoganswers.h"
#include "support/testsupport.h"

#include "mainwindow.h"
#include "mainwindowui.h"
#include "otaprotocol.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using fwtest::bootRecord;
using fwtest::FakeUpdateLogger;
using fwtest::RomFields;
using Reply = FakeUpdateLogger::Reply;

namespace {

constexpr quint16 imageCrc = 0x4242;
constexpr int flowTimeoutMs = 20000;

// What the question box looked like when it was answered.
struct QuestionSeen
{
    bool answered = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasDefaultButton = true;
};

std::shared_ptr<QuestionSeen> answerQuestion(QMessageBox::StandardButton button)
{
    auto seen = std::make_shared<QuestionSeen>();
    testsupport::answerNextDialog([seen, button](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box) {
            dialog->reject();
            return;
        }
        seen->answered = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        seen->hasDefaultButton = box->defaultButton() != nullptr;
        box->button(button)->click();
    });
    return seen;
}

} // namespace

class TestUpdateWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancellingTheFileDialogChangesNothing();
    void question_data();
    void question();
    void successShowsProgressAndResult();
    void failureAlsoWarns_data();
    void failureAlsoWarns();
    void progressText_data();
    void progressText();
    void closingDuringTransfer_data();
    void closingDuringTransfer();
    void updatesTheSimulatorWithABuiltFile();

private:
    QString writeFirmware(const QByteArray &image);
    void clickFirmwareUpdate();
    void startLogger();
    // The fake logger answers from a thread of its own, as the window's
    // event loop must not be the one that serves it; once it runs there, it
    // is only read through this.
    template <typename F>
    auto onLogger(F read);

    QTemporaryDir dir;
    QThread loggerThread;
    FakeUpdateLogger *logger = nullptr;
    MainWindow *window = nullptr;
    QStringList statusMessages;
    // Whether the window's controls were enabled as each message appeared.
    QList<bool> controlsEnabledAt;
    void recordStatusMessages()
    {
        connect(window->form()->statusBar, &QStatusBar::messageChanged, this, [this](const QString &message) {
            statusMessages.append(message);
            controlsEnabledAt.append(window->form()->centralWidget->isEnabled());
        });
    }
    // Closes any dialog still open long after the test should have answered
    // it, so that a missed answer fails the test instead of hanging it.
    QTimer dialogWatchdog;
};

void TestUpdateWorkflow::initTestCase()
{
    testsupport::useQtDialogs();
    QVERIFY(dir.isValid());
    dialogWatchdog.setInterval(flowTimeoutMs + 10000);
    connect(&dialogWatchdog, &QTimer::timeout, this, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            qWarning() << "unanswered dialog closed:" << dialog->metaObject()->className() << dialog->windowTitle();
            dialog->reject();
        }
    });
}

void TestUpdateWorkflow::init()
{
    logger = new FakeUpdateLogger;
    logger->resultCrc = imageCrc;
    window = new MainWindow;
    window->show();
    statusMessages.clear();
    controlsEnabledAt.clear();
    dialogWatchdog.start();
    recordStatusMessages();
}

void TestUpdateWorkflow::cleanup()
{
    delete window;
    window = nullptr;
    if (loggerThread.isRunning()) {
        QMetaObject::invokeMethod(
            logger, [this] { delete logger; }, Qt::BlockingQueuedConnection);
        loggerThread.quit();
        loggerThread.wait();
    } else {
        delete logger;
    }
    logger = nullptr;
}

template <typename F>
auto TestUpdateWorkflow::onLogger(F read)
{
    decltype(read()) value{};
    QMetaObject::invokeMethod(
        logger, [&value, &read] { value = read(); }, Qt::BlockingQueuedConnection);
    return value;
}

QString TestUpdateWorkflow::writeFirmware(const QByteArray &image)
{
    const QString path = dir.filePath(QStringLiteral("%1.fw").arg(QTest::currentTestFunction()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(fwtest::packWithCrcs({0x002000, "other", 1}, {0x102000, image, imageCrc}));
    return path;
}

void TestUpdateWorkflow::startLogger()
{
    if (loggerThread.isRunning())
        return;
    loggerThread.start();
    logger->moveToThread(&loggerThread);
    QVERIFY(onLogger([this] { return logger->listen(); }));
}

// No status service runs here, so the connection display never enables the
// button; the test does, as a connection would.
void TestUpdateWorkflow::clickFirmwareUpdate()
{
    startLogger();
    window->form()->b_firmware->setEnabled(true);
    QTest::mouseClick(window->form()->b_firmware, Qt::LeftButton);
}

void TestUpdateWorkflow::cancellingTheFileDialogChangesNothing()
{
    const QString before = window->form()->statusBar->currentMessage();
    auto seen = testsupport::rejectNextDialog();
    clickFirmwareUpdate();
    QTRY_VERIFY(seen->answered);
    QCOMPARE(seen->className, QStringLiteral("QFileDialog"));
    QVERIFY(window->form()->centralWidget->isEnabled());
    QCOMPARE(window->form()->statusBar->currentMessage(), before);
    QCOMPARE(onLogger([this] { return logger->infoRequests; }), 0);
    QCOMPARE(onLogger([this] { return logger->initRequests; }), 0);
}

void TestUpdateWorkflow::question_data()
{
    QTest::addColumn<QByteArray>("infoAnswer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::TextFormat>("format");

    auto record = [](auto change) {
        BootRecord fields = bootRecord();
        change(fields);
        return fields.encode();
    };
    QTest::newRow("64-byte record") << record([](BootRecord &) {})
                                    << "Currently flashed firmware version: <b>v2.1</b><br/>SPI Flash id: "
                                       "0x001640ef<br/>SPI Flash Size: 4194304<br/><br/>Continue flashing?"
                                    << Qt::RichText;
    QTest::newRow("28-byte record") << record([](BootRecord &s) { s.oldForm = true; })
                                    << "Currently flashed firmware version: <b></b><br/>SPI Flash id: "
                                       "0x00000000<br/>SPI Flash Size: unknown<br/><br/>Continue flashing?"
                                    << Qt::RichText;
    QTest::newRow("version with markup") << record([](BootRecord &s) { s.version = "<i>1</i>&\"2\""; })
                                         << "Currently flashed firmware version: <b>&lt;i&gt;1&lt;/i&gt;&amp;&quot;2&"
                                            "quot;</b><br/>SPI Flash id: 0x001640ef<br/>SPI Flash Size: "
                                            "4194304<br/><br/>Continue flashing?"
                                         << Qt::RichText;
    QTest::newRow("version of 32 bytes, unterminated")
        << record([](BootRecord &s) { s.version = QByteArray(40, 'v'); })
        << "Currently flashed firmware version: <b>" + QString(32, 'v')
               + "</b><br/>SPI Flash id: 0x001640ef<br/>SPI Flash Size: 4194304<br/><br/>Continue flashing?"
        << Qt::RichText;
    // Not 2 GiB or more: the code is none an SPI flash chip uses.
    QTest::newRow("capacity code 0xff") << record([](BootRecord &s) { s.flashId = 0xFFFFFFFF; })
                                        << "Currently flashed firmware version: <b>v2.1</b><br/>SPI Flash id: "
                                           "0xffffffff<br/>SPI Flash Size: unknown<br/><br/>Continue flashing?"
                                        << Qt::RichText;
    QTest::newRow("no answer") << QByteArray() << "Unable to retrieve firmware version. Try flashing anyway?"
                               << Qt::PlainText;
}

void TestUpdateWorkflow::question()
{
    QFETCH(QByteArray, infoAnswer);
    logger->infoAnswer = infoAnswer;

    auto file = testsupport::acceptNextFileDialog(writeFirmware("image"));
    auto question = answerQuestion(QMessageBox::Abort);
    clickFirmwareUpdate();
    // The click has returned with the file chosen: the window waits for the
    // logger's answer in its event loop, not inside the click.
    QVERIFY(file->answered);
    QVERIFY(!question->answered);
    QCOMPARE(window->form()->statusBar->currentMessage(), QStringLiteral("Starting OTA Flash..."));
    QVERIFY(!window->form()->centralWidget->isEnabled());
    QTRY_VERIFY(question->answered);

    QCOMPARE(question->title, QStringLiteral("Firmware update"));
    QTEST(question->text, "text");
    QTEST(question->format, "format");
    QCOMPARE(question->icon, QMessageBox::Question);
    QCOMPARE(question->buttons, QMessageBox::Yes | QMessageBox::Abort);
    QVERIFY(!question->hasDefaultButton);
    QCOMPARE(onLogger([this] { return logger->infoRequests; }), 1);

    // Abort: controls back, status bar empty, nothing sent.
    QVERIFY(statusMessages.contains(QStringLiteral("Starting OTA Flash...")));
    QVERIFY(window->form()->centralWidget->isEnabled());
    QCOMPARE(window->form()->statusBar->currentMessage(), QString());
    QCOMPARE(onLogger([this] { return logger->initRequests; }), 0);
}

void TestUpdateWorkflow::successShowsProgressAndResult()
{
    const QByteArray image = fwtest::patternImage(3 * 1024 + 10, 21);
    testsupport::acceptNextFileDialog(writeFirmware(image));
    auto question = answerQuestion(QMessageBox::Yes);
    clickFirmwareUpdate();
    QTRY_VERIFY(question->answered);

    QTRY_VERIFY_WITH_TIMEOUT(statusMessages.contains(QStringLiteral("Firmware Update successful")), flowTimeoutMs);
    QVERIFY(window->form()->centralWidget->isEnabled());
    // The controls stayed off while the image was written (a small image is
    // written faster than a test can look in between).
    for (int i = 0; i < statusMessages.size(); ++i) {
        if (statusMessages.at(i).startsWith(QLatin1String("Writing")))
            QVERIFY2(!controlsEnabledAt.at(i), qPrintable(statusMessages.at(i)));
    }
    QCOMPARE(onLogger([this] { return logger->image; }), image);
    const QStringList expected{"Starting OTA Flash...",   "Writing 0% (0/3082)",     "Writing 33% (1024/3082)",
                               "Writing 66% (2048/3082)", "Writing 99% (3072/3082)", "Firmware Update successful"};
    QStringList shown = statusMessages;
    shown.removeAll(QString()); // clearing between messages
    QCOMPARE(shown.mid(shown.indexOf("Starting OTA Flash...")), expected);
    // No warning over a success; the message goes after two seconds.
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->statusBar->currentMessage(), QString(), 5000);
}

enum class FileFault { None, Missing, CutShort, TooLargeForSlot };
Q_DECLARE_METATYPE(FileFault)

void TestUpdateWorkflow::failureAlsoWarns_data()
{
    QTest::addColumn<FileFault>("fileFault");
    QTest::addColumn<bool>("silentInfo");
    QTest::addColumn<bool>("silentInit");
    QTest::addColumn<bool>("asked");       // whether the question comes before the warning
    QTest::addColumn<QString>("status");   // status bar, and the warning's first line
    QTest::addColumn<QString>("detail");   // what the warning adds below it; empty: nothing
    QTest::addColumn<int>("initRequests"); // "flashinit" datagrams the logger received

    const QString tooLarge = QStringLiteral("Firmware image of 2001 bytes does not fit its ROM slot of 2000 bytes");
    // A failed transfer also says how far it got and what the logger runs.
    QTest::newRow("no flashinit answer") << FileFault::None << false << true << true << "OTA initialization timeout"
                                         << "No part of the image was sent. The logger still runs ROM slot 0, the "
                                            "firmware it ran before."
                                         << 1;
    // Refused right after the file is chosen: no question, nothing sent.
    QTest::newRow("file cannot be opened")
        << FileFault::Missing << false << false << false << "Failed to open firmware file"
        << "missing.fw: " + testsupport::fileNotFoundReason() << 0;
    QTest::newRow("file cut short") << FileFault::CutShort << false << false << false << "Invalid firmware file"
                                    << "the header of rom1 gives a length of 2001 bytes, but only 2000 bytes follow"
                                    << 0;
    QTest::newRow("image too large for its slot")
        << FileFault::TooLargeForSlot << false << false << false << tooLarge
        << "the image for ROM slot 1 at 0x102000 has 2001 bytes; the slot holds 2000 bytes, up to 0x1027d0." << 0;
    // Without the boot information the question asks to flash anyway; the
    // transfer then refuses by the "flashinit" answer, before any chunk.
    QTest::newRow("image too large, no boot information")
        << FileFault::TooLargeForSlot << true << false << true << tooLarge
        << "the image for ROM slot 1 at 0x102000 has 2001 bytes" << 1;
}

void TestUpdateWorkflow::failureAlsoWarns()
{
    QFETCH(FileFault, fileFault);
    QFETCH(bool, silentInfo);
    QFETCH(bool, silentInit);
    QFETCH(bool, asked);
    QFETCH(QString, status);
    QFETCH(QString, detail);

    // Slot 1, the target, holds 2000 bytes: slot 2 follows it.
    BootRecord layout = bootRecord();
    layout.romCount = 3;
    layout.romAddress[2] = 0x102000 + 2000;
    logger->infoAnswer = silentInfo ? QByteArray() : layout.encode();
    logger->initAnswer = silentInit ? QByteArray() : layout.encode();

    QString path = writeFirmware(fwtest::patternImage(fileFault == FileFault::None ? 3 : 2001, 23));
    if (fileFault == FileFault::Missing) {
        path = dir.filePath("missing.fw");
    } else if (fileFault == FileFault::CutShort) {
        QFile file(path);
        QVERIFY(file.resize(file.size() - 1));
    }
    testsupport::acceptNextFileDialog(path);
    std::shared_ptr<QuestionSeen> question;
    if (asked)
        question = answerQuestion(QMessageBox::Yes);
    auto warning = testsupport::clickNextMessageBox(QMessageBox::Ok, flowTimeoutMs);
    clickFirmwareUpdate();
    if (question)
        QTRY_VERIFY(question->answered);
    QTRY_VERIFY_WITH_TIMEOUT(warning->answered, flowTimeoutMs);
    QCOMPARE(warning->className, QStringLiteral("QMessageBox"));
    QCOMPARE(warning->windowTitle, QStringLiteral("Firmware update"));
    if (detail.isEmpty()) {
        QCOMPARE(warning->text, status);
    } else {
        QVERIFY2(warning->text.startsWith(status + QStringLiteral("\n\n")), qPrintable(warning->text));
        QVERIFY2(warning->text.contains(detail), qPrintable(warning->text));
        // A fault of the file names the file as the user chose it.
        if (fileFault != FileFault::None)
            QVERIFY2(warning->text.contains(QDir::toNativeSeparators(path)), qPrintable(warning->text));
    }
    QVERIFY(statusMessages.contains(status));
    QVERIFY(window->form()->centralWidget->isEnabled());
    QTEST(onLogger([this] { return logger->initRequests; }), "initRequests");
    QCOMPARE(onLogger([this] { return int(logger->chunks.size()); }), 0);
}

void TestUpdateWorkflow::progressText_data()
{
    QTest::addColumn<int>("flashaddr");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0 << 4096 << "Writing 0% (0/4096)";
    QTest::newRow("quarter") << 1024 << 4096 << "Writing 25% (1024/4096)";
    QTest::newRow("truncated, not rounded") << 1023 << 1024 << "Writing 99% (1023/1024)";
    QTest::newRow("single precision below") << 54272 << 102400 << "Writing 52% (54272/102400)";
    QTest::newRow("single precision above") << 156672 << 198319 << "Writing 79% (156672/198319)";
}

void TestUpdateWorkflow::progressText()
{
    QFETCH(int, flashaddr);
    QFETCH(int, size);
    window->firmwareUpdate().showFlashProgress(flashaddr, size);
    QTEST(window->form()->statusBar->currentMessage(), "text");
}

void TestUpdateWorkflow::closingDuringTransfer_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("logger silent") << false;
    QTest::newRow("logger floods wrong acks") << true;
}

void TestUpdateWorkflow::closingDuringTransfer()
{
    // After chunk 0 the logger answers each chunk only at its last tries
    // and stays silent, or pours out wrong acknowledgements, in between:
    // the transfer sits in its tries, about two seconds a chunk, and never
    // gives up by itself however slowly this test runs.
    QFETCH(bool, flood);
    FakeUpdateLogger *fake = logger;
    logger->chunkReplies = [fake, flood](quint32 i, int n) {
        if (flood && i == 1 && n == 0)
            fake->startFlood(FakeUpdateLogger::ackBytes(77), false);
        const bool answer = i == 0 || n >= Ota::triesPerChunk - 3;
        return answer ? QList<Reply>{{FakeUpdateLogger::ackBytes(i)}} : QList<Reply>();
    };
    startLogger();
    const int threadsBefore = testsupport::threadsOfThisProcess();
    testsupport::acceptNextFileDialog(writeFirmware(fwtest::patternImage(50000, 22)));
    answerQuestion(QMessageBox::Yes);
    clickFirmwareUpdate();
    QTRY_VERIFY(onLogger([this] { return logger->receiptsOf(1); }) >= 1);
    if (flood)
        QTRY_VERIFY(onLogger([this] { return logger->floodDatagrams; }) > 1000);

    // Closing asks first; "No" keeps the window and the transfer.
    auto keep = answerQuestion(QMessageBox::No);
    QVERIFY(!window->close());
    QVERIFY(keep->answered);
    QCOMPARE(keep->title, QStringLiteral("Firmware update"));
    QVERIFY(keep->text.contains(QStringLiteral("A firmware update is running")));
    QVERIFY(window->isVisible());

    auto stop = answerQuestion(QMessageBox::Yes);
    QVERIFY(window->close());
    QVERIFY(stop->answered);
    QVERIFY(!window->isVisible());

    // Destroying the window ends the transfer thread before it returns.
    delete window;
    window = nullptr;
    QMetaObject::invokeMethod(
        logger, [this] { logger->stopFlood(); }, Qt::BlockingQueuedConnection);
    QTRY_COMPARE(testsupport::threadsOfThisProcess(), threadsBefore);
    QVERIFY(onLogger([this] { return logger->receiptsOf(1); }) < 10);
}

void TestUpdateWorkflow::updatesTheSimulatorWithABuiltFile()
{
    // The whole road: a file from the builder, the simulated logger
    // connected, the button, the dialogs, and the image the logger kept.
    delete window;
    window = nullptr;
    const QByteArray image0 = fwtest::patternImage(40 * 1024 + 1, 31);
    const QByteArray image1 = fwtest::patternImage(50 * 1024 + 3, 32);
    for (const auto &[name, bytes] : {std::pair<QString, QByteArray>{"rom0.bin", image0}, {"rom1.bin", image1}}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    const QString firmware = dir.filePath("built.fw");
    QProcess builder;
    builder.start(QStringLiteral(KAVEL_FWBUILD),
                  {"--rom0", dir.filePath("rom0.bin"), "--rom0-address", "0x002000", "--rom1", dir.filePath("rom1.bin"),
                   "--rom1-address", "0x102000", "-o", firmware});
    QVERIFY(builder.waitForFinished(30000));
    QCOMPARE(builder.exitCode(), 0);

    const QString kept = dir.filePath("kept.bin");
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--update-image-out", kept}), simulator.errorOutput().constData());
    window = new MainWindow;
    window->show();
    recordStatusMessages();
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->b_firmware->isEnabled(), 15000);

    testsupport::acceptNextFileDialog(firmware);
    auto question = answerQuestion(QMessageBox::Yes);
    QTest::mouseClick(window->form()->b_firmware, Qt::LeftButton);
    QTRY_VERIFY(question->answered);
    QVERIFY2(question->text.startsWith("Currently flashed firmware version: <b>v1.0.0-sim</b>"),
             qPrintable(question->text));
    QTRY_VERIFY_WITH_TIMEOUT(statusMessages.contains(QStringLiteral("Firmware Update successful")), flowTimeoutMs);
    QVERIFY(statusMessages.contains(QStringLiteral("Writing 97% (50176/51203)")));

    QFile keptFile(kept);
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), image1);
}

QTEST_MAIN(TestUpdateWorkflow)
#include "test_updateworkflow.moc"
