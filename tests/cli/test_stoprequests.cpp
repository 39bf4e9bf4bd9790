// Stop requests heard whatever kavel-ntlog's output does, as real processes
// and signals against the simulator in the test's private network
// namespace. An output that takes nothing (a FIFO whose reader never reads)
// is given up at Ctrl-C, SIGTERM or SIGHUP: record, monitor (--json and
// --record -) and dump --follow end within seconds with the stop request's
// status and say how many bytes the output did not take, and what went out
// is one piece of what the simulator sent. A slow reader after --duration
// is said to be draining, and a stop request still ends it. SIGHUP ends a
// recording as SIGTERM does. The terminal is given back on every way out: a
// second Ctrl-C, SIGQUIT, SIGHUP. A disk whose write never returns is left
// behind at a stop.

#include "pseudoterminal.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include "recording/convertedlog.h"

#include "ntlogrecord.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>

using namespace toolprocess;

// The POSIX numbers where the system has no such signals (Windows): the
// tests that send them skip there (ProcessSignals).
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif

namespace {

constexpr int processWaitMs = 60000;
// How long a stop may take where it used to take for ever: a second is the
// aim, the rest is for a loaded machine.
constexpr qint64 stopWithinMs = 10000;
// A FIFO this full (its capacity is 64 KiB, of 3000 or more in each of its
// 16 pages with the recording's blocks) takes hardly any more.
constexpr int fullPipeBytes = 48 * 1024;
// Once the simulator has sent this much more than the FIFO holds, the tool
// has received more than the FIFO takes: the simulator keeps at most 64 KiB
// unsent, and its system holds back more only once the tool's receive
// buffer is full.
constexpr qint64 heldBackBytes = 160 * 1024;

// The simulator's --data-counter stream: byte i is i modulo 256.
bool isCounterStream(const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        if (quint8(bytes.at(i)) != quint8(i))
            return false;
    }
    return true;
}

// Everything left in the FIFO, once its writer has ended.
QByteArray readRest(testsupport::NamedPipe &pipe)
{
    QByteArray bytes;
    for (QByteArray more = pipe.read(1 << 16); !more.isEmpty(); more = pipe.read(1 << 16))
        bytes += more;
    return bytes;
}

// "X keeps N bytes": N, or -1.
qint64 bytesKept(const QByteArray &err)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("keeps (\\d+) bytes")).match(QString::fromUtf8(err));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Waits for the tool's end, reading its stderr meanwhile when that is the
// test's pipe (not a terminal or a file).
bool waitForEnd(ToolChild &tool, int timeoutMs, bool errIsPipe = true)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (tool.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        tool.waitForFinished(20);
        if (errIsPipe)
            tool.err += tool.readAllStandardError();
    }
    if (errIsPipe)
        tool.err += tool.readAllStandardError();
    return tool.state() == QProcess::NotRunning;
}

// Runs `process` until `condition` holds (or it ended, or the time is up),
// reading the terminal meanwhile so that the tool never waits for it.
bool waitUntil(QProcess &process, const std::function<bool()> &condition, PseudoTerminal *terminal = nullptr)
{
    const QDeadlineTimer deadline(processWaitMs);
    while (!condition() && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        process.waitForFinished(20);
        if (terminal)
            terminal->shown();
    }
    return condition();
}

// How a terminal shows that the monitor gave it back: the alternate screen
// left after it was last entered, nothing drawn after, the cursor shown.
QString terminalProblem(const QByteArray &shown)
{
    const int entered = shown.lastIndexOf("\x1b[?1049h");
    const int left = shown.lastIndexOf("\x1b[?1049l");
    if (entered < 0)
        return QStringLiteral("the table was never shown");
    if (left < entered)
        return QStringLiteral("the alternate screen was not left");
    if (shown.indexOf("\x1b[H", left) >= 0)
        return QStringLiteral("drawn after leaving");
    if (shown.lastIndexOf("\x1b[?25h") < shown.lastIndexOf("\x1b[?25l"))
        return QStringLiteral("the cursor stays hidden");
    return QString();
}

