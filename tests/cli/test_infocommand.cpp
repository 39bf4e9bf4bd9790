// kavel-ntlog info as a real process against the simulator in the test's
// private network namespace: what it prints for a connected logger (text and
// JSON, the firmware version made safe), the boot service failing, an
// unreachable or silent logger, Ctrl-C and SIGTERM during the wait, the
// progress line that only a terminal gets, and the debug lines that only
// --verbose or a logging rule switches on.

#include "pseudoterminal.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <csignal>

using namespace toolprocess;

namespace {

// Each test checks a run of the tool from up to three sides: its exit status, its stdout and its
// stderr. A data row mostly supplies simulator options and expected values; the test body starts a
// simulator of its own where it needs one, then runs the tool and reads stdout back through
// textFields or jsonOutput. Tests that need a signal, a terminal or a changed environment drive a
// QProcess themselves, bounded by this wait. The statuses kept apart are 0 for an answer, 3 for an
// unreachable logger, 6 for a connected logger without a usable boot record, and 128 plus the
// signal number for a stop.
constexpr int processWaitMs = 30000;

// A parse error only warns here and yields an empty object. The caller still fails, because its
// checks then meet missing keys, and the warning puts the raw output into the test log. Callers
// must therefore check for a key or value that has to be there; a test for absence alone would
// pass on broken output.
QJsonObject jsonOutput(const QByteArray &out)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString() << out;
    return document.object();
}

// Newline is the one control byte allowed, as it ends the output's lines. Bytes from 0x80 up pass,
// so UTF-8 text is no error. That includes U+202E, which is E2 80 AE in UTF-8: the exact
// comparison of the Firmware field has to catch that one, not this function.
bool hasControlBytes(const QByteArray &text)
{
    for (char c : text) {
        // The cast matters where char is signed: byte 0xE2 would be -30 there, below 0x20, and
        // would be reported as a control byte.
        if ((quint8(c) < 0x20 && c != '\n') || c == 0x7F)
            return true;
    }
    return false;
}

// The firmware version the simulator announces in the tests that look at
// it: terminal escapes (colour, window title with BEL), a right-to-left
// override and a backslash.
const QString hostileVersion = QStringLiteral("v2.3\x1b[31m\x1b]0;x\x07\u202e\\");

} // namespace

// Qt Test calls the private slots in the order declared, and runs a slot once for each row of the
// slot with the same name plus _data. Simulators are local to the test function, so one row's
// options and state do not reach the next.
class TestInfoCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectedText();
    void flashChipText_data();
    void flashChipText();
    void connectedJson_data();
    void connectedJson();
    void bootServiceSilent();
    void bootAnswers_data();
    void bootAnswers();
    void jsonNullForWhatWasNotReported_data();
    void jsonNullForWhatWasNotReported();
    void unreachable_data();
    void unreachable();
    void stopSignalDuringWait_data();
    void stopSignalDuringWait();
    void progressOnlyOnTerminal();
    void debugLinesOnRequest_data();
    void debugLinesOnRequest();
};

void TestInfoCommand::initTestCase()
{
    // When this fails, Qt Test skips the remaining test functions, so a missing setting shows up
    // as one clear message instead of a process failure in every test.
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
}

// One run with each option set away from its usual value, so that a field printed from the wrong
// source shows. Slot 1 is current, for example, and must be paired with the second address,
// 0x102000, not the first.
void TestInfoCommand::connectedText()
{
    SimulatorProcess simulator;
    // 4000000000 lies above 2147483647, the largest signed 32-bit value; read as signed it would
    // come out as -294967296.
    QVERIFY2(simulator.start({"--fw-version", hostileVersion, "--status-counts", "4000000000,17", "--status-interval",
                              "100", "--flash-id", "0x001740C8", "--current-rom", "1", "--rom-count", "2",
                              "--rom-addresses", "0x2000,0x102000"}),
             simulator.errorOutput().constData());

    const ToolResult result = runTool({"info"});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!hasControlBytes(result.out), result.out.constData());

    const QMap<QString, QString> fields = textFields(result.out);
    QCOMPARE(fields.value("Logger"), QStringLiteral("connected at 172.16.0.1"));
    // Each control character becomes a visible escape, and the backslash itself is doubled.
    // Without the doubling, a version holding the plain text \x1b could not be told from one
    // holding a real escape byte.
    QCOMPARE(fields.value("Firmware"), QStringLiteral("v2.3\\x1b[31m\\x1b]0;x\\x07\\u{202e}\\\\"));
    QCOMPARE(fields.value("Flash chip"), QStringLiteral("id 0x001740c8, 8388608 bytes (8 MiB)"));
    QCOMPARE(fields.value("ROM count"), QStringLiteral("2"));
    QCOMPARE(fields.value("Current slot"), QStringLiteral("1 at 0x00102000"));
    QCOMPARE(fields.value("Slot addresses"), QStringLiteral("0: 0x00002000, 1: 0x00102000"));
    // Unsigned 32-bit counts, not read as negative.
    QCOMPARE(fields.value("Received"), QStringLiteral("4000000000 bytes"));
    QCOMPARE(fields.value("Lost"), QStringLiteral("17 bytes"));
    // No --boot-magic is given here, the option with which the JSON test gets an invalid
    // configuration; a valid one adds no line of its own.
    QVERIFY2(!fields.contains("Boot config"), result.out.constData());
    QVERIFY2(result.err.isEmpty(), result.err.constData());
}

