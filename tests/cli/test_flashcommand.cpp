// kavel-ntlog flash as a real process against the simulator in the test's
// private network namespace, with ".fw" files built by kavel-fwbuild for the
// simulator's slots. The simulator keeps the image it received
// (--update-image-out) and reports every update datagram on stderr
// ("update: ..."), so a refusal is seen to send nothing. Covered: a success
// (what the question shows, the image kept equal to the file's image for the
// next slot), the transfer failing, each refusal with its status, an
// unreachable logger, and the question on a terminal (no, Ctrl-C, yes with
// the progress bar).

#include "pseudoterminal.h"
#include "support/platformsupport.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace toolprocess;

namespace {

constexpr int processWaitMs = 60000;

QByteArray patternImage(int size, int seed)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + seed * 13 + i / 251) & 0xFF);
    return image;
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A ".fw" file from kavel-fwbuild with rom0 for 0x002000 and rom1 for
// 0x102000, the simulator's default slots; empty on failure.
QString buildFirmware(const QTemporaryDir &dir, const QByteArray &rom0, const QByteArray &rom1)
{
    const QString rom0Path = dir.filePath(QStringLiteral("rom0.bin"));
    const QString rom1Path = dir.filePath(QStringLiteral("rom1.bin"));
    const QString out = dir.filePath(QStringLiteral("firmware.fw"));
    if (!writeFile(rom0Path, rom0) || !writeFile(rom1Path, rom1))
        return QString();
    QProcess builder;
    builder.start(qEnvironmentVariable("KAVEL_FWBUILD"), {"--rom0", rom0Path, "--rom0-address", "0x002000", "--rom1",
                                                          rom1Path, "--rom1-address", "0x102000", "-o", out});
    if (!builder.waitForFinished(processWaitMs) || builder.exitCode() != 0) {
        qWarning() << "kavel-fwbuild failed:" << builder.readAllStandardError();
        return QString();
    }
    return out;
}

// The update datagrams the simulator received, as it reported them.
QByteArrayList updateReports(SimulatorProcess &simulator)
{
    simulator.stop(); // everything it received is reported by now
    QByteArrayList reports;
    for (const QByteArray &line : simulator.errorOutput().split('\n')) {
        if (line.startsWith("update:"))
            reports << line;
    }
    return reports;
}

} // namespace

class TestFlashCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void transfer_data();
    void transfer();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void unreachable();
    void fileCheckedBeforeConnecting_data();
    void fileCheckedBeforeConnecting();
    void stopDuringChecksSendsNothing();
    void questionOnTerminal_data();
    void questionOnTerminal();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QByteArray rom0;
    QByteArray rom1;
    QString firmware;
};

void TestFlashCommand::initTestCase()
{
    // The namespace guard linked into this test has checked the network.
    QVERIFY2(!toolPath().isEmpty(), "KAVEL_NTLOG is not set");
    QVERIFY2(!qEnvironmentVariable("KAVEL_FWBUILD").isEmpty(), "KAVEL_FWBUILD is not set");
}

void TestFlashCommand::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    rom0 = patternImage(12 * 1024 + 5, 1);
    rom1 = patternImage(20 * 1024 + 7, 2);
    firmware = buildFirmware(*dir, rom0, rom1);
    QVERIFY(!firmware.isEmpty());
}

void TestFlashCommand::transfer_data()
{
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    // The plan's lines, when the logger answered "flashinfo".
    QTest::addColumn<QString>("spiFlash");
    QTest::addColumn<QString>("targetSlot");

    const QString flash4MiB = QStringLiteral("id 0x001640ef, 4194304 bytes");
    const QString slotIn4MiB = QStringLiteral("1 at 0x00102000 (3137536 bytes)");
    QTest::newRow("success") << QStringList() << 0 << "Firmware Update successful" << flash4MiB << slotIn4MiB;
    // A capacity code no SPI flash uses names no size: the slot ends where
    // a flash may end at most (16 MiB), not at what the code's bits make.
    QTest::newRow("flash size unknown") << QStringList{"--flash-id", "0x003F40EF"} << 0 << "Firmware Update successful"
                                        << "id 0x003f40ef, size unknown"
                                        << "1 at 0x00102000 (15720448 bytes)";
    // The logger answers "flashinfo" late: it is still heard.
    QTest::newRow("boot service slow") << QStringList{"--flashinfo-delay", "500"} << 0 << "Firmware Update successful"
                                       << flash4MiB << slotIn4MiB;
    // As in the window: flashed all the same, the slot checked against the
    // logger's answer to "flashinit".
    QTest::newRow("boot service silent, --yes")
        << QStringList{"--flashinfo-silent"} << 0 << "Firmware Update successful" << QString() << QString();
    QTest::newRow("check value differs") << QStringList{"--update-wrong-result"} << 6
                                         << "Uploaded firmware CRC mismatch" << flash4MiB << slotIn4MiB;
    QTest::newRow("flashinit unanswered")
        << QStringList{"--update-init-silent"} << 6 << "OTA initialization timeout" << flash4MiB << slotIn4MiB;
}

