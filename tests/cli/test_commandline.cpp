// kavel-ntlog's own command line as a real process: --help and --version,
// --help of every subcommand with its exit statuses, all within 80 columns,
// the short usage of a bare call, help, version and info's results into an
// output that takes nothing, and usage errors, which must end with status 2, nothing on stdout
// and a hint on stderr, before any connection or file is touched.

#include "platformhelp.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QtTest>

using namespace toolprocess;

namespace {

constexpr int helpColumns = 80;

// The lines of `text` longer than a help line may be.
QStringList tooLongLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The line end is already split off, so 80 characters still pass and 81 are too many.
        if (line.size() > helpColumns)
            lines << line;
    }
    return lines;
}

} // namespace

// Each test starts the built program as a process of its own and judges it from outside, by exit
// status, stdout and stderr. Tests with a _data method run once for each row it makes.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolHelpAndVersion();
    void commandHelp_data();
    void commandHelp();
    void bareCallShortUsage();
    void unwritableOutput_data();
    void unwritableOutput();
    void usageErrors_data();
    void usageErrors();
};

// When this fails QTest runs none of the tests, so a missing path gives one clear message instead
// of a failure in each of them.
void TestCommandLine::initTestCase()
{
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
}

void TestCommandLine::toolHelpAndVersion()
{
    const ToolResult version = runTool({"--version"});
    QCOMPARE(version.exitCode, 0);
    // KAVEL_VERSION is joined to the text around it as adjacent string literals, so the build must
    // define it with its quotes.
    const QByteArray versionLine("kavel-ntlog " KAVEL_VERSION "\n");
    QVERIFY2(version.out.startsWith(versionLine), version.out.constData());
    const QString notes = QString::fromUtf8(version.out.mid(versionLine.size()));
    // Asked only for whether this platform has notes at all; the folder's name given here does not
    // matter for that.
    if (platformhelp::versionNotes(QStringLiteral("folder")).isEmpty()) {
        QCOMPARE(notes, QString());
    } else {
        // One line naming the notices beside the program (Windows).
        QCOMPARE(notes.count(QLatin1Char('\n')), 1);
        QVERIFY2(notes.endsWith(QStringLiteral("\\THIRD-PARTY-NOTICES.txt\n")), qPrintable(notes));
        // Only the folder's own name is looked for, and in any case of letters, so another
        // spelling of the path leading to it does not fail the test.
        QVERIFY2(notes.contains(QFileInfo(toolPath()).absoluteDir().dirName(), Qt::CaseInsensitive), qPrintable(notes));
    }

    const ToolResult help = runTool({"--help"});
    QCOMPARE(help.exitCode, 0);
    // Windows' way and its dash form ask for the same help.
    for (const char *windowsHelp : {"/?", "-?"}) {
        const ToolResult asked = runTool({QString::fromLatin1(windowsHelp)});
        QCOMPARE(asked.exitCode, 0);
        QCOMPARE(asked.out, help.out);
    }
    QVERIFY(help.err.isEmpty());
    const QString text = QString::fromUtf8(help.out);
    QCOMPARE(tooLongLines(text), QStringList());
    // The name must stand at the start of a line, after two spaces and with a text behind it; a
    // command merely mentioned in a sentence does not count.
    for (const char *command : {"info", "record", "flash", "dump", "monitor"})
        QVERIFY2(QRegularExpression(QStringLiteral("\n  %1 +\\S").arg(command)).match(text).hasMatch(),
                 qPrintable(text));
    // Every exit status the tool can end with, with its meaning.
    for (const char *status : {"0 ", "2 ", "3 ", "4 ", "5 ", "6 ", "7 ", "130/143 "})
        QVERIFY2(QRegularExpression(QStringLiteral("\n  %1 *\\w").arg(QLatin1String(status))).match(text).hasMatch(),
                 status);
}

