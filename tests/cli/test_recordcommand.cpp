// kavel-ntlog record as a real process against the simulator in the test's
// private network namespace. The simulator keeps a copy of everything it
// sent (--data-record): a raw recording must be exactly a prefix of it, as
// long as the tool says it took; a log recording, read back by the tool's own
// dump, must hold record for record what the converter makes of that prefix.
// Each way a recording ends (a byte count, a duration, Ctrl-C, SIGTERM, the
// logger closing the data connection, a lost status channel, a full file)
// with its exit status and message, the file kept every time; a recording
// file refused without --force; the mode taken from the file's name; "-"
// for stdout; an output that takes nothing; a file that got nothing removed
// again; a capture that goes on into new files after each loss; a refused
// connection said at once; the wait for a hanging disk cut short by Ctrl-C;
// an unreachable logger; the status line that only a terminal gets, within
// the terminal's width, and cleared before the file's name on the same
// terminal; a recording refused onto a terminal's stdout; a disk full at
// the first write, said as such with what came counted; a file of other
// data told from one that holds a recording.

#include "recording/convertedlog.h"
#include "pseudoterminal.h"
#include "support/filesizelimit.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace toolprocess;
using testsupport::FileSizeLimit;

namespace {

constexpr int processWaitMs = 60000;

// Makes writes beyond maxBytes fail with EFBIG instead of killing the
// process, like a full disk. Runs in the child between fork and exec.
qint64 childFileSizeLimit = 0; // none
// A file size limit of 0, for childFileSizeLimit: not even the first byte
// fits, as on a disk that is full already.
constexpr qint64 noRoomAtAll = -1;
// What the child starts with for SIGXFSZ (the tool must not depend on it).
FileSizeLimit::Signal childFileSizeSignal = FileSizeLimit::Signal::Ignored;
// The child's stdout in place of QProcess's pipe (-1: that pipe), and its
// standard descriptors to close (bit n: descriptor n).
int childStdout = -1;
int childClosedDescriptors = 0;
void setUpChild()
{
    if (childFileSizeLimit != 0)
        FileSizeLimit::limitThisProcess(qMax<qint64>(childFileSizeLimit, 0), childFileSizeSignal);
    testsupport::arrangeChildDescriptors(childStdout, childClosedDescriptors);
}

// kavel-ntlog as a child with stdin closed, in a working folder of the
// test's; optionally with a file size limit.
class RecordProcess : public ToolChild
{
public:
    explicit RecordProcess(const QString &workDir, qint64 fileSizeLimit = 0)
        : ToolChild(workDir)
    {
        childFileSizeLimit = fileSizeLimit;
        childStdout = -1;
        childClosedDescriptors = 0;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier(setUpChild);
#endif
    }

    // The tool starts with stdout on `descriptor` instead of a pipe to the test.
    void setStandardOutputDescriptor(int descriptor)
    {
        childStdout = descriptor;
    }
    // The tool starts with these standard descriptors closed (bit n: descriptor n).
    void closeStandardDescriptors(int mask)
    {
        childClosedDescriptors = mask;
    }

    // The tool with `library` preloaded (a stand-in for a system call).
    void preload(const QString &library)
    {
        setEnvironmentValue(QStringLiteral("LD_PRELOAD"), library);
        // Under AddressSanitizer its runtime need not be the first library.
        setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    // Qt 5 runs code in the child only in a subclass.
    void setupChildProcess() override
    {
        setUpChild();
    }
#endif
};

// "offset,kind,id,command,length,payload" of each record: the CSV columns of
// dump that do not depend on the time stamps.
QStringList recordsWithoutTimes(const convertedlog::ConvertedLog &log)
{
    QStringList rows;
    for (const convertedlog::ConvertedRecord &record : log.records) {
        const QByteArray &bytes = record.bytes;
        rows << QStringLiteral("%1,%2,%3,%4,%5,%6")
                    .arg(record.offset)
                    .arg(quint8(bytes.at(6)))
                    .arg(quint8(bytes.at(7)))
                    .arg(quint8(bytes.at(8)) == 0xFF ? QString() : QString::number(quint8(bytes.at(8))))
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(bytes.mid(ntLogHeadSize).toHex()));
    }
    return rows;
}

// The byte pattern of the simulator's --data-counter stream.
QByteArray counterBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

QStringList lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList csvWithoutTimes(const QByteArray &csv)
{
    QStringList rows;
    const QStringList lines = QString::fromUtf8(csv).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines.mid(1)) {
        const QStringList columns = line.split(QLatin1Char(','));
        rows << QStringList{columns.value(0), columns.value(3), columns.value(4),
                            columns.value(5), columns.value(6), columns.value(7)}
                    .join(QLatin1Char(','));
    }
    return rows;
}

// Records 5000 bytes of the simulator's counting stream raw into name (with
// --force if asked); the simulator runs only when the tool is expected to
// connect, so that a refusal must come before any connection.
ToolResult recordCounterInto(const QString &name, bool force, bool loggerNeeded)
{
    SimulatorProcess simulator;
    if (loggerNeeded && !simulator.start({"--data-counter", "--data-rate", "0"}))
        return ToolResult{true, QProcess::NormalExit, -1, QByteArray(), simulator.errorOutput()};
    QStringList arguments{"record", "--raw", "--bytes", "5000", name};
    if (force)
        arguments << "--force";
    return runTool(arguments);
}

// The simulator's counting stream: byte i is i modulo 256.
bool isCounterStream(const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        if (quint8(bytes.at(i)) != quint8(i))
            return false;
    }
    return true;
}

} // namespace

class TestRecordCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordingEnds_data();
    void recordingEnds();
    void fileHoldingRecording_data();
    void fileHoldingRecording();
    void modeFromFileName_data();
    void modeFromFileName();
    void toStdout_data();
    void toStdout();
    void unwritableOutput_data();
    void unwritableOutput();
    void recordingToUnwritableStdout_data();
    void recordingToUnwritableStdout();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void nothingCame_data();
    void nothingCame();
    void keepGoing_data();
    void keepGoing();
    void byteLimitReachedInTail_data();
    void byteLimitReachedInTail();
    void keepGoingNamesFileThatFailed();
    void refusedConnectionSaidAtOnce();
    void diskWaitCutShort_data();
    void diskWaitCutShort();
    void unreachable();
    void statusLineOnlyOnTerminal();
    void statusLineFitsTerminal();
    void fileSizeLimitWithDefaultSignal();
    void linkRefusedWithoutForce_data();
    void linkRefusedWithoutForce();
    void fifoReportsTheBytesItGot();
    void failedHeaderLeavesNoFile_data();
    void failedHeaderLeavesNoFile();
    void diskFullAtFirstWrite();
    void nameOnTerminalAfterStatusLine();
    void stdoutTerminalRefused_data();
    void stdoutTerminalRefused();
    void stdoutWaitSaidForStdout();
};

