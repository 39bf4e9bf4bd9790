// The connection and recording status display: the byte size format, the
// real window under the offscreen platform following the simulated logger as
// it appears, goes away and comes back, and the debug lines the window and
// its channels write only when a logging rule asks for them.

#include "bytesizeformat.h"
#include "mainwindow.h"
#include "mainwindowui.h"
#include "loggerendpoint.h"
#include "ntbusconverter.h"

#include "support/simulatorprocess.h"
#include "support/dialoganswers.h"
#include "support/testsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

const QString powerOnHintStart = QStringLiteral("<html><head/><body><p>Please power the KAVEL NT Logger");
const QString connectedLabel = QStringLiteral("<b>KAVEL NT Logger Connected</b>");
const QString lostText = QStringLiteral("<b>Connection to KAVEL NT Logger lost</b>");
// One watchdog period plus room for a loaded machine.
constexpr int reconnectWaitMs = 9000;

QString shownText(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Every debug message that gets through the logging rules, with its
// category, as a message handler receives it (from any thread: the data
// channel writes from its receive thread).
struct DebugLine
{
    QString category;
    QString text;
};
QMutex debugLinesMutex;
QList<DebugLine> debugLines;
QtMessageHandler handlerBeforeDebugLines = nullptr;

void collectDebugLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&debugLinesMutex);
        debugLines.append({QString::fromLatin1(context.category), message});
    }
    handlerBeforeDebugLines(type, context, message);
}

QList<DebugLine> collectedDebugLines()
{
    QMutexLocker lock(&debugLinesMutex);
    return debugLines;
}

// What the connection display showed when the window's event loop next ran
// after the status channel reported its connection.
QtMessageHandler handlerBeforeConnectWatch = nullptr;
QLabel *watchedStatusLabel = nullptr;
QString labelWhenLoopRan;
bool loopRan = false;

void watchConnectedState(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (watchedStatusLabel && QLatin1String(context.category) == QLatin1String("kavel.link.status")
        && message.contains(QLatin1String("ConnectedState"))) {
        QLabel *label = watchedStatusLabel;
        watchedStatusLabel = nullptr;
        QTimer::singleShot(0, label, [label] {
            labelWhenLoopRan = label->text();
            loopRan = true;
        });
    }
    handlerBeforeConnectWatch(type, context, message);
}

} // namespace

class TestMainWindowStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatByteSize_data();
    void formatByteSize();
    void connectedText_data();
    void connectedText();
    void hintKeptWhileLoggerAbsent();
    void connectTimeQueryLeavesTheWindowRunning();
    void lostWhileAskingForTheVersion();
    void lostOnlyAfterConnectionAndVersionReadAnew();
    void statusPacketsWhileIdleLeaveStatusBar();
    void recordingStatusLineAndLossDuringRecording();
    void debugLinesOnlyWhenSwitchedOn_data();
    void debugLinesOnlyWhenSwitchedOn();
};

void TestMainWindowStatus::initTestCase()
{
    useQtDialogs();
}

void TestMainWindowStatus::formatByteSize_data()
{
    QTest::addColumn<quint32>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0u << "0.00 Bytes";
    QTest::newRow("largest in bytes") << 1023u << "1023.00 Bytes";
    QTest::newRow("one kB") << 1024u << "1.00 kB";
    QTest::newRow("one and a half kB") << 1536u << "1.50 kB";
    QTest::newRow("largest in kB") << 1047552u << "1023.00 kB";
    QTest::newRow("just above 1023 kB") << 1047553u << "1.00 MB";
    QTest::newRow("GB") << 3221225472u << "3.00 GB";
    QTest::newRow("largest count") << 4294967295u << "4.00 GB";
}

void TestMainWindowStatus::formatByteSize()
{
    QFETCH(quint32, bytes);
    QFETCH(QString, text);
    QCOMPARE(::formatByteSize(bytes), text);
}

