// kavel-ntlog dump as a real process on log files the converter wrote: the
// text lines and the CSV rows parsed back and compared record for record
// with what the converter wrote (decoded id-3 groups and id-11 values
// included), the counts per record type, and the exit statuses for missing,
// foreign, cut-off and unwritable files. With --follow: a file that grows
// piece by piece (a record cut at its end waits for its rest), ended by
// Ctrl-C or SIGTERM with the same output as dump of the finished file; a
// file removed, replaced, cut short (also written anew past the length read
// while the follower was held) or damaged meanwhile; and a recording
// being made by kavel-ntlog record against the simulator, followed to its
// end record for record.

#include "recording/convertedlog.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <array>
#include <csignal>
#include <cstdio>

using namespace convertedlog;
using namespace toolprocess;

namespace {

// What a line or row must say about a record, taken straight from the
// record's bytes and the file layout.
struct Expected
{
    QString type;
    QStringList decoded;    // text form: "b0=1", "g1=254/16383", ... or "s0=-1", ...
    QStringList csvDecoded; // the 13 decoded CSV columns
};

Expected expectedFor(const QByteArray &record)
{
    const int kind = quint8(record.at(6));
    const int id = quint8(record.at(7));
    const QByteArray payload = record.mid(ntLogHeadSize);
    const auto p = reinterpret_cast<const uchar *>(payload.constData());
    Expected expected;
    for (int column = 0; column < 13; ++column)
        expected.csvDecoded << QString();
    if (kind == 0x00) {
        expected.type = "command";
    } else if ((kind == 0x10 || kind == 0x30) && record.size() == 9) {
        expected.type = "event";
    } else if (kind == 0x40 && id == 3 && payload.size() == 10) {
        expected.type = "id3";
        expected.decoded << QStringLiteral("b0=%1").arg(p[0]);
        expected.csvDecoded[0] = QString::number(p[0]);
        for (int g = 0; g < 3; ++g) {
            const int doubled = p[1 + 3 * g];
            const int wide = p[2 + 3 * g] | (p[3 + 3 * g] << 8);
            expected.decoded << QStringLiteral("g%1=%2/%3").arg(g + 1).arg(doubled).arg(wide);
            expected.csvDecoded[1 + 2 * g] = QString::number(doubled);
            expected.csvDecoded[2 + 2 * g] = QString::number(wide);
        }
    } else if (kind == 0x40 && id == 11 && payload.size() == 45) {
        expected.type = "id11";
        for (int k = 0; k < 6; ++k) {
            const qint32 value = qFromLittleEndian<qint32>(p + 21 + 4 * k);
            expected.decoded << QStringLiteral("s%1=%2").arg(k).arg(value);
            expected.csvDecoded[7 + k] = QString::number(value);
        }
    } else {
        expected.type = "other";
    }
    return expected;
}

// A converted log with a record of a kind the converter never writes at the
// end, and the expected counts line.
struct TestLog
{
    ConvertedLog log;
    QString countsLine;
};

TestLog makeTestLog()
{
    TestLog test;
    test.log = convert(mixedStream(30), 0xFFFF0000, 977); // the time stamps wrap
    const QByteArray other = ntbuspackets::recordHead(12, 7, 0x20, 4, 0xFF) + QByteArray::fromHex("a1b2c3");
    test.log.records.push_back({test.log.file.size(), other});
    test.log.file += other;

    QMap<QString, int> counts;
    for (const ConvertedRecord &record : test.log.records)
        ++counts[expectedFor(record.bytes).type];
    test.countsLine = QStringLiteral("records: %1 (command %2, event %3, id3 %4, id11 %5, other %6)")
                          .arg(test.log.records.size())
                          .arg(counts.value("command"))
                          .arg(counts.value("event"))
                          .arg(counts.value("id3"))
                          .arg(counts.value("id11"))
                          .arg(counts.value("other"));
    return test;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void compareTextLine(const QString &line, const ConvertedRecord &record)
{
    const QByteArray &bytes = record.bytes;
    const Expected expected = expectedFor(bytes);
    const QStringList tokens = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const int payloadSize = bytes.size() - ntLogHeadSize;
    QCOMPARE(tokens.size(), 6 + payloadSize + expected.decoded.size());
    QCOMPARE(tokens.at(0), QString::number(qFromLittleEndian<quint32>(bytes.constData() + 2)));
    QCOMPARE(tokens.at(1), expected.type);
    QCOMPARE(tokens.at(2), QStringLiteral("0x%1").arg(quint8(bytes.at(6)), 2, 16, QLatin1Char('0')));
    QCOMPARE(tokens.at(3), QString::number(quint8(bytes.at(7))));
    const int command = quint8(bytes.at(8));
    QCOMPARE(tokens.at(4), command == 0xFF ? QStringLiteral("-") : QString::number(command));
    QCOMPARE(tokens.at(5), QString::number(bytes.size()));
    QCOMPARE(tokens.mid(6, payloadSize).join(QString()).toLatin1(), bytes.mid(ntLogHeadSize).toHex());
    QStringList decoded = tokens.mid(6 + payloadSize);
    if (!decoded.isEmpty()) {
        decoded.first().remove(0, 1); // "["
        decoded.last().chop(1);       // "]"
    }
    QCOMPARE(decoded, expected.decoded);
}

void compareCsvRow(const QString &row, const ConvertedRecord &record)
{
    const QByteArray &bytes = record.bytes;
    const Expected expected = expectedFor(bytes);
    const QStringList columns = row.split(QLatin1Char(','));
    QCOMPARE(columns.size(), 21);
    QCOMPARE(columns.at(0), QString::number(record.offset));
    QCOMPARE(columns.at(1), QString::number(qFromLittleEndian<quint32>(bytes.constData() + 2)));
    QCOMPARE(columns.at(2), expected.type);
    QCOMPARE(columns.at(3), QString::number(quint8(bytes.at(6))));
    QCOMPARE(columns.at(4), QString::number(quint8(bytes.at(7))));
    // Empty for a record without a command, as "-" in the text form.
    const int command = quint8(bytes.at(8));
    QCOMPARE(columns.at(5), command == 0xFF ? QString() : QString::number(command));
    QCOMPARE(columns.at(6), QString::number(bytes.size()));
    QCOMPARE(QByteArray::fromHex(columns.at(7).toLatin1()), bytes.mid(ntLogHeadSize));
    QCOMPARE(columns.mid(8), expected.csvDecoded);
}

const char csvHeader[] = "offset,time_us,type,kind,id,command,record_length,payload,b0,g1_byte,g1_word,g2_byte,g2_word,"
                         "g3_byte,g3_word,s0,s1,s2,s3,s4,s5";

bool appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// dump --follow as a child whose output the test reads as it comes.
class FollowProcess : public QProcess
{
public:
    explicit FollowProcess(const QStringList &arguments)
    {
        setStandardInputFile(QProcess::nullDevice());
        start(toolPath(), arguments);
    }
    ~FollowProcess() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(60000);
        }
    }

