#include "commandlinetool.h"

#include "console.h"
#include "dumpcommand.h"
#include "flashcommand.h"
#include "helptext.h"
#include "infocommand.h"
#include "monitorcommand.h"
#include "platformhelp.h"
#include "recordcommand.h"
#include "stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

namespace {

constexpr char toolName[] = "kavel-ntlog";
constexpr int commandColumnWidth = 8;

// QCommandLineParser names the program by its path in "Usage:"; a subcommand's
// help names the tool and the subcommand instead.
QString withUsageLine(QString help, const QString &programPath, const QString &usageName)
{
    const QString prefix = QStringLiteral("Usage: ") + programPath;
    if (help.startsWith(prefix))
        help.replace(0, prefix.size(), QStringLiteral("Usage: ") + usageName);
    return help;
}

// Windows' way to ask a program for help, /?, is read as -? (a name of the
// help option, as -h is) wherever it stands; on every platform, so that the
// tool behaves alike (no argument of the tool is named "/?").
QStringList withHelpSwitches(QStringList arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("/?"))
            arguments[i] = QStringLiteral("-?");
    }
    return arguments;
}

// The results are the point of a command that succeeded: when they could
// not all be written (stdout full or closed), it did not succeed.
int outputStatus(Console &console, ExitStatus status)
{
    if (console.flushOut())
        return exitCode(status);
    console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
    return exitCode(ExitStatus::FileError);
}

} // namespace

CommandLineTool::CommandLineTool()
{
    commands.push_back(std::make_unique<InfoCommand>());
    commands.push_back(std::make_unique<RecordCommand>());
    commands.push_back(std::make_unique<FlashCommand>());
    commands.push_back(std::make_unique<DumpCommand>());
    commands.push_back(std::make_unique<MonitorCommand>());
}

CommandLineTool::~CommandLineTool() = default;

Command *CommandLineTool::find(const QString &name) const
{
    for (const auto &command : commands) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

QString CommandLineTool::toolHelp() const
{
    QString text = wrappedText(
        QStringLiteral("Usage: kavel-ntlog COMMAND [options] [arguments]\n"
                       "       kavel-ntlog --help | --version\n\n"
                       "Talks to the KAVEL NT Logger at 172.16.0.1 (join its Wi-Fi network first) and reads its "
                       "recordings.\n\nCommands:\n"));
    for (const auto &command : commands)
        text +=
            wrappedText(QStringLiteral("  %1  %2").arg(command->name(), -commandColumnWidth).arg(command->summary()),
                        helpTextColumns, 2 + commandColumnWidth + 2)
            + QLatin1Char('\n');
    text += QStringLiteral("\n'kavel-ntlog COMMAND --help' explains a command and its options.\n\n");
    text += exitStatusHelp({ExitStatus::Success, ExitStatus::UsageError, ExitStatus::LoggerUnreachable,
                            ExitStatus::FileError, ExitStatus::BadFileContent, ExitStatus::DeviceFailure,
                            ExitStatus::Declined, ExitStatus::Interrupted});
    return text;
}

QString CommandLineTool::shortUsage() const
{
    QStringList names;
    for (const auto &command : commands)
        names << command->name();
    return QStringLiteral("Usage: kavel-ntlog COMMAND [options] [arguments]\n"
                          "Commands: %1\n"
                          "Try 'kavel-ntlog --help' for more.\n")
        .arg(names.join(QStringLiteral(", ")));
}

int CommandLineTool::run(const QStringList &givenArguments, Console &console)
{
    const QStringList arguments = withHelpSwitches(givenArguments);
    QCommandLineParser parser;
    // Everything from the subcommand on belongs to the subcommand's parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption helpOption({"h", "?", "help"}, "Show this help.");
    const QCommandLineOption versionOption({"V", "version"}, "Show the version.");
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addPositionalArgument("command", "The command to run.");

    if (!parser.parse(arguments)) {
        console.error(parser.errorText() + QStringLiteral("\nTry 'kavel-ntlog --help'."));
        return exitCode(ExitStatus::UsageError);
    }
    if (parser.isSet(helpOption)) {
        console.out() << toolHelp();
        return outputStatus(console, ExitStatus::Success);
    }
    if (parser.isSet(versionOption)) {
        console.out() << toolName << ' ' << QCoreApplication::applicationVersion() << '\n'
                      << platformhelp::versionNotes(QCoreApplication::applicationDirPath());
        return outputStatus(console, ExitStatus::Success);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        console.err() << shortUsage();
        return exitCode(ExitStatus::UsageError);
    }
    Command *command = find(positional.first());
    if (!command) {
        console.error(QStringLiteral("unknown command \"%1\"\nTry 'kavel-ntlog --help'.").arg(positional.first()));
        return exitCode(ExitStatus::UsageError);
    }
    return runCommand(*command, QStringList{arguments.first()} + positional.mid(1), console);
}

int CommandLineTool::runCommand(Command &command, const QStringList &arguments, Console &console)
{
    console.setCommandName(command.name());
    QCommandLineParser parser;
    const QCommandLineOption helpOption({"h", "?", "help"}, "Show this help.");
    const QCommandLineOption verboseOption(
        "verbose", "Show the debug log of the connections, recording and firmware transfer on stderr.");
    parser.addOption(helpOption);
    parser.addOption(verboseOption);
    command.describe(parser);

    if (!parser.parse(arguments)) {
        console.error(parser.errorText() + QStringLiteral("\nTry 'kavel-ntlog %1 --help'.").arg(command.name()));
        return exitCode(ExitStatus::UsageError);
    }
    if (parser.isSet(helpOption)) {
        const QString usageName = QStringLiteral("%1 %2").arg(QLatin1String(toolName), command.name());
        // The parser wraps the options' texts itself, but not the description.
        parser.setApplicationDescription(wrappedText(parser.applicationDescription()));
        console.out() << withUsageLine(parser.helpText(), arguments.first(), usageName) << '\n'
                      << exitStatusHelp(command.exitStatuses(),
                                        [&command](ExitStatus status) { return command.exitStatusMeaning(status); });
        return outputStatus(console, ExitStatus::Success);
    }

    // The core's debug lines (socket states, packet reads) are off unless
    // asked for: stderr is for the tool's own messages. Warnings always pass.
    // Rules in QT_LOGGING_RULES, if set, take precedence over these.
    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("kavel.*.debug=true"));

    // Every command's results go to stdout (a recording's name or the
    // recording itself, too): with stdout closed none can succeed, so none
    // starts.
    if (console.stdoutWasClosed()) {
        console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
        return exitCode(ExitStatus::FileError);
    }

    StopSignals stopSignals;
    if (!stopSignals.isValid())
        console.error(QStringLiteral("cannot catch Ctrl-C; it will end the command at once"));
    CommandContext context{console, stopSignals};
    int status = command.run(parser, context);
    workRunning = context.leavesWorkRunning;
    console.clearProgress();
    if (status == exitCode(ExitStatus::Success))
        status = outputStatus(console, ExitStatus::Success);
    if (console.outNotTaken() > 0) {
        // A stop request gave up a stdout that took nothing more in time:
        // the command ended as asked, but its results are cut short.
        console.error(QStringLiteral("gave up the output at the stop: stdout did not take the last %1 bytes")
                          .arg(console.outNotTaken()));
        const int stopSignal = stopSignals.receivedSignal();
        if (status == exitCode(ExitStatus::Success))
            status = stopSignal != 0 ? interruptedExitCode(stopSignal) : exitCode(ExitStatus::FileError);
    }
    return status;
}