void TestInfoCommand::flashChipText_data()
{
    QTest::addColumn<QString>("flashId");
    QTest::addColumn<QString>("shown");

    // The capacity code is the byte above the low two: 0x17 is 23, and 2 to the power 23 is
    // 8388608 bytes.
    QTest::newRow("8 MiB") << "0x001740C8"
                           << "id 0x001740c8, 8388608 bytes (8 MiB)";
    // The codes are not plain exponents throughout. 0x21 is 33, yet the size expected is 134217728
    // bytes, which is 2 to the power 27, so from 0x20 on the exponent is the code less 6.
    QTest::newRow("128 MiB, counted on from 0x20") << "0x002140EF"
                                                   << "id 0x002140ef, 134217728 bytes (128 MiB)";
    // Not 2 GiB: the code is none an SPI flash chip uses.
    QTest::newRow("capacity code 0x3f") << "0x003F40EF"
                                        << "id 0x003f40ef, size unknown";
    // An id of 0 counts as no id at all, so neither an id nor an unknown size is printed.
    QTest::newRow("no flash id") << "0"
                                 << "(not reported)";
}

void TestInfoCommand::flashChipText()
{
    QFETCH(QString, flashId);
    QFETCH(QString, shown);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flash-id", flashId, "--status-interval", "100"}), simulator.errorOutput().constData());
    const ToolResult result = runTool({"info"});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(textFields(result.out).value("Flash chip"), shown);
}

// The length of romAddresses doubles as the expected romCount, so a row must list exactly as many
// addresses as the simulator announces slots. Addresses and ids are qint64 because an unsigned
// 32-bit value need not fit an int.
void TestInfoCommand::connectedJson_data()
{
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("flashId");
    QTest::addColumn<double>("flashSize"); // -1: null, for no flash id
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("currentRom");
    QTest::addColumn<QList<qint64>>("romAddresses");

    QTest::newRow("version with control characters")
        << QStringList{"--fw-version", hostileVersion} << hostileVersion << qint64(0x001640EF) << 4194304.0 << true << 0
        << QList<qint64>{0x2000, 0x102000};
    QTest::newRow("four slots, running the last")
        << QStringList{"--rom-count", "4", "--current-rom", "3", "--rom-addresses", "0x2000,0x102000,0x202000,0x302000"}
        << QStringLiteral("v1.0.0-sim") << qint64(0x001640EF) << 4194304.0 << true << 3
        << QList<qint64>{0x2000, 0x102000, 0x202000, 0x302000};
    QTest::newRow("older 28-byte record") << QStringList{"--old-boot-record"} << QString() << qint64(0) << -1.0 << true
                                          << 0 << QList<qint64>{0x2000, 0x102000};
    // An invalid configuration is still an answer: the status stays 0 and the other fields are
    // reported, with only valid turned false.
    QTest::newRow("invalid boot configuration")
        << QStringList{"--boot-magic", "0x00"} << QStringLiteral("v1.0.0-sim") << qint64(0x001640EF) << 4194304.0
        << false << 0 << QList<qint64>{0x2000, 0x102000};
}

