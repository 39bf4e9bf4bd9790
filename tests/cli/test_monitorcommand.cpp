// kavel-ntlog monitor as a real process against the simulator in the test's
// private network namespace. The simulator keeps a copy of what it sent
// (--data-record): each packet type's count in the monitor's JSON lines must
// be what the converter makes of exactly the bytes the monitor took, and
// its bus errors the bad packets among them, with or without a recording
// alongside (raw or log); every line parses and its rows sum to its record
// count. A module the simulator silences is marked quiet at the first
// report after a second without it, in the JSON lines and in the table on a
// terminal; the table follows the terminal's resize. The terminal is given
// back (the alternate screen left, the cursor shown, the held messages
// written after) after Ctrl-C, SIGTERM, a lost logger and a closed pipe,
// through the pseudo-terminal helper. A
// reader of the JSON lines that goes away ends it with status 4; a file in
// the way of --record is refused before anything is connected. Without
// --record its messages speak of watching the stream, however it ends.

#include "pseudoterminal.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include "ntbusconverter.h"
#include "ntlogrecord.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <tuple>

using namespace toolprocess;

namespace {

constexpr int processWaitMs = 60000;

// A packet type as the monitor's rows name it: kind, id, command (-1 for
// none, all kinds but 0x00).
using TypeKey = std::tuple<int, int, int>;

// What the converter makes of `stream`: records per packet type, and the
// packets whose checksum failed.
struct Sent
{
    QMap<TypeKey, qint64> counts;
    qint64 records = 0;
    quint32 busErrors = 0;
};

Sent whatWasSent(const QByteArray &stream)
{
    Sent sent;
    bool payloadNext = false;
    NtBusConverter converter([&sent, &payloadNext](const quint8 *data, quint8 length) {
        if (payloadNext) {
            payloadNext = false;
            return true;
        }
        // A head: tag, length, time (4), kind, id, command.
        payloadNext = data[1] > ntLogHeadSize;
        const int kind = data[6];
        ++sent.counts[TypeKey(kind, data[7], kind == 0x00 ? data[8] : -1)];
        ++sent.records;
        Q_UNUSED(length);
        return true;
    });
    converter.feedBlock(stream.constData(), stream.size(), [] { return 0u; });
    sent.busErrors = converter.busErrorCount;
    return sent;
}

TypeKey keyOf(const QJsonObject &row)
{
    const QJsonValue command = row.value(QStringLiteral("command"));
    return TypeKey(row.value(QStringLiteral("kind")).toInt(), row.value(QStringLiteral("id")).toInt(),
                   command.isNull() ? -1 : command.toInt());
}

QJsonObject rowOf(const QJsonObject &line, const TypeKey &key)
{
    for (const QJsonValue &row : line.value(QStringLiteral("rows")).toArray()) {
        if (keyOf(row.toObject()) == key)
            return row.toObject();
    }
    return {};
}

// Every line of the output as a JSON object; false (with the line) when
// one does not parse as one.
bool parseLines(const QByteArray &out, QList<QJsonObject> *lines, QByteArray *bad)
{
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            *bad = line;
            return false;
        }
        lines->append(document.object());
    }
    return true;
}

const TypeKey telemetry11(0x40, 11, -1);

// kavel-ntlog monitor as a child, in a working folder of the test's.
class MonitorProcess : public QProcess
{
public:
    explicit MonitorProcess(const QString &workDir)
    {
        setWorkingDirectory(workDir);
        setStandardInputFile(QProcess::nullDevice());
    }
    ~MonitorProcess() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(processWaitMs);
        }
    }
    // Reads stdout until a whole line makes `done` true (or the process
    // ended, or the generous time is up).
    bool waitForLine(const std::function<bool(const QJsonObject &)> &done)
    {
        const QDeadlineTimer deadline(processWaitMs);
        while (!deadline.hasExpired() && state() != QProcess::NotRunning) {
            waitForReadyRead(100);
            out += readAllStandardOutput();
            for (int end; (end = out.indexOf('\n', scanned)) >= 0; scanned = end + 1) {
                const QJsonObject line = QJsonDocument::fromJson(out.mid(scanned, end - scanned)).object();
                if (done(line))
                    return true;
            }
        }
        return false;
    }
    bool finish()
    {
        const bool finished = state() == QProcess::NotRunning || waitForFinished(processWaitMs);
        out += readAllStandardOutput();
        err += readAllStandardError();
        return finished;
    }

    QByteArray out;
    QByteArray err;

private:
    int scanned = 0;
};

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

} // namespace

class TestMonitorCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void countsEqualWhatWasSent_data();
    void countsEqualWhatWasSent();
    void silentModuleMarkedQuiet();
    void silentModuleMarkedQuietOnTheTable();
    void terminalGivenBack_data();
    void terminalGivenBack();
    void recordingFileRefusedBeforeConnecting();
    void endsSpeakOfWatching_data();
    void endsSpeakOfWatching();
    void jsonReaderGone();
    void tableFollowsResize();

private:
    QTemporaryDir dir;
};

void TestMonitorCommand::initTestCase()
{
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
    QVERIFY(dir.isValid());
}

void TestMonitorCommand::countsEqualWhatWasSent_data()
{
    QTest::addColumn<QStringList>("recording");
    QTest::newRow("no file") << QStringList();
    QTest::newRow("recording a log") << QStringList{"--record", "run.log"};
    QTest::newRow("recording raw") << QStringList{"--record", "run.ntbin"};
}

void TestMonitorCommand::countsEqualWhatWasSent()
{
    QFETCH(QStringList, recording);
    QTemporaryDir work;
    const QString copy = work.filePath(QStringLiteral("sent.ntbin"));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "200000", "--bad-checksums", "5", "--data-lively", "--data-record", copy}),
             simulator.errorOutput().constData());
    constexpr int takenBytes = 300000;
    MonitorProcess monitor(work.path());
    monitor.start(toolPath(), QStringList{"monitor", "--json", "--bytes", QString::number(takenBytes)} + recording);
    QVERIFY(monitor.finish());
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QVERIFY2(monitor.exitCode() == 0, monitor.err.constData());

    // The bytes the monitor took: the first ones the simulator sent.
    const QByteArray stream = readFile(copy).left(takenBytes);
    QCOMPARE(stream.size(), takenBytes);
    const Sent sent = whatWasSent(stream);
    QVERIFY(sent.busErrors > 100);
    QVERIFY(sent.counts.contains(telemetry11));

    QList<QJsonObject> lines;
    QByteArray bad;
    QVERIFY2(parseLines(monitor.out, &lines, &bad), bad.constData());
    QVERIFY(!lines.isEmpty());
    // Every line sums up: its rows' counts are its records.
    for (const QJsonObject &line : lines) {
        qint64 sum = 0;
        for (const QJsonValue &row : line.value(QStringLiteral("rows")).toArray())
            sum += qint64(row[QStringLiteral("count")].toDouble());
        QCOMPARE(sum, qint64(line.value(QStringLiteral("records")).toDouble()));
        QCOMPARE(line.value(QStringLiteral("final")).toBool(), &line == &lines.last());
    }
    const QJsonObject final = lines.last();
    QCOMPARE(qint64(final.value(QStringLiteral("streamBytes")).toDouble()), qint64(takenBytes));
    QCOMPARE(qint64(final.value(QStringLiteral("records")).toDouble()), sent.records);
    QCOMPARE(quint32(final.value(QStringLiteral("busErrors")).toDouble()), sent.busErrors);
    QMap<TypeKey, qint64> shown;
    for (const QJsonValue &row : final.value(QStringLiteral("rows")).toArray())
        shown.insert(keyOf(row.toObject()), qint64(row[QStringLiteral("count")].toDouble()));
    QCOMPARE(shown.size(), sent.counts.size());
    for (auto it = sent.counts.cbegin(); it != sent.counts.cend(); ++it)
        QVERIFY2(shown.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("kind %1 id %2 command %3: shown %4, sent %5")
                                .arg(std::get<0>(it.key()))
                                .arg(std::get<1>(it.key()))
                                .arg(std::get<2>(it.key()))
                                .arg(shown.value(it.key()))
                                .arg(it.value())));

    // The recording alongside holds what record would have written.
    if (recording.isEmpty()) {
        QCOMPARE(QDir(work.path()).entryList({"run.*"}, QDir::Files), QStringList());
        return;
    }
    const QByteArray file = readFile(work.filePath(recording.at(1)));
    if (recording.at(1).endsWith(QLatin1String(".ntbin"))) {
        QCOMPARE(file, stream);
        return;
    }
    QVERIFY(file.startsWith(ntLogHeader));
    qint64 records = 0;
    for (int at = ntLogHeaderSize; at < file.size(); at += quint8(file.at(at + 1)))
        ++records;
    QCOMPARE(records, sent.records);
}

