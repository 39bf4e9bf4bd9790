// The main window as a user meets it, with no logger in reach: the real
// window under the offscreen platform, driven with clicks, its dialogs
// answered from a timer, inside a private network namespace.
#include "buildinfo.h"
#include "mainwindow.h"
#include "mainwindowui.h"
#include "recordingfolder.h"
#include "defaultfilename.h"
#include "support/platformsupport.h"
#include "support/dialoganswers.h"
#include "support/testsupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>

#include <memory>

using namespace testsupport;

namespace {

// Compared character for character with the text of l_status, so the odd spacing and inline styles
// are part of the expected value. The texts table, powerOnHintKept and logoKeptAfterRetranslate
// share it.
const char powerOnHint[] =
    "<html><head/><body><p>Please power the KAVEL NT Logger and connect to </p><p>&quot;"
    "<span style=\" font-weight:600;\">KAVEL NT Logger</span>&quot; WiFi Network</p></body></html>";
// Matched exactly against the button's style sheet, tabs and line breaks included. Its rgb(0, 85,
// 255) is the same colour as firmwareBlue below, and the two must change together.
const char firmwareButtonStyle[] =
    "QPushButton:enabled\n{\n\tcolor: rgb(0, 85, 255)\n}\nQPushButton:!enabled\n{\n\tcolor: grey;\n}";
const char urlButtonStyle[] =
    "QPushButton:enabled\n{\n\tcolor: #0088aa;\n}\nQPushButton:!enabled\n{\n\tcolor: grey;\n}";

// The colours the two style sheets should give on screen. The sheets' named colour "grey" is 128
// on each channel, which is why disabledGrey serves both buttons.
const QColor firmwareBlue(0, 85, 255);
const QColor urlTeal(0x00, 0x88, 0xaa);
const QColor disabledGrey(128, 128, 128);

// The default name "<dir>/NTLog-yy-MM-dd_hh-mm-ss.<ext>", with the stamp captured.
// The field shows the name as the system writes it: backslashes on Windows.
QRegularExpression defaultNamePattern(const QString &dir, const QString &extension)
{
    // Both inserted parts are escaped, so a dot in a folder name or in ".log" matches only a dot.
    // The two-argument arg() fills both places in one pass, so a "%2" inside the folder path is
    // not replaced again. For "/tmp/x" and ".log", the name "/tmp/x/NTLog-26-07-08_09-10-11.log"
    // matches and captures "26-07-08_09-10-11".
    return QRegularExpression(QStringLiteral("^%1NTLog-(\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)%2$")
                                  .arg(QRegularExpression::escape(QDir::toNativeSeparators(dir + QLatin1Char('/'))),
                                       QRegularExpression::escape(extension)));
}

// Reads the stamp back; two-digit years are taken to be in this century.
QDateTime stampTime(const QString &stamp)
{
    // Qt reads a "yy" year as 19yy: "26-07-08_09-10-11" parses as 1926, and the added hundred
    // years make it 2026. A stamp that does not parse stays invalid through addYears.
    return QDateTime::fromString(stamp, QStringLiteral("yy-MM-dd_hh-mm-ss")).addYears(100);
}

// Clicks a radio button on its indicator, where a user would.
void clickRadio(QRadioButton *button)
{
    // A radio button takes clicks only around its indicator and text, so a click on the centre of
    // a wide button could miss. Eight pixels from the left edge, at half height, lands on the
    // indicator.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

// Whether some pixel of the image is within `tolerance` of the colour on
// every channel: the fully covered pixels of a text have its exact colour.
bool hasPixelNear(const QImage &image, const QColor &colour, int tolerance = 12)
{
    // Stops at the first match, and an empty image gives false. With the default tolerance, grey
    // 128 accepts 116 to 140 on each channel, while red 0 in the two link colours keeps them well
    // clear of it.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= tolerance && qAbs(pixel.green() - colour.green()) <= tolerance
                && qAbs(pixel.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

// Records the order in which watched widgets change their enabled state.
class EnabledChangeRecorder : public QObject
{
public:
    // Object names in the order the events arrive. The owner clears the list between phases, so
    // each comparison sees one phase only.
    QStringList changes;

    // Installing a filter transfers no ownership, and Qt drops a filter object that is destroyed,
    // so the recorder can be a local variable of a test.
    void watch(QWidget *widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends EnabledChange only when the effective state really changes. Setting a widget to
        // the state it already has leaves no entry.
        if (event->type() == QEvent::EnabledChange)
            changes.append(watched->objectName());
        // False passes the event on to the widget. True would swallow it and change the behaviour
        // being watched.
        return false;
    }
};

} // namespace

// Stands in for the desktop's browser: QDesktopServices hands it every
// http URL while it is registered.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // One entry per call, duplicates kept, so that a test can count how often the same address was
    // opened.
    QList<QUrl> opened;
    // QDesktopServices calls this by its name through the meta-object system. It therefore has to
    // be invokable, and its name has to equal the string given to setUrlHandler.
    Q_INVOKABLE void openUrl(const QUrl &url) { opened.append(url); }
};

// Qt Test runs these private slots in declaration order, with init and cleanup around each test
// and around each row of a table. A slot ending in _data fills the table for the test of the same
// name, which reads its row with QFETCH. Every row therefore starts with a fresh window and a
// fresh working folder, and no state carries over between them.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowFrame();
    void sizeCannotChange();
    void widgetGeometry_data();
    void widgetGeometry();
    void initialTexts_data();
    void initialTexts();
    void initialStates();
    void statusLabelAndLogo();
    void buttonColours_data();
    void buttonColours();
    void buildBanner();
    void powerOnHintKept();
    void threadNamedInDebugLog();
    void defaultNameAtStart();
    void defaultRecordingName_data();
    void defaultRecordingName();
    void recordingFolderRule_data();
    void recordingFolderRule();
    void writeCheck_data();
    void writeCheck();
    void defaultNameOutsideUsableFolder_data();
    void defaultNameOutsideUsableFolder();
    void modeClickRenewsName_data();
    void modeClickRenewsName();
    void browseAccepted_data();
    void browseAccepted();
    void browseCancelled();
    void recordingControlsLock_data();
    void recordingControlsLock();
    void logoKeptAfterRetranslate();
    void webAddressButton();

private:
    // Looked up on every call, because several tests replace the window halfway. A pointer kept
    // from before the swap would still refer to the earlier window's form.
    MainWindowUi *ui() const { return window->form(); }

    // Declared before the window so that implicit destruction also takes the window first, the
    // same order cleanup uses.
    std::unique_ptr<TemporaryWorkingDirectory> workDir;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::initTestCase()
{
    // The browse tests inspect and fill the file dialog as a tree of Qt widgets, which a
    // platform's own dialog would not offer. Once for the whole run is enough.
    useQtDialogs();
}

void TestMainWindow::init()
{
    // Each window proposes its default name in a folder of its own.
    workDir = std::make_unique<TemporaryWorkingDirectory>();
    // The folder has to be in place before the window is built, since the constructor already
    // proposes a file name in it. A failure here keeps the test body from running.
    QVERIFY(workDir->isValid());
    window = std::make_unique<MainWindow>();
    window->show();
    // Clicks and visibility checks need a window that is really on screen, and show() alone only
    // requests that.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainWindow::cleanup()
{
    // Reverse of init: the window, whose proposed name points into the folder, goes before the
    // folder does.
    window.reset();
    workDir.reset();
}

void TestMainWindow::windowFrame()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    // For two C strings QCOMPARE compares the characters, not the pointers.
    QCOMPARE(window->metaObject()->className(), "MainWindow");
    QCOMPARE(window->windowTitle(), QStringLiteral("KAVEL NT Logger"));
    QCOMPARE(window->centralWidget(), ui()->centralWidget);
    QCOMPARE(window->statusBar(), ui()->statusBar);
    QCOMPARE(ui()->statusBar->parentWidget(), window.get());
    QVERIFY(!ui()->statusBar->isSizeGripEnabled());
    QCOMPARE(window->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    // The form sets no icon; this test installs no application icon either.
    QVERIFY(window->windowIcon().isNull());

    // Keyboard focus follows creation order, so the children must be in it.
    QStringList order;
    // children() lists every direct child object, widget or not, in its current order. The
    // comparison therefore also fails when a child is added, dropped or raised above its siblings.
    for (QObject *child : ui()->centralWidget->children())
        order.append(child->objectName());
    QCOMPARE(order, QStringList({"b_firmware", "rb_raw", "rb_log", "l_file", "label_2", "b_browse", "b_start",
                                 "l_status", "label", "b_url"}));
}

void TestMainWindow::sizeCannotChange()
{
    // Equal minimum, maximum and current sizes are what fix the window: resize() clamps each
    // request to these limits.
    const QSize fixed(449, 285);
    QCOMPARE(window->size(), fixed);
    QCOMPARE(window->minimumSize(), fixed);
    QCOMPARE(window->maximumSize(), fixed);
    // One attempt grows both sides, one shrinks both, and one changes the height alone, so a limit
    // missing in a single direction shows up.
    for (const QSize &attempt : {QSize(800, 600), QSize(200, 100), QSize(449, 600)}) {
        window->resize(attempt);
        // Lets resize events still queued by the platform arrive, so that a late change of size
        // cannot slip past the comparison.
        QCoreApplication::processEvents();
        QCOMPARE(window->size(), fixed);
    }
}

void TestMainWindow::widgetGeometry_data()
{
    // The rectangles are relative to the central widget, which the test also requires as each
    // widget's direct parent.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("b_firmware") << "b_firmware"
                                << "QPushButton" << QRect(320, 240, 121, 21);
    QTest::newRow("rb_raw") << "rb_raw"
                            << "QRadioButton" << QRect(10, 30, 181, 23);
    QTest::newRow("rb_log") << "rb_log"
                            << "QRadioButton" << QRect(10, 10, 291, 23);
    QTest::newRow("l_file") << "l_file"
                            << "QLineEdit" << QRect(20, 90, 291, 34);
    QTest::newRow("label_2") << "label_2"
                             << "QLabel" << QRect(20, 70, 59, 18);
    QTest::newRow("b_browse") << "b_browse"
                              << "QPushButton" << QRect(320, 90, 94, 32);
    QTest::newRow("b_start") << "b_start"
                             << "QPushButton" << QRect(20, 140, 94, 32);
    QTest::newRow("l_status") << "l_status"
                              << "QLabel" << QRect(20, 190, 401, 51);
    // The picture in this label is 289 by 118 pixels and is scaled into these 101 by 41. At a
    // width of 101 its own proportions would give a height of about 41.2, so it is hardly
    // distorted.
    QTest::newRow("label") << "label"
                           << "QLabel" << QRect(330, 10, 101, 41);
    QTest::newRow("b_url") << "b_url"
                           << "QPushButton" << QRect(320, 50, 121, 21);
}

void TestMainWindow::widgetGeometry()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    auto *widget = window->findChild<QWidget *>(name);
    // findChild returns null when no widget has this name. Stopping here keeps the lines below
    // from using a null pointer.
    QVERIFY(widget);
    // Compares the exact class name. A cast would also accept a subclass, which this check rejects
    // if the subclass has a meta-object of its own.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget(), ui()->centralWidget);
    QCOMPARE(widget->geometry(), geometry);
    // True only while the parents are shown as well, which init has seen to.
    QVERIFY(widget->isVisible());
}

void TestMainWindow::initialTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // The file field has no row, because its first text contains the current time;
    // defaultNameAtStart covers it.
    QTest::newRow("b_firmware") << "b_firmware"
                                << "Firmware Update";
    QTest::newRow("rb_raw") << "rb_raw"
                            << "Record RAW NT Bus data";
    QTest::newRow("rb_log") << "rb_log"
                            << "Record RORudadeTool .log file";
    QTest::newRow("label_2") << "label_2"
                             << "Log File:";
    QTest::newRow("b_browse") << "b_browse"
                              << "Browse...";
    QTest::newRow("b_start") << "b_start"
                             << "Start";
    QTest::newRow("l_status") << "l_status" << powerOnHint;
    // The logo label must stay without text: a QLabel shows either text or a picture, and setting
    // one clears the other.
    QTest::newRow("label") << "label"
                           << "";
    QTest::newRow("b_url") << "b_url"
                           << "kavel.example";
}

void TestMainWindow::initialTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QObject *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Labels and buttons have no common base class with a text() method, so the text is read
    // through the Qt property both of them declare.
    QCOMPARE(widget->property("text").toString(), text);
}