void TestInfoCommand::connectedJson()
{
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QString, version);
    QFETCH(qint64, flashId);
    QFETCH(double, flashSize);
    QFETCH(bool, valid);
    QFETCH(int, currentRom);
    QFETCH(QList<qint64>, romAddresses);

    SimulatorProcess simulator;
    // The row's options come first and the shared ones are added after them. The counts 1234 and 5
    // differ so that received and lost cannot be swapped unnoticed.
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--status-counts", "1234,5", "--status-interval", "100"}),
             simulator.errorOutput().constData());

    const ToolResult result = runTool({"info", "--json"});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject json = jsonOutput(result.out);
    QCOMPARE(json.value("connected").toBool(), true);
    QCOMPARE(json.value("address").toString(), QStringLiteral("172.16.0.1"));
    QCOMPARE(json.value("received").toDouble(), 1234.0);
    QCOMPARE(json.value("lost").toDouble(), 5.0);

    const QJsonObject boot = json.value("bootInfo").toObject();
    // Scripts get the version exactly as the logger sent it.
    QCOMPARE(boot.value("firmwareVersion").toString(), version);
    QCOMPARE(qint64(boot.value("flashId").toDouble()), flashId);
    if (flashSize < 0)
        QVERIFY(boot.value("flashSize").isNull());
    else
        QCOMPARE(boot.value("flashSize").toDouble(), flashSize);
    QCOMPARE(boot.value("valid").toBool(), valid);
    QCOMPARE(boot.value("currentRom").toInt(), currentRom);
    QCOMPARE(boot.value("romCount").toInt(), romAddresses.size());
    QList<qint64> addresses;
    for (const QJsonValue &address : boot.value("romAddresses").toArray())
        addresses << qint64(address.toDouble());
    QCOMPARE(addresses, romAddresses);
}

// A silent boot service is a partial result, not an unreachable logger: the connection is still
// reported on stdout, while the status turns 6 and stderr names the request that went unanswered.
// The two runs use the same simulator, so the text and JSON forms describe the same logger.
void TestInfoCommand::bootServiceSilent()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-silent", "--status-interval", "100"}), simulator.errorOutput().constData());

    const ToolResult text = runTool({"info"});
    QVERIFY(text.finished);
    QCOMPARE(text.exitCode, 6);
    QCOMPARE(textFields(text.out).value("Logger"), QStringLiteral("connected at 172.16.0.1"));
    QVERIFY2(textFields(text.out).value("Boot info").startsWith("not available"), text.out.constData());
    QVERIFY2(text.err.contains("flashinfo"), text.err.constData());

    const ToolResult json = runTool({"info", "--json"});
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, 6);
    const QJsonObject object = jsonOutput(json.out);
    QCOMPARE(object.value("connected").toBool(), true);
    // Both checks count: a missing key reads as undefined, which isNull() does not accept as null,
    // and the first check tells that case apart from a wrong value.
    QVERIFY(object.contains("bootInfo"));
    QVERIFY(object.value("bootInfo").isNull());
}

void TestInfoCommand::bootAnswers_data()
{
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QStringList>("toolOptions");
    QTest::addColumn<int>("exitCode");
    // The reason starts with its verb because the test sets it behind two different openings, one
    // for the text output and one for the JSON error.
    QTest::addColumn<QString>("reason"); // empty: answered

    // A logger that answers after half a second is still heard.
    QTest::newRow("slow answer") << QStringList{"--flashinfo-delay", "500"} << QStringList() << 0 << QString();
    // Only a 28- or 64-byte answer is a boot record: no slot addresses made
    // of zero padding, no "ROM count: 0" for an empty answer.
    QTest::newRow("10 bytes") << QStringList{"--flashinfo-size", "10"} << QStringList() << 6
                              << "answered \"flashinfo\" with 10 bytes, not a boot record of 28 or 64 bytes";
    QTest::newRow("empty") << QStringList{"--flashinfo-size", "0"} << QStringList() << 6
                           << "answered \"flashinfo\" with 0 bytes, not a boot record of 28 or 64 bytes";
    // One byte more than the longer valid record, so an answer that is too long must be refused
    // and not cut down to 64 bytes.
    QTest::newRow("65 bytes") << QStringList{"--flashinfo-size", "65"} << QStringList() << 6
                              << "answered \"flashinfo\" with 65 bytes, not a boot record of 28 or 64 bytes";
    // Asked for about 2 s, or as long as a shorter --timeout allows.
    QTest::newRow("silent") << QStringList{"--flashinfo-silent"} << QStringList() << 6
                            << "did not answer \"flashinfo\" within 2.0 s";
    QTest::newRow("silent, --timeout 1") << QStringList{"--flashinfo-silent"} << QStringList{"--timeout", "1"} << 6
                                         << "did not answer \"flashinfo\" within 1.0 s";
}