void TestMonitorCommand::silentModuleMarkedQuiet()
{
    KAVEL_SKIP_WITHOUT(ProcessSignals); // the monitor is ended as a user ends it, by Ctrl-C
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "50000", "--module-silent", "11", "--module-silent-after", "2500"}),
             simulator.errorOutput().constData());
    MonitorProcess monitor(dir.path());
    monitor.start(toolPath(), {"monitor", "--json"});
    // Until the id-11 telemetry is marked quiet, then two lines more.
    int quietLines = 0;
    QVERIFY2(monitor.waitForLine([&quietLines](const QJsonObject &line) {
        return rowOf(line, telemetry11).value(QStringLiteral("quiet")).toBool() && ++quietLines == 3;
    }),
             monitor.err.constData());
    QVERIFY(testsupport::sendSignal(monitor.processId(), SIGINT));
    QVERIFY(monitor.finish());
    QCOMPARE(monitor.exitCode(), 0);

    QList<QJsonObject> lines;
    QByteArray bad;
    QVERIFY2(parseLines(monitor.out, &lines, &bad), bad.constData());
    int firstQuiet = -1;
    qint64 lastCount = -1;
    for (int i = 0; i < lines.size(); ++i) {
        // In every line and row, quiet means a second or more without.
        for (const QJsonValue &row : lines.at(i).value(QStringLiteral("rows")).toArray())
            QCOMPARE(row[QStringLiteral("quiet")].toBool(), row[QStringLiteral("sinceLastMs")].toDouble() >= 1000);
        const QJsonObject row = rowOf(lines.at(i), telemetry11);
        if (row.value(QStringLiteral("quiet")).toBool()) {
            if (firstQuiet < 0)
                firstQuiet = i;
            // Silent: its count stands still.
            QVERIFY(lastCount < 0 || qint64(row.value(QStringLiteral("count")).toDouble()) == lastCount);
            lastCount = qint64(row.value(QStringLiteral("count")).toDouble());
        }
    }
    // It talked before it fell silent, and was marked at the first line a
    // second after its last packet: less than a line's interval later.
    QVERIFY2(firstQuiet > 0, monitor.out.constData());
    const QJsonObject before = rowOf(lines.at(firstQuiet - 1), telemetry11);
    QVERIFY2(!before.isEmpty() && !before.value(QStringLiteral("quiet")).toBool(), monitor.out.constData());
    const QJsonObject quiet = rowOf(lines.at(firstQuiet), telemetry11);
    const qint64 interval = qint64(lines.at(firstQuiet).value(QStringLiteral("elapsedMs")).toDouble()
                                   - lines.at(firstQuiet - 1).value(QStringLiteral("elapsedMs")).toDouble());
    QVERIFY2(quiet.value(QStringLiteral("sinceLastMs")).toDouble() < 1000 + interval, monitor.out.constData());
    // The rest of the bus goes on talking.
    const QJsonObject last = lines.last();
    QVERIFY(!rowOf(last, TypeKey(0x40, 3, -1)).value(QStringLiteral("quiet")).toBool());
    QVERIFY(last.value(QStringLiteral("recordsLastSecond")).toDouble() > 0);
}

void TestMonitorCommand::silentModuleMarkedQuietOnTheTable()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "50000", "--module-silent", "11", "--module-silent-after", "2500"}),
             simulator.errorOutput().constData());
    PseudoTerminal pty(120);
    QVERIFY(pty.isOpen());
    MonitorProcess monitor(dir.path());
    monitor.setStandardOutputFile(pty.path());
    monitor.setStandardErrorFile(pty.path());
    monitor.start(toolPath(), {"monitor"});
    // The id-11 row, talking first (its age in tenths of a second), then
    // quiet, dimmed.
    const QDeadlineTimer deadline(processWaitMs);
    const QRegularExpression talking(QStringLiteral("\n0x40  11    -  +\\d+  +\\d+  \\d\\.\\ds  +now"));
    const QRegularExpression quiet(QStringLiteral("\n\x1b\\[2m0x40  11    -  +\\d+  +0  quiet \\d+s +now"));
    QVERIFY2(pty.waitForShown(monitor, "now", deadline), pty.shown().constData());
    QVERIFY2(talking.match(QString::fromUtf8(pty.shown()).remove(QLatin1Char('\r'))).hasMatch(),
             pty.shown().right(3000).constData());
    while (!quiet.match(QString::fromUtf8(pty.shown()).remove(QLatin1Char('\r'))).hasMatch() && !deadline.hasExpired()
           && monitor.state() == QProcess::Running)
        monitor.waitForFinished(100);
    QVERIFY2(quiet.match(QString::fromUtf8(pty.shown()).remove(QLatin1Char('\r'))).hasMatch(),
             pty.shown().right(3000).constData());
    QVERIFY(testsupport::sendSignal(monitor.processId(), SIGINT));
    QVERIFY(pty.waitForFinished(monitor, QDeadlineTimer(processWaitMs)));
    QCOMPARE(monitor.exitCode(), 0);
}