void TestMainWindow::initialStates()
{
    // Neither button is usable before a logger is connected. powerOnHintKept checks that a refused
    // connection leaves them off as well.
    QVERIFY(!ui()->b_start->isEnabled());
    QVERIFY(!ui()->b_firmware->isEnabled());
    // The casts give the braced list a single element type. With mixed pointer types the compiler
    // could not deduce one for the loop.
    for (QWidget *enabled : {static_cast<QWidget *>(ui()->b_browse), static_cast<QWidget *>(ui()->l_file),
                             static_cast<QWidget *>(ui()->rb_log), static_cast<QWidget *>(ui()->rb_raw),
                             static_cast<QWidget *>(ui()->b_url)})
        QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
    QVERIFY(ui()->rb_log->isChecked());
    QVERIFY(!ui()->rb_raw->isChecked());

    // Both links are checkable, so a click flips their checked state; webAddressButton relies on
    // this.
    for (QPushButton *link : {ui()->b_firmware, ui()->b_url}) {
        QVERIFY(link->isCheckable());
        QVERIFY(link->isFlat());
        QVERIFY(!link->isChecked());
    }
    QCOMPARE(ui()->b_firmware->styleSheet(), QString::fromLatin1(firmwareButtonStyle));
    QCOMPARE(ui()->b_url->styleSheet(), QString::fromLatin1(urlButtonStyle));
    for (QPushButton *plain : {ui()->b_browse, ui()->b_start}) {
        QVERIFY(!plain->isCheckable());
        QVERIFY(!plain->isFlat());
        QVERIFY(plain->styleSheet().isEmpty());
    }
}

