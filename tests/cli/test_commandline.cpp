// kavel-ntlog's own command line as a real process: --help and --version,
// --help of every subcommand with its exit statuses, and usage errors, which
// must end with status 2, nothing on stdout and a hint on stderr, before any
// connection or file is touched.

#include "toolprocess.h"

#include <QtTest>

using namespace toolprocess;

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolHelpAndVersion();
    void commandHelp_data();
    void commandHelp();
    void usageErrors_data();
    void usageErrors();
};

void TestCommandLine::initTestCase()
{
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
}

void TestCommandLine::toolHelpAndVersion()
{
    const ToolResult version = runTool({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("kavel-ntlog " KAVEL_VERSION "\n"));

    const ToolResult help = runTool({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.err.isEmpty());
    const QString text = QString::fromUtf8(help.out);
    for (const char *command : {"info", "record", "flash", "dump"})
        QVERIFY2(QRegularExpression(QStringLiteral("\n  %1 +\\S").arg(command)).match(text).hasMatch(),
                 qPrintable(text));
    // Every exit status the tool can end with, with its meaning.
    for (const char *status : {"0 ", "2 ", "3 ", "4 ", "5 ", "6 ", "7 ", "130/143 "})
        QVERIFY2(QRegularExpression(QStringLiteral("\n  %1 *\\w").arg(QLatin1String(status))).match(text).hasMatch(),
                 status);
}

void TestCommandLine::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("mentions");
    QTest::addColumn<QStringList>("statuses");

    QTest::newRow("info") << "info" << QStringList{"--json", "--timeout", "--verbose"}
                          << QStringList{"0", "2", "3", "6", "130/143"};
    QTest::newRow("record") << "record"
                            << QStringList{"--raw", "--log", "--duration", "--bytes", "--force", "--timeout", "[FILE]"}
                            << QStringList{"0", "2", "3", "4", "6", "130/143"};
    QTest::newRow("flash") << "flash" << QStringList{"--yes", "--timeout", "FILE.fw"}
                           << QStringList{"0", "2", "3", "4", "5", "6", "7", "130/143"};
    QTest::newRow("dump") << "dump" << QStringList{"--csv", "FILE.log"} << QStringList{"0", "2", "4", "5", "130/143"};
}

void TestCommandLine::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QStringList, mentions);
    QFETCH(QStringList, statuses);

    for (const QString &helpOption : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const ToolResult help = runTool({command, helpOption});
        QCOMPARE(help.exitCode, 0);
        const QString text = QString::fromUtf8(help.out);
        QVERIFY2(text.startsWith(QStringLiteral("Usage: kavel-ntlog %1 [options]").arg(command)), qPrintable(text));
        for (const QString &mention : mentions)
            QVERIFY2(text.contains(mention), qPrintable(mention));
        const QString statusPart = text.mid(text.indexOf(QStringLiteral("Exit status:")));
        QStringList listed;
        for (const QString &line : statusPart.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1))
            listed << line.simplified().section(QLatin1Char(' '), 0, 0);
        QCOMPARE(listed, statuses);
    }
}

void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList() << "Usage: kavel-ntlog COMMAND";
    QTest::newRow("unknown command") << QStringList{"flush"} << "unknown command \"flush\"";
    QTest::newRow("unknown tool option") << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'";
    QTest::newRow("unknown command option") << QStringList{"info", "--csv"} << "Unknown option 'csv'";
    QTest::newRow("info with an argument") << QStringList{"info", "now"} << "takes no arguments";
    QTest::newRow("info, timeout not a number") << QStringList{"info", "--timeout", "soon"} << "--timeout";
    QTest::newRow("info, timeout zero") << QStringList{"info", "--timeout", "0"} << "--timeout";
    QTest::newRow("info, timeout value missing") << QStringList{"info", "--timeout"} << "Missing value";
    QTest::newRow("record without a mode") << QStringList{"record"} << "needs either --raw or --log";
    QTest::newRow("record in both modes") << QStringList{"record", "--raw", "--log"} << "takes --raw or --log, not both";
    QTest::newRow("record with two files") << QStringList{"record", "--raw", "a", "b"} << "takes at most one FILE";
    QTest::newRow("record into an empty name") << QStringList{"record", "--raw", ""} << "FILE must not be an empty name";
    QTest::newRow("record, duration zero") << QStringList{"record", "--log", "--duration", "0"} << "--duration";
    QTest::newRow("record, duration not a number") << QStringList{"record", "--log", "--duration", "1h"} << "--duration";
    QTest::newRow("record, bytes negative") << QStringList{"record", "--raw", "--bytes", "-5"} << "--bytes";
    QTest::newRow("record, bytes with a unit") << QStringList{"record", "--raw", "--bytes", "5M"} << "--bytes";
    QTest::newRow("record, timeout zero") << QStringList{"record", "--raw", "--timeout", "0"} << "--timeout";
    QTest::newRow("flash without a file") << QStringList{"flash", "--yes"} << "needs exactly one FILE.fw";
    QTest::newRow("flash with two files") << QStringList{"flash", "a.fw", "b.fw", "--yes"}
                                          << "needs exactly one FILE.fw";
    QTest::newRow("flash, timeout zero") << QStringList{"flash", "a.fw", "--yes", "--timeout", "0"} << "--timeout";
    QTest::newRow("dump without a file") << QStringList{"dump"} << "needs exactly one FILE.log";
    QTest::newRow("dump with two files") << QStringList{"dump", "a.log", "b.log"} << "needs exactly one FILE.log";
}

void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const ToolResult result = runTool(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.out.isEmpty(), result.out.constData());
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