    // Reads stdout until it holds `count` lines (or the process ended, or
    // the generous time is up); true when it does.
    bool waitForLines(int count)
    {
        const QDeadlineTimer deadline(60000);
        while (out.count('\n') < count && !deadline.hasExpired() && state() != QProcess::NotRunning) {
            waitForReadyRead(100);
            take();
        }
        take();
        return out.count('\n') >= count;
    }
    bool finish()
    {
        const bool finished = state() == QProcess::NotRunning || waitForFinished(60000);
        take();
        return finished;
    }
    void take()
    {
        out += readAllStandardOutput();
        err += readAllStandardError();
    }

    QByteArray out;
    QByteArray err;
};

// The bytes of the first `count` records of `log`, header included.
QByteArray upToRecord(const ConvertedLog &log, size_t count)
{
    return log.file.left(int(count < log.records.size() ? log.records[count].offset : log.file.size()));
}

} // namespace

class TestDumpCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textRecordForRecord();
    void csvRecordForRecord();
    void fromStdin();
    void failures_data();
    void failures();
    void unwritableOutput();
    void readerGone();
    void followGrowingFile_data();
    void followGrowingFile();
    void followEnds_data();
    void followEnds();
    void followRecording();

private:
    QTemporaryDir dir;
};

void TestDumpCommand::initTestCase()
{
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
    QVERIFY(dir.isValid());
}