void TestFlashCommand::transfer()
{
    QFETCH(QStringList, simulatorOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, spiFlash);
    QFETCH(QString, targetSlot);

    const QString kept = dir->filePath(QStringLiteral("kept.bin"));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--update-image-out", kept}),
             simulator.errorOutput().constData());

    const ToolResult flash = runTool({"flash", firmware, "--yes"});
    QVERIFY(flash.finished);
    QVERIFY2(flash.exitCode == exitCode, flash.err.constData());
    // What the window's question shows, and what will be written where.
    const QMap<QString, QString> fields = textFields(flash.out);
    if (simulatorOptions.contains("--flashinfo-silent")) {
        QVERIFY2(fields.value("Current version").startsWith("unknown"), flash.out.constData());
        // Asked for about 2 s, and said so.
        QVERIFY2(fields.value("Current version").contains("did not answer \"flashinfo\" within 2.0 s"),
                 flash.out.constData());
        QVERIFY2(fields.value("Target slot").contains("flashinit"), flash.out.constData());
        QVERIFY(!fields.contains("Image size"));
    } else {
        QCOMPARE(fields.value("Current version"), QStringLiteral("v1.0.0-sim"));
        QCOMPARE(fields.value("SPI flash"), spiFlash);
        QCOMPARE(fields.value("Target slot"), targetSlot);
        QCOMPARE(fields.value("Image size"), QStringLiteral("%1 bytes").arg(rom1.size()));
    }
    // No progress bar without a terminal.
    QVERIFY2(!flash.err.contains('\r'), flash.err.constData());
    if (exitCode == 0) {
        QVERIFY2(flash.out.endsWith(result.toUtf8() + '\n'), flash.out.constData());
        QVERIFY2(flash.err.isEmpty(), flash.err.constData());
        QCOMPARE(readFile(kept), rom1);
        // The slot written is named.
        QCOMPARE(fields.value("Written"),
                 QStringLiteral("%1 bytes were written to ROM slot 1 at 0x00102000.").arg(rom1.size()));
    } else {
        QVERIFY2(flash.err.contains(("kavel-ntlog flash: " + result).toUtf8()), flash.err.constData());
        // What it means: how far it got, and that the logger runs what it ran.
        QVERIFY2(flash.err.contains("The logger still runs ROM slot 0, the firmware it ran before."),
                 flash.err.constData());
        const QByteArray howFar =
            simulatorOptions.contains("--update-init-silent")
                ? QByteArray("No part of the image was sent.")
                : QStringLiteral("The transfer got to 100% (%1 of %1 bytes acknowledged).").arg(rom1.size()).toUtf8();
        QVERIFY2(flash.err.contains(howFar), flash.err.constData());
    }
}

void TestFlashCommand::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("file"); // "built", "oversized", "garbage", "missing"
    QTest::addColumn<QStringList>("toolOptions");
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QStringList yes{"--yes"};
    // Slot 1 holds 1024 bytes when slot 2 follows it at 0x102400.
    QTest::newRow("image too large for its slot")
        << "oversized" << yes << QStringList{"--rom-count", "3", "--rom-addresses", "0x002000,0x102000,0x102400"} << 5
        << "Firmware image of 1025 bytes does not fit its ROM slot of 1024 bytes";
    QTest::newRow("not a firmware file") << "garbage" << yes << QStringList() << 5 << "Invalid firmware file";
    QTest::newRow("missing file") << "missing" << yes << QStringList() << 4 << "cannot read";
    QTest::newRow("logger's boot record invalid")
        << "built" << yes << QStringList{"--boot-magic", "0x00"} << 6 << "Invalid bootloader data received";
    QTest::newRow("no --yes, stdin not a terminal") << "built" << QStringList() << QStringList() << 2 << "pass --yes";
}