void TestRecordCommand::initTestCase()
{
    // The namespace guard linked into this test has checked the network.
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
}

void TestRecordCommand::recordingEnds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("toolOptions");
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<int>("stopSignal");       // sent once the file has grown; 0: none
    QTest::addColumn<qint64>("fileSizeLimit"); // 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<qint64>("streamBytes"); // taken from the logger; -1: whatever came
    QTest::addColumn<QString>("message");

    const QStringList fast{"--data-rate", "0"};
    const QString stopped = QStringLiteral("The recording was stopped; ");
    for (const QString &mode : {QStringLiteral("raw"), QStringLiteral("log")}) {
        const auto row = [&mode](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(mode, QLatin1String(name))));
        };
        *row("--bytes") << mode << QStringList{"--bytes", "300007"} << fast << 0 << qint64(0) << 0 << qint64(300007)
                        << stopped;
        *row("Ctrl-C") << mode << QStringList() << QStringList() << SIGINT << qint64(0) << 0 << qint64(-1) << stopped;
        *row("logger closes the data connection")
            << mode << QStringList() << QStringList{"--data-rate", "0", "--data-close-after", "250000"} << 0
            << qint64(0) << 6 << qint64(250000) << "The data connection to the logger ended: ";
    }
    QTest::newRow("raw, --duration") << "raw" << QStringList{"--duration", "1.5"} << QStringList() << 0 << qint64(0)
                                     << 0 << qint64(-1) << stopped;
    QTest::newRow("raw, SIGTERM") << "raw" << QStringList() << QStringList() << SIGTERM << qint64(0) << 0 << qint64(-1)
                                  << stopped;
    QTest::newRow("log, status channel lost")
        << "log" << QStringList() << QStringList{"--status-close-after", "3000"} << 0 << qint64(0) << 3 << qint64(-1)
        << "The connection to the logger was lost.";
    QTest::newRow("raw, file full") << "raw" << QStringList() << fast << 0 << qint64(100000) << 4 << qint64(100000)
                                    << "File too large";
}

void TestRecordCommand::recordingEnds()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, toolOptions);
    QFETCH(QStringList, simulatorOptions);
    QFETCH(int, stopSignal);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(int, exitCode);
    QFETCH(qint64, streamBytes);
    QFETCH(QString, message);
    if (stopSignal != 0)
        KAVEL_SKIP_WITHOUT(ProcessSignals);
    if (fileSizeLimit > 0)
        KAVEL_SKIP_WITHOUT(FileSizeLimits);
    const bool logMode = mode == QLatin1String("log");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("sent.bin"));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions
                             + QStringList{"--bad-checksums", "5", "--status-interval", "200", "--data-record", copy}),
             simulator.errorOutput().constData());

    // Without FILE: a generated name in the working folder, printed on stdout.
    RecordProcess tool(dir.path(), fileSizeLimit);
    tool.start(toolPath(), QStringList{"record", "--" + mode} + toolOptions);
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY2(tool.waitForErr("Recording ("), tool.err.constData());
    if (stopSignal != 0) {
        // Some of the stream is in, and more is coming: a stop in mid-stream.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(dir.path()).entryList({"NTLog-*"}).isEmpty(), processWaitMs);
        const QString recording = dir.filePath(QDir(dir.path()).entryList({"NTLog-*"}).first());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() > 30000, processWaitMs);
        QVERIFY(testsupport::sendSignal(tool.processId(), stopSignal));
    }
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit); // ended by itself, not by the signal
    QVERIFY2(tool.exitCode() == exitCode, tool.err.constData());
    QVERIFY2(tool.err.contains(message.toUtf8()), tool.err.constData());

    const QString name = QString::fromUtf8(tool.out).trimmed();
    QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    QVERIFY2(QFileInfo(name).fileName().startsWith(QLatin1String("NTLog-")), qPrintable(name));
    QVERIFY(name.endsWith(logMode ? QLatin1String(".log") : QLatin1String(".ntbin")));
    const QByteArray file = readFile(name);
    QVERIFY2(tool.err.contains(QStringLiteral("%1 keeps %2 bytes").arg(name).arg(file.size()).toUtf8()),
             tool.err.constData());

    const qint64 taken = streamBytesTaken(tool.err);
    if (streamBytes >= 0)
        QCOMPARE(taken, streamBytes);
    QVERIFY2(taken > 0, tool.err.constData());
    simulator.stop(); // its copy is complete
    const QByteArray sent = readFile(copy);
    QVERIFY(sent.size() >= taken);
    const QByteArray received = sent.left(int(taken));

    if (!logMode) {
        QCOMPARE(file.size(), received.size());
        QVERIFY(file == received);
        return;
    }
    // The tool's dump reads back what the converter makes of the same bytes.
    const convertedlog::ConvertedLog expected = convertedlog::convert(received, 0);
    QVERIFY(expected.records.size() > 100);
    QCOMPARE(file.size(), expected.file.size());
    const ToolResult dump = runTool({"dump", "--csv", name});
    QCOMPARE(dump.exitCode, 0);
    const QStringList rows = csvWithoutTimes(dump.out);
    const QStringList expectedRows = recordsWithoutTimes(expected);
    QCOMPARE(rows.size(), expectedRows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows.at(i), expectedRows.at(i));
}

void TestRecordCommand::fileHoldingRecording_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("message"); // of the refusal

    const QString holdsRecording = QStringLiteral("already holds a recording; pass --force to overwrite it");
    const QString holdsOther = QStringLiteral(
        "already holds other data, not a recording; pass --force to overwrite it");
    const QByteArray stream = convertedlog::mixedStream(3);
    QTest::newRow("raw recording, refused") << stream << false << false << holdsRecording;
    QTest::newRow("log recording, refused")
        << convertedlog::convert(stream, 0).file << false << false << holdsRecording;
    QTest::newRow("other data, refused") << QByteArray("hello") << false << false << holdsOther;
    QTest::newRow("raw recording, --force") << stream << true << true << QString();
    QTest::newRow("other data, --force") << QByteArray("hello") << true << true << QString();
    QTest::newRow("empty file") << QByteArray() << false << true << QString();
}

