#include "flashcommand.h"

#include "console.h"
#include "loggerwait.h"
#include "stopsignals.h"
#include "terminalquestion.h"
#include "terminaltext.h"

#include "firmware/bootinfo.h"
#include "firmware/firmwareupdate.h"
#include "firmware/otaprotocol.h"
#include "link/loggerendpoint.h"
#include "link/statussocket.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>

namespace {

// Each boot information query waits at most ~100 ms; a lost datagram gets
// two more chances.
constexpr int bootQueryAttempts = 3;
constexpr int progressBarWidth = 30;

const QCommandLineOption yesOption({"y", "yes"}, "Flash without asking (needed when stdin is not a terminal).");
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the connection to the logger"));

QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// What the window's question shows, and the slot and image the update
// will write, one fact a line.
void printPlan(Console &console, const FirmwareUpdate &update, const QString &path)
{
    QTextStream &out = console.out();
    auto line = [&out](const char *label, const QString &value) {
        out << QStringLiteral("%1 %2\n").arg(QLatin1String(label), -16).arg(value);
    };
    line("Firmware file:", QDir::toNativeSeparators(path));
    if (update.hasBootInfo()) {
        const BootInfo &info = update.bootInfo();
        const QString version = info.firmwareVersion();
        line("Current version:", version.isEmpty() ? QStringLiteral("(not reported)") : terminalSafe(version));
        line("SPI flash:", QStringLiteral("id %1, %2 bytes").arg(hex32(info.flashId)).arg(info.flashSize()));
    } else {
        line("Current version:", QStringLiteral("unknown (the boot service did not answer \"flashinfo\")"));
    }
    const FirmwareUpdate::Plan &plan = update.plan();
    if (plan.targetKnown) {
        line("Target slot:", QStringLiteral("%1 at %2 (%3 bytes)")
                                 .arg(plan.targetSlot)
                                 .arg(hex32(plan.targetAddress))
                                 .arg(plan.slotSize));
        line("Image size:", QStringLiteral("%1 bytes").arg(plan.imageSize));
    } else {
        line("Target slot:", QStringLiteral("the logger's next slot, checked against its answer to \"flashinit\""));
    }
    out.flush();
}

// "[#########---------------------]  30% (6144/20487)", with the window's
// percentage (single precision, truncated).
QString progressBar(int flashaddr, int size)
{
    const float share = size > 0 ? float(flashaddr) / float(size) : 0.0f;
    const int percent = int(share * 100.0f);
    const int filled = qBound(0, int(share * float(progressBarWidth)), progressBarWidth);
    return QStringLiteral("[%1%2] %3% (%4/%5)")
        .arg(QString(filled, QLatin1Char('#')), QString(progressBarWidth - filled, QLatin1Char('-')))
        .arg(percent, 3)
        .arg(flashaddr)
        .arg(size);
}

QString withDetail(const QString &status, const QString &detail)
{
    return detail.isEmpty() ? status : status + QLatin1Char('\n') + detail;
}

struct FlashResult
{
    bool arrived = false;
    bool success = false;
    QString status;
    QString detail;
};

} // namespace

QString FlashCommand::summary() const
{
    return QStringLiteral("Write a .fw firmware file to the logger's next ROM slot.");
}

void FlashCommand::describe(QCommandLineParser &parser) const
{
    parser.setApplicationDescription(QStringLiteral(
        "Checks FILE.fw against the logger's boot information before anything is sent (readable, both "
        "images whole, an image for the slot the logger will boot next, and one that fits it), shows the "
        "logger's current firmware version and SPI flash, the target slot and the image size, asks "
        "(unless --yes) and sends the image in acknowledged chunks, with a progress bar on a terminal. "
        "Succeeds only when the logger's check value of what it wrote matches the image's. The logger "
        "keeps booting its current slot. Without --yes stdin must be a terminal. Ctrl-C stops the "
        "transfer."));
    parser.addOption(yesOption);
    parser.addOption(timeoutOption);
    parser.addPositionalArgument(QStringLiteral("FILE.fw"), QStringLiteral("The firmware file."));
}

QList<ExitStatus> FlashCommand::exitStatuses() const
{
    return {ExitStatus::Success,        ExitStatus::UsageError,    ExitStatus::LoggerUnreachable,
            ExitStatus::FileError,      ExitStatus::BadFileContent, ExitStatus::DeviceFailure,
            ExitStatus::Declined,       ExitStatus::Interrupted};
}

int FlashCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1 || positional.first().isEmpty()) {
        console.error(QStringLiteral("needs exactly one FILE.fw\nTry 'kavel-ntlog flash --help'."));
        return exitCode(ExitStatus::UsageError);
    }
    const QString path = positional.first();
    double waitSeconds = defaultLoggerWaitSeconds;
    if (parser.isSet(timeoutOption) && !readLoggerTimeout(parser.value(timeoutOption), &waitSeconds)) {
        console.error(QStringLiteral("--timeout needs a number of seconds above 0"));
        return exitCode(ExitStatus::UsageError);
    }
    const bool ask = !parser.isSet(yesOption);
    if (ask && !console.stdinIsTerminal()) {
        console.error(QStringLiteral("stdin is not a terminal, so nobody can answer the question; "
                                     "pass --yes to flash without it"));
        return exitCode(ExitStatus::UsageError);
    }
    // An unreadable file is refused before the logger is even looked for.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        console.error(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return exitCode(ExitStatus::FileError);
    }
    file.close();

    StatusSocket statusSocket;
    console.progress(QStringLiteral("Waiting for the logger at %1 ...").arg(QLatin1String(loggerAddressText)));
    const LoggerWait wait =
        waitForLogger(console, statusSocket, WaitUntil::Connected, int(waitSeconds * 1000), context.stopSignals);
    console.clearProgress();
    if (wait.stopSignal != 0) {
        console.error(QStringLiteral("interrupted; nothing was sent"));
        return interruptedExitCode(wait.stopSignal);
    }
    if (!wait.connected) {
        console.error(QStringLiteral("logger not reachable: ") + unreachableReason(wait, waitSeconds));
        return exitCode(ExitStatus::LoggerUnreachable);
    }

    // The file on its own first: a file that is not a whole firmware file
    // is refused before the logger hears anything.
    FirmwareUpdate update;
    if (!update.checkFile(path)) {
        console.error(withDetail(update.refusalStatus(), update.refusalDetail()) + QStringLiteral("\nNothing was sent."));
        return exitCode(ExitStatus::BadFileContent);
    }
    for (int attempt = 0; attempt < bootQueryAttempts && !update.queryBootInfo(); ++attempt) {
    }
    // Then against the logger's layout; only "flashinfo" has gone out. An
    // unusable boot record is the logger's fault, an image without a slot
    // or too large for it the file's.
    if (!update.checkFile(path)) {
        console.error(withDetail(update.refusalStatus(), update.refusalDetail()) + QStringLiteral("\nNothing was sent."));
        Ota::Target target;
        Ota::Refusal bootRecordFault;
        const bool bootRecordUsable = Ota::evaluateBootRecord(update.bootInfo(), &target, &bootRecordFault, false);
        return exitCode(bootRecordUsable ? ExitStatus::BadFileContent : ExitStatus::DeviceFailure);
    }
    printPlan(console, update, path);

    if (ask) {
        const QString question = update.hasBootInfo()
                                     ? QStringLiteral("Continue flashing?")
                                     : QStringLiteral("Unable to retrieve firmware version. Try flashing anyway?");
        switch (askYesNo(console, context.stopSignals, question)) {
        case Answer::Yes: break;
        case Answer::No: console.error(QStringLiteral("not flashed; nothing was sent")); return exitCode(ExitStatus::Declined);
        case Answer::Interrupted:
            console.error(QStringLiteral("interrupted; nothing was sent"));
            return interruptedExitCode(context.stopSignals.receivedSignal());
        }
    }

    FlashResult result;
    QEventLoop loop;
    int stopSignal = 0;
    QObject::connect(&update, &FirmwareUpdate::progressChanged, &loop,
                     [&console](int flashaddr, int size) { console.progress(progressBar(flashaddr, size)); });
    QObject::connect(&update, &FirmwareUpdate::finished, &loop,
                     [&](bool success, const QString &status, const QString &detail) {
                         result = {true, success, status, detail};
                         loop.quit();
                     });
    // The logger keeps booting its current slot: stopping midway leaves it
    // as it was.
    QObject::connect(&context.stopSignals, &StopSignals::stopRequested, &loop, [&](int signalNumber) {
        if (stopSignal == 0)
            stopSignal = signalNumber;
        update.interrupt();
    });
    if (!update.start()) {
        console.error(QStringLiteral("the update could not be started"));
        return exitCode(ExitStatus::DeviceFailure);
    }
    if (!result.arrived)
        loop.exec();
    console.clearProgress();

    if (result.success) {
        console.out() << result.status << '\n';
        return exitCode(ExitStatus::Success);
    }
    console.error(withDetail(result.status, result.detail));
    if (stopSignal != 0)
        return interruptedExitCode(stopSignal);
    return exitCode(ExitStatus::DeviceFailure);
}
