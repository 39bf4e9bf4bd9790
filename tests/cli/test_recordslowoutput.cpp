// kavel-ntlog record into an output that takes its time, against the
// simulator in the test's private network namespace: a disk that stalls for
// seconds, a reader of stdout that takes 10 kB/s, a FIFO that nobody reads
// yet. None of them is a lost logger: the recording holds the logger back
// (TCP flow control) and goes on, the status channel stays up, and what the
// file or reader gets is exactly the stream the simulator sent.

#include "pseudoterminal.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>

using namespace toolprocess;

namespace {

constexpr int processWaitMs = 60000;
// What the tool says when the status channel went silent or away.
constexpr char loggerLost[] = "connection to the logger was lost";

// The simulator's --data-counter stream: byte i is i modulo 256.
bool isCounterStream(const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        if (quint8(bytes.at(i)) != quint8(i))
            return false;
    }
    return true;
}

// kavel-ntlog as a child, with extra environment variables ("NAME=value").
class RecordProcess : public ToolChild
{
public:
    explicit RecordProcess(const QString &workDir, const QStringList &environment = {})
        : ToolChild(workDir)
    {
        for (const QString &variable : environment)
            setEnvironmentValue(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    }
};

} // namespace

class TestRecordSlowOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stalledDiskLosesNothing();
    void slowReaderOfStdoutLosesNothing();
    void fifoWithoutReader_data();
    void fifoWithoutReader();
};

void TestRecordSlowOutput::initTestCase()
{
    // The namespace guard linked into this test has checked the network.
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
}

// The file's writes stop for 8 s once the recording is under way (a drive
// that spins up, a share that hangs), longer than the status channel's
// watchdog allows for silence: the tool goes on showing its status line on
// the terminal meanwhile, and ends as asked with the whole stream it took.
void TestRecordSlowOutput::stalledDiskLosesNothing()
{
    KAVEL_SKIP_WITHOUT(PreloadedLibraries);
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    const QString stall = qEnvironmentVariable("KAVEL_WRITESTALL");
    QVERIFY2(!stall.isEmpty(), "KAVEL_WRITESTALL is not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("sent.bin"));
    SimulatorProcess simulator;
    QVERIFY2(
        simulator.start({"--data-counter", "--data-rate", "20000", "--status-interval", "200", "--data-record", copy}),
        simulator.errorOutput().constData());
    const QString name = dir.filePath(QStringLiteral("stalled.ntbin"));
    const QString begun = dir.filePath(QStringLiteral("stall.begun"));
    const QString over = dir.filePath(QStringLiteral("stall.over"));
    PseudoTerminal terminal;
    QVERIFY(terminal.isOpen());
    RecordProcess tool(dir.path(),
                       {QStringLiteral("LD_PRELOAD=") + stall, QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0"),
                        QStringLiteral("KAVEL_WRITE_STALL_AFTER=20000"), QStringLiteral("KAVEL_WRITE_STALL_MS=8000"),
                        QStringLiteral("KAVEL_WRITE_STALL_BEGUN=") + begun,
                        QStringLiteral("KAVEL_WRITE_STALL_MARK=") + over});
    tool.setStandardErrorFile(terminal.path());
    tool.start(toolPath(), {"record", "--raw", name, "--duration", "14"});
    QVERIFY(tool.waitForStarted(processWaitMs));

    // The terminal is read all along, so that the tool never waits for it.
    const auto readTerminalUntil = [&](const std::function<bool()> &condition) {
        const QDeadlineTimer deadline(processWaitMs);
        while (!condition() && !deadline.hasExpired() && tool.state() != QProcess::NotRunning)
            terminal.waitForShown(tool, QByteArrayLiteral("\x01"), QDeadlineTimer(20));
        return condition();
    };
    QVERIFY(readTerminalUntil([&] { return QFileInfo::exists(begun); }));
    const int shownBeforeStall = terminal.shown().size();
    // A fresh status line while the disk stalls.
    QVERIFY2(readTerminalUntil([&] { return terminal.shown().mid(shownBeforeStall).contains("/s"); }),
             terminal.shown().constData());
    QVERIFY2(!QFileInfo::exists(over), terminal.shown().constData());

    QVERIFY(terminal.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    const QByteArray shown = terminal.shown();
    QVERIFY(QFileInfo::exists(over));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, shown.constData());
    QVERIFY2(!shown.contains(loggerLost), shown.constData());
    QVERIFY2(shown.contains("The recording was stopped; "), shown.constData());

    const qint64 taken = streamBytesTaken(shown);
    const QByteArray file = readFile(name);
    QCOMPARE(qint64(file.size()), taken);
    QVERIFY2(taken > 20000, shown.constData());
    simulator.stop(); // its copy is complete
    QVERIFY(file == readFile(copy).left(file.size()));
}

// `record -` into a reader that takes 10 kB/s for 70 s while the logger
// sends 12 kB/s: the tool ends by --duration, with everything it took
// passed on to the reader.
void TestRecordSlowOutput::slowReaderOfStdoutLosesNothing()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    constexpr int slowMs = 70000;
    constexpr qint64 readerBytesPerMs = 10; // 10 kB/s
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "12000", "--status-interval", "200"}),
             simulator.errorOutput().constData());
    const QString fifo = dir.filePath(QStringLiteral("stdout.fifo"));
    testsupport::NamedPipe reader(fifo);
    QVERIFY(reader.isOpen());

    RecordProcess tool(dir.path());
    tool.setStandardOutputFile(fifo);
    tool.start(toolPath(), {"record", "-", "--raw", "--duration", QString::number(slowMs / 1000)});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QElapsedTimer clock;
    clock.start();
    QByteArray received;
    // The reader's pace: 10 bytes per millisecond, then, once the tool's
    // time is up, as fast as it can, so that the tool can write its tail.
    while (tool.state() != QProcess::NotRunning && clock.elapsed() < slowMs + processWaitMs) {
        const qint64 allowed = clock.elapsed() < slowMs ? clock.elapsed() * readerBytesPerMs
                                                        : received.size() + (1 << 20);
        if (received.size() < allowed)
            received += reader.read(int(qMin<qint64>(allowed - received.size(), 1 << 16)));
        tool.waitForFinished(10);
        tool.err += tool.readAllStandardError();
    }
    QVERIFY(tool.finish(1000));
    for (QByteArray more = reader.read(1 << 16); !more.isEmpty(); more = reader.read(1 << 16))
        received += more;

    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.err.constData());
    QVERIFY2(!tool.err.contains(loggerLost), tool.err.constData());
    const qint64 taken = streamBytesTaken(tool.err);
    QVERIFY2(taken > 0, tool.err.constData());
    QCOMPARE(qint64(received.size()), taken);
    QVERIFY(isCounterStream(received));
}