void TestMainWindowStatus::connectedText_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("with version") << QStringList{"--fw-version", "v9.8.7"} << connectedLabel + " (FW Ver: v9.8.7)"
                                  << "KAVEL NT Logger Connected (FW Ver: v9.8.7)";
    QTest::newRow("no boot answer") << QStringList{"--flashinfo-silent"} << connectedLabel
                                    << "KAVEL NT Logger Connected";
    QTest::newRow("answer too long") << QStringList{"--flashinfo-size", "65"} << connectedLabel
                                     << "KAVEL NT Logger Connected";
    QTest::newRow("older record, empty version") << QStringList{"--old-boot-record"} << connectedLabel + " (FW Ver: )"
                                                 << "KAVEL NT Logger Connected (FW Ver: )";
    QTest::newRow("32-byte version") << QStringList{"--fw-version", "0123456789abcdefghijklmnopqrstuvXYZ"}
                                     << connectedLabel + " (FW Ver: 0123456789abcdefghijklmnopqrstuv)"
                                     << "KAVEL NT Logger Connected (FW Ver: 0123456789abcdefghijklmnopqrstuv)";
    QTest::newRow("markup shown literally")
        << QStringList{"--fw-version", "<i>v1</i> & <a href=x>"}
        << connectedLabel + " (FW Ver: &lt;i&gt;v1&lt;/i&gt; &amp; &lt;a href=x&gt;)"
        << "KAVEL NT Logger Connected (FW Ver: <i>v1</i> & <a href=x>)";
}

void TestMainWindowStatus::connectedText()
{
    QFETCH(QStringList, options);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options), simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), text, reconnectWaitMs);
    QCOMPARE(shownText(ui->l_status), shown);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: green"));
    QVERIFY(ui->b_start->isEnabled());
    QVERIFY(ui->b_firmware->isEnabled());
}

void TestMainWindowStatus::hintKeptWhileLoggerAbsent()
{
    TemporaryWorkingDirectory workDir;
    DebugLogCapture log;
    MainWindow window;
    MainWindowUi *ui = window.form();
    const QString hint = ui->l_status->text();
    QVERIFY(hint.startsWith(powerOnHintStart));
    // The watchdog's next attempt fails too; the window sees every state of it.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.containsInOrder({"timeout", "QAbstractSocket::ConnectingState", "QAbstractSocket::UnconnectedState"}),
        reconnectWaitMs);
    QCOMPARE(ui->l_status->text(), hint);
    QVERIFY(ui->l_status->styleSheet().isEmpty());
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());
}

void TestMainWindowStatus::connectTimeQueryLeavesTheWindowRunning()
{
    // The logger leaves "flashinfo" unanswered: while the window waits for
    // the answer its event loop goes on, and the display changes only once,
    // from the hint to the connection, when the wait is over.
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-silent"}), simulator.errorOutput().constData());
    DebugLinesSwitchedOn switchedOn;
    MainWindow window;
    MainWindowUi *ui = window.form();
    const QString hint = ui->l_status->text();
    loopRan = false;
    watchedStatusLabel = ui->l_status;
    handlerBeforeConnectWatch = qInstallMessageHandler(watchConnectedState);
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(handlerBeforeConnectWatch);
        watchedStatusLabel = nullptr;
    });
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), connectedLabel, reconnectWaitMs);
    QVERIFY(loopRan);
    QCOMPARE(labelWhenLoopRan, hint);
    QVERIFY(ui->b_start->isEnabled());
    QVERIFY(ui->b_firmware->isEnabled());
}

void TestMainWindowStatus::lostWhileAskingForTheVersion()
{
    // The logger closes each status connection at once, while the window
    // still waits for its (unanswered) boot information: the connection
    // was up, so its loss is shown, and the late end of the wait changes
    // nothing.
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-silent", "--status-close-after", "0"}), simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), lostText, reconnectWaitMs);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: red"));
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());
}