// What went out into the output that took nothing more: how it is checked.
enum class Output { RawStream, LogStream, JsonLines, DumpText };

} // namespace

Q_DECLARE_METATYPE(Output)

class TestStopRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outputTakingNothingGivenUp_data();
    void outputTakingNothingGivenUp();
    void slowDrainAfterTheEnd_data();
    void slowDrainAfterTheEnd();
    void hangUpEndsRecordingAsTerminate_data();
    void hangUpEndsRecordingAsTerminate();
    void terminalGivenBackOnEveryWayOut_data();
    void terminalGivenBackOnEveryWayOut();
    void stalledDiskLeftBehindAtStop();

private:
    QTemporaryDir dir;
};

void TestStopRequests::initTestCase()
{
    // The namespace guard linked into this test has checked the network.
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
    QVERIFY(dir.isValid());
    qRegisterMetaType<Output>();
}

void TestStopRequests::outputTakingNothingGivenUp_data()
{
    QTest::addColumn<QStringList>("arguments"); // FIFO: the output's name; LOG: a .log file
    QTest::addColumn<bool>("stdoutIsFifo");
    QTest::addColumn<QStringList>("simulator"); // empty: none needed
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<Output>("output");

    const QStringList counter{"--data-counter", "--data-rate", "200000", "--status-interval", "200"};
    const QStringList bus{"--data-lively", "--data-rate", "100000", "--status-interval", "200"};
    const QStringList recordStdout{"record", "-", "--raw"};
    QTest::newRow("record -, SIGTERM") << recordStdout << true << counter << SIGTERM << Output::RawStream;
    QTest::newRow("record -, Ctrl-C") << recordStdout << true << counter << SIGINT << Output::RawStream;
    QTest::newRow("record -, SIGHUP") << recordStdout << true << counter << SIGHUP << Output::RawStream;
    QTest::newRow("record -, log, SIGTERM")
        << QStringList{"record", "-", "--log"} << true << bus << SIGTERM << Output::LogStream;
    QTest::newRow("record FIFO, Ctrl-C") << QStringList{"record", "--raw", "FIFO"} << false << counter << SIGINT
                                         << Output::RawStream;
    QTest::newRow("monitor --record -, SIGTERM")
        << QStringList{"monitor", "--record", "-", "--raw"} << true << counter << SIGTERM << Output::RawStream;
    QTest::newRow("monitor --json, SIGTERM")
        << QStringList{"monitor", "--json"} << true << bus << SIGTERM << Output::JsonLines;
    QTest::newRow("dump --follow, SIGTERM")
        << QStringList{"dump", "--follow", "LOG"} << true << QStringList() << SIGTERM << Output::DumpText;
}