void TestMainWindow::statusLabelAndLogo()
{
    QLabel *status = ui()->l_status;
    QVERIFY(status->hasScaledContents());
    // 0x21 is Qt::AlignLeft (0x01) together with Qt::AlignTop (0x20). Comparing the whole number
    // also catches any additional flag.
    QCOMPARE(int(status->alignment()), 0x21);
    QVERIFY(status->wordWrap());
    // With AutoText the label detects for itself that the hint is HTML and renders it as rich
    // text.
    QCOMPARE(status->textFormat(), Qt::AutoText);

    QLabel *logo = ui()->label;
    QVERIFY(logo->hasScaledContents());
    // The label returns the picture at its own size, not scaled to the label, so it can be
    // compared with the resource. ReturnByValue selects the overload that returns a pixmap instead
    // of a pointer.
    const QPixmap picture = logo->pixmap(Qt::ReturnByValue);
    QCOMPARE(picture.size(), QSize(289, 118));
    QVERIFY(picture.hasAlphaChannel());
    // An image that cannot be loaded is null with size 0 by 0, so a missing resource fails at the
    // size check.
    const QImage resource(QStringLiteral(":/kavel.png"));
    QCOMPARE(resource.size(), QSize(289, 118));
    QVERIFY(resource.hasAlphaChannel());
}

