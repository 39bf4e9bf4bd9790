/*
 * Asks the logger two things in turn and prints both answers as text or as one JSON object. The
 * first status packet proves that the logger is there and brings the byte counts; only then is the
 * boot service asked. A missing packet ends the command as unreachable, while a missing boot
 * answer still prints the counts before the command fails. The print helpers share the rule for
 * how many ROM slots count, and results go to stdout through the console's stream.
 */
#include "infocommand.h"

#include "console.h"
#include "loggerwait.h"
#include "stoppablewait.h"
#include "terminaltext.h"

#include "bootinfo.h"
#include "bootquery.h"
#include "loggerendpoint.h"
#include "statussocket.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int romSlots = 4;

const QCommandLineOption jsonOption("json", "Print the result as one JSON object on stdout.");
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the logger's first status packet"));

int usedRomSlots(const BootInfo &info)
{
    // romCount is whatever the logger reported, so it is capped before it bounds an index into
    // romAddress: a count of 9 still gives 4 slots.
    return qMin<int>(info.romCount, romSlots);
}

QString hex32(quint32 value)
{
    // Padded with zeros to eight digits, so 0x2000 prints as 0x00002000 and addresses line up.
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString byteSizeText(quint32 bytes)
{
    // A larger unit is named only when it divides the size exactly: 4194304 gives 4 MiB, 524288
    // gives 512 KiB, and 1536 stays in plain bytes.
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 bytes (%2 MiB)").arg(bytes).arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 bytes (%2 KiB)").arg(bytes).arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// What the logger did not report is null, never "" or 0: the older 28-byte
// record carries neither version nor flash id, and an empty version or a
// zero flash id is no report either.
QJsonObject bootInfoJson(const BootInfo &info)
{
    QJsonArray addresses;
    // Widened to qint64 because QJsonValue has no unsigned type; an address from 0x80000000 up
    // stays positive this way.
    for (int slot = 0; slot < usedRomSlots(info); ++slot)
        addresses.append(qint64(info.romAddress[size_t(slot)]));
    const QString version = info.firmwareVersion();
    const bool flashReported = info.flashId != 0;
    // A default QJsonValue is null, so every key is present in each record and a script need only
    // test the value.
    return QJsonObject{
        {"valid", info.magic == BootInfo::validMagic},
        {"magic", info.magic},
        {"firmwareVersion", version.isEmpty() ? QJsonValue() : QJsonValue(version)},
        {"flashId", flashReported ? QJsonValue(qint64(info.flashId)) : QJsonValue()},
        {"flashSize", info.flashSize() ? QJsonValue(qint64(*info.flashSize())) : QJsonValue()},
        {"romCount", info.romCount},
        {"currentRom", info.currentRom},
        {"romAddresses", addresses},
    };
}

QString bootServiceFault(const BootQuery::Result &boot)
{
    // The reason completes this sentence, so it has to read as a verb phrase. Called only when the
    // boot query was not answered.
    return QStringLiteral("the logger is connected but its boot service ") + boot.reason();
}

void printJson(Console &console, const StatusPkt &status, const BootQuery::Result &boot)
{
    // The counts come from the status packet, so they are given even when bootInfo is null.
    QJsonObject result{
        {"connected", true},
        {"address", QLatin1String(loggerAddressText)},
        {"received", qint64(status.received)},
        {"lost", qint64(status.lost)},
        {"bootInfo", boot.answered() ? QJsonValue(bootInfoJson(boot.info)) : QJsonValue()},
    };
    // A script that finds no boot information learns why.
    if (!boot.answered())
        result.insert("error", bootServiceFault(boot));
    console.out() << QJsonDocument(result).toJson(QJsonDocument::Indented);
}

void printUnreachableJson(Console &console, const QString &reason)
{
    // Shares the keys "connected" and "address" with printJson, so a script can test "connected"
    // first, whichever object it gets.
    const QJsonObject result{
        {"connected", false},
        {"address", QLatin1String(loggerAddressText)},
        {"error", reason},
    };
    console.out() << QJsonDocument(result).toJson(QJsonDocument::Indented);
}

void printText(Console &console, const StatusPkt &status, const BootQuery::Result &answer)
{
    QTextStream &out = console.out();
    // The negative width pads the label on the right to 16 characters. The longest label, "Slot
    // addresses:", has 15; one above 16 would push its value out of the column.
    auto line = [&out](const char *label, const QString &value) {
        out << QStringLiteral("%1 %2\n").arg(QLatin1String(label), -16).arg(value);
    };
    line("Logger:", QStringLiteral("connected at %1").arg(QLatin1String(loggerAddressText)));
    const BootInfo *boot = answer.answered() ? &answer.info : nullptr;
    if (!boot) {
        line("Boot info:", QStringLiteral("not available (the boot service %1)").arg(answer.reason()));
    } else {
        const QString version = boot->firmwareVersion();
        // The version is text sent by the logger, so it passes through terminalSafe before it
        // reaches the terminal.
        line("Firmware:", version.isEmpty() ? QStringLiteral("(not reported)") : terminalSafe(version));
        if (boot->flashId == 0)
            line("Flash chip:", QStringLiteral("(not reported)"));
        else
            line("Flash chip:", QStringLiteral("id %1, %2")
                                    .arg(hex32(boot->flashId), boot->flashSize() ? byteSizeText(*boot->flashSize())
                                                                                 : QStringLiteral("size unknown")));
        // A wrong magic is reported but does not end the listing: the fields below are still
        // printed as they were received.
        if (boot->magic != BootInfo::validMagic)
            line("Boot config:", QStringLiteral("not valid (magic 0x%1, expected 0x%2)")
                                     .arg(boot->magic, 2, 16, QLatin1Char('0'))
                                     .arg(BootInfo::validMagic, 2, 16, QLatin1Char('0')));
        line("ROM count:", QString::number(boot->romCount));
        // currentRom is also a reported number and indexes romAddress only after this test. With a
        // romCount of 2 and a currentRom of 3, just "3" is printed and no address is read.
        const bool currentListed = boot->currentRom < usedRomSlots(*boot);
        line("Current slot:",
             currentListed
                 ? QStringLiteral("%1 at %2").arg(boot->currentRom).arg(hex32(boot->romAddress[boot->currentRom]))
                 : QString::number(boot->currentRom));
        QStringList slotTexts;
        for (int slot = 0; slot < usedRomSlots(*boot); ++slot)
            slotTexts << QStringLiteral("%1: %2").arg(slot).arg(hex32(boot->romAddress[size_t(slot)]));
        line("Slot addresses:", slotTexts.isEmpty() ? QStringLiteral("(none)") : slotTexts.join(QStringLiteral(", ")));
    }
    line("Received:", QStringLiteral("%1 bytes").arg(status.received));
    line("Lost:", QStringLiteral("%1 bytes").arg(status.lost));
}

} // namespace