void TestDumpCommand::textRecordForRecord()
{
    const TestLog test = makeTestLog();
    const QString path = dir.filePath("text.log");
    QVERIFY(writeFile(path, test.log.file));

    const ToolResult result = runTool({"dump", path});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.isEmpty(), result.err.constData());

    const QStringList output = lines(result.out);
    QCOMPARE(output.size(), int(test.log.records.size()) + 2);
    QCOMPARE(output.first().simplified(), QStringLiteral("time_us type kind id cmd len payload"));
    for (size_t i = 0; i < test.log.records.size(); ++i)
        compareTextLine(output.at(int(i) + 1), test.log.records[i]);
    QCOMPARE(output.last(), test.countsLine);
}

void TestDumpCommand::csvRecordForRecord()
{
    const TestLog test = makeTestLog();
    const QString path = dir.filePath("csv.log");
    QVERIFY(writeFile(path, test.log.file));

    const ToolResult result = runTool({"dump", "--csv", path});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    // Rows end as text files do on the platform (CR LF on Windows).
    const QStringList rows =
        QString::fromUtf8(result.out)
            .split(QString::fromLatin1(testsupport::nativeLineEnds(QStringLiteral("\n")).toLatin1()),
                   Qt::SkipEmptyParts);
    QVERIFY(result.out.endsWith(testsupport::nativeLineEnds(QStringLiteral("\n")).toLatin1()));
    QCOMPARE(result.out.count('\n'), rows.size());
    QCOMPARE(rows.size(), int(test.log.records.size()) + 1);
    QCOMPARE(rows.first(), QString::fromLatin1(csvHeader));
    for (size_t i = 0; i < test.log.records.size(); ++i)
        compareCsvRow(rows.at(int(i) + 1), test.log.records[i]);
    // stdout stays pure CSV; the counts go to stderr.
    QCOMPARE(lines(result.err), QStringList{test.countsLine});
}

void TestDumpCommand::fromStdin()
{
    const TestLog test = makeTestLog();
    const QString path = dir.filePath("stdin.log");
    QVERIFY(writeFile(path, test.log.file));

    // "-" reads the same recording from stdin, a stream of unknown length.
    for (const bool csv : {false, true}) {
        const QStringList options = csv ? QStringList{"--csv"} : QStringList();
        const ToolResult fromFile = runTool(QStringList{"dump"} + options + QStringList{path});
        QCOMPARE(fromFile.exitCode, 0);
        QProcess tool;
        tool.setStandardInputFile(path);
        tool.start(toolPath(), QStringList{"dump"} + options + QStringList{"-"});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(tool.readAllStandardOutput(), fromFile.out);
        QCOMPARE(tool.readAllStandardError(), fromFile.err);
    }

    // Cut off on stdin: the same fault, named for stdin.
    QVERIFY(writeFile(path, test.log.file.left(test.log.file.size() - 1)));
    QProcess tool;
    tool.setStandardInputFile(path);
    tool.start(toolPath(), {"dump", "-"});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 5);
    const QByteArray err = tool.readAllStandardError();
    QVERIFY2(err.startsWith("kavel-ntlog dump: stdin: record at offset"), err.constData());
}

