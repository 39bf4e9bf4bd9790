// kavel-ntlog: the KAVEL NT Logger from the command line. Subcommands share
// the application's core (link, recording and firmware code); no window and
// no display are needed.
#include "brokenpipe.h"
#include "commandlinetool.h"
#include "console.h"
#include "standardstreams.h"

#include "filesizesignal.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char *argv[])
{
    // Before anything is opened, so nothing takes a standard stream's number.
    const standardstreams::Reopened reopened = standardstreams::openClosedOnNullDevice();
    QCoreApplication app(argc, argv);
    keepRunningAtFileSizeLimit();
    QCoreApplication::setApplicationName(QStringLiteral("kavel-ntlog"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVEL_VERSION));

    // A reader that went away is a failed write of the output (status 4),
    // not a silent death halfway through a file.
    ignoreBrokenPipe();
    Console console(reopened.output);
    CommandLineTool tool;
    const int status = tool.run(QCoreApplication::arguments(), console);
    if (tool.leavesWorkRunning()) {
        // A thread of the command is stuck in the system (a write into a
        // disk that stalls, a sync): the destructors would wait for it.
        // What it wrote is in the system's hands and reaches the file
        // later. The console is given back first.
        console.finish();
        std::_Exit(status);
    }
    return status;
}