void TestRecordCommand::fileHoldingRecording()
{
    QFETCH(QByteArray, existing);
    QFETCH(bool, force);
    QFETCH(bool, recorded);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("bench.ntbin"));
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(existing), qint64(existing.size()));
    }
    // The refusal needs no logger: it comes before any connection.
    const ToolResult result = recordCounterInto(name, force, recorded);
    QVERIFY(result.finished);
    if (!recorded) {
        QCOMPARE(result.exitCode, 4);
        QVERIFY2(
            result.err.contains(
                QStringLiteral("kavel-ntlog record: %1 %2\n").arg(QDir::toNativeSeparators(name), message).toUtf8()),
            result.err.constData());
        QVERIFY(result.out.isEmpty());
        QCOMPARE(readFile(name), existing);
        return;
    }
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(QString::fromUtf8(result.out).trimmed(), QDir::toNativeSeparators(name));
    const QByteArray file = readFile(name);
    QCOMPARE(file.size(), 5000);
    QVERIFY(isCounterStream(file));
}

void TestRecordCommand::modeFromFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("logMode");

    QTest::newRow(".log, no mode given") << "run.log" << QStringList() << true;
    QTest::newRow(".NTBIN, no mode given") << "run.NTBIN" << QStringList() << false;
    QTest::newRow(".log, raw with --force") << "run.log" << QStringList{"--raw", "--force"} << false;
}

void TestRecordCommand::modeFromFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, options);
    QFETCH(bool, logMode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "0"}), simulator.errorOutput().constData());
    const QString name = dir.filePath(fileName);
    const ToolResult result = runTool(QStringList{"record", name, "--bytes", "5000"} + options);
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.err.contains(logMode ? "Recording (log)" : "Recording (raw)"), result.err.constData());
    const QByteArray file = readFile(name);
    if (logMode) {
        QVERIFY(file.startsWith(QByteArray(ntLogHeader, ntLogHeaderSize)));
        QVERIFY(file.size() > ntLogHeaderSize);
    } else {
        QCOMPARE(file, counterBytes(5000));
    }
}

void TestRecordCommand::toStdout_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("raw") << "--raw";
    QTest::newRow("log") << "--log";
}