void TestDumpCommand::failures_data()
{
    QTest::addColumn<QByteArray>("content"); // written to the file unless "-missing-"/"-folder-"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("recordsPrinted"); // -1: no output on stdout at all
    QTest::addColumn<QString>("message");

    const ConvertedLog log = convert(mixedStream(3), 1, 1);
    const ConvertedRecord &last = log.records.back();
    const QByteArray header(ntLogHeader, ntLogHeaderSize);

    QTest::newRow("missing file") << QByteArray("-missing-") << 4 << -1 << "cannot open";
    QTest::newRow("a folder") << QByteArray("-folder-") << 4 << -1 << "";
    QTest::newRow("empty file") << QByteArray() << 5 << -1 << "the file is empty";
    QTest::newRow("raw recording")
        << ntbuspackets::commandPacket(1, 37, ntbuspackets::patternPayload(10, 1)).repeated(5) << 5 << -1
        << "not a KAVEL .log file";
    QTest::newRow("header only") << header << 0 << 0 << "";
    QTest::newRow("last record cut off") << log.file.left(log.file.size() - 1) << 5 << int(log.records.size()) - 1
                                         << QStringLiteral("record at offset %1: length %2 runs past the end of the "
                                                           "file (%3 bytes left)")
                                                .arg(last.offset)
                                                .arg(last.bytes.size())
                                                .arg(last.bytes.size() - 1);
    QByteArray badTag = log.file;
    badTag[int(log.records[5].offset)] = 'X';
    QTest::newRow("damaged tag") << badTag << 5 << 5
                                 << QStringLiteral("record at offset %1: tag 0x58").arg(log.records[5].offset);
}

void TestDumpCommand::failures()
{
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(int, recordsPrinted);
    QFETCH(QString, message);

    const QString path = dir.filePath(QStringLiteral("%1.log").arg(QTest::currentDataTag()));
    if (content == "-folder-")
        QVERIFY(QDir().mkpath(path));
    else if (content != "-missing-")
        QVERIFY(writeFile(path, content));

    for (const bool csv : {false, true}) {
        const ToolResult result = runTool(csv ? QStringList{"dump", "--csv", path} : QStringList{"dump", path});
        QVERIFY(result.finished);
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
        if (exitCode != 0)
            QVERIFY2(result.err.contains(QDir::toNativeSeparators(path).toUtf8()), result.err.constData());
        if (recordsPrinted < 0) {
            QVERIFY2(result.out.isEmpty(), result.out.constData());
            continue;
        }
        // The records before the fault, after the column header; the counts
        // line (on stdout for text) says how many there were.
        const QStringList output = lines(result.out);
        const int countsLines = csv ? 0 : 1;
        QCOMPARE(output.size(), 1 + recordsPrinted + countsLines);
        const QString counts = csv ? lines(result.err).first() : output.last();
        QVERIFY2(counts.startsWith(QStringLiteral("records: %1 (").arg(recordsPrinted)), qPrintable(counts));
    }
}

void TestDumpCommand::unwritableOutput()
{
    KAVEL_SKIP_WITHOUT(FullDevice);
    const TestLog test = makeTestLog();
    const QString path = dir.filePath("full.log");
    QVERIFY(writeFile(path, test.log.file));

    // A full disk: every write to stdout fails.
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    tool.start(toolPath(), {"dump", "--csv", path});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 4);
    const QByteArray err = tool.readAllStandardError();
    QVERIFY2(err.contains("cannot write the output"), err.constData());
}

void TestDumpCommand::readerGone()
{
    KAVEL_SKIP_WITHOUT(LinuxPrograms);
    // Far more output than a pipe holds once its reader has gone.
    const ConvertedLog log = convert(mixedStream(2000), 0, 100);
    const QString path = dir.filePath("long.log");
    QVERIFY(writeFile(path, log.file));
    const QString statusFile = dir.filePath("status");

    // The reader (head) leaves after a few bytes, as a script's does. The
    // tool's status goes to a file: the shell only reports the pipeline's
    // last. Its children get the default action for SIGPIPE, as from any
    // shell, so a tool that does not handle it dies of it.
    testsupport::defaultActionOnBrokenPipe();
    QProcess shell;
    shell.setProcessChannelMode(QProcess::SeparateChannels);
    shell.start(QStringLiteral("sh"), {"-c", "{ \"$0\" dump --csv \"$1\"; echo $? >\"$2\"; } | head -c 100 >/dev/null",
                                       toolPath(), path, statusFile});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray err = shell.readAllStandardError();
    QFile status(statusFile);
    QVERIFY(status.open(QIODevice::ReadOnly));
    QCOMPARE(status.readAll().trimmed(), QByteArray("4"));
    QVERIFY2(err.contains("kavel-ntlog dump: cannot write the output"), err.constData());
}