// Runs the text and the JSON form against one simulator and expects the same status and the same
// reason from both. The reason goes to stdout and stderr in text mode, and into the error key in
// JSON mode.
void TestInfoCommand::bootAnswers()
{
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QStringList, toolOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--status-interval", "100"}),
             simulator.errorOutput().constData());

    const ToolResult text = runTool(QStringList{"info"} + toolOptions);
    QVERIFY(text.finished);
    // Compared inside QVERIFY2 so that a failure shows the tool's stderr, which QCOMPARE would
    // leave out.
    QVERIFY2(text.exitCode == exitCode, text.err.constData());
    const QMap<QString, QString> fields = textFields(text.out);
    if (reason.isEmpty()) {
        QCOMPARE(fields.value("Firmware"), QStringLiteral("v1.0.0-sim"));
        QCOMPARE(fields.value("Slot addresses"), QStringLiteral("0: 0x00002000, 1: 0x00102000"));
        QVERIFY2(text.err.isEmpty(), text.err.constData());
    } else {
        QVERIFY2(fields.value("Boot info").startsWith(QStringLiteral("not available (the boot service %1").arg(reason)),
                 text.out.constData());
        // These two fields can only come from a boot record, so their absence shows that nothing
        // was made up from a refused answer.
        QVERIFY(!fields.contains("ROM count"));
        QVERIFY(!fields.contains("Slot addresses"));
        QVERIFY2(text.err.contains(reason.toUtf8()), text.err.constData());
    }

    const ToolResult json = runTool(QStringList{"info", "--json"} + toolOptions);
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, exitCode);
    const QJsonObject object = jsonOutput(json.out);
    if (reason.isEmpty()) {
        QVERIFY(object.value("bootInfo").isObject());
        // The error key appears only together with a null bootInfo, so a script can test either of
        // them.
        QVERIFY(!object.contains("error"));
    } else {
        // bootInfo null, and always an error that says why.
        QVERIFY(object.contains("bootInfo"));
        QVERIFY(object.value("bootInfo").isNull());
        QVERIFY2(object.value("error").toString().startsWith(
                     QStringLiteral("the logger is connected but its boot service %1").arg(reason)),
                 json.out.constData());
    }
}

void TestInfoCommand::jsonNullForWhatWasNotReported_data()
{
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QStringList>("nullKeys");
    QTest::addColumn<QStringList>("reportedKeys");

    // Keys that are never null in any row. Together with a row's own two lists they make up the
    // same eight keys each time, so a key added to the record's JSON belongs either here or in one
    // list of every row.
    const QStringList always{"valid", "magic", "romCount", "currentRom", "romAddresses"};
    QTest::newRow("older 28-byte record")
        << QStringList{"--old-boot-record"} << QStringList{"firmwareVersion", "flashId", "flashSize"} << always;
    QTest::newRow("64 bytes, empty version") << QStringList{"--fw-version", ""} << QStringList{"firmwareVersion"}
                                             << always + QStringList{"flashId", "flashSize"};
    QTest::newRow("64 bytes, no flash id") << QStringList{"--flash-id", "0"} << QStringList{"flashId", "flashSize"}
                                           << always + QStringList{"firmwareVersion"};
    // The id is known although its size is not, so only flashSize is null. In the row above,
    // without an id, both are.
    QTest::newRow("64 bytes, a capacity code no flash uses")
        << QStringList{"--flash-id", "0x003F40EF"} << QStringList{"flashSize"}
        << always + QStringList{"firmwareVersion", "flashId"};
}

void TestInfoCommand::jsonNullForWhatWasNotReported()
{
    // Null, not "" or 0, for what the logger did not report; every key is
    // there all the same.
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QStringList, nullKeys);
    QFETCH(QStringList, reportedKeys);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--status-interval", "100"}),
             simulator.errorOutput().constData());
    const ToolResult json = runTool({"info", "--json"});
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, 0);
    // If bootInfo is null or missing, toObject() gives an empty object and the first contains()
    // below fails.
    const QJsonObject boot = jsonOutput(json.out).value("bootInfo").toObject();
    for (const QString &key : nullKeys) {
        QVERIFY2(boot.contains(key), qPrintable(key));
        QVERIFY2(boot.value(key).isNull(), qPrintable(key + ": " + json.out));
    }
    for (const QString &key : reportedKeys) {
        // Needed before the null check: a missing key reads as undefined, which is not null, and
        // would pass the next line.
        QVERIFY2(boot.contains(key), qPrintable(key));
        QVERIFY2(!boot.value(key).isNull(), qPrintable(key + ": " + json.out));
    }
}