// The mentions may stand anywhere in the help, but the statuses must match in full and in order,
// so a status added to a command's help has to be added to its row too. The lists differ on
// purpose: dump has neither 3 nor 6, and only flash has 7.
void TestCommandLine::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("mentions");
    QTest::addColumn<QStringList>("statuses");

    // info: 4 when its results cannot be written.
    QTest::newRow("info") << "info" << QStringList{"--json", "--timeout", "--verbose"}
                          << QStringList{"0", "2", "3", "4", "6", "130/143"};
    QTest::newRow("record") << "record" << QStringList{"--raw",   "--log",        "--duration", "--bytes",
                                                       "--force", "--keep-going", "--timeout",  "[FILE]"}
                            << QStringList{"0", "2", "3", "4", "6", "130/143"};
    QTest::newRow("flash") << "flash" << QStringList{"--yes", "--timeout", "FILE.fw"}
                           << QStringList{"0", "2", "3", "4", "5", "6", "7", "130/143"};
    QTest::newRow("dump") << "dump" << QStringList{"--csv", "--follow", "FILE.log"}
                          << QStringList{"0", "2", "4", "5", "130/143"};
    QTest::newRow("monitor") << "monitor"
                             << QStringList{"--json",  "--record", "--raw",        "--log",    "--duration",
                                            "--bytes", "--force",  "--keep-going", "--timeout"}
                             << QStringList{"0", "2", "3", "4", "6", "130/143"};
}

void TestCommandLine::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QStringList, mentions);
    QFETCH(QStringList, statuses);

    // All four spellings must give the full help after a command's name too, with status 0.
    for (const QString &helpOption :
         {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("-?"), QStringLiteral("/?")}) {
        const ToolResult help = runTool({command, helpOption});
        QCOMPARE(help.exitCode, 0);
        const QString text = QString::fromUtf8(help.out);
        QVERIFY2(text.startsWith(QStringLiteral("Usage: kavel-ntlog %1 [options]").arg(command)), qPrintable(text));
        for (const QString &mention : mentions)
            QVERIFY2(text.contains(mention), qPrintable(mention));
        QCOMPARE(tooLongLines(text), QStringList());
        // Everything from this heading to the end of the help is taken as the list of statuses, so
        // a paragraph added below the list would fail the check of its lines.
        const QString statusPart = text.mid(text.indexOf(QStringLiteral("Exit status:")));
        QStringList listed;
        // A status's line begins with its number; a longer meaning goes on
        // in lines of its own, indented.
        const QRegularExpression statusLine(QStringLiteral("^  (\\d+(/\\d+)?)  +\\S"));
        // The first line is the heading itself and is left out.
        for (const QString &line : statusPart.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1)) {
            // A line such as "  130/143  ..." gives "130/143" as one entry, since the pair is
            // captured whole. Two spaces, these seven characters and two more spaces make 11
            // columns, the indentation that a continued meaning must have.
            const QRegularExpressionMatch match = statusLine.match(line);
            if (match.hasMatch())
                listed << match.captured(1);
            else
                QVERIFY2(line.startsWith(QLatin1String("           ")), qPrintable(line));
        }
        QCOMPARE(listed, statuses);
    }
}

// A call without a command is a usage error, not a request for help: status 2, and the text goes
// to stderr, so that a program reading stdout gets nothing.
void TestCommandLine::bareCallShortUsage()
{
    const ToolResult bare = runTool({});
    QCOMPARE(bare.exitCode, 2);
    QVERIFY(bare.out.isEmpty());
    // A few lines that point on to --help, not the whole help.
    const QStringList lines = QString::fromUtf8(bare.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() <= 4, bare.err.constData());
    QVERIFY2(lines.first().startsWith(QLatin1String("Usage: kavel-ntlog COMMAND")), bare.err.constData());
    QVERIFY2(bare.err.contains("info, record, flash, dump, monitor"), bare.err.constData());
    QVERIFY2(bare.err.contains("kavel-ntlog --help"), bare.err.constData());
    // The list of exit statuses belongs to the full help, so its heading here would mean that the
    // whole of it was printed.
    QVERIFY2(!bare.err.contains("Exit status"), bare.err.constData());
}