void TestDumpCommand::followGrowingFile_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("text, Ctrl-C") << false << int(SIGINT);
    QTest::newRow("csv, SIGTERM") << true << int(SIGTERM);
}

void TestDumpCommand::followGrowingFile()
{
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    QFETCH(bool, csv);
    QFETCH(int, signalNumber);
    const TestLog test = makeTestLog();
    const ConvertedLog &log = test.log;
    const QString path = dir.filePath(QStringLiteral("growing-%1.log").arg(csv));
    const QStringList options = csv ? QStringList{"--csv"} : QStringList();
    const int header = 1; // the column header line, or the CSV header row

    // At first only part of the header: nothing to show yet, nothing wrong.
    QVERIFY(writeFile(path, log.file.left(20)));
    FollowProcess follow(QStringList{"dump", "--follow"} + options + QStringList{path});
    QVERIFY(follow.waitForStarted());

    // The rest of the header and ten records.
    QVERIFY(appendFile(path, upToRecord(log, 10).mid(20)));
    QVERIFY2(follow.waitForLines(header + 10), follow.out.constData());
    // Record 10 whole, and the first bytes of record 11: only record 10 shows,
    // and record 11 is waited for.
    const ConvertedRecord &cut = log.records[11];
    QVERIFY(appendFile(path, upToRecord(log, 11).mid(upToRecord(log, 10).size()) + cut.bytes.left(5)));
    QVERIFY2(follow.waitForLines(header + 11), follow.out.constData());
    QCOMPARE(follow.out.count('\n'), header + 11);
    QCOMPARE(follow.state(), QProcess::Running);
    // Its head's rest, then its payload byte by byte.
    QVERIFY(appendFile(path, cut.bytes.mid(5, 4)));
    for (int i = 9; i < cut.bytes.size(); ++i)
        QVERIFY(appendFile(path, cut.bytes.mid(i, 1)));
    QVERIFY2(follow.waitForLines(header + 12), follow.out.constData());
    // All the rest in one piece.
    QVERIFY(appendFile(path, log.file.mid(upToRecord(log, 12).size())));
    QVERIFY2(follow.waitForLines(header + int(log.records.size())), follow.out.constData());

    QVERIFY(testsupport::sendSignal(follow.processId(), signalNumber));
    QVERIFY(follow.finish());
    QCOMPARE(follow.exitStatus(), QProcess::NormalExit);
    QCOMPARE(follow.exitCode(), 0);
    // The same as dump of the finished file, nothing more: every record
    // once, the counts line (on stderr with --csv).
    const ToolResult finished = runTool(QStringList{"dump"} + options + QStringList{path});
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(follow.out, finished.out);
    QCOMPARE(follow.err, finished.err);
    QVERIFY(follow.out.contains(test.countsLine.toUtf8()) || follow.err.contains(test.countsLine.toUtf8()));
}

void TestDumpCommand::followEnds_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("recordsPrinted");

    // The records there before the change are printed in every case.
    QTest::newRow("removed") << "remove" << 4 << "was removed; stopped following it" << 20;
    QTest::newRow("replaced") << "replace" << 4 << "was replaced by another file; stopped following it" << 20;
    QTest::newRow("cut short") << "truncate" << 4 << "was cut short (to 42 bytes, " << 20;
    // A new recording into the same file, longer already than the old one
    // when the follower looks again: none of its records is printed.
    QTest::newRow("cut short and written anew") << "rewrite" << 4 << "was cut short and written anew" << 20;
    QTest::newRow("damaged record") << "damage" << 5 << "record at offset %1: tag 0x58" << 20;
    QTest::newRow("not a log file") << "foreign" << 5 << "not a KAVEL .log file" << -1;
}