void TestMonitorCommand::terminalGivenBack_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // written after the terminal was given back

    QTest::newRow("Ctrl-C") << "SIGINT" << 0 << "Took ";
    QTest::newRow("SIGTERM") << "SIGTERM" << 0 << "Took ";
    QTest::newRow("lost logger") << "logger" << 3 << "kavel-ntlog monitor: The connection to the logger was lost.";
    QTest::newRow("closed pipe") << "pipe" << 4 << "kavel-ntlog monitor: Writing to stdout failed";
}

void TestMonitorCommand::terminalGivenBack()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    QFETCH(QString, end);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimulatorProcess simulator;
    QStringList simulatorOptions{"--data-rate", "100000", "--status-interval", "200"};
    // The logger is lost: its status channel closes, the data goes on.
    if (end == "logger")
        simulatorOptions << "--status-close-after"
                         << "3000";
    QVERIFY2(simulator.start(simulatorOptions), simulator.errorOutput().constData());
    PseudoTerminal pty(100);
    QVERIFY(pty.isOpen());
    MonitorProcess monitor(dir.path());
    const QString statusFile = dir.filePath(QStringLiteral("status-%1").arg(end));
    if (end == "pipe") {
        // The recording on stdout into a reader that leaves, the table on
        // stderr's terminal; the tool's status goes to a file, the shell
        // only reports the pipeline's last.
        testsupport::defaultActionOnBrokenPipe();
        monitor.start(QStringLiteral("sh"),
                      {"-c",
                       "{ \"$0\" monitor --record - --raw 2>\"$1\"; echo $? >\"$2\"; } | head -c 300000 >/dev/null",
                       toolPath(), pty.path(), statusFile});
    } else {
        monitor.setStandardOutputFile(pty.path());
        monitor.setStandardErrorFile(pty.path());
        monitor.start(toolPath(), {"monitor"});
    }
    QVERIFY2(pty.waitForShown(monitor, "latest payload", QDeadlineTimer(processWaitMs)), pty.shown().constData());
    if (end == "SIGINT")
        QVERIFY(testsupport::sendSignal(monitor.processId(), SIGINT));
    else if (end == "SIGTERM")
        QVERIFY(testsupport::sendSignal(monitor.processId(), SIGTERM));
    QVERIFY(pty.waitForFinished(monitor, QDeadlineTimer(processWaitMs)));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    if (end == "pipe")
        QCOMPARE(readFile(statusFile).trimmed().toInt(), exitCode);
    else
        QCOMPARE(monitor.exitCode(), exitCode);

    const QByteArray shown = pty.shown();
    const QString problem = terminalProblem(shown);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + QString::fromUtf8(shown.right(2000))));
    // What the command had to say waited for the table's end.
    const int said = shown.lastIndexOf(message.toUtf8());
    QVERIFY2(said > shown.lastIndexOf("\x1b[?1049l"), shown.right(2000).constData());
}

void TestMonitorCommand::recordingFileRefusedBeforeConnecting()
{
    // No logger at all: the refusal must come first.
    const QString name = dir.filePath(QStringLiteral("kept.log"));
    QFile existing(name);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    const QByteArray earlier = QByteArray(ntLogHeader, ntLogHeaderSize) + "and what came after it";
    existing.write(earlier);
    existing.close();
    const ToolResult result = runTool({"monitor", "--json", "--record", name, "--timeout", "1"});
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains("already holds a recording; pass --force to overwrite it"), result.err.constData());
    QVERIFY2(result.out.isEmpty(), result.out.constData());
    QCOMPARE(readFile(name), earlier);
}

void TestMonitorCommand::endsSpeakOfWatching_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString stopped = QStringLiteral("Stopped watching the logger's stream.\n");
    QTest::newRow("--duration") << QStringList{"--duration", "1"} << QStringList() << 0 << stopped;
    QTest::newRow("--bytes") << QStringList{"--bytes", "20000"} << QStringList() << 0 << stopped;
    QTest::newRow("lost logger") << QStringList() << QStringList{"--status-close-after", "1500"} << 3
                                 << "kavel-ntlog monitor: The connection to the logger was lost.\n" + stopped;
    QTest::newRow("data connection ended") << QStringList() << QStringList{"--data-close-after", "20000"} << 6
                                           << "kavel-ntlog monitor: The data connection to the logger ended: ";
}