void TestRecordCommand::toStdout()
{
    QFETCH(QString, mode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "0"}), simulator.errorOutput().constData());
    RecordProcess tool(dir.path());
    tool.start(toolPath(), {"record", "-", mode, "--bytes", "7000"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QVERIFY2(tool.exitCode() == 0, tool.err.constData());
    // stdout is the recording and nothing else; the messages are on stderr.
    if (mode == QLatin1String("--raw")) {
        QCOMPARE(tool.out, counterBytes(7000));
    } else {
        // The counter's bytes read as events: a whole log that dump reads.
        QVERIFY(tool.out.startsWith(QByteArray(ntLogHeader, ntLogHeaderSize)));
        const QString log = dir.filePath(QStringLiteral("stdout.log"));
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(tool.out), qint64(tool.out.size()));
        file.close();
        const ToolResult dump = runTool({"dump", log});
        QVERIFY2(dump.exitCode == 0, dump.err.constData());
        QVERIFY(QFile::remove(log));
    }
    QVERIFY2(tool.err.contains("into stdout; Ctrl-C stops."), tool.err.constData());
    QCOMPARE(streamBytesTaken(tool.err), qint64(7000));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestRecordCommand::unwritableOutput_data()
{
    QTest::addColumn<bool>("named");

    QTest::newRow("generated name") << false;
    QTest::newRow("FILE given") << true;
}

void TestRecordCommand::unwritableOutput()
{
    QFETCH(bool, named);
    KAVEL_SKIP_WITHOUT(FullDevice);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter"}), simulator.errorOutput().constData());
    // The file's name cannot reach the script that started the recording:
    // no recording then, and no file left behind.
    RecordProcess tool(dir.path());
    tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    QStringList arguments{"record", "--raw", "--duration", "30"};
    if (named)
        arguments << dir.filePath(QStringLiteral("run.ntbin"));
    tool.start(toolPath(), arguments);
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    QVERIFY2(tool.err.contains("cannot write the output"), tool.err.constData());
    // The file got the stream's first bytes, which bring the name out.
    QVERIFY2(tool.err.contains("was removed, as its name could not be written out."), tool.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestRecordCommand::recordingToUnwritableStdout_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fullDevice"); // else a pipe whose reader has gone
    QTest::addColumn<QString>("reason");

    // Raw: the first block fails; log: the header, before anything ran.
    QTest::newRow("raw into a full device") << "--raw" << true << "No space left on device";
    QTest::newRow("log into a full device") << "--log" << true << "No space left on device";
    QTest::newRow("raw into a pipe without reader") << "--raw" << false << "Broken pipe";
    QTest::newRow("log into a pipe without reader") << "--log" << false << "Broken pipe";
}

void TestRecordCommand::recordingToUnwritableStdout()
{
    QFETCH(QString, mode);
    QFETCH(bool, fullDevice);
    QFETCH(QString, reason);
    if (fullDevice)
        KAVEL_SKIP_WITHOUT(FullDevice);
    else
        KAVEL_SKIP_WITHOUT(ChildDescriptors);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter"}), simulator.errorOutput().constData());
    RecordProcess tool(dir.path());
    const int pipe = fullDevice ? -1 : testsupport::pipeWithoutReader();
    const auto closePipe = qScopeGuard([pipe] { testsupport::closeDescriptor(pipe); });
    if (fullDevice)
        tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    else
        tool.setStandardOutputDescriptor(pipe);
    tool.start(toolPath(), {"record", "-", mode, "--duration", "30"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    // A non-zero status comes with a line that says why.
    const QRegularExpression why(QStringLiteral("^kavel-ntlog record: .*%1").arg(QRegularExpression::escape(reason)),
                                 QRegularExpression::MultilineOption);
    QVERIFY2(why.match(QString::fromUtf8(tool.err)).hasMatch(), tool.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestRecordCommand::closedStandardStreams_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("closed"); // bit n: descriptor n closed at the start
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message"); // on stderr, when it is open

    constexpr int in = 1, out = 2, err = 4;
    const QByteArray stdoutClosed = "cannot write the output: stdout is closed\n";
    // Refused before the logger is asked: the name (or the recording)
    // cannot reach anyone.
    QTest::newRow("stdout closed, record FILE") << QStringList{"record", "--raw", "--bytes", "5000", "run.ntbin"} << out
                                                << 4 << "kavel-ntlog record: " + stdoutClosed;
    QTest::newRow("stdout closed, record -")
        << QStringList{"record", "-", "--raw", "--bytes", "5000"} << out << 4 << "kavel-ntlog record: " + stdoutClosed;
    QTest::newRow("stdout closed, info") << QStringList{"info"} << out << 4 << "kavel-ntlog info: " + stdoutClosed;
    QTest::newRow("stdout closed, dump") << QStringList{"dump", "--csv", "header.log"} << out << 4
                                         << "kavel-ntlog dump: " + stdoutClosed;
    QTest::newRow("all three closed, record FILE")
        << QStringList{"record", "--raw", "--bytes", "5000", "run.ntbin"} << (in | out | err) << 4 << QByteArray();
    // Nothing the tool opens takes the place of stdin or stderr: the
    // recording and its messages go where they belong.
    QTest::newRow("stdin and stderr closed, record FILE")
        << QStringList{"record", "--raw", "--bytes", "5000", "run.ntbin"} << (in | err) << 0 << QByteArray();
    QTest::newRow("stdin closed, record FILE") << QStringList{"record", "--raw", "--bytes", "5000", "run.ntbin"} << in
                                               << 0 << QByteArray("Took 5000 bytes of the logger's stream");
    QTest::newRow("stderr closed, record -")
        << QStringList{"record", "-", "--raw", "--bytes", "5000"} << err << 0 << QByteArray();
}

void TestRecordCommand::closedStandardStreams()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, closed);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    KAVEL_SKIP_WITHOUT(ChildDescriptors);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        QFile log(dir.filePath(QStringLiteral("header.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        QCOMPARE(log.write(ntLogHeader, ntLogHeaderSize), qint64(ntLogHeaderSize));
    }
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter"}), simulator.errorOutput().constData());
    RecordProcess tool(dir.path());
    tool.closeStandardDescriptors(closed);
    tool.start(toolPath(), arguments);
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == exitCode, tool.err.constData());
    if (!message.isEmpty())
        QVERIFY2(tool.err.contains(message), tool.err.constData());
    const QString recording = dir.filePath(QStringLiteral("run.ntbin"));
    const bool toStdout = arguments.contains(QStringLiteral("-"));
    if (exitCode != 0) {
        // Refused before the logger was asked anything: no file, and
        // nothing on stdout.
        QVERIFY(!QFileInfo::exists(recording));
        QCOMPARE(tool.out, QByteArray());
        simulator.stop();
        const QByteArray simulatorOutput = simulator.errorOutput();
        QVERIFY2(!simulatorOutput.contains("client connected"), simulatorOutput.constData());
    } else if (toStdout) {
        QCOMPARE(tool.out, counterBytes(5000));
    } else {
        QCOMPARE(readFile(recording), counterBytes(5000));
        // The name as given, and nothing else.
        QCOMPARE(tool.out, QByteArray("run.ntbin\n"));
    }
}

void TestRecordCommand::nothingCame_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("fileName"); // empty: generated
    QTest::addColumn<bool>("existsBefore");

    QTest::newRow("generated name, raw") << "--raw" << QString() << false;
    QTest::newRow("generated name, log") << "--log" << QString() << false;
    QTest::newRow("new FILE") << "--raw"
                              << "new.ntbin" << false;
    QTest::newRow("existing empty FILE") << "--raw"
                                         << "kept.ntbin" << true;
}

void TestRecordCommand::nothingCame()
{
    QFETCH(QString, mode);
    QFETCH(QString, fileName);
    QFETCH(bool, existsBefore);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = fileName.isEmpty() ? QString() : dir.filePath(fileName);
    if (existsBefore) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The status channel answers, the data port refuses: not a byte comes.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-refuse"}), simulator.errorOutput().constData());
    RecordProcess tool(dir.path());
    tool.start(toolPath(), path.isEmpty() ? QStringList{"record", mode} : QStringList{"record", mode, path});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QVERIFY2(tool.exitCode() == 6, tool.err.constData());
    // Nothing is given out on stdout: a file's name comes with its first
    // bytes. The name is the one the tool recorded into.
    QCOMPARE(tool.out, QByteArray());
    const QRegularExpressionMatch recording = QRegularExpression(
                                                  QStringLiteral("Recording \\(\\w+\\) into (.*); Ctrl-C stops\\."))
                                                  .match(QString::fromUtf8(tool.err));
    QVERIFY2(recording.hasMatch(), tool.err.constData());
    const QString name = recording.captured(1);
    if (!path.isEmpty())
        QCOMPARE(name, QDir::toNativeSeparators(path));
    const QByteArray removed = QStringLiteral("Nothing came from the logger; %1 was removed.").arg(name).toUtf8();
    if (existsBefore) {
        // Not the tool's own file: it stays.
        QVERIFY(QFileInfo::exists(path));
        QVERIFY2(!tool.err.contains("was removed"), tool.err.constData());
    } else {
        QVERIFY2(tool.err.contains(removed), tool.err.constData());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
}

void TestRecordCommand::keepGoing_data()
{
    QTest::addColumn<QStringList>("toolOptions");
    QTest::addColumn<QStringList>("simulatorOptions");
    // The simulator is started anew with restartWith once stderr says
    // restartAfter; empty: never.
    QTest::addColumn<QByteArray>("restartAfter");
    QTest::addColumn<QStringList>("restartWith");
    QTest::addColumn<QByteArray>("stopAfter"); // SIGINT once stderr says this; empty: none
    QTest::addColumn<QString>("growing");      // and once this file holds records; empty: at once
    QTest::addColumn<int>("files");            // the files named on stdout; -1: at least two
    QTest::addColumn<QString>("message");

    QTest::newRow("data connection ends twice, --bytes over all files")
        << QStringList{"--raw", "--bytes", "600000"}
        << QStringList{"--data-counter", "--data-rate", "0", "--data-close-after", "250000"} << QByteArray()
        << QStringList() << QByteArray() << QString() << 3 << "The data connection to the logger ended: ";
    // Each connection ends after some 0.4 s; the duration ends the capture
    // only when it counts over the files.
    QTest::newRow("data connection ends again and again, --duration over all files")
        << QStringList{"--raw", "--duration", "6"}
        << QStringList{"--data-counter", "--data-rate", "50000", "--data-close-after", "20000"} << QByteArray()
        << QStringList() << QByteArray() << QString() << -1
        << "trying the data connection again in 1 s; Ctrl-C ends the capture";
    QTest::newRow("status channel lost, Ctrl-C in the next file")
        << QStringList{"--log"} << QStringList{"--status-close-after", "3000", "--status-interval", "200"}
        << QByteArray() << QStringList() << QByteArray("run-1.log; Ctrl-C stops.") << "run-1.log" << 2
        << "kavel-ntlog record: waiting for the logger to come back; Ctrl-C ends the capture";
    // A file that got nothing is removed again, and its name is never
    // given out.
    QTest::newRow("data refused, Ctrl-C while it waits")
        << QStringList{"--raw"} << QStringList{"--data-refuse"} << QByteArray() << QStringList()
        << QByteArray("trying the data connection again") << QString() << 0 << "was removed";
    // Each refused try makes the same name anew and removes it; the name is
    // given out once, by the try that gets the stream.
    QTest::newRow("data refused twice, then the logger streams")
        << QStringList{"--raw"} << QStringList{"--data-refuse"} << QByteArray("trying the data connection again in 2 s")
        << QStringList{"--data-counter", "--data-rate", "50000"}
        << QByteArray("trying the data connection again in 2 s") << "run.ntbin" << 1 << "was removed";
}

void TestRecordCommand::keepGoing()
{
    QFETCH(QStringList, toolOptions);
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QByteArray, restartAfter);
    QFETCH(QStringList, restartWith);
    QFETCH(QByteArray, stopAfter);
    QFETCH(QString, growing);
    QFETCH(int, files);
    QFETCH(QString, message);
    if (!stopAfter.isEmpty())
        KAVEL_SKIP_WITHOUT(ProcessSignals);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("sent.bin"));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--data-record", copy}),
             simulator.errorOutput().constData());
    const bool logMode = toolOptions.contains("--log");
    const QString first = dir.filePath(logMode ? QStringLiteral("run.log") : QStringLiteral("run.ntbin"));
    RecordProcess tool(dir.path());
    tool.start(toolPath(), QStringList{"record", "--keep-going", first} + toolOptions);
    QVERIFY(tool.waitForStarted(processWaitMs));
    if (!restartAfter.isEmpty()) {
        QVERIFY2(tool.waitForErr(restartAfter), tool.err.constData());
        simulator.stop();
        QVERIFY2(simulator.start(restartWith + QStringList{"--data-record", copy}),
                 simulator.errorOutput().constData());
    }
    if (!stopAfter.isEmpty()) {
        QVERIFY2(tool.waitForErr(stopAfter), tool.err.constData());
        if (!growing.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath(growing)).size() > ntLogHeaderSize, processWaitMs);
        QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    }
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.err.constData());
    QVERIFY2(tool.err.contains(message.toUtf8()), tool.err.constData());

    // Each file's name once, as it got the stream: the first, then its
    // numbered forms; a name given out is a file that exists.
    const QStringList names = lines(tool.out);
    if (files >= 0)
        QVERIFY2(names.size() == files, tool.out.constData());
    else
        QVERIFY2(names.size() >= 2, tool.out.constData());
    QByteArray recorded;
    for (int i = 0; i < names.size(); ++i) {
        const QString expectedName =
            i == 0 ? first : dir.filePath(QStringLiteral("run-%1.%2").arg(i).arg(logMode ? "log" : "ntbin"));
        QCOMPARE(names.at(i), QDir::toNativeSeparators(expectedName));
        QVERIFY2(QFileInfo::exists(names.at(i)), qPrintable(names.at(i)));
        const QByteArray file = readFile(names.at(i));
        // The summary names every file with its bytes.
        QVERIFY2(tool.err.contains(QStringLiteral("  %1: %2 bytes\n").arg(names.at(i)).arg(file.size()).toUtf8()),
                 tool.err.constData());
        if (logMode)
            QVERIFY(file.startsWith(QByteArray(ntLogHeader, ntLogHeaderSize)));
        recorded += file;
    }
    // The summary counts the files that exist, and names no other.
    QVERIFY2(tool.err.contains(names.isEmpty()
                                   ? QByteArray("The capture wrote no file.\n")
                                   : QStringLiteral("The capture wrote %1 file(s):\n").arg(names.size()).toUtf8()),
             tool.err.constData());
    QCOMPARE(tool.err.count(": nothing came; removed\n"), 0);
    const QRegularExpression summaryLine(QStringLiteral("^  .*: \\d+ bytes$"));
    QCOMPARE(lines(tool.err).filter(summaryLine).size(), names.size());
    if (toolOptions.contains("--bytes")) {
        // The limit counts over all files, and together they are the stream.
        QCOMPARE(streamBytesTaken(tool.err), qint64(600000));
        QCOMPARE(readFile(names.at(0)).size(), 250000);
        QCOMPARE(readFile(names.at(1)).size(), 250000);
        simulator.stop();
        QVERIFY(recorded == readFile(copy).left(600000));
    }
}