void TestMainWindow::buttonColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("shown");
    QTest::addColumn<QColor>("notShown");
    // Each row names the colour of the tested state and that of the opposite state. The second
    // must be absent, which exposes a rule that applies in both states.
    QTest::newRow("firmware disabled") << "b_firmware" << false << disabledGrey << firmwareBlue;
    QTest::newRow("firmware enabled") << "b_firmware" << true << firmwareBlue << disabledGrey;
    QTest::newRow("web address enabled") << "b_url" << true << urlTeal << disabledGrey;
    QTest::newRow("web address disabled") << "b_url" << false << disabledGrey << urlTeal;
}

// The style sheets must actually colour the text on screen: link colour
// while enabled, grey while disabled.
void TestMainWindow::buttonColours()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QFETCH(QColor, shown);
    QFETCH(QColor, notShown);
    auto *button = window->findChild<QPushButton *>(name);
    QVERIFY(button);
    // The state is set directly, so the enabled look of the firmware button can be tested without
    // a connection.
    button->setEnabled(enabled);
    // grab() paints the widget into a pixmap at once, in its new state, so no event loop has to
    // run first.
    const QImage picture = button->grab().toImage();
    QVERIFY(hasPixelNear(picture, shown));
    QVERIFY(!hasPixelNear(picture, notShown));
}

void TestMainWindow::buildBanner()
{
    const QString banner = ui()->statusBar->currentMessage();
    // The leading colons select the free function. Without them the name would mean this test
    // slot, which hides it inside the class.
    QCOMPARE(banner, ::buildBanner());
    // "Mmm dd yyyy hh:mm:ss", the day right-aligned in two characters.
    const QRegularExpression pattern(QStringLiteral(
        "^KAVEL NT Logger GUI \\(Build: ([A-Z][a-z]{2}) ( [1-9]|[12][0-9]|3[01]) (\\d{4}) (\\d\\d:\\d\\d:\\d\\d)\\)$"));
    // A one-digit day keeps its padding: the date part reads "Jul  8 2026" with two spaces, and
    // group 2 captures " 8". Groups 1, 3 and 4 hold the month, the year and the time.
    const QRegularExpressionMatch match = pattern.match(banner);
    QVERIFY2(match.hasMatch(), qPrintable(banner));
    const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // indexOf counts from zero, so "Feb" gives 1 and becomes month 2. An unknown name gives -1 and
    // becomes 0, which the next check rejects. The fixed English list keeps the result independent
    // of the locale.
    const int month = months.indexOf(match.captured(1)) + 1;
    QVERIFY(month > 0);
    const QDate date(match.captured(3).toInt(), month, match.captured(2).trimmed().toInt());
    // Rejects dates the pattern lets through, such as 30 February.
    QVERIFY(date.isValid());
    QVERIFY(QTime::fromString(match.captured(4), QStringLiteral("hh:mm:ss")).isValid());
    // It is the date this program was built, so it cannot lie ahead.
    QVERIFY(date <= QDate::currentDate());
}

// With nobody answering on 172.16.0.1 the connection attempt is refused; the
// window keeps the initial state through it.
void TestMainWindow::powerOnHintKept()
{
    // Capturing starts before the new window exists, so its whole connection attempt is in the
    // log. The window made by init began its life unrecorded.
    DebugLogCapture log;
    // The old window is destroyed first. A plain assignment would build the second one while the
    // first was still alive.
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    // Keeps the event loop running while it checks again and again, for at most ten seconds. The
    // order matters: the unconnected state counts only after the connecting state, as the end of
    // an attempt.
    QTRY_VERIFY_WITH_TIMEOUT(log.containsInOrder({QStringLiteral("QAbstractSocket::ConnectingState"),
                                                  QStringLiteral("QAbstractSocket::UnconnectedState")}),
                             10000);
    // Lets reactions still queued after the state change run, so the checks below see their
    // effect, if there is one.
    QCoreApplication::processEvents();
    QCOMPARE(ui()->l_status->text(), QString::fromLatin1(powerOnHint));
    QVERIFY(ui()->l_status->styleSheet().isEmpty());
    QVERIFY(!ui()->b_start->isEnabled());
    QVERIFY(!ui()->b_firmware->isEnabled());
    QVERIFY(ui()->rb_log->isChecked());
    QCOMPARE(ui()->statusBar->currentMessage(), ::buildBanner());
}