// Without --record nothing is recorded: every way the monitor ends is told
// as the end of watching, never of a recording.
void TestMonitorCommand::endsSpeakOfWatching()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, simulatorOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--status-interval", "200"}),
             simulator.errorOutput().constData());
    QTemporaryDir work;
    MonitorProcess monitor(work.path());
    monitor.start(toolPath(), QStringList{"monitor", "--json"} + options);
    QVERIFY(monitor.finish());
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QVERIFY2(monitor.exitCode() == exitCode, monitor.err.constData());
    QVERIFY2(monitor.err.contains(message.toUtf8()), monitor.err.constData());
    QVERIFY2(monitor.err.contains("Stopped watching the logger's stream.\n"), monitor.err.constData());
    QVERIFY2(!monitor.err.contains("recording") && !monitor.err.contains("Recording"), monitor.err.constData());
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

void TestMonitorCommand::jsonReaderGone()
{
    KAVEL_SKIP_WITHOUT(LinuxPrograms);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "100000"}), simulator.errorOutput().constData());
    // The reader takes the first line's beginning and leaves; the monitor's
    // next line fails, and it ends as other commands do whose output is
    // gone (not killed by SIGPIPE). Its status goes to a file: the shell
    // reports only the pipeline's last.
    const QString statusFile = dir.filePath(QStringLiteral("status-json"));
    testsupport::defaultActionOnBrokenPipe();
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {"-c", "{ \"$0\" monitor --json; echo $? >\"$1\"; } | head -c 10 >/dev/null", toolPath(), statusFile});
    QVERIFY(shell.waitForFinished(processWaitMs));
    const QByteArray err = shell.readAllStandardError();
    QCOMPARE(readFile(statusFile).trimmed(), QByteArray("4"));
    QVERIFY2(err.contains("kavel-ntlog monitor: cannot write the output"), err.constData());
}

void TestMonitorCommand::tableFollowsResize()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "50000", "--data-lively"}), simulator.errorOutput().constData());
    PseudoTerminal pty(140);
    QVERIFY(pty.isOpen());
    MonitorProcess monitor(dir.path());
    monitor.setStandardOutputFile(pty.path());
    monitor.setStandardErrorFile(pty.path());
    monitor.start(toolPath(), {"monitor"});
    QVERIFY2(pty.waitForShown(monitor, "latest payload", QDeadlineTimer(processWaitMs)), pty.shown().constData());

    // Narrower and lower: the frames drawn after it fit the new size.
    constexpr int columns = 60;
    constexpr int rows = 12;
    QVERIFY(pty.resize(columns, rows));
    const int resizedAt = pty.shown().size();
    // Two whole frames after the resize: the second was drawn knowing it.
    const auto framesSince = [&pty, resizedAt] { return pty.shown().mid(resizedAt).count("\x1b[H"); };
    const QDeadlineTimer deadline(processWaitMs);
    while (framesSince() < 3 && !deadline.hasExpired() && monitor.state() == QProcess::Running)
        monitor.waitForFinished(100);
    QVERIFY2(framesSince() >= 3, pty.shown().mid(resizedAt).constData());
    QVERIFY(testsupport::sendSignal(monitor.processId(), SIGINT));
    QVERIFY(pty.waitForFinished(monitor, QDeadlineTimer(processWaitMs)));
    QCOMPARE(monitor.exitCode(), 0);

    // The last frame: from the last cursor home to the erase below it.
    const QByteArray shown = pty.shown();
    const int home = shown.lastIndexOf("\x1b[H");
    const int end = shown.indexOf("\x1b[J", home);
    QVERIFY(home > resizedAt && end > home);
    QString frame = QString::fromUtf8(shown.mid(home, end - home));
    frame.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]")));
    const QStringList lines = frame.split(QRegularExpression(QStringLiteral("\r*\n")));
    QVERIFY2(lines.size() <= rows, qPrintable(frame));
    for (const QString &line : lines)
        QVERIFY2(line.size() < columns, qPrintable(line));
    // Still a table: its header, and the rows that do not fit summed up.
    QVERIFY2(lines.first().startsWith(QLatin1String("NT bus 00:00:")), qPrintable(frame));
    QVERIFY2(lines.last().startsWith(QLatin1String("+ ")), qPrintable(frame));
}

QTEST_GUILESS_MAIN(TestMonitorCommand)
#include "test_monitorcommand.moc"