void TestRecordCommand::byteLimitReachedInTail_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("raw") << "--raw";
    QTest::newRow("log") << "--log";
}

void TestRecordCommand::byteLimitReachedInTail()
{
    QFETCH(QString, mode);
    KAVEL_SKIP_WITHOUT(ProcessSignals);

    // The tool is held (SIGSTOP, as a laptop is suspended) below the byte
    // limit while the logger streams on into the connection and then goes
    // away. Resumed, the tool sees the lost status channel first, and the
    // tail the recorder writes as it stops (what the connection holds)
    // reaches the limit. The capture has all it was asked for: it ends
    // there, as at the limit, and never goes on without a limit into a new
    // file when the logger is back.
    //
    // The loss comes first for certain when the status channel holds
    // nothing but its end (the logger sends no status packets after its
    // first second) and the tool's event loop handles sockets before the
    // blocks its receive thread has passed on since it woke (Qt's own
    // dispatcher does; with GLib's either may come first).
    constexpr qint64 rate = 10000;          // bytes per second
    constexpr qint64 heldAt = 10000;        // held once the file holds this much
    constexpr qint64 limit = heldAt + rate; // a second's stream beyond
    // Held until the logger has sent this much more than the limit, which
    // the connection holds (far below what a socket takes in unread).
    constexpr qint64 sentBeyondLimit = 2 * rate;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("sent.bin"));
    SimulatorProcess simulator;
    QVERIFY2(
        simulator.start({"--data-rate", QString::number(rate), "--status-silent-after", "1000", "--data-record", copy}),
        simulator.errorOutput().constData());
    const QString first = dir.filePath(mode == QLatin1String("--raw") ? QStringLiteral("run.ntbin")
                                                                      : QStringLiteral("run.log"));
    RecordProcess tool(dir.path());
    tool.setEnvironmentValue(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    // --duration only ends a capture that went on without a limit.
    tool.start(toolPath(),
               {"record", "--keep-going", mode, "--bytes", QString::number(limit), "--duration", "40", first});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(first).size() >= heldAt, processWaitMs);
    QVERIFY(testsupport::holdProcess(tool.processId()));
    const auto resume = qScopeGuard([&tool] { testsupport::resumeProcess(tool.processId()); });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(copy).size() >= limit + sentBeyondLimit, processWaitMs);
    simulator.stop();
    QVERIFY(testsupport::resumeProcess(tool.processId()));
    // Back for a capture that goes on.
    QVERIFY2(simulator.start({"--data-rate", QString::number(rate)}), simulator.errorOutput().constData());

    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.err.constData());
    QVERIFY2(streamBytesTaken(tool.err) == limit, tool.err.constData());
    if (mode == QLatin1String("--raw")) {
        qint64 recorded = 0;
        for (const QString &name : lines(tool.out))
            recorded += QFileInfo(name).size();
        QCOMPARE(recorded, limit);
    }
}

