#pragma once

#include "exitstatus.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <optional>

// The exit statuses the tools share with kavel-ntlog (its own table is the
// one place that gives them values), so that one script reads all of them
// alike.
namespace ToolExitStatus {
constexpr int success = exitCode(ExitStatus::Success);
constexpr int failure = 1; // none of the kinds below (the simulator cannot listen)
// Unknown option, missing or bad option value, extra argument.
constexpr int usageError = exitCode(ExitStatus::UsageError);
constexpr int fileError = exitCode(ExitStatus::FileError);           // a file cannot be opened, read or written
constexpr int badFileContent = exitCode(ExitStatus::BadFileContent); // a file is not what it must be (an empty image)
} // namespace ToolExitStatus

// The command line of a tool (the simulator, the firmware builder) with the
// manners of kavel-ntlog: -h/-?/--help (and /?, Windows' way) names the
// program by its bare name and
// lists the exit statuses, -V/--version prints the version, and a usage
// error goes to stderr with a hint and status 2. Messages carry the
// program's name, as "kavel-fwbuild: cannot read ...".
class ToolCommandLine
{
public:
    struct ExitStatusLine
    {
        int status;
        QString meaning;
    };

    // The application's name must be set (QCoreApplication::setApplicationName).
    ToolCommandLine(const QString &description, const QList<ExitStatusLine> &exitStatuses);

    QCommandLineParser &parser() { return m_parser; }
    const QCommandLineParser &parser() const { return m_parser; }

    // Parses the arguments (the program's path first). Returns the exit
    // status when the program is done (help, version or a usage error),
    // nothing when it goes on.
    std::optional<int> parse(const QStringList &arguments);

    QString helpText() const;

    // Prints "NAME: message" on stderr and returns status.
    int fail(int status, const QString &message) const;
    // fail(usageError, ...) with the hint to --help.
    int usageError(const QString &message) const;

private:
    QCommandLineParser m_parser;
    QList<ExitStatusLine> m_exitStatuses;
    const QCommandLineOption m_helpOption{{"h", "?", "help"}, "Show this help."};
    const QCommandLineOption m_versionOption{{"V", "version"}, "Show the version."};
};
