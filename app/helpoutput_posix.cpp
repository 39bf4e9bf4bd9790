/*
 * Prints the help on stdout in the locale's encoding, ignoring the box text.
 */
#include "helpoutput.h"

#include <cstdio>

void showHelp(const QString &consoleText, const QString &)
{
    std::fputs(consoleText.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
