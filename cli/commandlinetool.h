#pragma once

#include "command.h"

#include <QStringList>

#include <memory>
#include <vector>

class Console;

// kavel-ntlog's entry: the tool's own options (--help, --version), the
// choice of subcommand and the parsing of its command line. Everything a
// subcommand does is in its own Command class.
class CommandLineTool
{
public:
    CommandLineTool();
    ~CommandLineTool();

    // arguments as from QCoreApplication::arguments(). Returns the exit code.
    int run(const QStringList &arguments, Console &console);
    // The command left work running that cannot be ended (a write or a sync
    // that does not return): the process must end without waiting for it.
    bool leavesWorkRunning() const { return workRunning; }

private:
    QString toolHelp() const;
    // What a bare "kavel-ntlog" gets on stderr: a few lines, not the help.
    QString shortUsage() const;
    Command *find(const QString &name) const;
    int runCommand(Command &command, const QStringList &arguments, Console &console);

    std::vector<std::unique_ptr<Command>> commands;
    bool workRunning = false;
};
