// The connection and recording status display: the byte size format, and the
// real window under the offscreen platform following the simulated logger as
// it appears, goes away and comes back.

#include "app/mainwindow.h"
#include "app/mainwindowui.h"
#include "app/statusdisplay.h"
#include "app/recordingadapter.h"
#include "recording/ntbusconverter.h"

#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextDocument>
#include <QtTest>

using namespace testsupport;

namespace {

// Only the opening of the hint is matched, with startsWith, so the rest of its wording can change
// without breaking these tests.
const QString powerOnHintStart = QStringLiteral("<html><head/><body><p>Please power the KAVEL NT Logger");
const QString connectedLabel = QStringLiteral("<b>KAVEL NT Logger Connected</b>");
const QString lostText = QStringLiteral("<b>Connection to KAVEL NT Logger lost</b>");
// One watchdog period plus room for a loaded machine.
constexpr int reconnectWaitMs = 9000;

// Parses the label's HTML with QTextDocument and reads it back as plain text, which drops tags and
// decodes entities: a label holding "&lt;i&gt;v1" comes back as "<i>v1".
QString shownText(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace

// QtTest runs the private slots in declaration order, calls initTestCase once before them, and
// feeds a test from the slot with the same name plus _data. Each window test builds its own
// window, so no connection state carries over from one to the next.
class TestStatusDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatByteSize_data();
    void formatByteSize();
    void connectedText_data();
    void connectedText();
    void hintKeptWhileLoggerAbsent();
    void lostOnlyAfterConnectionAndVersionReadAnew();
    void statusPacketsWhileIdleLeaveStatusBar();
    void recordingStatusLineAndLossDuringRecording();
};

void TestStatusDisplay::initTestCase()
{
    useQtDialogs();
}

void TestStatusDisplay::formatByteSize_data()
{
    // QTest checks every value of a row against its column's type, hence the u suffix on the byte
    // counts.
    QTest::addColumn<quint32>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0u << "0.00 Bytes";
    QTest::newRow("largest in bytes") << 1023u << "1023.00 Bytes";
    QTest::newRow("one kB") << 1024u << "1.00 kB";
    QTest::newRow("one and a half kB") << 1536u << "1.50 kB";
    // The step to the next unit comes once the value exceeds 1023, not at 1024. 1047552 is exactly
    // 1023 * 1024 and stays in kB; one byte more is 0.999 MB, which rounds to "1.00 MB".
    QTest::newRow("largest in kB") << 1047552u << "1023.00 kB";
    QTest::newRow("just above 1023 kB") << 1047553u << "1.00 MB";
    QTest::newRow("GB") << 3221225472u << "3.00 GB";
    // The largest quint32 is just under 4 * 1024^3, so two decimals round it up to 4.00.
    QTest::newRow("largest count") << 4294967295u << "4.00 GB";
}

void TestStatusDisplay::formatByteSize()
{
    QFETCH(quint32, bytes);
    QFETCH(QString, text);
    // The leading :: is required, because inside the class the plain name finds the test slot,
    // which takes no arguments.
    QCOMPARE(::formatByteSize(bytes), text);
}

void TestStatusDisplay::connectedText_data()
{
    // "text" is the label's raw markup and "shown" is what the user reads once that markup is
    // rendered.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("with version") << QStringList{"--fw-version", "v9.8.7"} << connectedLabel + " (FW Ver: v9.8.7)"
                                  << "KAVEL NT Logger Connected (FW Ver: v9.8.7)";
    QTest::newRow("no boot answer") << QStringList{"--flashinfo-silent"} << connectedLabel
                                    << "KAVEL NT Logger Connected";
    QTest::newRow("answer too long") << QStringList{"--flashinfo-size", "65"} << connectedLabel
                                     << "KAVEL NT Logger Connected";
    // An empty version still gets its "(FW Ver: )" part, unlike the two rows above, where no
    // usable answer leaves the bare label.
    QTest::newRow("older record, empty version") << QStringList{"--old-boot-record"}
                                                 << connectedLabel + " (FW Ver: )" << "KAVEL NT Logger Connected (FW Ver: )";
    // The option passes 35 characters; the label ends after the first 32, at "v", without "XYZ".
    QTest::newRow("32-byte version") << QStringList{"--fw-version", "0123456789abcdefghijklmnopqrstuvXYZ"}
                                     << connectedLabel + " (FW Ver: 0123456789abcdefghijklmnopqrstuv)"
                                     << "KAVEL NT Logger Connected (FW Ver: 0123456789abcdefghijklmnopqrstuv)";
    QTest::newRow("markup shown literally")
        << QStringList{"--fw-version", "<i>v1</i> & <a href=x>"}
        << connectedLabel + " (FW Ver: &lt;i&gt;v1&lt;/i&gt; &amp; &lt;a href=x&gt;)"
        << "KAVEL NT Logger Connected (FW Ver: <i>v1</i> & <a href=x>)";
}

void TestStatusDisplay::connectedText()
{
    QFETCH(QStringList, options);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    // Locals are destroyed in reverse order, so the window goes first, while the simulator and the
    // working directory still exist.
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options), simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), text, reconnectWaitMs);
    // Only the label text is waited for. The checks from here on run at once, so colour and
    // buttons must already have changed when the text does.
    QCOMPARE(shownText(ui->l_status), shown);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: green"));
    QVERIFY(ui->b_start->isEnabled());
    QVERIFY(ui->b_firmware->isEnabled());
}