void TestDumpCommand::followEnds()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(int, recordsPrinted);
    if (change == "remove" || change == "replace")
        KAVEL_SKIP_WITHOUT(ReplacingOpenFiles);
    if (change == "rewrite")
        KAVEL_SKIP_WITHOUT(ProcessSignals);
    const TestLog test = makeTestLog();
    const ConvertedLog &log = test.log;
    const QString path = dir.filePath(QStringLiteral("ends-%1.log").arg(change));
    QVERIFY(writeFile(path, change == "foreign" ? QByteArray("H*STORM32 NT LOG") : upToRecord(log, 20)));
    FollowProcess follow({"dump", "--follow", path});
    if (recordsPrinted >= 0)
        QVERIFY2(follow.waitForLines(1 + recordsPrinted), follow.out.constData());
    else
        QVERIFY(follow.waitForStarted());

    if (change == "remove") {
        QVERIFY(QFile::remove(path));
    } else if (change == "replace") {
        const QString other = dir.filePath("other.log");
        QVERIFY(writeFile(other, log.file)); // a longer recording, as a copy would be
        // In one step, as mv does: the name never leads nowhere.
        QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == "rewrite") {
        // While the follower is held, as a slow reader of its output or a
        // suspended machine holds it: it sees the file only once it is
        // written anew, a recording of the same bus at other times.
        QVERIFY(testsupport::holdProcess(follow.processId()));
        QVERIFY(writeFile(path, convert(mixedStream(30), 0x1000, 977).file));
        QVERIFY(testsupport::resumeProcess(follow.processId()));
    } else if (change == "truncate") {
        // In one step, so the length the follower sees is known: rewriting the
        // header would pass through an empty file it may see instead.
        QVERIFY(QFile::resize(path, ntLogHeaderSize));
    } else if (change == "damage") {
        QVERIFY(appendFile(path, QByteArray("X") + log.records[20].bytes.mid(1)));
        message = message.arg(log.records[20].offset);
    } else {
        QVERIFY(appendFile(path, QByteArray(" which is not this one")));
    }
    QVERIFY(follow.finish());
    QCOMPARE(follow.exitStatus(), QProcess::NormalExit);
    QCOMPARE(follow.exitCode(), exitCode);
    QVERIFY2(follow.err.contains(message.toUtf8()), follow.err.constData());
    QVERIFY2(follow.err.contains(QDir::toNativeSeparators(path).toUtf8()), follow.err.constData());
    if (recordsPrinted < 0) {
        QVERIFY2(follow.out.isEmpty(), follow.out.constData());
        return;
    }
    const QStringList output = lines(follow.out);
    QCOMPARE(output.size(), 1 + recordsPrinted + 1);
    QVERIFY2(output.last().startsWith(QStringLiteral("records: %1 (").arg(recordsPrinted)), qPrintable(output.last()));
}

void TestDumpCommand::followRecording()
{
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "30000", "--bad-checksums", "5", "--data-lively"}),
             simulator.errorOutput().constData());
    const QString path = dir.filePath("live.log");

    // The recording first: its name on stdout says the file is there.
    QProcess record;
    record.setStandardInputFile(QProcess::nullDevice());
    record.start(toolPath(), {"record", "--log", "--duration", "3", path});
    QByteArray recordOut;
    const QDeadlineTimer deadline(60000);
    while (!recordOut.contains('\n') && !deadline.hasExpired() && record.state() != QProcess::NotRunning) {
        record.waitForReadyRead(100);
        recordOut += record.readAllStandardOutput();
    }
    QVERIFY2(recordOut.contains('\n'), record.readAllStandardError().constData());
    FollowProcess follow({"dump", "--follow", path});
    QVERIFY(record.waitForFinished(60000));
    QCOMPARE(record.exitCode(), 0);

    const ToolResult finished = runTool({"dump", path});
    QCOMPARE(finished.exitCode, 0);
    const int recordLines = finished.out.count('\n') - 1; // all but the counts line
    QVERIFY2(recordLines > 100, finished.out.constData());
    QVERIFY2(follow.waitForLines(recordLines), follow.err.constData());
    QVERIFY(testsupport::sendSignal(follow.processId(), SIGINT));
    QVERIFY(follow.finish());
    QCOMPARE(follow.exitCode(), 0);
    QCOMPARE(follow.out, finished.out);
}

QTEST_GUILESS_MAIN(TestDumpCommand)
#include "test_dumpcommand.moc"