void TestMainWindow::threadNamedInDebugLog()
{
    DebugLogCapture log;
    window.reset();
    // The window is neither shown nor given an event loop here, so the expected line has to be
    // written during construction.
    window = std::make_unique<MainWindow>();
    // Qt's rendering of an object pointer, e.g. "QThread(0x55f5ae474590)".
    const QString thread = QStringLiteral("QThread(0x%1").arg(quintptr(window->thread()), 0, 16);
    // The text searched for leaves out the closing parenthesis, since Qt prints an object's name
    // after the address when it has one. On failure the complete log is shown.
    QVERIFY2(log.contains(thread), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestMainWindow::defaultNameAtStart()
{
    // The two readings enclose the construction. A window built at 09:10:11.400 carries the stamp
    // 09:10:11, which is earlier than this reading; the lower limit is therefore cut to whole
    // seconds.
    const QDateTime before = QDateTime::currentDateTime();
    window.reset();
    window = std::make_unique<MainWindow>();
    const QDateTime after = QDateTime::currentDateTime();

    const QRegularExpressionMatch match =
        defaultNamePattern(workDir->path(), QStringLiteral(".log")).match(ui()->l_file->text());
    QVERIFY2(match.hasMatch(), qPrintable(ui()->l_file->text()));
    const QDateTime stamp = stampTime(match.captured(1));
    QVERIFY(stamp.isValid());
    // The stamp has whole seconds: it lies in [before rounded down, after].
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()));
    QVERIFY(stamp <= after);
}

void TestMainWindow::defaultRecordingName_data()
{
    // The time is passed in, so the expected names can be fixed strings. They keep forward slashes
    // on every system; native separators appear only in the window's field.
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::newRow("log, leading zeros") << false << QDateTime(QDate(2007, 3, 4), QTime(5, 6, 7)) << "/tmp/x"
                                        << "/tmp/x/NTLog-07-03-04_05-06-07.log";
    QTest::newRow("raw, 24-hour clock") << true << QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59)) << "/data"
                                        << "/data/NTLog-16-12-31_23-59-59.ntbin";
    // Only two digits of the year survive, so 2100 becomes "00".
    QTest::newRow("century turn") << false << QDateTime(QDate(2100, 1, 1), QTime(0, 0, 0)) << "/home/u/rec dir"
                                  << "/home/u/rec dir/NTLog-00-01-01_00-00-00.log";
    // The 999 milliseconds are cut off, not rounded: the name says 11 seconds, not 12.
    QTest::newRow("milliseconds dropped") << true << QDateTime(QDate(2026, 7, 8), QTime(9, 10, 11, 999)) << "/r"
                                          << "/r/NTLog-26-07-08_09-10-11.ntbin";
}

void TestMainWindow::defaultRecordingName()
{
    QFETCH(bool, raw);
    QFETCH(QDateTime, now);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    // Calls the free function; inside the class the bare name would mean this slot.
    QCOMPARE(::defaultRecordingName(raw, now, dir), name);
}

void TestMainWindow::recordingFolderRule_data()
{
    QTest::addColumn<QString>("working"); // a folder below the test's: work, program ...
    QTest::addColumn<bool>("writable");   // what the write check answers for it
    QTest::addColumn<bool>("documentsKnown");
    QTest::addColumn<QString>("expected"); // work, program or documents

    QTest::newRow("a writable working folder") << "work" << true << true << "work";
    QTest::newRow("a working folder no file can be made in") << "work" << false << true << "documents";
    QTest::newRow("the program's own folder, writable") << "program" << true << true << "documents";
    // This path leads to the program folder although its text differs, so comparing the two paths
    // as plain strings would give the wrong answer.
    QTest::newRow("the program's folder named another way") << "work/../program/" << true << true << "documents";
    // With no Documents folder to turn to, the working folder is kept, even when it is unwritable
    // or, as in the next row, the program's own.
    QTest::newRow("unwritable, no Documents folder known") << "work" << false << false << "work";
    QTest::newRow("the program's folder, no Documents folder known") << "program" << true << false << "program";
}

// The rule alone, with the write check answered by the test.
void TestMainWindow::recordingFolderRule()
{
    QFETCH(QString, working);
    QFETCH(bool, writable);
    QFETCH(bool, documentsKnown);
    QFETCH(QString, expected);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    // The folders are really created, so a path containing ".." can also be resolved on disk.
    for (const char *folder : {"work", "program", "documents"})
        QVERIFY(QDir(base.path()).mkdir(QString::fromLatin1(folder)));
    const QString workingFolder = base.filePath(working);
    // Collects the folders the rule asks about. An empty list passes the loop at the end, so the
    // rule is free to settle a case without asking.
    QStringList asked;
    const QString chosen = recordingFolder(workingFolder, base.filePath(QStringLiteral("program")),
                                           documentsKnown ? base.filePath(QStringLiteral("documents")) : QString(),
                                           [&](const QString &folder) {
                                               asked << folder;
                                               return writable;
                                           });
    // QDir equality compares the folders meant rather than their spelling, so a trailing slash or
    // a ".." in the result does not matter.
    QCOMPARE(QDir(chosen), QDir(base.filePath(expected)));
    // Nothing but the working folder is checked.
    for (const QString &folder : asked)
        QCOMPARE(folder, workingFolder);
}

