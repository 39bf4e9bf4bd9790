#include "infocommand.h"

#include "console.h"
#include "loggerwait.h"
#include "stopsignals.h"
#include "terminaltext.h"

#include "firmware/bootinfo.h"
#include "firmware/otaflash.h"
#include "link/loggerendpoint.h"
#include "link/statussocket.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

// Each boot information query waits at most ~100 ms; a lost datagram gets
// two more chances.
constexpr int bootQueryAttempts = 3;
constexpr int romSlots = 4;

const QCommandLineOption jsonOption("json", "Print the result as one JSON object on stdout.");
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the logger's first status packet"));

std::optional<BootInfo> queryBootInfo()
{
    BootInfo info;
    for (int attempt = 0; attempt < bootQueryAttempts; ++attempt) {
        if (OTAFlash::queryBootInfo(&info))
            return info;
    }
    return std::nullopt;
}

int usedRomSlots(const BootInfo &info)
{
    return qMin<int>(info.romCount, romSlots);
}

QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString byteSizeText(quint32 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 bytes (%2 MiB)").arg(bytes).arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 bytes (%2 KiB)").arg(bytes).arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QJsonObject bootInfoJson(const BootInfo &info)
{
    QJsonArray addresses;
    for (int slot = 0; slot < usedRomSlots(info); ++slot)
        addresses.append(qint64(info.romAddress[size_t(slot)]));
    return QJsonObject{
        {"valid", info.magic == BootInfo::validMagic},
        {"magic", info.magic},
        {"firmwareVersion", info.firmwareVersion()},
        {"flashId", qint64(info.flashId)},
        // Older loggers report no flash id; then there is no size either.
        {"flashSize", info.flashId != 0 ? QJsonValue(qint64(info.flashSize())) : QJsonValue()},
        {"romCount", info.romCount},
        {"currentRom", info.currentRom},
        {"romAddresses", addresses},
    };
}

void printJson(Console &console, const StatusPkt &status, const std::optional<BootInfo> &boot)
{
    const QJsonObject result{
        {"connected", true},
        {"address", QLatin1String(loggerAddressText)},
        {"received", qint64(status.received)},
        {"lost", qint64(status.lost)},
        {"bootInfo", boot ? QJsonValue(bootInfoJson(*boot)) : QJsonValue()},
    };
    console.out() << QJsonDocument(result).toJson(QJsonDocument::Indented);
}

void printUnreachableJson(Console &console, const QString &reason)
{
    const QJsonObject result{
        {"connected", false},
        {"address", QLatin1String(loggerAddressText)},
        {"error", reason},
    };
    console.out() << QJsonDocument(result).toJson(QJsonDocument::Indented);
}

void printText(Console &console, const StatusPkt &status, const std::optional<BootInfo> &boot)
{
    QTextStream &out = console.out();
    auto line = [&out](const char *label, const QString &value) {
        out << QStringLiteral("%1 %2\n").arg(QLatin1String(label), -16).arg(value);
    };
    line("Logger:", QStringLiteral("connected at %1").arg(QLatin1String(loggerAddressText)));
    if (!boot) {
        line("Boot info:", QStringLiteral("not available (the boot service did not answer)"));
    } else {
        const QString version = boot->firmwareVersion();
        line("Firmware:", version.isEmpty() ? QStringLiteral("(not reported)") : terminalSafe(version));
        if (boot->flashId == 0)
            line("Flash chip:", QStringLiteral("(not reported)"));
        else
            line("Flash chip:", QStringLiteral("id %1, %2").arg(hex32(boot->flashId), byteSizeText(boot->flashSize())));
        if (boot->magic != BootInfo::validMagic)
            line("Boot config:", QStringLiteral("not valid (magic 0x%1, expected 0x%2)")
                                     .arg(boot->magic, 2, 16, QLatin1Char('0'))
                                     .arg(BootInfo::validMagic, 2, 16, QLatin1Char('0')));
        line("ROM count:", QString::number(boot->romCount));
        const bool currentListed = boot->currentRom < usedRomSlots(*boot);
        line("Current slot:", currentListed ? QStringLiteral("%1 at %2")
                                                  .arg(boot->currentRom)
                                                  .arg(hex32(boot->romAddress[boot->currentRom]))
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
        "service for the boot information. Prints whether the logger is connected, its firmware version, "
        "flash chip id and size, ROM count, current slot and slot addresses, and the logger's received "
        "and lost byte counts."));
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
    switch (status) {
    case ExitStatus::FileError: return QStringLiteral("the output cannot be written");
    case ExitStatus::DeviceFailure:
        return QStringLiteral("the logger is connected, but its boot service did not answer properly");
    default: return generalExitStatusMeaning(status);
    }
}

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
    const LoggerWait wait =
        waitForLogger(console, socket, WaitUntil::FirstStatusPacket, int(waitSeconds * 1000), context.stopSignals);
    console.clearProgress();
    if (wait.stopSignal != 0) {
        console.error(QStringLiteral("interrupted"));
        return interruptedExitCode(wait.stopSignal);
    }
    if (!wait.packet) {
        const QString reason = unreachableReason(wait, waitSeconds);
        if (json)
            printUnreachableJson(console, reason);
        console.error(QStringLiteral("logger not reachable: ") + reason);
        return exitCode(ExitStatus::LoggerUnreachable);
    }

    const std::optional<BootInfo> boot = queryBootInfo();
    if (json)
        printJson(console, *wait.packet, boot);
    else
        printText(console, *wait.packet, boot);
    if (!boot) {
        console.error(QStringLiteral("the logger is connected but its boot service did not answer \"flashinfo\""));
        return exitCode(ExitStatus::DeviceFailure);
    }
    return exitCode(ExitStatus::Success);
}
