// The process entry as the program runs it: runApplication() builds the
// application object and the window itself, so this test has no application
// of its own and watches from a start-up function that Qt calls when the
// entry creates its QApplication.
#include "app/applicationentry.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

enum class Ending { CloseWindow, ExitWithCode };

// What the watcher saw while the window was up. Plain globals: the start-up
// function has no other way to reach the test.
struct Observation
{
    bool windowSeen = false;
    QString applicationName;
    QString organisationName;
    QString organisationDomain;
    QString windowTitle;
    QList<QSize> iconSizes;
    bool windowIconSet = false;
};

Ending ending = Ending::CloseWindow;
int exitCode = 0;
Observation seen;

constexpr int watchIntervalMs = 10;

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
        if (ending == Ending::CloseWindow)
            window->close();
        else
            QCoreApplication::exit(exitCode);
    });
    poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchStartUp)

class TestAppEntry : public QObject
{
    Q_OBJECT

private slots:
    void runsUntilTheWindowCloses_data();
    void runsUntilTheWindowCloses();
};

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

QTEST_APPLESS_MAIN(TestAppEntry)
#include "test_appentry.moc"