// The output is a FIFO whose reader never reads: once it is full the
// command's writes wait for ever. The stop request ends the command all the
// same, in seconds, with its status (130, 143, 129), saying how many bytes
// the output did not take; what the output got is one piece from the start.
void TestStopRequests::outputTakingNothingGivenUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, stdoutIsFifo);
    QFETCH(QStringList, simulator);
    QFETCH(int, signalNumber);
    QFETCH(Output, output);
    KAVEL_SKIP_WITHOUT(NamedPipes);
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    QTemporaryDir work;
    QVERIFY(work.isValid());

    SimulatorProcess logger;
    const QString sent = work.filePath(QStringLiteral("sent.bin"));
    if (!simulator.isEmpty())
        QVERIFY2(logger.start(simulator + QStringList{"--data-record", sent}), logger.errorOutput().constData());
    // A .log whose records fill many pipes, for dump --follow.
    const QString log = work.filePath(QStringLiteral("run.log"));
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    logFile.write(convertedlog::convert(convertedlog::mixedStream(400), 1000, 3).file);
    logFile.close();

    const QString fifoName = work.filePath(QStringLiteral("out.fifo"));
    testsupport::NamedPipe fifo(fifoName);
    QVERIFY(fifo.isOpen());
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FIFO$")), fifoName);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^LOG$")), log);

    ToolChild tool(work.path());
    if (stdoutIsFifo)
        tool.setStandardOutputFile(fifoName);
    tool.start(toolPath(), arguments);
    QVERIFY(tool.waitForStarted(processWaitMs));
    // The FIFO is full and the tool has received more than it could take.
    QVERIFY2(waitUntil(tool,
                       [&] {
                           return fifo.bytesWaiting() >= fullPipeBytes
                                  && (simulator.isEmpty()
                                      || QFileInfo(sent).size() >= fifo.bytesWaiting() + heldBackBytes);
                       }),
             tool.readAllStandardError().constData());

    QVERIFY(testsupport::sendSignal(tool.processId(), signalNumber));
    QElapsedTimer sinceStop;
    sinceStop.start();
    const bool ended = waitForEnd(tool, 2 * stopWithinMs);
    const qint64 endedAfterMs = sinceStop.elapsed();
    QVERIFY2(ended, tool.err.constData());
    QVERIFY2(endedAfterMs < stopWithinMs, qPrintable(QStringLiteral("ended %1 ms after the stop").arg(endedAfterMs)));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 128 + signalNumber, tool.err.constData());
    QVERIFY2(bytesNotTaken(tool.err) > 0, tool.err.constData());

    const QByteArray received = readRest(fifo);
    QVERIFY(received.size() >= fullPipeBytes);
    switch (output) {
    case Output::RawStream: {
        QVERIFY(isCounterStream(received));
        QCOMPARE(streamBytesTaken(tool.err), qint64(received.size()));
        logger.stop(); // its copy is complete
        const qint64 sentBytes = QFileInfo(sent).size();
        QVERIFY2(received.size() + bytesNotTaken(tool.err) <= sentBytes, tool.err.constData());
        break;
    }
    case Output::LogStream:
        QVERIFY(received.startsWith(QByteArray(ntLogHeader, ntLogHeaderSize)));
        QCOMPARE(bytesKept(tool.err), qint64(received.size()));
        break;
    case Output::JsonLines: {
        // Cut at one place only: every whole line is one JSON object.
        const QList<QByteArray> lines = received.left(received.lastIndexOf('\n') + 1).split('\n');
        QVERIFY(lines.size() >= 2);
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.left(200).constData());
        }
        break;
    }
    case Output::DumpText: {
        const ToolResult dumped = runTool({"dump", log});
        QCOMPARE(dumped.exitCode, 0);
        QVERIFY(received.size() < dumped.out.size());
        QVERIFY(received == dumped.out.left(received.size()));
        break;
    }
    }
}

void TestStopRequests::slowDrainAfterTheEnd_data()
{
    QTest::addColumn<bool>("stderrTerminal");
    QTest::addColumn<int>("signalNumber"); // 0: the reader reads all in the end
    QTest::addColumn<QByteArray>("drainSaid");
    QTest::addColumn<bool>("readerEnds"); // at the stop, as a Ctrl-C ends a whole pipeline

    const QByteArray notice = "kavel-ntlog record: stdout is slow to take what arrived before the end";
    QTest::newRow("Ctrl-C") << false << SIGINT << notice << false;
    QTest::newRow("SIGTERM, on a terminal")
        << true << SIGTERM << QByteArray("Writing what arrived before the end to stdout: ") << false;
    QTest::newRow("Ctrl-C, the reader ended by it too") << false << SIGINT << notice << true;
    QTest::newRow("the reader reads on") << false << 0 << notice << false;
}