void TestRecordCommand::keepGoingNamesFileThatFailed()
{
    // The file after the first cannot be made (its numbered name is too
    // long for the file system, which no privilege overcomes, unlike a
    // folder without write permission): the message names that file, not
    // the one before it, and the capture ends with a file error.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    constexpr int longestName = 255; // bytes in a name (NAME_MAX), as on Linux's file systems
    const QString suffix = QStringLiteral(".ntbin");
    const QString first = dir.filePath(QString(longestName - suffix.size(), QLatin1Char('r')) + suffix);
    const QString second = dir.filePath(QString(longestName - suffix.size(), QLatin1Char('r')) + "-1" + suffix);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "0", "--data-close-after", "5000"}),
             simulator.errorOutput().constData());
    RecordProcess tool(dir.path());
    tool.start(toolPath(), {"record", "--keep-going", "--raw", first});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    QCOMPARE(readFile(first), counterBytes(5000));
    QCOMPARE(lines(tool.out), QStringList{QDir::toNativeSeparators(first)});
    const QRegularExpressionMatch refusal = QRegularExpression(
                                                QStringLiteral("kavel-ntlog record: cannot record into (.*): "))
                                                .match(QString::fromUtf8(tool.err));
    QVERIFY2(refusal.hasMatch(), tool.err.constData());
    QCOMPARE(refusal.captured(1), QDir::toNativeSeparators(second));
    QVERIFY(!QFileInfo::exists(second));
}

void TestRecordCommand::refusedConnectionSaidAtOnce()
{
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    // No logger: every connection is refused. stderr is a pipe, not a
    // terminal, and the tool would go on trying for a minute.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RecordProcess tool(dir.path());
    tool.start(toolPath(), {"record", "--log", "--timeout", "60"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY2(tool.waitForErr("kavel-ntlog record: no answer yet from 172.16.0.1: connection refused; retrying until "),
             tool.err.constData());
    QVERIFY2(QRegularExpression(QStringLiteral("retrying until \\d\\d:\\d\\d:\\d\\d\n"))
                 .match(QString::fromUtf8(tool.err))
                 .hasMatch(),
             tool.err.constData());
    // Said while it still tries, not when it gives up.
    QCOMPARE(tool.state(), QProcess::Running);
    QVERIFY(testsupport::sendSignal(tool.processId(), SIGTERM));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitCode(), 143);
    QCOMPARE(tool.err.count("no answer yet"), 1);
}

void TestRecordCommand::diskWaitCutShort_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("stoppedByCtrlC");
    QTest::addColumn<bool>("toStdout"); // FILE -, stdout a file

    QTest::newRow("ended by --duration") << QStringList{"--duration", "1"} << false << false;
    QTest::newRow("ended by Ctrl-C") << QStringList() << true << false;
    QTest::newRow("stdout, ended by --duration") << QStringList{"--duration", "1"} << false << true;
}

void TestRecordCommand::diskWaitCutShort()
{
    QFETCH(QStringList, options);
    QFETCH(bool, stoppedByCtrlC);
    QFETCH(bool, toStdout);
    KAVEL_SKIP_WITHOUT(PreloadedLibraries);

    const QString stall = qEnvironmentVariable("KAVEL_SYNCSTALL");
    QVERIFY2(!stall.isEmpty(), "KAVEL_SYNCSTALL is not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "20000"}), simulator.errorOutput().constData());
    const QString name = dir.filePath(QStringLiteral("run.ntbin"));
    RecordProcess tool(dir.path());
    tool.preload(stall); // no sync of the disk ever comes back
    if (toStdout)
        tool.setStandardOutputFile(name);
    tool.start(toolPath(), QStringList{"record", "--raw", toStdout ? QStringLiteral("-") : name} + options);
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY2(tool.waitForErr("Recording ("), tool.err.constData());
    if (stoppedByCtrlC) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(name).size() > 1000, processWaitMs);
        QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    }
    // The closing figures come before the wait for the disk.
    QVERIFY2(tool.waitForErr("Took "), tool.err.constData());
    QCOMPARE(tool.state(), QProcess::Running);
    QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit); // ended by itself, with its word
    QVERIFY2(tool.exitCode() == 130, tool.err.constData());
    const qint64 kept = QFileInfo(name).size();
    QVERIFY(kept > 0);
    const QString message = toStdout ? QStringLiteral("stopped waiting for stdout: %2 bytes went to it, which may not "
                                                      "all be on the disk yet")
                                     : QStringLiteral("stopped waiting for the disk: %1 keeps %2 bytes, which may not "
                                                      "all be on the disk yet");
    QVERIFY2(tool.err.contains((toStdout ? message.arg(kept) : message.arg(name).arg(kept)).toUtf8()),
             tool.err.constData());
}