void TestMainWindow::writeCheck_data()
{
    // The kind decides how writeCheck prepares the folder: "new" and "read-only" are created,
    // "missing" is only a path, and "proc" uses an existing system folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("expected");
    QTest::newRow("a new folder") << "new" << true;
    QTest::newRow("a folder that does not exist") << "missing" << false;
    QTest::newRow("a folder without write permission") << "read-only" << false;
    QTest::newRow("a folder of /proc, where not even root makes files") << "proc" << false;
}

// The real check, on real folders; it leaves nothing behind.
void TestMainWindow::writeCheck()
{
    QFETCH(QString, kind);
    QFETCH(bool, expected);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    QString folder = base.filePath(QStringLiteral("folder"));
    if (kind == QLatin1String("proc")) {
        KAVEL_SKIP_WITHOUT(ProcessFileSystem);
        folder = QStringLiteral("/proc/self");
    } else if (kind == QLatin1String("read-only")) {
        KAVEL_SKIP_WITHOUT(FolderWriteBits);
    }
    if (kind != QLatin1String("proc") && kind != QLatin1String("missing")) {
        QVERIFY(QDir(base.path()).mkdir(QStringLiteral("folder")));
    }
    if (kind == QLatin1String("read-only")) {
        // Read and execute without write: the folder can still be entered and listed, but an
        // ordinary user can create nothing in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // Root may write there anyway: the /proc row checks a folder closed
        // to everyone.
        if (QFileInfo(folder).isWritable()) {
            // QSKIP leaves the function at once, so the permissions have to be restored here and
            // not at the end.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("the permission bits do not keep this user (root) from writing");
        }
    }
    QCOMPARE(canCreateFilesIn(folder), expected);
    if (kind != QLatin1String("proc") && kind != QLatin1String("missing")) {
        // Full owner access returns before the listing. Hidden entries are included, so a leftover
        // probe file with a leading dot would be noticed too.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

void TestMainWindow::defaultNameOutsideUsableFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("started in its own program folder") << "program";
    QTest::newRow("started in a folder of /proc, where no file can be made") << "proc";
}

// The real window started in a folder that is no place for recordings
// proposes a name in the user's Documents folder instead.
void TestMainWindow::defaultNameOutsideUsableFolder()
{
    QFETCH(QString, kind);
    // The folder of the running executable, here the test program itself, is what the window must
    // recognise as the program's own.
    QString folder = QCoreApplication::applicationDirPath();
    if (kind == QLatin1String("proc")) {
        KAVEL_SKIP_WITHOUT(ProcessFileSystem);
        folder = QStringLiteral("/proc/self");
    }
    // A home of the test's own on Linux (its Documents folder made here);
    // Windows takes Documents from the user's profile, not from HOME.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Both variables are saved because on Linux Qt finds Documents through a configuration file
    // below XDG_CONFIG_HOME and otherwise falls back to HOME. Redirecting only one could still
    // lead to the real user's folder.
    const QByteArray previousHome = qgetenv("HOME");
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // True only if the folder was missing and this call made it. The clean-up below depends on
    // this, so that a Documents folder that already existed is never removed.
    const bool madeDocuments = !QDir(documents).exists() && QDir().mkpath(documents);

    // The window picks its folder while it is being constructed, so the working folder has to
    // change before that and can change back right after.
    QVERIFY(QDir::setCurrent(folder));
    window.reset();
    window = std::make_unique<MainWindow>();
    // The text is copied now and judged at the end: a failed check returns immediately and would
    // leave the environment redirected for later tests.
    const QString shown = ui()->l_file->text();
    QVERIFY(QDir::setCurrent(workDir->path()));
    qputenv("HOME", previousHome);
    qputenv("XDG_CONFIG_HOME", previousConfig);
    // qgetenv gives an empty result for an unset variable too, and the qputenv above would turn
    // that into one that is set but empty. Unsetting it undoes this.
    if (previousConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    // A folder made inside the temporary home disappears with it. Only one made elsewhere needs
    // removing by hand.
    if (madeDocuments && !documents.startsWith(home.path()))
        QDir(documents).removeRecursively();

    // Checked first, because an empty folder would still produce a pattern and the failure would
    // then be hard to read.
    QVERIFY2(!documents.isEmpty(), "no Documents folder known");
    QVERIFY2(defaultNamePattern(documents, QStringLiteral(".log")).match(shown).hasMatch(), qPrintable(shown));
}

void TestMainWindow::modeClickRenewsName_data()
{
    QTest::addColumn<bool>("firstRaw");
    QTest::addColumn<bool>("secondRaw");
    QTest::newRow("log, then log again") << false << false;
    QTest::newRow("log, then raw") << false << true;
    QTest::newRow("raw, then raw again") << true << true;
    QTest::newRow("raw, then log") << true << false;
}

// Every click of either mode button proposes a fresh name, even a click on
// the button already selected, and replaces a name the user had typed.
void TestMainWindow::modeClickRenewsName()
{
    QFETCH(bool, firstRaw);
    QFETCH(bool, secondRaw);
    QRadioButton *raw = ui()->rb_raw;
    QRadioButton *log = ui()->rb_log;

    // The window starts in log mode, so in the rows beginning with log even this first click hits
    // a button that is already selected.
    clickRadio(firstRaw ? raw : log);
    QCOMPARE(raw->isChecked(), firstRaw);
    QCOMPARE(log->isChecked(), !firstRaw);
    QVERIFY(defaultNamePattern(workDir->path(), firstRaw ? ".ntbin" : ".log").match(ui()->l_file->text()).hasMatch());

    // This name does not fit the default pattern, so a match after the next click proves that the
    // field was rewritten, even if both clicks fall within the same second.
    ui()->l_file->setText(workDir->filePath(QStringLiteral("typed by the user.log")));
    const QDateTime before = QDateTime::currentDateTime();
    clickRadio(secondRaw ? raw : log);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(raw->isChecked(), secondRaw);
    QCOMPARE(log->isChecked(), !secondRaw);
    const QRegularExpressionMatch match =
        defaultNamePattern(workDir->path(), secondRaw ? ".ntbin" : ".log").match(ui()->l_file->text());
    QVERIFY2(match.hasMatch(), qPrintable(ui()->l_file->text()));
    const QDateTime stamp = stampTime(match.captured(1));
    // Cut to whole seconds for the same reason as in defaultNameAtStart.
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()));
    QVERIFY(stamp <= after);
}