void TestRecordSlowOutput::fifoWithoutReader_data()
{
    QTest::addColumn<bool>("readerComes");
    QTest::newRow("Ctrl-C while it waits") << false;
    QTest::newRow("a reader comes") << true;
}

// A FIFO as FILE that nobody reads yet: the tool says what it waits for
// and ends at once on Ctrl-C with its summary; or the reader comes and gets
// the recording.
void TestRecordSlowOutput::fifoWithoutReader()
{
    QFETCH(bool, readerComes);
    KAVEL_SKIP_WITHOUT(NamedPipes);
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "20000"}), simulator.errorOutput().constData());
    const QString name = dir.filePath(QStringLiteral("later.fifo"));
    testsupport::NamedPipe pipe(name, testsupport::NamedPipe::ReadingEnd::Later);
    QVERIFY(pipe.exists());

    RecordProcess tool(dir.path());
    tool.start(toolPath(), {"record", "--raw", name});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY2(tool.waitForErr(QStringLiteral("waiting for a reader of %1").arg(name).toUtf8()), tool.err.constData());
    QCOMPARE(tool.state(), QProcess::Running);

    QByteArray received;
    if (readerComes) {
        QVERIFY(pipe.openReader());
        QTRY_VERIFY_WITH_TIMEOUT((received += pipe.read(1 << 16)).size() > 2000, processWaitMs);
    }
    QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    QVERIFY(tool.finish());
    for (QByteArray more = pipe.read(1 << 16); !more.isEmpty(); more = pipe.read(1 << 16))
        received += more;
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.err.constData());
    QVERIFY2(
        tool.err.contains(
            QStringLiteral("The recording was stopped; %1 keeps %2 bytes").arg(name).arg(received.size()).toUtf8()),
        tool.err.constData());
    QCOMPARE(streamBytesTaken(tool.err), qint64(received.size()));
    QVERIFY(isCounterStream(received));
    QCOMPARE(QFileInfo(name).exists(), true); // a FIFO given is never removed
}

QTEST_GUILESS_MAIN(TestRecordSlowOutput)
#include "test_recordslowoutput.moc"