void TestStatusDisplay::hintKeptWhileLoggerAbsent()
{
    TemporaryWorkingDirectory workDir;
    // Capturing starts before the window exists, so nothing logged during its construction is
    // missed.
    DebugLogCapture log;
    MainWindow window;
    MainWindowUi *ui = window.form();
    // Read before the event loop has run, so this is the text the window starts with.
    const QString hint = ui->l_status->text();
    QVERIFY(hint.startsWith(powerOnHintStart));
    // The watchdog's next attempt fails too; the window sees every state of it.
    QTRY_VERIFY_WITH_TIMEOUT(log.containsInOrder({"timeout", "QAbstractSocket::ConnectingState",
                                                  "QAbstractSocket::UnconnectedState"}),
                             reconnectWaitMs);
    QCOMPARE(ui->l_status->text(), hint);
    QVERIFY(ui->l_status->styleSheet().isEmpty());
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());
}

void TestStatusDisplay::lostOnlyAfterConnectionAndVersionReadAnew()
{
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--fw-version", "v1.0"}), simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), connectedLabel + " (FW Ver: v1.0)", reconnectWaitMs);

    simulator.stop(); // the logger goes away; its connection closes
    // The loss has to show within QTRY_COMPARE's default five seconds, without the longer
    // reconnect wait.
    QTRY_COMPARE(ui->l_status->text(), lostText);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: red"));
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());

    // Back with new firmware: the version is asked for again.
    QVERIFY2(simulator.start({"--fw-version", "v2.0"}), simulator.errorOutput().constData());
    // A version remembered from the first connection would leave "v1.0" in the label and let this
    // wait time out.
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), connectedLabel + " (FW Ver: v2.0)", reconnectWaitMs);
    QCOMPARE(ui->l_status->styleSheet(), QStringLiteral("color: green"));
    QVERIFY(ui->b_start->isEnabled());
    QVERIFY(ui->b_firmware->isEnabled());
}

void TestStatusDisplay::statusPacketsWhileIdleLeaveStatusBar()
{
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-interval", "100", "--status-counts", "4294967295,5"}),
             simulator.errorOutput().constData());
    DebugLogCapture log;
    MainWindow window;
    MainWindowUi *ui = window.form();
    const QString banner = ui->statusBar->currentMessage();
    // Waiting for three logged packets proves that status data really arrived; otherwise an
    // unchanged status bar would mean nothing.
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().count(QStringLiteral("Logger received 4294967295")) >= 3, reconnectWaitMs);
    QCOMPARE(ui->statusBar->currentMessage(), banner);
}

void TestStatusDisplay::recordingStatusLineAndLossDuringRecording()
{
    TemporaryWorkingDirectory workDir;
    SimulatorProcess simulator;
    // The logger closes the status connection 2.5 s after accepting it; the
    // channel tries again only when its watchdog expires.
    QVERIFY2(simulator.start({"--status-interval", "100", "--status-counts", "1536,1047553", "--status-close-after",
                              "2500"}),
             simulator.errorOutput().constData());
    MainWindow window;
    MainWindowUi *ui = window.form();
    QTRY_VERIFY_WITH_TIMEOUT(ui->b_start->isEnabled(), reconnectWaitMs);
    // The file name has to be in place before the click that starts the recording.
    ui->l_file->setText(workDir.filePath("status.log"));
    QTest::mouseClick(ui->b_start, Qt::LeftButton);
    QCOMPARE(ui->b_start->text(), QStringLiteral("Stop"));

    // A lambda, because QTRY_COMPARE evaluates its arguments again on each try and the bus error
    // count may change in between. The simulated counts 1536 and 1047553 give "1.50 kB" and "1.00
    // MB".
    const auto recordingLine = [] {
        return QStringLiteral("[Recording] Received: 1.50 kB | Lost: 1.00 MB | Bus Errors: %1")
            .arg(ntBusConverter().busErrorCount);
    };
    QTRY_COMPARE(ui->statusBar->currentMessage(), recordingLine());

    // The connection goes: the recording stops first, then the loss shows.
    QTRY_COMPARE_WITH_TIMEOUT(ui->l_status->text(), lostText, reconnectWaitMs);
    // These checks rely on the channel staying disconnected until its watchdog expires; an
    // immediate reconnect could enable Start again. The recording inputs are usable again even
    // though Start itself is disabled.
    QCOMPARE(ui->b_start->text(), QStringLiteral("Start"));
    QVERIFY(!ui->b_start->isEnabled());
    QVERIFY(!ui->b_firmware->isEnabled());
    QVERIFY(ui->rb_log->isEnabled());
    QVERIFY(ui->rb_raw->isEnabled());
    QVERIFY(ui->l_file->isEnabled());
    QVERIFY(ui->b_browse->isEnabled());
    QVERIFY(!ui->statusBar->currentMessage().startsWith(QStringLiteral("[Recording]")));
}

// The test class is defined in this .cpp, so the moc output has to be included after it; without
// that include its meta-object code would be missing at link time.
QTEST_MAIN(TestStatusDisplay)
#include "test_statusdisplay.moc"
