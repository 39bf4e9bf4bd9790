// The process entry as the program runs it: runApplication() builds the
// application object and the window itself, so this test has no application
// of its own and watches from a start-up function that Qt calls when the
// entry creates its QApplication.
#include "support/platformsupport.h"
#include "applicationentry.h"
#include "mainwindow.h"
#include "mainwindowui.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QIcon>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Watch only: the run must end by itself (--quit-after-start). Browse: the
// user opens the file dialog with Browse..., cancels it, closes the window.
enum class Ending { CloseWindow, ExitWithCode, Watch, Browse };

// What the watcher saw while the window was up. Plain globals: the start-up
// function has no other way to reach the test.
struct Observation
{
    bool windowSeen = false;
    bool showEventSeen = false;
    QString applicationName;
    QString organisationName;
    QString organisationDomain;
    QString windowTitle;
    QList<QSize> iconSizes;
    bool windowIconSet = false;
    bool fileDialogSeen = false;
};

Ending ending = Ending::CloseWindow;
int exitCode = 0;
Observation seen;

constexpr int watchIntervalMs = 10;
// A run that should end by itself and has not by then has hung.
constexpr int selfEndingRunLimitMs = 30000;
constexpr int hungRunExitCode = 99;
constexpr int processTimeoutMs = 60000;

// Notes that a main window was shown, however briefly.
class ShowWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<MainWindow *>(watched))
            seen.showEventSeen = true;
        return QObject::eventFilter(watched, event);
    }
};

MainWindow *shownMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<MainWindow *>(widget);
        if (window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())
            return window;
    }
    return nullptr;
}

// Waits for the window to show, notes what a user would see, then ends the
// run the way the current test case asks for.
void watchStartUp()
{
    qApp->installEventFilter(new ShowWatcher(qApp));
    if (ending == Ending::Watch) {
        QTimer::singleShot(selfEndingRunLimitMs, qApp, [] { QCoreApplication::exit(hungRunExitCode); });
        return;
    }
    auto *poll = new QTimer(qApp);
    poll->setInterval(watchIntervalMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        MainWindow *window = shownMainWindow();
        if (!window)
            return;
        poll->stop();
        seen.windowSeen = true;
        seen.applicationName = QCoreApplication::applicationName();
        seen.organisationName = QCoreApplication::organizationName();
        seen.organisationDomain = QCoreApplication::organizationDomain();
        seen.windowTitle = window->windowTitle();
        seen.iconSizes = window->windowIcon().availableSizes();
        seen.windowIconSet = !window->windowIcon().isNull();
        if (ending == Ending::Browse) {
            // The dialog runs its own loop: a timer answers it from there.
            auto *answer = new QTimer(qApp);
            answer->setInterval(watchIntervalMs);
            QObject::connect(answer, &QTimer::timeout, answer, [answer, window] {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible())
                    return;
                answer->stop();
                seen.fileDialogSeen = true;
                dialog->reject();
                QTimer::singleShot(0, window, &QWidget::close);
            });
            answer->start();
            QTimer::singleShot(0, window->form()->b_browse, &QPushButton::click);
        } else if (ending == Ending::CloseWindow) {
            window->close();
        } else {
            QCoreApplication::exit(exitCode);
        }
    });
    poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchStartUp)

class TestAppEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsUntilTheWindowCloses_data();
    void runsUntilTheWindowCloses();
    void quitAfterStartShowsTheWindowAndEnds();
    void commandLine_data();
    void commandLine();
    void debugLinesSwitchedOnByEnvironment_data();
    void debugLinesSwitchedOnByEnvironment();
    void fileDialogStoresNothing();

private:
    // The user's settings folder for this test (XDG_CONFIG_HOME on Linux).
    QTemporaryDir configHome;
};

void TestAppEntry::initTestCase()
{
    QVERIFY(configHome.isValid());
    // Before any run: Qt reads it once, when settings are first used.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
}

void TestAppEntry::runsUntilTheWindowCloses_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<int>("loopResult");
    QTest::addColumn<int>("expectedExitCode");
    QTest::newRow("window closed by the user") << true << 0 << 0;
    QTest::newRow("event loop ends with a code") << false << 3 << 3;
}