// --duration ends the recording while stdout's reader has stopped reading:
// what had arrived is still being passed on, and the tool says so (on its
// status line on a terminal, else once on stderr). A stop request then
// gives the rest up within seconds; or the reader reads on and gets it all.
void TestStopRequests::slowDrainAfterTheEnd()
{
    QFETCH(bool, stderrTerminal);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, drainSaid);
    QFETCH(bool, readerEnds);
    KAVEL_SKIP_WITHOUT(NamedPipes);
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    SimulatorProcess logger;
    QVERIFY2(logger.start({"--data-counter", "--data-rate", "300000", "--status-interval", "200"}),
             logger.errorOutput().constData());
    const QString fifoName = work.filePath(QStringLiteral("out.fifo"));
    testsupport::NamedPipe fifo(fifoName);
    QVERIFY(fifo.isOpen());
    PseudoTerminal terminal(120);
    QVERIFY(terminal.isOpen());

    ToolChild tool(work.path());
    tool.setStandardOutputFile(fifoName);
    if (stderrTerminal)
        tool.setStandardErrorFile(terminal.path());
    tool.start(toolPath(), {"record", "-", "--raw", "--duration", "2"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    const auto said = [&] {
        if (stderrTerminal)
            return terminal.shown().contains(drainSaid);
        tool.err += tool.readAllStandardError();
        return tool.err.contains(drainSaid);
    };
    QVERIFY2(waitUntil(tool, said, &terminal), stderrTerminal ? terminal.shown().constData() : tool.err.constData());
    QCOMPARE(tool.state(), QProcess::Running);

    QByteArray received;
    QElapsedTimer sinceStop;
    if (signalNumber != 0) {
        QVERIFY(testsupport::sendSignal(tool.processId(), signalNumber));
        sinceStop.start();
        if (readerEnds) {
            // After the tool has taken the signal: the reader's end is then
            // part of the stop, not a failed output.
            QVERIFY(waitUntil(tool, [&] { return !testsupport::signalPending(tool.processId(), signalNumber); }));
            fifo.closeReader();
        }
        QVERIFY(terminal.waitForFinished(tool, QDeadlineTimer(2 * stopWithinMs)));
        QVERIFY2(sinceStop.elapsed() < stopWithinMs, qPrintable(QString::number(sinceStop.elapsed())));
    } else {
        // The reader takes everything as fast as it can.
        waitUntil(tool, [&] {
            received += fifo.read(1 << 16);
            tool.err += tool.readAllStandardError();
            return false;
        });
    }
    QVERIFY(waitForEnd(tool, processWaitMs, !stderrTerminal));
    received += readRest(fifo);
    const QByteArray err = stderrTerminal ? terminal.shown() : tool.err;
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == (signalNumber == 0 ? 0 : 128 + signalNumber), err.constData());
    QVERIFY2(!err.contains("failed"), err.constData());
    QVERIFY(isCounterStream(received));
    // A reader that ended took nothing of what the FIFO held.
    if (!readerEnds)
        QCOMPARE(streamBytesTaken(err), qint64(received.size()));
    if (signalNumber == 0)
        QVERIFY2(bytesNotTaken(err) < 0, err.constData());
    else
        QVERIFY2(bytesNotTaken(err) > 0, err.constData());
    // Said once without a terminal.
    QVERIFY2(stderrTerminal || err.count(drainSaid) == 1, err.constData());
}