void TestMainWindowStatus::lostOnlyAfterConnectionAndVersionReadAnew()
{
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--fw-version", "v1.0"}), simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), connectedLabel + " (FW Ver: v1.0)", reconnectWaitMs);

    simulator.stop(); // the logger goes away; its connection closes
    QTRY_COMPARE(ui->l_status->text(), lostText);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: red"));
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());

    // Back with new firmware: the version is asked for again.
    QVERIFY2(simulator.start({"--fw-version", "v2.0"}), simulator.errorOutput().constData());
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), connectedLabel + " (FW Ver: v2.0)", reconnectWaitMs);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: green"));
    QVERIFY(ui->b_start->isEnabled());
    QVERIFY(ui->b_firmware->isEnabled());
}

void TestMainWindowStatus::statusPacketsWhileIdleLeaveStatusBar()
{
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-interval", "100", "--status-counts", "4294967295,5"}),
             simulator.errorOutput().constData());
    DebugLogCapture log;
    MainWindow window;
    MainWindowUi *ui = window.form();
    const QString banner = ui->statusBar->currentMessage();
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().count(QStringLiteral("Logger received 4294967295")) >= 3, reconnectWaitMs);
    QCOMPARE(ui->statusBar->currentMessage(), banner);
}

void TestMainWindowStatus::recordingStatusLineAndLossDuringRecording()
{
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    // The logger closes the status connection 2.5 s after accepting it; the
    // channel tries again only when its watchdog expires.
    QVERIFY2(simulator.start(
                 {"--status-interval", "100", "--status-counts", "1536,1047553", "--status-close-after", "2500"}),
             simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_VERIFY_WITH_TIMEOUT(ui->b_start->isEnabled(), reconnectWaitMs);
    ui->l_file->setText(workDir.filePath("status.log"));
    QTest::mouseClick(ui->b_start, Qt::LeftButton);
    QCOMPARE(ui->b_start->text(), QStringLiteral("Stop"));

    const auto recordingLine = [&window] {
        return QStringLiteral("[Recording] Received: 1.50 kB | Lost: 1.00 MB | Bus Errors: %1")
            .arg(window.dataRecorder().busErrorCount());
    };
    QTRY_COMPARE(ui->statusBar->currentMessage(), recordingLine());

    // The connection goes: the recording stops, and the loss shows; the
    // recording's end (which may come after the loss is shown) leaves the
    // controls of a lost logger off.
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), lostText, reconnectWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui->b_start->text(), QStringLiteral("Start"), reconnectWaitMs);
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());
    QVERIFY(ui->rb_log->isEnabled());
    QVERIFY(ui->rb_raw->isEnabled());
    QVERIFY(ui->l_file->isEnabled());
    QVERIFY(ui->b_browse->isEnabled());
    QVERIFY(!ui->statusBar->currentMessage().startsWith(QStringLiteral("[Recording]")));
}

void TestMainWindowStatus::debugLinesOnlyWhenSwitchedOn_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("categories"); // the only ones that may write
    QTest::addColumn<QStringList>("expected");   // fragments of lines that must come

    QTest::newRow("no rules: silent") << QString() << QStringList() << QStringList();
    QTest::newRow("all of the program's")
        << "kavel.*.debug=true"
        << QStringList{"kavel.app", "kavel.link.status", "kavel.link.data", "kavel.recording", "kavel.firmware"}
        << QStringList{"MainWindow thread QThread(0x",
                       "QAbstractSocket::ConnectedState",
                       "read  18",
                       "Logger received 1536",
                       "Writing log header",
                       "Starting receive thread",
                       "Data connection QAbstractSocket::ConnectedState",
                       "Disconnecting data"};
    QTest::newRow("status channel") << "kavel.link.status.debug=true" << QStringList{"kavel.link.status"}
                                    << QStringList{"QAbstractSocket::ConnectedState", "read  18"};
    QTest::newRow("data channel") << "kavel.link.data.debug=true" << QStringList{"kavel.link.data"}
                                  << QStringList{"Starting receive thread",
                                                 "Data connection QAbstractSocket::ConnectedState",
                                                 "Disconnecting data"};
    QTest::newRow("window") << "kavel.app.debug=true" << QStringList{"kavel.app"}
                            << QStringList{"MainWindow thread QThread(0x", "Logger received 1536"};
}