void TestInfoCommand::unreachable_data()
{
    QTest::addColumn<bool>("startSimulator");
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no logger") << false << QStringList() << "no connection to 172.16.0.1 port 5050";
    // A simulator is running, but on another address, so the tool must report the same failure as
    // with none at all.
    QTest::newRow("logger listening elsewhere")
        << true << QStringList{"--address", "127.0.0.2"} << "no connection to 172.16.0.1 port 5050";
    // The connection is made here, yet without a status packet the logger still counts as
    // unreachable. The 2 s in the text comes from the --timeout 2 that the test passes.
    QTest::newRow("connected but silent")
        << true << QStringList{"--status-silent-after", "0"} << "but no status packet came within 2 s";
}

// Text mode leaves stdout empty and explains itself on stderr, while JSON mode still prints an
// object, so a script always has something to parse.
void TestInfoCommand::unreachable()
{
    QFETCH(bool, startSimulator);
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QString, reason);

    SimulatorProcess simulator;
    if (startSimulator)
        QVERIFY2(simulator.start(simulatorOptions), simulator.errorOutput().constData());

    const ToolResult text = runTool({"info", "--timeout", "2"});
    QVERIFY(text.finished);
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is ruled out
    // before the code is compared.
    QCOMPARE(text.exitStatus, QProcess::NormalExit);
    QCOMPARE(text.exitCode, 3);
    QVERIFY2(text.out.isEmpty(), text.out.constData());
    QVERIFY2(text.err.contains("logger not reachable"), text.err.constData());
    QVERIFY2(text.err.contains(reason.toUtf8()), text.err.constData());

    const ToolResult json = runTool({"info", "--json", "--timeout", "2"});
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, 3);
    const QJsonObject object = jsonOutput(json.out);
    // The default of true makes a missing key fail; with the usual default of false it would pass
    // as not connected.
    QCOMPARE(object.value("connected").toBool(true), false);
    QVERIFY2(object.value("error").toString().contains(reason), json.out.constData());
    QVERIFY(!object.contains("bootInfo"));
}

void TestInfoCommand::stopSignalDuringWait_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("whileAskingBootService");

    // The statuses follow the shell's convention of 128 plus the signal number: SIGINT is 2,
    // giving 130, and SIGTERM is 15, giving 143.
    QTest::newRow("Ctrl-C") << SIGINT << 130 << false;
    QTest::newRow("SIGTERM") << SIGTERM << 143 << false;
    // The boot service is asked for about 2 s; a stop ends that too.
    QTest::newRow("Ctrl-C while asking the boot service") << SIGINT << 130 << true;
}