void TestRecordCommand::unreachable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RecordProcess tool(dir.path());
    tool.start(toolPath(), {"record", "--log", "--timeout", "1"});
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitCode(), 3);
    QVERIFY2(tool.err.contains("logger not reachable: no connection to 172.16.0.1 port 5050"), tool.err.constData());
    QVERIFY(tool.out.isEmpty());
    // Nothing was opened, so no empty recording is left behind.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestRecordCommand::statusLineOnlyOnTerminal()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-counts", "100,987", "--status-interval", "100"}),
             simulator.errorOutput().constData());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // A pipe gets the messages, but no status line.
    RecordProcess piped(dir.path());
    piped.start(toolPath(), {"record", "--log", "--duration", "1"});
    QVERIFY(piped.finish());
    QCOMPARE(piped.exitCode(), 0);
    QVERIFY2(!piped.err.contains('\r') && !piped.err.contains('\x1b'), piped.err.constData());

    // The piped half above runs everywhere.
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    RecordProcess tool(dir.path());
    tool.setStandardErrorFile(pty.path());
    tool.start(toolPath(), {"record", "--log", "--duration", "1.5"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    // The terminal must be read while the tool writes, or it could block.
    QVERIFY(pty.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    const QByteArray terminal = pty.shown();
    QCOMPARE(tool.exitCode(), 0);
    // Time, bytes, rate, the logger's lost count from its status packets,
    // bus errors; removed again before the closing messages.
    QVERIFY2(QRegularExpression(QStringLiteral("\r00:00:0\\d  \\d+(\\.\\d+)? (B|KiB)  \\S+ \\S+/s  lost by logger "
                                               "987 B  bus errors \\d+\x1b\\[K"))
                 .match(QString::fromUtf8(terminal))
                 .hasMatch(),
             terminal.constData());
    QVERIFY2(terminal.contains("\r\x1b[KThe recording was stopped"), terminal.constData());
}

void TestRecordCommand::statusLineFitsTerminal()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-counts", "100,987654321", "--status-interval", "100"}),
             simulator.errorOutput().constData());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // Narrower than the whole line: it would wrap into new lines, and each
    // rewrite would replace only the last of them.
    constexpr int columns = 40;
    PseudoTerminal pty(columns);
    QVERIFY(pty.isOpen());
    RecordProcess tool(dir.path());
    tool.setStandardErrorFile(pty.path());
    tool.start(toolPath(), {"record", "--log", "--duration", "1.5"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(pty.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    QCOMPARE(tool.exitCode(), 0);
    // Each status line: from its carriage return to the erase after it.
    const QString terminal = QString::fromUtf8(pty.shown());
    const QRegularExpression statusLine(QStringLiteral("\r(00:00:0\\d[^\r\n\x1b]*)\x1b\\[K"));
    int shown = 0;
    for (auto it = statusLine.globalMatch(terminal); it.hasNext();) {
        const QString line = it.next().captured(1);
        QVERIFY2(line.size() < columns, qPrintable(line));
        ++shown;
    }
    QVERIFY2(shown > 0, qPrintable(terminal));
}

// A file size limit with SIGXFSZ at its default action, as a shell's
// ulimit -f leaves it: the tool is not killed, the write fails, and the
// .log is cut back to its last whole record.
void TestRecordCommand::fileSizeLimitWithDefaultSignal()
{
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "0"}), simulator.errorOutput().constData());
    constexpr qint64 limit = 100000;
    childFileSizeSignal = FileSizeLimit::Signal::Default;
    const auto restore = qScopeGuard([] { childFileSizeSignal = FileSizeLimit::Signal::Ignored; });
    RecordProcess tool(dir.path(), limit);
    tool.start(toolPath(), {"record", "--log"});
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    QVERIFY2(tool.err.contains("File too large"), tool.err.constData());

    const QString name = QString::fromUtf8(tool.out).trimmed();
    const QByteArray file = readFile(name);
    QVERIFY2(tool.err.contains(QStringLiteral("%1 keeps %2 bytes").arg(name).arg(file.size()).toUtf8()),
             tool.err.constData());
    QVERIFY(file.size() <= limit);
    QVERIFY(file.size() > limit / 2); // it filled up, up to the block that did not fit
    // Whole records from the header to the very end.
    QVERIFY(file.startsWith(QByteArray(ntLogHeader, ntLogHeaderSize)));
    int at = ntLogHeaderSize;
    while (at + 1 < file.size() && file.at(at) == 'R' && quint8(file.at(at + 1)) >= ntLogHeadSize)
        at += quint8(file.at(at + 1));
    QCOMPARE(at, file.size());
}

void TestRecordCommand::linkRefusedWithoutForce_data()
{
    QTest::addColumn<QString>("kind"); // of link: "file", "nowhere", "junction" (to a folder, on Windows)
    QTest::addColumn<bool>("force");
    QTest::newRow("link to a file") << "file" << false;
    QTest::newRow("link to nowhere") << "nowhere" << false;
    QTest::newRow("junction") << "junction" << false;
    QTest::newRow("link to a file, --force replaces the link") << "file" << true;
    QTest::newRow("link to nowhere, --force replaces the link") << "nowhere" << true;
    QTest::newRow("junction, --force replaces the junction") << "junction" << true;
}

// FILE that is a link is refused before any connection unless --force,
// which puts a new file in the link's place; what the link leads to is
// never written, created or truncated.
void TestRecordCommand::linkRefusedWithoutForce()
{
    QFETCH(QString, kind);
    QFETCH(bool, force);
    const bool junction = kind == QLatin1String("junction");
    const bool dangling = kind == QLatin1String("nowhere");
    if (junction)
        KAVEL_SKIP_WITHOUT(Junctions);
    else
        KAVEL_SKIP_WITHOUT(SymbolicLinks);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(junction ? QStringLiteral("folder") : QStringLiteral("target.ntbin"));
    const QString name = dir.filePath(QStringLiteral("link.ntbin"));
    const QString inside = dir.filePath(QStringLiteral("folder/inside.ntbin")); // in the junction's folder
    // The name is a link of its kind (Qt takes a junction for a folder).
    const auto isLink = [&name, junction] {
        return junction ? QFileInfo(name).isJunction() : QFileInfo(name).isSymLink();
    };
    if (junction) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QFile file(inside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("kept"), qint64(4));
        file.close();
        QString error;
        if (!testsupport::makeJunction(name, target, &error))
            QSKIP(qPrintable(QStringLiteral("this system cannot make a junction: ") + error));
    } else {
        if (!dangling) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly)); // empty: nothing but the link stands in the way
        }
        QVERIFY(QFile::link(target, name));
    }
    QVERIFY(isLink());
    const ToolResult result = recordCounterInto(name, force, force);
    QVERIFY(result.finished);
    if (!force) {
        QCOMPARE(result.exitCode, 4);
        QVERIFY2(result.err.contains(QStringLiteral("%1 exists and is a link; pass --force to replace it")
                                         .arg(QDir::toNativeSeparators(name))
                                         .toUtf8()),
                 result.err.constData());
        QVERIFY(result.out.isEmpty());
        QVERIFY(isLink());
    } else {
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY(!isLink());
        QVERIFY(QFileInfo(name).isFile());
        const QByteArray file = readFile(name);
        QCOMPARE(file.size(), 5000);
        QVERIFY(isCounterStream(file));
    }
    if (junction) {
        // The folder and what it holds are as they were.
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{"inside.ntbin"});
        QCOMPARE(readFile(inside), QByteArray("kept"));
    } else {
        QCOMPARE(QFileInfo::exists(target), !dangling);
        QCOMPARE(readFile(target), QByteArray());
    }
}