void TestCommandLine::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("logger"); // a simulated logger answers

    QTest::newRow("--help") << QStringList{"--help"} << false;
    QTest::newRow("--version") << QStringList{"--version"} << false;
    QTest::newRow("a command's --help") << QStringList{"record", "--help"} << false;
    // The info rows need a logger that answers, or there would be no results whose writing could
    // fail.
    QTest::newRow("info's results") << QStringList{"info"} << true;
    QTest::newRow("info's results as JSON") << QStringList{"info", "--json"} << true;
}

void TestCommandLine::unwritableOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, logger);
    KAVEL_SKIP_WITHOUT(FullDevice);

    // Declared before the tool's process and so destroyed after it: the logger stays there for as
    // long as the tool may run.
    SimulatorProcess simulator;
    if (logger)
        QVERIFY2(simulator.start({"--status-interval", "100"}), simulator.errorOutput().constData());
    // A full disk: every write to stdout fails, and that is no success.
    QProcess tool;
    // The tool finds its stdin at an end at once, so it cannot sit waiting for input.
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    tool.start(toolPath(), arguments);
    QVERIFY(tool.waitForFinished(60000));
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QByteArray err = tool.readAllStandardError();
    // Stderr is still an ordinary pipe, so the reason must arrive there although stdout takes
    // nothing; it is printed too when the status is wrong.
    QVERIFY2(tool.exitCode() == 4, err.constData());
    QVERIFY2(err.contains("cannot write the output"), err.constData());
}