void TestStopRequests::hangUpEndsRecordingAsTerminate_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// SIGHUP (the terminal closed) is a stop request: the file is completed and
// its last message said, as for SIGTERM, with status 0 as everything went out.
void TestStopRequests::hangUpEndsRecordingAsTerminate()
{
    QFETCH(int, signalNumber);
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    SimulatorProcess logger;
    QVERIFY2(logger.start({"--data-counter", "--data-rate", "50000", "--status-interval", "200"}),
             logger.errorOutput().constData());
    const QString name = work.filePath(QStringLiteral("hangup.ntbin"));
    ToolChild tool(work.path());
    tool.start(toolPath(), {"record", "--raw", name});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(waitUntil(tool, [&] { return QFileInfo(name).size() > 20000; }));
    QVERIFY(testsupport::sendSignal(tool.processId(), signalNumber));
    QVERIFY(tool.finish());

    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.err.constData());
    const QByteArray file = readFile(name);
    QVERIFY2(tool.err.contains(
                 QStringLiteral("The recording was stopped; %1 keeps %2 bytes.").arg(name).arg(file.size()).toUtf8()),
             tool.err.constData());
    QCOMPARE(streamBytesTaken(tool.err), qint64(file.size()));
    QVERIFY(isCounterStream(file));
    QVERIFY2(bytesNotTaken(tool.err) < 0, tool.err.constData());
}

void TestStopRequests::terminalGivenBackOnEveryWayOut_data()
{
    QTest::addColumn<bool>("recordingBlocked"); // --record - into a FIFO nobody reads, the table on stderr
    QTest::addColumn<QList<int>>("stops");
    QTest::addColumn<bool>("crashes"); // ends by the signal's default action
    QTest::addColumn<int>("exitCode");

    QTest::newRow("second Ctrl-C") << true << QList<int>{SIGINT, SIGINT} << false << 130;
    QTest::newRow("Ctrl-C, the recording blocked") << true << QList<int>{SIGINT} << false << 130;
    QTest::newRow("SIGQUIT") << false << QList<int>{SIGQUIT} << true << 0;
    QTest::newRow("SIGHUP") << false << QList<int>{SIGHUP} << false << 0;
}

// The monitor's table covers the terminal (the alternate screen, the cursor
// hidden). However it ends, the terminal is given back: left last, the
// cursor shown, echo on; also when no destructor runs (the second Ctrl-C
// ends it at once, SIGQUIT with its default action).
void TestStopRequests::terminalGivenBackOnEveryWayOut()
{
    QFETCH(bool, recordingBlocked);
    QFETCH(QList<int>, stops);
    QFETCH(bool, crashes);
    QFETCH(int, exitCode);
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    KAVEL_SKIP_WITHOUT(ProcessFileSystem);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    SimulatorProcess logger;
    const QString sent = work.filePath(QStringLiteral("sent.bin"));
    QVERIFY2(
        logger.start({"--data-counter", "--data-rate", "200000", "--status-interval", "200", "--data-record", sent}),
        logger.errorOutput().constData());
    const QString fifoName = work.filePath(QStringLiteral("out.fifo"));
    testsupport::NamedPipe fifo(fifoName);
    QVERIFY(fifo.isOpen());
    PseudoTerminal terminal(100);
    QVERIFY(terminal.isOpen());

    ToolChild tool(work.path());
    tool.setStandardErrorFile(terminal.path());
    if (recordingBlocked) {
        tool.setStandardOutputFile(fifoName);
        tool.start(toolPath(), {"monitor", "--record", "-", "--raw"});
    } else {
        tool.setStandardOutputFile(terminal.path());
        tool.start(toolPath(), {"monitor"});
    }
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY2(terminal.waitForShown(tool, "latest payload", QDeadlineTimer(processWaitMs)),
             terminal.shown().constData());
    if (recordingBlocked) {
        QVERIFY(waitUntil(
            tool,
            [&] {
                return fifo.bytesWaiting() >= fullPipeBytes
                       && QFileInfo(sent).size() >= fifo.bytesWaiting() + heldBackBytes;
            },
            &terminal));
    }

    for (int i = 0; i < stops.size(); ++i) {
        // Two of a kind pending at once would arrive as one.
        if (i > 0)
            QVERIFY(waitUntil(
                tool, [&] { return !testsupport::signalPending(tool.processId(), stops.at(i - 1)); }, &terminal));
        if (tool.state() == QProcess::Running)
            QVERIFY(testsupport::sendSignal(tool.processId(), stops.at(i)));
    }
    QElapsedTimer sinceStop;
    sinceStop.start();
    QVERIFY(terminal.waitForFinished(tool, QDeadlineTimer(2 * stopWithinMs)));
    QVERIFY2(sinceStop.elapsed() < stopWithinMs, qPrintable(QString::number(sinceStop.elapsed())));

    const QByteArray shown = terminal.shown();
    const QString problem = terminalProblem(shown);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + QString::fromUtf8(shown.right(1000))));
    QVERIFY(terminal.echoes());
    QCOMPARE(tool.exitStatus(), crashes ? QProcess::CrashExit : QProcess::NormalExit);
    if (!crashes)
        QVERIFY2(tool.exitCode() == exitCode, shown.right(1000).constData());
    if (stops.size() == 1 && !crashes) {
        // The end was clean: its messages come after the table.
        QVERIFY2(shown.lastIndexOf("Took ") > shown.lastIndexOf("\x1b[?1049l"), shown.right(1000).constData());
        if (recordingBlocked)
            QVERIFY2(bytesNotTaken(shown) > 0, shown.right(1000).constData());
    }
}