void TestMainWindow::browseAccepted_data()
{
    QTest::addColumn<QString>("startName"); // in the work folder; empty: empty field
    QTest::addColumn<QString>("chosenName");
    QTest::newRow("log name over a full path") << "proposed.log"
                                               << "chosen.log";
    QTest::newRow("raw name, mode stays log") << "proposed.log"
                                              << "chosen.ntbin";
    QTest::newRow("from an empty field") << ""
                                         << "fresh.log";
}

void TestMainWindow::browseAccepted()
{
    QFETCH(QString, startName);
    QFETCH(QString, chosenName);
    // A full path should reach the dialog split in two: its folder as the directory shown and its
    // last part as the proposed name.
    ui()->l_file->setText(startName.isEmpty() ? QString() : workDir->filePath(startName));
    const QString chosen = workDir->filePath(chosenName);

    // What the dialog looked like when it came up, read before it is answered.
    QString directory;
    QString proposedName;
    QStringList filters;
    // Starts with the value that would be wrong, as does the null parent below, so neither check
    // can pass unless the dialog was really read.
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QWidget *parent = nullptr;
    // Has to be set up before the click, because the click returns only when the dialog has
    // closed. For the same reason the callback can safely write to these local variables.
    const auto seen = answerNextDialog([&](QDialog *dialog) {
        auto *fileDialog = qobject_cast<QFileDialog *>(dialog);
        // Any other dialog is dismissed so that the click can return; the class name check below
        // then reports it.
        if (!fileDialog) {
            dialog->reject();
            return;
        }
        directory = fileDialog->directory().absolutePath();
        // The object name Qt gives the name field of its own file dialog. Without such a child
        // proposedName stays empty.
        if (auto *edit = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            proposedName = edit->text();
        filters = fileDialog->nameFilters();
        mode = fileDialog->acceptMode();
        parent = fileDialog->parentWidget();
        // The chosen file does not exist yet, so accepting raises no question about overwriting.
        enterFileName(fileDialog, chosen);
        dialog->accept();
    });
    QTest::mouseClick(ui()->b_browse, Qt::LeftButton);

    QVERIFY(seen->answered);
    QCOMPARE(seen->className, QStringLiteral("QFileDialog"));
    QCOMPARE(seen->windowTitle, QStringLiteral("Save File"));
    QCOMPARE(filters, QStringList{QStringLiteral("NT log files (*.log *.ntbin)")});
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(parent, window.get());
    // From an empty field only the missing proposal is checked; which folder the dialog opens in
    // is left open.
    if (!startName.isEmpty()) {
        QCOMPARE(directory, workDir->path());
        QCOMPARE(proposedName, startName);
    } else {
        QVERIFY(proposedName.isEmpty());
    }

    // The field shows the path in the system's own notation, as it does for default names.
    QCOMPARE(ui()->l_file->text(), QDir::toNativeSeparators(chosen));
    // The extension of a chosen name never changes the recording mode.
    QVERIFY(ui()->rb_log->isChecked());
    QVERIFY(!ui()->rb_raw->isChecked());
    QVERIFY(!QFileInfo::exists(chosen)); // choosing a name creates no file
}

void TestMainWindow::browseCancelled()
{
    const QString previous = ui()->l_file->text();
    // With an empty field to begin with, the comparison after cancelling would prove little.
    QVERIFY(!previous.isEmpty());
    const auto seen = rejectNextDialog();
    QTest::mouseClick(ui()->b_browse, Qt::LeftButton);
    QVERIFY(seen->answered);
    QCOMPARE(seen->className, QStringLiteral("QFileDialog"));
    QCOMPARE(ui()->l_file->text(), previous);
    QVERIFY(ui()->rb_log->isChecked());
}

void TestMainWindow::recordingControlsLock_data()
{
    QTest::addColumn<bool>("startEnabled");
    // Start is tested in both states, as the lock must leave it exactly as it finds it.
    QTest::newRow("Start disabled") << false;
    QTest::newRow("Start enabled (serves as Stop)") << true;
}

// The five controls go off and on in a fixed order; Start is never touched.
void TestMainWindow::recordingControlsLock()
{
    QFETCH(bool, startEnabled);
    ui()->b_start->setEnabled(startEnabled);
    // The widgets and the names below are the same sequence written twice, in the order
    // setRecordingControlsEnabled is expected to work through them. A change there affects both
    // lists.
    const QList<QWidget *> locked = {ui()->b_browse, ui()->l_file, ui()->b_firmware, ui()->rb_log, ui()->rb_raw};
    const QStringList order = {"b_browse", "l_file", "b_firmware", "rb_log", "rb_raw"};
    EnabledChangeRecorder recorder;
    for (QWidget *widget : locked)
        recorder.watch(widget);
    // Watched as well, so that switching Start off and back on would show up as extra entries
    // although its final state looks right.
    recorder.watch(ui()->b_start);
    // Without a logger this button is already off, and disabling it again would send no event,
    // leaving the recorded list one name short. The clear() that follows removes the entry this
    // line itself causes.
    ui()->b_firmware->setEnabled(true); // as while connected
    recorder.changes.clear();

    window->setRecordingControlsEnabled(false);
    for (QWidget *widget : locked)
        QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    QCOMPARE(ui()->b_start->isEnabled(), startEnabled);
    QCOMPARE(recorder.changes, order);

    recorder.changes.clear();
    // Unlocking uses the same order as locking, not the reverse, so both phases are compared with
    // one list.
    window->setRecordingControlsEnabled(true);
    for (QWidget *widget : locked)
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    QCOMPARE(ui()->b_start->isEnabled(), startEnabled);
    QCOMPARE(recorder.changes, order);
    QVERIFY(ui()->rb_log->isChecked()); // the selection survives the lock
}

void TestMainWindow::logoKeptAfterRetranslate()
{
    // Copies of a pixmap share its cache key, while a picture loaded or set anew gets another.
    // Equal keys therefore mean that the picture was never replaced.
    const qint64 pictureKey = ui()->label->pixmap(Qt::ReturnByValue).cacheKey();
    // Sets the form's texts again, as after a change of language. Giving the logo label a text,
    // even an empty one, is what could cost it its picture.
    ui()->retranslateUi(window.get());
    const QPixmap picture = ui()->label->pixmap(Qt::ReturnByValue);
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.cacheKey(), pictureKey);
    QVERIFY(ui()->label->text().isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("KAVEL NT Logger"));
    QCOMPARE(ui()->l_status->text(), QString::fromLatin1(powerOnHint));
}

