/*
 * Checks a firmware file, finds the logger, shows what is about to be written, asks, and then
 * drives a FirmwareUpdate to its end. One update object carries the state throughout, so the order
 * is fixed: readFile(), startBootQuery(), checkTarget(), then start(). A failed check, a "no" or a
 * stop signal on the way leaves before start(). The transfer itself runs in a local event loop
 * that the update's finished signal ends, and its outcome becomes the exit status.
 */
#include "flashcommand.h"

#include "console.h"
#include "flashprogressbar.h"
#include "loggerwait.h"
#include "stoppablewait.h"
#include "terminalquestion.h"
#include "terminaltext.h"

#include "bootinfo.h"
#include "firmwareupdate.h"
#include "updatetexts.h"
#include "loggerendpoint.h"
#include "statussocket.h"
#include "shownfilename.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>

namespace {

const QCommandLineOption yesOption({"y", "yes"}, "Flash without asking (needed when stdin is not a terminal).");
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the connection to the logger"));

// Zero-padded to eight digits, so values line up and leading zeros show: 0x1000 is printed as
// 0x00001000.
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
        // 16 is the length of "Current version:", the longest label. The value is filled in last,
        // so a percent sign in a file name or version is left as it is.
        out << QStringLiteral("%1 %2\n").arg(QLatin1String(label), -16).arg(value);
    };
    line("Firmware file:", shownFileName(path));
    if (update.hasBootInfo()) {
        const BootInfo &info = update.bootInfo();
        const QString version = info.firmwareVersion();
        // The version text comes from the logger, so it goes through terminalSafe() before it is
        // printed.
        line("Current version:", version.isEmpty() ? QStringLiteral("(not reported)") : terminalSafe(version));
        const std::optional<quint32> flashSize = info.flashSize();
        line("SPI flash:", QStringLiteral("id %1, %2")
                               .arg(hex32(info.flashId), flashSize ? QStringLiteral("%1 bytes").arg(*flashSize)
                                                                   : QStringLiteral("size unknown")));
    } else {
        line("Current version:",
             QStringLiteral("unknown (the boot service %1)").arg(update.bootQueryResult().reason()));
    }
    // Without a known target the slot, address and image size are left out, and only the later
    // check against the logger's answer is announced.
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
    // The plan has to be on the screen before the question about it is asked.
    out.flush();
}

// A refused file or boot record: what and why, that nothing was sent, and
// the exit status for whose fault it is.
int refused(Console &console, const FirmwareUpdate &update)
{
    const QString text = UpdateTexts::withDetail(update.refusalStatus(), update.refusalDetail());
    switch (update.refusalFault()) {
    case FirmwareUpdate::Fault::FileUnreadable:
        console.error(QStringLiteral("cannot read %1\nNothing was sent.").arg(update.refusalDetail()));
        return exitCode(ExitStatus::FileError);
    case FirmwareUpdate::Fault::FileContent:
        console.error(text + QStringLiteral("\nNothing was sent."));
        return exitCode(ExitStatus::BadFileContent);
    // Leaves the switch for the device failure below, so what is wrong with the logger is not
    // reported as a bad file.
    case FirmwareUpdate::Fault::Logger: break;
    }
    console.error(text + QStringLiteral("\nNothing was sent."));
    return exitCode(ExitStatus::DeviceFailure);
}

// Filled in by the handler of the finished signal. arrived tells an update that has ended from one
// still running, which success alone cannot, being false in both cases.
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
        "Checks FILE.fw before connecting (readable, both images whole, none longer than 16 MiB) and "
        "against the logger's boot information before anything else is sent (an image for the slot the "
        "logger will boot next, and one that fits it), shows the "
        "logger's current firmware version and SPI flash, the target slot and the image size, asks "
        "(unless --yes) and sends the image in acknowledged chunks, with a progress bar (rate, time left) on a "
        "terminal. "
        "Succeeds only when the logger's check value of what it wrote matches the image's. The logger "
        "keeps booting its current slot. Without --yes stdin must be a terminal. Ctrl-C stops the "
        "transfer."));
    parser.addOption(yesOption);
    parser.addOption(timeoutOption);
    parser.addPositionalArgument(QStringLiteral("FILE.fw"), QStringLiteral("The firmware file."));
}

// Has to name each status that run() can return, including those that come from refused().
QList<ExitStatus> FlashCommand::exitStatuses() const
{
    return {ExitStatus::Success,   ExitStatus::UsageError,     ExitStatus::LoggerUnreachable,
            ExitStatus::FileError, ExitStatus::BadFileContent, ExitStatus::DeviceFailure,
            ExitStatus::Declined,  ExitStatus::Interrupted};
}