// The order is what makes this test reliable: start the tool, see from its output that it has
// reached the wait in question, and only then send the signal. A signal sent earlier could arrive
// before the handlers exist and simply kill the process.
void TestInfoCommand::stopSignalDuringWait()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    QFETCH(bool, whileAskingBootService);
    KAVEL_SKIP_WITHOUT(ProcessSignals);

    // Connected but silent: the tool waits for a status packet that never
    // comes; or the boot service leaves "flashinfo" unanswered.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(whileAskingBootService ? QStringList{"--flashinfo-silent", "--status-interval", "100"}
                                                    : QStringList{"--status-silent-after", "0"}),
             simulator.errorOutput().constData());

    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    // --verbose is there for the connection's debug line, which the loop below looks for. The long
    // timeout keeps the tool from giving up by itself within the test's own 30 s.
    tool.start(toolPath(), {"info", "--verbose", "--timeout", "600"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    // The debug line of the connection comes after the signal handlers are
    // in place; from then on the tool is in its wait.
    QByteArray err;
    const QDeadlineTimer deadline(processWaitMs);
    while (!err.contains("ConnectedState") && !deadline.hasExpired()) {
        // Reads in slices of 100 ms and collects the pieces, because the word looked for may
        // arrive split over two reads.
        tool.waitForReadyRead(100);
        err += tool.readAllStandardError();
    }
    QVERIFY2(err.contains("ConnectedState"), err.constData());
    // The connection comes before the boot request, so ConnectedState is too early for this row.
    // The simulator's own log shows when the request has reached it.
    if (whileAskingBootService)
        QTRY_VERIFY_WITH_TIMEOUT(simulator.errorOutput().contains("flashinfo from"), processWaitMs);

    QVERIFY(testsupport::sendSignal(tool.processId(), signalNumber));
    // Far less than the 600 s the tool would otherwise wait.
    QVERIFY(tool.waitForFinished(processWaitMs));
    err += tool.readAllStandardError();
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit); // ended by itself, not by the signal
    // In the boot service row the tool would also end unaided after about 2 s, but with status 6;
    // there it is the 130 that proves the signal ended it.
    QCOMPARE(tool.exitCode(), exitCode);
    QVERIFY2(err.contains("kavel-ntlog info: interrupted"), err.constData());
    // A stop prints no partial result, not even in the row where the logger had already reported
    // its status.
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

// No simulator is started, so both halves wait out the 1 s timeout and end with status 3. That
// wait is what gives the progress line time to appear.
void TestInfoCommand::progressOnlyOnTerminal()
{
    // With stderr a pipe (every other test here) no progress line appears:
    // no carriage return, no terminal escape.
    const ToolResult piped = runTool({"info", "--timeout", "1"});
    QCOMPARE(piped.exitCode, 3);
    QVERIFY2(!piped.err.contains('\r') && !piped.err.contains('\x1b'), piped.err.constData());

    // With stderr a terminal the wait shows a line that is removed again.
    // The piped half above runs everywhere.
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    // Only stderr is the terminal; stdout stays a pipe, so the last check can show that nothing
    // was written there.
    tool.setStandardErrorFile(pty.path());
    tool.start(toolPath(), {"info", "--timeout", "1"});
    QVERIFY(pty.waitForFinished(tool, QDeadlineTimer(processWaitMs)));
    QCOMPARE(tool.exitCode(), 3);
    const QByteArray terminal = pty.shown();
    QVERIFY2(terminal.contains("\rWaiting for the logger at 172.16.0.1 ..."), terminal.constData());
    // A carriage return followed by the terminal's erase-to-end-of-line sequence: this wipes the
    // progress line, so the error message does not follow on behind it.
    QVERIFY2(terminal.contains("\r\x1b[K"), terminal.constData());
    QVERIFY2(terminal.contains("logger not reachable"), terminal.constData());
    // Results never go to the terminal's progress stream.
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

void TestInfoCommand::debugLinesOnRequest_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES; empty: not set
    QTest::addColumn<bool>("statusLines");

    QTest::newRow("quiet by default") << QStringList() << QString() << false;
    QTest::newRow("--verbose") << QStringList{"--verbose"} << QString() << true;
    QTest::newRow("--verbose with --json") << QStringList{"--verbose", "--json"} << QString() << true;
    QTest::newRow("rule for the status channel") << QStringList() << "kavel.link.status.debug=true" << true;
    // Switching on another category must not bring out the status lines, which shows that the
    // rules act on each category by itself.
    QTest::newRow("rule for another subsystem") << QStringList() << "kavel.firmware.debug=true" << false;
}

void TestInfoCommand::debugLinesOnRequest()
{
    QFETCH(QStringList, options);
    QFETCH(QString, rules);
    QFETCH(bool, statusLines);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--status-interval", "100"}), simulator.errorOutput().constData());

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the developer's shell would spoil the result: another message
    // pattern changes the prefix the lines are matched by, and other rules could switch debug
    // lines on in the quiet rows.
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    tool.setProcessEnvironment(environment);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(toolPath(), QStringList{"info"} + options);
    QVERIFY(tool.waitForFinished(processWaitMs));
    const QByteArray out = tool.readAllStandardOutput();
    const QByteArray err = tool.readAllStandardError();
    QCOMPARE(tool.exitCode(), 0);
    // The results on stdout are the same either way.
    if (options.contains("--json"))
        QCOMPARE(jsonOutput(out).value("connected").toBool(), true);
    else
        QCOMPARE(textFields(out).value("Logger"), QStringLiteral("connected at 172.16.0.1"));
    // The status channel's lines, under their category (Qt's default
    // message pattern), with their texts.
    QCOMPARE(err.contains("kavel.link.status: QAbstractSocket::ConnectedState\n"), statusLines);
    // Compared with the expected flag, not merely verified, so the same line demands the text in
    // some rows and forbids it in others. The two spaces are part of the text matched.
    QCOMPARE(err.contains("kavel.link.status: read  18\n"), statusLines);
    // The quiet rows go further than the two lines above: stderr must hold nothing whatever, from
    // any category.
    if (!statusLines)
        QVERIFY2(err.isEmpty(), err.constData());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInfoCommand)
#include "test_infocommand.moc"
