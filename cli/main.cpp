// kavel-ntlog: the KAVEL NT Logger from the command line. Subcommands share
// the application's core (link, recording and firmware code); no window and
// no display are needed.
#include "commandlinetool.h"
#include "console.h"

#include "recording/filesizesignal.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepRunningAtFileSizeLimit();
    QCoreApplication::setApplicationName(QStringLiteral("kavel-ntlog"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVEL_VERSION));

    Console console;
    CommandLineTool tool;
    return tool.run(QCoreApplication::arguments(), console);
}