// Checks run from the cheapest to the dearest: arguments, terminal, file, connection, boot
// information, question. Each has its own exit status, and a stop signal is looked for after each
// wait.
int FlashCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1 || positional.first().isEmpty()) {
        console.error(QStringLiteral("needs exactly one FILE.fw\nTry 'kavel-ntlog flash --help'."));
        return exitCode(ExitStatus::UsageError);
    }
    const QString path = fileNameFromShown(positional.first());
    double waitSeconds = defaultLoggerWaitSeconds;
    // The value is read only when the option was given; otherwise the default stands. It is in
    // seconds and becomes milliseconds below, so 2.5 turns into 2500.
    if (parser.isSet(timeoutOption) && !readLoggerTimeout(parser.value(timeoutOption), &waitSeconds)) {
        console.error(QStringLiteral("--timeout needs a number of seconds above 0"));
        return exitCode(ExitStatus::UsageError);
    }
    const bool ask = !parser.isSet(yesOption);
    // Tested before the file and the logger are touched, so a script that forgot --yes fails at
    // once instead of after the wait.
    if (ask && !console.stdinIsTerminal()) {
        console.error(QStringLiteral("stdin is not a terminal, so nobody can answer the question; "
                                     "pass --yes to flash without it"));
        return exitCode(ExitStatus::UsageError);
    }
    // Everything that needs no logger is checked first: a file that is no
    // firmware costs no connection time.
    FirmwareUpdate update;
    if (!update.readFile(path))
        return refused(console, update);

    // Lives until run() returns, so the status connection is not closed by its going out of scope
    // during the transfer.
    StatusSocket statusSocket;
    console.progress(QStringLiteral("Waiting for the logger at %1 ...").arg(QLatin1String(loggerAddressText)));
    const LoggerWait wait = waitForLogger(console, statusSocket, WaitUntil::Connected, int(waitSeconds * 1000),
                                          context.stopSignals);
    console.clearProgress();
    // Asked before connected: a wait cut short by a signal may have no connection either, and
    // would otherwise be reported as an unreachable logger.
    if (wait.stopSignal != 0) {
        console.error(QStringLiteral("interrupted; nothing was sent"));
        return interruptedExitCode(wait.stopSignal);
    }
    if (!wait.connected) {
        console.error(QStringLiteral("logger not reachable: ") + unreachableReason(wait, waitSeconds));
        return exitCode(ExitStatus::LoggerUnreachable);
    }

    // The boot information, asked the command line's way (see BootQuery);
    // then the slot checks against it. Only "flashinfo" has gone out.
    update.startBootQuery(BootQuery::commandLinePolicy(int(waitSeconds * 1000)));
    if (const int stopSignal = waitUnlessStopped(&update, &FirmwareUpdate::bootQueryFinished, context.stopSignals)) {
        console.error(QStringLiteral("interrupted; nothing was sent"));
        return interruptedExitCode(stopSignal);
    }
    // Passing does not mean that boot information came: the plan and the question below both
    // provide for an update without it.
    if (!update.checkTarget())
        return refused(console, update);
    printPlan(console, update, path);

    if (ask) {
        const QString question = update.hasBootInfo() ? QStringLiteral("Continue flashing?")
                                                      : UpdateTexts::unknownVersionQuestion();
        // The answer is no by choice and an interruption by signal, so they get different
        // statuses: Declined for the one, the signal's own code for the other.
        switch (askYesNo(console, context.stopSignals, question)) {
        case Answer::Yes: break;
        case Answer::No:
            console.error(QStringLiteral("not flashed; nothing was sent"));
            return exitCode(ExitStatus::Declined);
        case Answer::Interrupted:
            console.error(QStringLiteral("interrupted; nothing was sent"));
            return interruptedExitCode(context.stopSignals.receivedSignal());
        }
    }

    // A stop request that came during the checks or the question: the
    // logger has heard of no update yet, and hears of none.
    if (const int stopSignal = context.stopSignals.pollReceivedSignal()) {
        console.error(QStringLiteral("interrupted; nothing was sent"));
        return interruptedExitCode(stopSignal);
    }

    // The handlers below write to these locals by reference. Their connections have loop as
    // context and end with it, before update, which was declared earlier, is destroyed.
    FlashResult result;
    QEventLoop loop;
    int stopSignal = 0;
    QElapsedTimer sinceStart;
    QObject::connect(&update, &FirmwareUpdate::progressChanged, &loop, [&](int flashaddr, int size) {
        // The clock starts with the first progress report, not with start(), so the time before it
        // does not lower the rate shown.
        if (!sinceStart.isValid())
            sinceStart.start();
        console.progress(FlashProgressBar::line(flashaddr, size, sinceStart.elapsed()));
    });
    // Connected before start(), so that an end reported from within start() is not missed.
    QObject::connect(&update, &FirmwareUpdate::finished, &loop,
                     [&](bool success, const QString &status, const QString &detail) {
                         result = {true, success, status, detail};
                         loop.quit();
                     });
    // The logger keeps booting its current slot: stopping midway leaves it
    // as it was.
    QObject::connect(&context.stopSignals, &StopSignals::stopRequested, &loop, [&](int signalNumber) {
        // The first signal decides the exit status: Ctrl-C followed by SIGTERM still gives 130.
        // The loop is not left here; it runs on until the interrupted update reports finished.
        if (stopSignal == 0)
            stopSignal = signalNumber;
        update.interrupt();
    });
    if (!update.start()) {
        console.error(QStringLiteral("the update could not be started"));
        return exitCode(ExitStatus::DeviceFailure);
    }
    // If finished came during start(), its quit() had no running loop to end, and exec() would
    // then wait for a signal that does not come again.
    if (!result.arrived)
        loop.exec();
    console.clearProgress();

    // Success is judged before the stop signal, so a request that came too late to prevent a
    // complete write still ends with status 0.
    if (result.success) {
        // Padded to the same 16 columns as the plan, so the result lines up under it.
        console.out() << QStringLiteral("%1 %2\n").arg(QStringLiteral("Written:"), -16).arg(result.detail)
                      << result.status << '\n';
        return exitCode(ExitStatus::Success);
    }
    // The update's own account is printed for an interruption as well; only the exit status tells
    // it from a failure of the device.
    console.error(UpdateTexts::withDetail(result.status, result.detail));
    if (stopSignal != 0)
        return interruptedExitCode(stopSignal);
    return exitCode(ExitStatus::DeviceFailure);
}