// A disk whose write does not return (a share that hangs): the writer
// cannot be woken, so a stop request leaves it behind after a short wait
// and ends the command with its status, saying what the file keeps.
void TestStopRequests::stalledDiskLeftBehindAtStop()
{
    KAVEL_SKIP_WITHOUT(PreloadedLibraries);
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    const QString stall = qEnvironmentVariable("KAVEL_WRITESTALL");
    QVERIFY2(!stall.isEmpty(), "KAVEL_WRITESTALL is not set");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    SimulatorProcess logger;
    QVERIFY2(logger.start({"--data-counter", "--data-rate", "50000", "--status-interval", "200"}),
             logger.errorOutput().constData());
    const QString name = work.filePath(QStringLiteral("stalled.ntbin"));
    const QString begun = work.filePath(QStringLiteral("stall.begun"));
    ToolChild tool(work.path());
    tool.setEnvironmentValue(QStringLiteral("LD_PRELOAD"), stall);
    tool.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    tool.setEnvironmentValue(QStringLiteral("KAVEL_WRITE_STALL_AFTER"), QStringLiteral("20000"));
    tool.setEnvironmentValue(QStringLiteral("KAVEL_WRITE_STALL_MS"), QStringLiteral("600000"));
    tool.setEnvironmentValue(QStringLiteral("KAVEL_WRITE_STALL_BEGUN"), begun);
    tool.start(toolPath(), {"record", "--raw", name});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(waitUntil(tool, [&] { return QFileInfo::exists(begun); }));

    QVERIFY(testsupport::sendSignal(tool.processId(), SIGTERM));
    QElapsedTimer sinceStop;
    sinceStop.start();
    QVERIFY2(tool.finish(2 * stopWithinMs), tool.err.constData());
    QVERIFY2(sinceStop.elapsed() < stopWithinMs, qPrintable(QString::number(sinceStop.elapsed())));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 143, tool.err.constData());
    const QByteArray file = readFile(name);
    // The stalled write never returned: the file holds what was counted.
    QVERIFY2(tool.err.contains(QStringLiteral("gave up waiting for %1 at the stop after ").arg(name).toUtf8()),
             tool.err.constData());
    const QRegularExpressionMatch kept =
        QRegularExpression(QStringLiteral("keeps at least (\\d+) bytes")).match(QString::fromUtf8(tool.err));
    QVERIFY2(kept.hasMatch(), tool.err.constData());
    QCOMPARE(kept.captured(1).toLongLong(), qint64(file.size()));
    QVERIFY(file.size() >= 20000);
    QVERIFY(isCounterStream(file));
}

QTEST_GUILESS_MAIN(TestStopRequests)
#include "test_stoprequests.moc"