// Each message is a part of what stderr must contain, so the words around it are free to change.
// Where only an option's name is given, it is enough that the complaint names the option.
void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList() << "Usage: kavel-ntlog COMMAND";
    QTest::newRow("unknown command") << QStringList{"flush"} << "unknown command \"flush\"";
    QTest::newRow("unknown tool option") << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'";
    // An option of dump: options are known per command, so info must refuse it.
    QTest::newRow("unknown command option") << QStringList{"info", "--csv"} << "Unknown option 'csv'";
    QTest::newRow("info with an argument") << QStringList{"info", "now"} << "takes no arguments";
    QTest::newRow("info, timeout not a number") << QStringList{"info", "--timeout", "soon"} << "--timeout";
    QTest::newRow("info, timeout zero") << QStringList{"info", "--timeout", "0"} << "--timeout";
    QTest::newRow("info, timeout value missing") << QStringList{"info", "--timeout"} << "Missing value";
    QTest::newRow("record without a mode") << QStringList{"record"} << "needs either --raw or --log";
    QTest::newRow("record in both modes")
        << QStringList{"record", "--raw", "--log"} << "takes --raw or --log, not both";
    // A name's ending can settle the mode, but this one settles nothing, so the message names the
    // file to say why.
    QTest::newRow("record, no mode and a name of neither kind")
        << QStringList{"record", "run.dat"} << "needs either --raw or --log: the name run.dat ends in neither";
    QTest::newRow("record to stdout without a mode") << QStringList{"record", "-"} << "needs either --raw or --log";
    QTest::newRow("record raw into a .log name")
        << QStringList{"record", "--raw", "run.log"}
        << "run.log is the name of a log recording, but --raw was given; pass --force";
    // The ending counts in capitals too, and the message repeats the name as it was typed.
    QTest::newRow("record a log into a .ntbin name")
        << QStringList{"record", "--log", "run.NTBIN"}
        << "run.NTBIN is the name of a raw recording, but --log was given; pass --force";
    // Stdout is a single stream, with no next file to go on into.
    QTest::newRow("record to stdout, going on into new files")
        << QStringList{"record", "--raw", "--keep-going", "-"} << "--keep-going";
    QTest::newRow("record with two files") << QStringList{"record", "--raw", "a", "b"} << "takes at most one FILE";
    // An empty string is still an argument that was given, so it must not pass for a FILE left
    // out.
    QTest::newRow("record into an empty name")
        << QStringList{"record", "--raw", ""} << "FILE must not be an empty name";
    QTest::newRow("record, duration zero") << QStringList{"record", "--log", "--duration", "0"} << "--duration";
    QTest::newRow("record, duration not a number")
        << QStringList{"record", "--log", "--duration", "1h"} << "--duration";
    // The -5 has to be taken as the value of --bytes and refused as such, with a message that
    // names --bytes.
    QTest::newRow("record, bytes negative") << QStringList{"record", "--raw", "--bytes", "-5"} << "--bytes";
    // Refused as a whole, not read as 5 with the rest dropped.
    QTest::newRow("record, bytes with a unit") << QStringList{"record", "--raw", "--bytes", "5M"} << "--bytes";
    QTest::newRow("record, timeout zero") << QStringList{"record", "--raw", "--timeout", "0"} << "--timeout";
    QTest::newRow("flash without a file") << QStringList{"flash", "--yes"} << "needs exactly one FILE.fw";
    QTest::newRow("flash with two files")
        << QStringList{"flash", "a.fw", "b.fw", "--yes"} << "needs exactly one FILE.fw";
    // The test makes no a.fw, so a complaint about --timeout shows that the options are checked
    // before the file is opened.
    QTest::newRow("flash, timeout zero") << QStringList{"flash", "a.fw", "--yes", "--timeout", "0"} << "--timeout";
    QTest::newRow("dump without a file") << QStringList{"dump"} << "needs exactly one FILE.log";
    QTest::newRow("dump with two files") << QStringList{"dump", "a.log", "b.log"} << "needs exactly one FILE.log";
    QTest::newRow("dump following stdin") << QStringList{"dump", "--follow", "-"} << "--follow needs a FILE that grows";
    QTest::newRow("monitor with an argument") << QStringList{"monitor", "run.log"} << "takes no arguments";
    // The mode and --force only say something about a recording, so without --record they are
    // refused, not silently ignored.
    QTest::newRow("monitor, a mode without a file") << QStringList{"monitor", "--raw"} << "--raw goes with --record";
    QTest::newRow("monitor, force without a file") << QStringList{"monitor", "--force"} << "--force goes with --record";
    QTest::newRow("monitor, recording in both modes")
        << QStringList{"monitor", "--record", "run.log", "--raw", "--log"} << "takes --raw or --log, not both";
    // The name given to --record follows the same rules as record's own FILE, here and in the next
    // row.
    QTest::newRow("monitor, recording into a name of neither kind")
        << QStringList{"monitor", "--record", "run.dat"} << "needs either --raw or --log: the name run.dat";
    QTest::newRow("monitor, recording raw into a .log name")
        << QStringList{"monitor", "--record", "run.log", "--raw"}
        << "run.log is the name of a log recording, but --raw was given; pass --force";
    // Two outputs in one stream would spoil each other, so the pair is refused even though each is
    // allowed alone.
    QTest::newRow("monitor, recording and JSON both on stdout")
        << QStringList{"monitor", "--record", "-", "--raw", "--json"} << "--record - and --json both want stdout";
    QTest::newRow("monitor, recording into an empty name")
        << QStringList{"monitor", "--record", ""} << "--record needs a FILE";
    QTest::newRow("monitor, duration zero") << QStringList{"monitor", "--duration", "0"} << "--duration";
    QTest::newRow("monitor, bytes with a unit") << QStringList{"monitor", "--bytes", "5M"} << "--bytes";
    QTest::newRow("monitor, timeout zero") << QStringList{"monitor", "--timeout", "0"} << "--timeout";
}

void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // No simulator is started for these rows, so the outcome has to rest on the arguments alone.
    const ToolResult result = runTool(arguments);
    // A tool that hangs or crashes is told apart first, as its exit code would say nothing.
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    // Stdout may lead into a file or another program, which must not take an error message for
    // data.
    QVERIFY2(result.out.isEmpty(), result.out.constData());
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