QString InfoCommand::summary() const
{
    return QStringLiteral("Show whether the logger is connected, its firmware and flash, and its counts.");
}

void InfoCommand::describe(QCommandLineParser &parser) const
{
    parser.setApplicationDescription(QStringLiteral(
        "Connects to the logger's status channel, waits for its first status packet and asks its boot "
        "service for the boot information, again and again for about 2 s (or --timeout if shorter), as a "
        "busy Wi-Fi may delay the answer; only a 28- or 64-byte answer is a boot record. Prints whether the logger is "
        "connected, its firmware version, "
        "flash chip id and size, ROM count, current slot and slot addresses, and the logger's received "
        "and lost byte counts."));
    // run() looks the options up through these same two objects, so an option must be added here
    // before it can be read there.
    parser.addOption(jsonOption);
    parser.addOption(timeoutOption);
}

QList<ExitStatus> InfoCommand::exitStatuses() const
{
    return {ExitStatus::Success,   ExitStatus::UsageError,    ExitStatus::LoggerUnreachable,
            ExitStatus::FileError, ExitStatus::DeviceFailure, ExitStatus::Interrupted};
}

QString InfoCommand::exitStatusMeaning(ExitStatus status) const
{
    // Only the two statuses with a meaning particular to this command are worded here; the others
    // keep the general text.
    switch (status) {
    case ExitStatus::FileError: return QStringLiteral("the output cannot be written");
    case ExitStatus::DeviceFailure:
        return QStringLiteral("the logger is connected, but its boot service did not answer properly");
    default: return generalExitStatusMeaning(status);
    }
}

// Arguments are checked before anything is sent or waited for. After each wait a stop signal is
// looked at first, so an interrupted run prints no result, even if an answer came at the same
// moment.
int InfoCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    if (!parser.positionalArguments().isEmpty()) {
        console.error(QStringLiteral("takes no arguments\nTry 'kavel-ntlog info --help'."));
        return exitCode(ExitStatus::UsageError);
    }
    double waitSeconds = defaultLoggerWaitSeconds;
    if (parser.isSet(timeoutOption)) {
        if (!readLoggerTimeout(parser.value(timeoutOption), &waitSeconds)) {
            console.error(QStringLiteral("--timeout needs a number of seconds above 0"));
            return exitCode(ExitStatus::UsageError);
        }
    }
    const bool json = parser.isSet(jsonOption);

    console.progress(QStringLiteral("Waiting for the logger at %1 ...").arg(QLatin1String(loggerAddressText)));
    StatusSocket socket;
    // The wait is counted in milliseconds, so 2.5 s becomes 2500. readLoggerTimeout has bounded a
    // given value above zero, so this wait has a deadline.
    const LoggerWait wait = waitForLogger(console, socket, WaitUntil::FirstStatusPacket, int(waitSeconds * 1000),
                                          context.stopSignals);
    console.clearProgress();
    if (wait.stopSignal != 0) {
        console.error(QStringLiteral("interrupted"));
        return interruptedExitCode(wait.stopSignal);
    }
    // The packet decides, not the connection: a logger that accepts the connection but stays
    // silent also ends here, and unreachableReason words the two cases differently.
    if (!wait.packet) {
        const QString reason = unreachableReason(wait, waitSeconds);
        // With --json the object is written on failure too, and the message goes out as an error
        // besides.
        if (json)
            printUnreachableJson(console, reason);
        console.error(QStringLiteral("logger not reachable: ") + reason);
        return exitCode(ExitStatus::LoggerUnreachable);
    }

    // Asked again with growing intervals for about 2 s (less when --timeout
    // is shorter): a busy Wi-Fi or a logger saving power answers late.
    BootQuery query(BootQuery::commandLinePolicy(int(waitSeconds * 1000)));
    query.start();
    // Zero means that the query finished without a stop signal; only then is its result read.
    if (const int stopSignal = waitUnlessStopped(&query, &BootQuery::finished, context.stopSignals)) {
        console.error(QStringLiteral("interrupted"));
        return interruptedExitCode(stopSignal);
    }
    const BootQuery::Result &boot = query.result();
    if (json)
        printJson(console, *wait.packet, boot);
    else
        printText(console, *wait.packet, boot);
    // Checked after printing, so the status counts are on stdout even when the exit status reports
    // a device failure.
    if (!boot.answered()) {
        console.error(bootServiceFault(boot));
        return exitCode(ExitStatus::DeviceFailure);
    }
    return exitCode(ExitStatus::Success);
}
