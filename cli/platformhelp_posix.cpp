/*
 * Gives the POSIX wording as fixed texts; each status is 128 plus the signal's number (SIGINT, 2,
 * gives 130).
 */
#include "platformhelp.h"

namespace platformhelp {

QString stopRequests()
{
    return QStringLiteral("Ctrl-C, SIGTERM or SIGHUP");
}

QString stopRequestStatuses()
{
    return QStringLiteral("Ctrl-C (130), SIGTERM (143) or SIGHUP (129)");
}

QString linkNoun()
{
    return QStringLiteral("link");
}

QString versionNotes(const QString &)
{
    return QString();
}

} // namespace platformhelp
