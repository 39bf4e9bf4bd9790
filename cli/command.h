#pragma once

#include "exitstatustext.h"

#include <QList>
#include <QString>

class Console;
class QCommandLineParser;
class StopSignals;

// What a subcommand gets to work with besides its parsed command line.
struct CommandContext
{
    Console &console;
    // Ctrl-C and SIGTERM as a Qt signal; a command that waits or records
    // connects to stopRequested and winds down cleanly.
    StopSignals &stopSignals;
    // Set by a command that ends while work of its own still runs and cannot
    // be ended (a write into a disk that stalls, a sync that does not
    // return): the tool then leaves at once, without waiting for it in the
    // destructors.
    bool leavesWorkRunning = false;
};

// One subcommand of kavel-ntlog. A new subcommand is one class like this in
// a file of its own, listed once in CommandLineTool's constructor.
class Command
{
public:
    virtual ~Command() = default;

    virtual QString name() const = 0;
    // One line for the tool's own --help.
    virtual QString summary() const = 0;
    // Description, options and positional arguments; the tool adds --help
    // and --verbose to every subcommand.
    virtual void describe(QCommandLineParser &parser) const = 0;
    // The statuses run() can return, for --help: only those.
    virtual QList<ExitStatus> exitStatuses() const = 0;
    // What each of them means for this command; by default what it means
    // for the tool as a whole.
    virtual QString exitStatusMeaning(ExitStatus status) const { return generalExitStatusMeaning(status); }

    // Runs after a successful parse (without --help). Returns the exit code.
    // Errors go to context.console.error(); results to its out().
    virtual int run(const QCommandLineParser &parser, CommandContext &context) = 0;
};
