// StopSignals in the test's own process: the system's stop requests (SIGINT
// and SIGTERM on POSIX; Ctrl-C and Ctrl-Break from the console on Windows)
// reach the event loop as the POSIX signal numbers, so the exit statuses
// 130 and 143 mean the same everywhere; a command in a loop of its own
// polls them; armAgain catches the next one of the same kind.

#include "stopsignals.h"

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

enum class Sent { Yes, Failed, NotOnThisSystem };

// Sends the stop request as the user's system does.
Sent sendStop(Stop stop)
{
#ifdef Q_OS_WIN
    // Ctrl-C as typed in the console, Ctrl-Break as a console's "stop the
    // program" request. Wine sends no Ctrl-Break.
    if (::GenerateConsoleCtrlEvent(stop == Stop::Interrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0))
        return Sent::Yes;
    return stop == Stop::Terminate ? Sent::NotOnThisSystem : Sent::Failed;
#else
    return std::raise(signalNumber(stop)) == 0 ? Sent::Yes : Sent::Failed;
#endif
}

} // namespace

Q_DECLARE_METATYPE(Stop)

#define SEND_STOP(stop)                                                                                                \
    do {                                                                                                               \
        const Sent sent = sendStop(stop);                                                                              \
        if (sent == Sent::NotOnThisSystem)                                                                             \
            QSKIP("this system cannot send that stop request");                                                        \
        QVERIFY(sent == Sent::Yes);                                                                                    \
    } while (false)

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStopReachesTheEventLoop_data();
    void firstStopReachesTheEventLoop();
    void pollWithoutTheEventLoop();
    void armAgainCatchesTheNextOfTheSameKind();
    void eachKindIsArmedOnItsOwn();
};

void TestStopSignals::initTestCase()
{
    qRegisterMetaType<Stop>();
#ifdef Q_OS_WIN
    // A console of the test's own: a console event reaches every process on
    // the console, and the one the test was started from is shared with
    // whatever started it.
    ::FreeConsole();
    QVERIFY(::AllocConsole());
#endif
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

    SEND_STOP(stop);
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
    SEND_STOP(Stop::Interrupt);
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
    SEND_STOP(Stop::Interrupt);
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, waitMs);

    stopSignals.armAgain();
    SEND_STOP(Stop::Interrupt);
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 2, waitMs);
    QCOMPARE(stopSignals.receivedCount(), 2);
    QCOMPARE(stopSignals.receivedSignal(), SIGINT); // the first stays the first
}

// A Ctrl-C leaves the handler for the other kind armed.
void TestStopSignals::eachKindIsArmedOnItsOwn()
{
    StopSignals stopSignals;
    QVERIFY(stopSignals.isValid());
    QSignalSpy requested(&stopSignals, &StopSignals::stopRequested);
    SEND_STOP(Stop::Interrupt);
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, waitMs);
    SEND_STOP(Stop::Terminate);
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 2, waitMs);
    QCOMPARE(stopSignals.lastReceivedSignal(), SIGTERM);
    QCOMPARE(stopSignals.receivedSignal(), SIGINT);
}

QTEST_GUILESS_MAIN(TestStopSignals)
#include "test_stopsignals.moc"