// Recording into a FIFO: the tool reports the bytes its reader got, which
// no file position shows.
void TestRecordCommand::fifoReportsTheBytesItGot()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("reader.fifo"));
    // The reader end first, so that the tool's open does not wait; 5000
    // bytes fit into a pipe's buffer, so the tool never waits for reads.
    testsupport::NamedPipe reader(name);
    QVERIFY(reader.isOpen());
    const ToolResult result = recordCounterInto(name, false, true);
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.err.contains(QStringLiteral("%1 keeps 5000 bytes").arg(name).toUtf8()), result.err.constData());
    const QByteArray received = reader.read(5001);
    QCOMPARE(received.size(), 5000);
    QVERIFY(isCounterStream(received));
}

void TestRecordCommand::failedHeaderLeavesNoFile_data()
{
    QTest::addColumn<qint64>("fileSizeLimit");
    QTest::newRow("room for 20 bytes") << qint64(20);
    QTest::newRow("room for 1 byte") << qint64(1);
}

// A ".log" whose header does not fit: the command fails saying why, and the
// file it made (empty or with a cut header, which dump would refuse) is gone.
void TestRecordCommand::failedHeaderLeavesNoFile()
{
    QFETCH(qint64, fileSizeLimit);
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(), simulator.errorOutput().constData());
    RecordProcess tool(dir.path(), fileSizeLimit);
    tool.start(toolPath(), {"record", "--log"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    QVERIFY2(tool.err.contains("cannot record into "), tool.err.constData());
    QVERIFY2(tool.err.contains("File too large"), tool.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// A disk full at the first write of a raw recording: the write's failure is
// said, not that nothing came; the bytes that came are counted though the
// file took none of them, and the file stays as the end's message says.
void TestRecordCommand::diskFullAtFirstWrite()
{
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter"}), simulator.errorOutput().constData());
    RecordProcess tool(dir.path(), noRoomAtAll);
    tool.start(toolPath(), {"record", "--raw", "run.ntbin"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    QVERIFY2(tool.err.contains("Writing to run.ntbin failed: File too large"), tool.err.constData());
    QVERIFY2(tool.err.contains("run.ntbin keeps 0 bytes"), tool.err.constData());
    QVERIFY2(!tool.err.contains("Nothing came"), tool.err.constData());
    QCOMPARE(streamBytesTaken(tool.err), qint64(0));
    const QRegularExpressionMatch came = QRegularExpression(
                                             QStringLiteral(" \\((\\d+) more came that could not be written\\)"))
                                             .match(QString::fromUtf8(tool.err));
    QVERIFY2(came.hasMatch() && came.captured(1).toLongLong() > 0, tool.err.constData());
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("run.ntbin"))));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("run.ntbin"))).size(), qint64(0));
    // The name is given out only for a file that took part of the stream.
    QVERIFY2(tool.out.isEmpty(), tool.out.constData());
}

// stdout and stderr on one terminal: the status line is cleared before the
// file's name goes out, so the name stands on a line of its own.
void TestRecordCommand::nameOnTerminalAfterStatusLine()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-interval", "100"}), simulator.errorOutput().constData());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    RecordProcess tool(dir.path());
    tool.setStandardOutputFile(pty.path());
    tool.setStandardErrorFile(pty.path());
    tool.start(toolPath(), {"record", "--log", "--duration", "1.5", "cc5.log"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(pty.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray terminal = pty.shown();
    // A terminal ends lines in "\r\n".
    QVERIFY2(terminal.contains("\r\x1b[Kcc5.log\r\n"), terminal.constData());
    QVERIFY2(!QRegularExpression(QStringLiteral("bus errors \\d+(\x1b\\[K)?cc5\\.log"))
                  .match(QString::fromUtf8(terminal))
                  .hasMatch(),
             terminal.constData());
    // The status line comes back below the name.
    const int name = terminal.indexOf("cc5.log\r\n");
    QVERIFY2(terminal.indexOf("bus errors", name) > name, terminal.constData());
}

void TestRecordCommand::stdoutTerminalRefused_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("force");

    // A .log is binary as well.
    QTest::newRow("raw") << "--raw" << false;
    QTest::newRow("log") << "--log" << false;
    QTest::newRow("raw, --force") << "--raw" << true;
}

// A recording onto stdout when that is a terminal is refused before
// connecting, as compressors refuse; --force writes it there all the same.
void TestRecordCommand::stdoutTerminalRefused()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    QFETCH(QString, mode);
    QFETCH(bool, force);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Refused without a logger: the refusal needs none.
    SimulatorProcess simulator;
    if (force)
        QVERIFY2(simulator.start({"--data-counter", "--data-rate", "0"}), simulator.errorOutput().constData());
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    RecordProcess tool(dir.path());
    tool.setStandardOutputFile(pty.path());
    QStringList arguments{"record", "-", mode, "--bytes", "5000", "--timeout", "1"};
    if (force)
        arguments << "--force";
    tool.start(toolPath(), arguments);
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(pty.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    QVERIFY(tool.finish());
    if (force) {
        QVERIFY2(tool.exitCode() == 0, tool.err.constData());
        QCOMPARE(streamBytesTaken(tool.err), qint64(5000));
        QVERIFY(!pty.shown().isEmpty());
        return;
    }
    QVERIFY2(tool.exitCode() == 4, tool.err.constData());
    QVERIFY2(tool.err.contains("kavel-ntlog record: stdout is a terminal, and a recording is binary; redirect stdout "
                               "to a file or a pipe, or pass --force to write it there all the same\n"),
             tool.err.constData());
    QCOMPARE(pty.shown(), QByteArray());
}

// The wait at the end of a recording on stdout speaks of stdout, not of a
// file called "stdout" on the disk.
void TestRecordCommand::stdoutWaitSaidForStdout()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-counter", "--data-rate", "0"}), simulator.errorOutput().constData());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    RecordProcess tool(dir.path());
    tool.setStandardErrorFile(pty.path());
    tool.start(toolPath(), {"record", "-", "--raw", "--bytes", "5000"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QVERIFY(pty.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    QVERIFY(tool.finish());
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(tool.out, counterBytes(5000));
    const QByteArray terminal = pty.shown();
    QVERIFY2(terminal.contains("Finishing the recording on stdout ..."), terminal.constData());
    QVERIFY2(!terminal.contains("stdout to the disk"), terminal.constData());
}

QTEST_GUILESS_MAIN(TestRecordCommand)
#include "test_recordcommand.moc"
