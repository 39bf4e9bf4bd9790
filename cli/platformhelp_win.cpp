#include "platformhelp.h"

#include <QDir>

namespace platformhelp {

// Windows has no SIGTERM: Ctrl-Break and closing the console window ask
// for the clean stop (StopSignals takes them as SIGTERM, hence 143).
QString stopRequests()
{
    return QStringLiteral("Ctrl-C, Ctrl-Break or closing the console window");
}

QString stopRequestStatuses()
{
    return QStringLiteral("Ctrl-C (130), Ctrl-Break or closing the console window (143)");
}

// A recording name that is a symbolic link or a junction is refused alike.
QString linkNoun()
{
    return QStringLiteral("link or junction");
}

// The notices come with the programs (the installer and the zip put them
// beside the programs); Qt and the MinGW runtime are not the system's.
QString versionNotes(const QString &programFolder)
{
    return QStringLiteral("Licences of the libraries that come with it: %1\n")
        .arg(QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("THIRD-PARTY-NOTICES.txt"))));
}

} // namespace platformhelp