void TestMainWindowStatus::debugLinesOnlyWhenSwitchedOn()
{
    // A connected logger, a few status packets, a short recording: by
    // default nothing reaches the terminal; a rule switches on its
    // subsystem's lines, with their texts, and no others.
    QFETCH(QString, rules);
    QFETCH(QStringList, categories);
    QFETCH(QStringList, expected);
    if (rules.isEmpty() && qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QSKIP("QT_LOGGING_RULES is set; it overrides the default this row checks");

    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-interval", "100", "--status-counts", "1536,0"}),
             simulator.errorOutput().constData());
    // A second status connection, silent itself, counts the packets the
    // simulator sends to every connection at once.
    QTcpSocket packetClock;
    qint64 clockBytes = 0;
    connect(&packetClock, &QTcpSocket::readyRead, &packetClock,
            [&packetClock, &clockBytes] { clockBytes += packetClock.readAll().size(); });
    packetClock.connectToHost(loggerAddress, statusPort);

    {
        QMutexLocker lock(&debugLinesMutex);
        debugLines.clear();
    }
    QLoggingCategory::setFilterRules(rules);
    handlerBeforeDebugLines = qInstallMessageHandler(collectDebugLine);
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(handlerBeforeDebugLines);
        QLoggingCategory::setFilterRules(QString());
    });

    {
        auto window = std::make_unique<MainWindow>();
        MainWindowUi *ui = window->form();
        QTRY_VERIFY_WITH_TIMEOUT(ui->b_start->isEnabled(), reconnectWaitMs);
        ui->l_file->setText(workDir.filePath("quiet.log"));
        QSignalSpy written(&window->dataRecorder(), &Recorder::progress);
        QTest::mouseClick(ui->b_start, Qt::LeftButton);
        QCOMPARE(ui->b_start->text(), QStringLiteral("Stop"));
        QTRY_VERIFY(ui->statusBar->currentMessage().startsWith(QStringLiteral("[Recording]")));
        QTRY_VERIFY(!written.isEmpty());
        // A few more packets reach the window while it records.
        const qint64 seen = clockBytes;
        QTRY_VERIFY_WITH_TIMEOUT(clockBytes >= seen + 3 * StatusPkt::wireSize, reconnectWaitMs);
        QTest::mouseClick(ui->b_start, Qt::LeftButton);
        QTRY_COMPARE(ui->b_start->text(), QStringLiteral("Start"));
    }

    const QList<DebugLine> lines = collectedDebugLines();
    QStringList unexpected;
    for (const DebugLine &line : lines) {
        if (!categories.contains(line.category))
            unexpected << line.category + QStringLiteral(": ") + line.text;
    }
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
    for (const QString &fragment : expected) {
        const bool found = std::any_of(lines.cbegin(), lines.cend(),
                                       [&fragment](const DebugLine &line) { return line.text.contains(fragment); });
        QVERIFY2(found, qPrintable(fragment));
    }
    if (categories.contains(QStringLiteral("kavel.link.status"))) {
        // One line per packet, the text exactly as it always was.
        const int reads = std::count_if(lines.cbegin(), lines.cend(),
                                        [](const DebugLine &line) { return line.text == QLatin1String("read  18"); });
        QVERIFY2(reads >= 3, qPrintable(QString::number(reads)));
    }
}

QTEST_MAIN(TestMainWindowStatus)
#include "test_mainwindowstatus.moc"
