// StopSignals in the test's own process: the system's stop requests (SIGINT
// and SIGTERM on POSIX; Ctrl-C and Ctrl-Break from the console on Windows)
// reach the event loop as the POSIX signal numbers, so the exit statuses
// 130 and 143 mean the same everywhere; a command in a loop of its own
// polls them; armAgain catches the next one of the same kind.

#include "cli/stopsignals.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

enum class Stop { Interrupt, Terminate };

constexpr int waitMs = 30000; // Wine on a loaded machine is slow

int signalNumber(Stop stop)
{
    return stop == Stop::Interrupt ? SIGINT : SIGTERM;
}

// Sends the stop request as the user's system does.
bool sendStop(Stop stop)
{
#ifdef Q_OS_WIN
    // Ctrl-C as typed in the console, Ctrl-Break as a console's "stop the
    // program" request; a console of our own so that nothing else gets it.
    if (!::GetConsoleWindow() && !::AllocConsole())
        return false;
    return ::GenerateConsoleCtrlEvent(stop == Stop::Interrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0);
#else
    return std::raise(signalNumber(stop)) == 0;
#endif
}

} // namespace

Q_DECLARE_METATYPE(Stop)

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStopReachesTheEventLoop_data();
    void firstStopReachesTheEventLoop();
    void pollWithoutTheEventLoop();
    void armAgainCatchesTheNextOfTheSameKind();
};

void TestStopSignals::initTestCase()
{
    qRegisterMetaType<Stop>();
}

void TestStopSignals::firstStopReachesTheEventLoop_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("Ctrl-C") << Stop::Interrupt;
    QTest::newRow("terminate") << Stop::Terminate;
}

void TestStopSignals::firstStopReachesTheEventLoop()
{
    QFETCH(Stop, stop);
    StopSignals stopSignals;
    QVERIFY(stopSignals.isValid());
    QSignalSpy requested(&stopSignals, &StopSignals::stopRequested);
    QCOMPARE(stopSignals.receivedSignal(), 0);

    QVERIFY(sendStop(stop));
    QVERIFY(requested.count() > 0 || requested.wait(waitMs));
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toInt(), signalNumber(stop));
    QCOMPARE(stopSignals.receivedSignal(), signalNumber(stop));
    QCOMPARE(stopSignals.receivedCount(), 1);
    QCOMPARE(stopSignals.lastReceivedSignal(), signalNumber(stop));
}

// A command busy in a loop of its own (a dump) asks now and then.
void TestStopSignals::pollWithoutTheEventLoop()
{
    StopSignals stopSignals;
    QVERIFY(stopSignals.isValid());
    QCOMPARE(stopSignals.pollReceivedSignal(), 0);
    QVERIFY(sendStop(Stop::Interrupt));
    const QDeadlineTimer deadline(waitMs);
    while (stopSignals.pollReceivedSignal() == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    QCOMPARE(stopSignals.pollReceivedSignal(), SIGINT);
    QCOMPARE(stopSignals.receivedCount(), 1);
}

// Unarmed, the second Ctrl-C would end the process (as the user wants when
// a clean stop takes too long); armed again, it reaches the command, which
// then says what it leaves behind.
void TestStopSignals::armAgainCatchesTheNextOfTheSameKind()
{
    StopSignals stopSignals;
    QVERIFY(stopSignals.isValid());
    QSignalSpy requested(&stopSignals, &StopSignals::stopRequested);
    QVERIFY(sendStop(Stop::Interrupt));
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, waitMs);

    stopSignals.armAgain();
    QVERIFY(sendStop(Stop::Interrupt));
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 2, waitMs);
    QCOMPARE(stopSignals.receivedCount(), 2);
    QCOMPARE(stopSignals.receivedSignal(), SIGINT); // the first stays the first

    // A different kind was armed all along.
    QVERIFY(sendStop(Stop::Terminate));
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 3, waitMs);
    QCOMPARE(stopSignals.lastReceivedSignal(), SIGTERM);
    QCOMPARE(stopSignals.receivedSignal(), SIGINT);
}

QTEST_GUILESS_MAIN(TestStopSignals)
#include "test_stopsignals.moc"