void TestAppEntry::runsUntilTheWindowCloses()
{
    QFETCH(bool, closeWindow);
    QFETCH(int, loopResult);
    QFETCH(int, expectedExitCode);
    ending = closeWindow ? Ending::CloseWindow : Ending::ExitWithCode;
    exitCode = loopResult;
    seen = Observation();

    char program[] = "kavel-nt-logger";
    char *argv[] = {program, nullptr};
    int argc = 1;
    QCOMPARE(runApplication(argc, argv), expectedExitCode);

    QVERIFY(seen.windowSeen);
    QCOMPARE(seen.applicationName, QStringLiteral("RORudade"));
    QCOMPARE(seen.organisationName, QStringLiteral("KAVEL"));
    QCOMPARE(seen.organisationDomain, QStringLiteral("kavel.example"));
    QCOMPARE(seen.windowTitle, QStringLiteral("KAVEL NT Logger"));
    // The window shows the application's icon, at every size it ships in.
    QVERIFY(seen.windowIconSet);
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        QVERIFY2(seen.iconSizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    // The application object is gone when the entry returns.
    QVERIFY(!QCoreApplication::instance());
}

void TestAppEntry::quitAfterStartShowsTheWindowAndEnds()
{
    ending = Ending::Watch;
    seen = Observation();

    char program[] = "kavel-nt-logger";
    char option[] = "--quit-after-start";
    char *argv[] = {program, option, nullptr};
    int argc = 2;
    QCOMPARE(runApplication(argc, argv), 0);
    QVERIFY(seen.showEventSeen);
    QVERIFY(!QCoreApplication::instance());
}

// The installed program as a user or a package build runs it: --help must
// answer without a display (the xcb platform with no DISPLAY would abort).
void TestAppEntry::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("expectedExitCode");
    QTest::addColumn<QString>("expectedStdout");
    QTest::addColumn<QString>("expectedStderr");

    // The usage line names the program as it was started, a path included.
    const QString usage = testsupport::programFileName(QStringLiteral("kavel-nt-logger"))
                          + QStringLiteral(" [options]");
    QTest::newRow("--help without a display") << QStringList{"--help"} << "xcb" << 0 << usage << QString();
    QTest::newRow("-h without a display") << QStringList{"-h"} << "xcb" << 0 << usage << QString();
    QTest::newRow("-? without a display") << QStringList{"-?"} << "xcb" << 0 << usage << QString();
    QTest::newRow("/? without a display") << QStringList{"/?"} << "xcb" << 0 << usage << QString();
    QTest::newRow("help lists the start check")
        << QStringList{"--help"} << "xcb" << 0 << "--quit-after-start" << QString();
    QTest::newRow("Qt's own option is no help request")
        << QStringList{"-stylesheet", "/nonexistent.qss", "--quit-after-start"} << "offscreen" << 0 << QString()
        << QString();
    QTest::newRow("start check") << QStringList{"--quit-after-start"} << "offscreen" << 0 << QString() << QString();
    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << "offscreen" << 1 << QString()
                                    << "Unknown option 'no-such-option'";
}

void TestAppEntry::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, expectedExitCode);
    QFETCH(QString, expectedStdout);
    QFETCH(QString, expectedStderr);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KAVEL_APP), arguments);
    QVERIFY2(program.waitForFinished(processTimeoutMs), qPrintable(program.errorString()));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == expectedExitCode, qPrintable(out + err));
    QVERIFY2(out.contains(testsupport::nativeLineEnds(expectedStdout)), qPrintable(out));
    QVERIFY2(err.contains(testsupport::nativeLineEnds(expectedStderr)), qPrintable(err));
}

// A user starts the program from a terminal: its debug lines stay off
// unless QT_LOGGING_RULES switches on a subsystem's category.
void TestAppEntry::debugLinesSwitchedOnByEnvironment_data()
{
    QTest::addColumn<QString>("rules"); // empty: QT_LOGGING_RULES not set
    QTest::addColumn<bool>("windowLines");

    QTest::newRow("not set") << QString() << false;
    QTest::newRow("window's switched on") << "kavel.app.debug=true" << true;
    QTest::newRow("all switched on") << "kavel.*.debug=true" << true;
    QTest::newRow("another subsystem's switched on") << "kavel.firmware.debug=true" << false;
    QTest::newRow("switched off explicitly") << "kavel.*.debug=false" << false;
}

void TestAppEntry::debugLinesSwitchedOnByEnvironment()
{
    QFETCH(QString, rules);
    QFETCH(bool, windowLines);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN")); // Qt's default: "category: message"
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KAVEL_APP), {QStringLiteral("--quit-after-start")});
    QVERIFY2(program.waitForFinished(processTimeoutMs), qPrintable(program.errorString()));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(err));
    // The window's constructor always writes this line, so it shows whether
    // the window's category is on; after the category name (Qt's default
    // message pattern) the text is as it always was.
    const QRegularExpression windowLine(QStringLiteral("^kavel\\.app: MainWindow thread QThread\\(0x[0-9a-f]+"),
                                        QRegularExpression::MultilineOption);
    QVERIFY2(windowLine.match(err).hasMatch() == windowLines, qPrintable(err));
    if (rules.isEmpty()) {
        const QRegularExpression anyProgramLine(QStringLiteral("^kavel\\."), QRegularExpression::MultilineOption);
        QVERIFY2(!anyProgramLine.match(err).hasMatch(), qPrintable(err));
    }
}

// The program keeps no settings: Qt's file dialog, which stores its folder,
// history and view as the user's "QtProject" settings when it closes, leaves
// nothing in the user's settings (QtProject.conf on Linux, the registry on
// Windows).
void TestAppEntry::fileDialogStoresNothing()
{
    ending = Ending::Browse;
    seen = Observation();
    // What an earlier program of the test run (a test that uses the dialog
    // on its own) may have stored goes first.
    {
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("QtProject"));
        if (stored.childGroups().contains(QStringLiteral("FileDialog")))
            stored.remove(QStringLiteral("FileDialog"));
    }

    char program[] = "kavel-nt-logger";
    char *argv[] = {program, nullptr};
    int argc = 1;
    QCOMPARE(runApplication(argc, argv), 0);
    QVERIFY(seen.fileDialogSeen);

    QStringList written;
    QDirIterator files(configHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        written << files.next();
    QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
    const QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("QtProject"));
    QCOMPARE(stored.childGroups(), QStringList());
}

QTEST_APPLESS_MAIN(TestAppEntry)
#include "test_appentry.moc"