void TestFlashCommand::refusedBeforeSending()
{
    QFETCH(QString, file);
    QFETCH(QStringList, toolOptions);
    QFETCH(QStringList, simulatorOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QString path = firmware;
    if (file == QLatin1String("oversized")) {
        path = buildFirmware(*dir, rom0, patternImage(1025, 3));
        QVERIFY(!path.isEmpty());
    } else if (file == QLatin1String("garbage")) {
        path = dir->filePath(QStringLiteral("garbage.fw"));
        QVERIFY(writeFile(path, QByteArray("KAVEX") + rom1));
    } else if (file == QLatin1String("missing")) {
        path = dir->filePath(QStringLiteral("missing.fw"));
    }
    const QString kept = dir->filePath(QStringLiteral("kept.bin"));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(simulatorOptions + QStringList{"--update-image-out", kept}),
             simulator.errorOutput().constData());

    const ToolResult flash = runTool(QStringList{"flash", path} + toolOptions);
    QVERIFY(flash.finished);
    QVERIFY2(flash.exitCode == exitCode, flash.err.constData());
    QVERIFY2(flash.err.contains(message.toUtf8()), flash.err.constData());
    // Not a single update datagram: no "flashinit", no chunk.
    const QByteArrayList reports = updateReports(simulator);
    QVERIFY2(reports.isEmpty(), reports.join('\n').constData());
    QVERIFY(!QFile::exists(kept));
}

void TestFlashCommand::unreachable()
{
    const ToolResult flash = runTool({"flash", firmware, "--yes", "--timeout", "1"});
    QVERIFY(flash.finished);
    QCOMPARE(flash.exitCode, 3);
    QVERIFY2(flash.err.contains("logger not reachable: no connection to 172.16.0.1 port 5050"), flash.err.constData());
    QVERIFY(flash.out.isEmpty());
}

void TestFlashCommand::fileCheckedBeforeConnecting_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("not a firmware file") << QByteArray("#!/bin/sh\necho hello\n") << 5
                                         << "does not begin with \"KAVEL\"";
    QByteArray huge("KAVEL");
    huge += QByteArray::fromHex("00200000"
                                "00000080"
                                "0000"); // rom0 claims 2 GiB
    QTest::newRow("image longer than any slot") << huge << 5 << "length of 2147483648 bytes; no ROM slot holds more";
    QTest::newRow("missing") << QByteArray() << 4 << "cannot read";
}

void TestFlashCommand::fileCheckedBeforeConnecting()
{
    // No logger at all, and a long --timeout: a file that needs no logger to
    // be refused is refused at once, not after the connection's time-out.
    QFETCH(QByteArray, bytes);
    const QString path = dir->filePath(QStringLiteral("checked.fw"));
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));
    const ToolResult flash = runTool({"flash", path, "--yes", "--timeout", "3600"}, 30000);
    QVERIFY2(flash.finished, "the tool waited for a logger");
    QTEST(flash.exitCode, "exitCode");
    QFETCH(QString, message);
    QVERIFY2(flash.err.contains(message.toUtf8()), flash.err.constData());
    QVERIFY2(flash.err.contains("Nothing was sent."), flash.err.constData());
    QVERIFY2(!flash.err.contains("not reachable"), flash.err.constData());
}