// Each click hands the maker's address to the browser again and flips the
// button's checked look; nothing else changes.
void TestMainWindow::webAddressButton()
{
    UrlRecorder browser;
    // The handler receives this scheme only, and no real browser starts while it is registered. Qt
    // finds the method by the name in the last argument.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    const QString name = ui()->l_file->text();
    const QString banner = ui()->statusBar->currentMessage();

    QTest::mouseClick(ui()->b_url, Qt::LeftButton);
    // A checkable button flips with each click, so it is down after the first click and up again
    // after the second. The address must be opened both times.
    QVERIFY(ui()->b_url->isChecked());
    QTest::mouseClick(ui()->b_url, Qt::LeftButton);
    QVERIFY(!ui()->b_url->isChecked());
    // The recorder is a local object, so it is taken out of service before it goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    const QUrl expected(QStringLiteral("http://kavel.example"));
    // Exactly two entries for two clicks: a click that opened nothing, or opened the address
    // twice, would change the length of the list.
    QCOMPARE(browser.opened, QList<QUrl>({expected, expected}));
    QCOMPARE(expected.host(), ui()->b_url->text()); // the button shows the host
    QCOMPARE(ui()->l_file->text(), name);
    QCOMPARE(ui()->statusBar->currentMessage(), banner);
}

// Supplies main() with the application object that widgets need and runs the test class. The moc
// output has to be included below because the classes using Q_OBJECT are defined in this source
// file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