void TestFlashCommand::stopDuringChecksSendsNothing()
{
    KAVEL_SKIP_WITHOUT(ProcessSignals);
    // Ctrl-C while the tool asks the logger for its boot information (which
    // the logger leaves unanswered): with --yes nothing else stops it, yet
    // no "flashinit" and no chunk go out.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--flashinfo-silent"}), simulator.errorOutput().constData());
    QProcess tool;
    tool.start(toolPath(), {"flash", firmware, "--yes"});
    QVERIFY(tool.waitForStarted(processWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(simulator.errorOutput().contains("flashinfo from"), processWaitMs);
    QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    QVERIFY(tool.waitForFinished(processWaitMs));
    const QByteArray err = tool.readAllStandardError();
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 130, err.constData());
    QVERIFY2(err.contains("interrupted; nothing was sent"), err.constData());
    const QByteArrayList reports = updateReports(simulator);
    QVERIFY2(reports.isEmpty(), reports.join('\n').constData());
}

void TestFlashCommand::questionOnTerminal_data()
{
    QTest::addColumn<QByteArray>("answer"); // empty: Ctrl-C instead
    QTest::addColumn<bool>("ctrlCDuringTransfer");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("no") << QByteArray("n\n") << false << 7;
    QTest::newRow("just Enter") << QByteArray("\n") << false << 7;
    QTest::newRow("Ctrl-C") << QByteArray() << false << 130;
    QTest::newRow("yes") << QByteArray("yes\n") << false << 0;
    QTest::newRow("yes, then Ctrl-C during the transfer") << QByteArray("y\n") << true << 130;
}

void TestFlashCommand::questionOnTerminal()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, ctrlCDuringTransfer);
    QFETCH(int, exitCode);
    KAVEL_SKIP_WITHOUT(PseudoTerminals);

    const QString kept = dir->filePath(QStringLiteral("kept.bin"));
    SimulatorProcess simulator;
    // Acknowledgements a little late: the transfer takes long enough for
    // several progress steps, or (much later) for a Ctrl-C in its middle.
    const QString ackDelayMs = ctrlCDuringTransfer ? QStringLiteral("150") : QStringLiteral("5");
    QVERIFY2(simulator.start({"--update-image-out", kept, "--update-ack-delay", ackDelayMs}),
             simulator.errorOutput().constData());

    // stdin and stderr on a terminal, stdout a pipe.
    PseudoTerminal pty;
    QVERIFY(pty.isOpen());
    QProcess tool;
    tool.setStandardInputFile(pty.path());
    tool.setStandardErrorFile(pty.path());
    tool.start(toolPath(), {"flash", firmware});
    QVERIFY(tool.waitForStarted(processWaitMs));
    const QDeadlineTimer deadline(processWaitMs);
    QVERIFY2(pty.waitForShown(tool, "Continue flashing? [y/N] ", deadline), pty.shown().constData());
    // Nothing goes out while the question waits.
    QVERIFY2(!simulator.errorOutput().contains("update:"), simulator.errorOutput().constData());

    if (answer.isEmpty())
        QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    else
        QVERIFY(pty.type(answer));
    if (ctrlCDuringTransfer) {
        // Once the progress bar has moved past the first chunk.
        QVERIFY2(pty.waitForShown(tool, "[#", deadline), pty.shown().constData());
        QVERIFY(testsupport::sendSignal(tool.processId(), SIGINT));
    }
    QVERIFY(pty.waitForFinished(tool, deadline));
    const QByteArray terminal = pty.shown();
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == exitCode, terminal.constData());
    const QByteArray out = tool.readAllStandardOutput();
    QVERIFY2(out.startsWith("Firmware file:"), out.constData());

    if (ctrlCDuringTransfer) {
        QVERIFY2(terminal.contains("kavel-ntlog flash: Firmware update interrupted"), terminal.constData());
        // The logger never got the whole image.
        updateReports(simulator);
        QVERIFY(!QFile::exists(kept));
        return;
    }
    if (exitCode != 0) {
        QVERIFY2(terminal.contains("nothing was sent"), terminal.constData());
        const QByteArrayList reports = updateReports(simulator);
        QVERIFY2(reports.isEmpty(), reports.join('\n').constData());
        return;
    }
    QVERIFY2(out.endsWith("Firmware Update successful\n"), out.constData());
    QCOMPARE(readFile(kept), rom1);
    // The progress bar: from 0 % on, replaced in place, removed at the end.
    QVERIFY2(terminal.contains("\r[------------------------------]   0% (0/20487)\x1b[K"), terminal.constData());
    QVERIFY2(QRegularExpression(QStringLiteral("\r\\[#+-+\\]  \\d\\d% \\(\\d+/20487\\)"))
                 .match(QString::fromUtf8(terminal))
                 .hasMatch(),
             terminal.constData());
    // Once chunks are acknowledged: the rate and the time left.
    QVERIFY2(QRegularExpression(QStringLiteral("\\(\\d+/20487\\) \\d+\\.\\d kB/s, \\d+ s left\x1b\\[K"))
                 .match(QString::fromUtf8(terminal))
                 .hasMatch(),
             terminal.constData());
    QVERIFY2(terminal.endsWith("\r\x1b[K"), terminal.constData());
}

QTEST_GUILESS_MAIN(TestFlashCommand)
#include "test_flashcommand.moc"
