#include "platformhelp.h"

namespace platformhelp {

QString stopRequests()
{
    return QStringLiteral("Ctrl-C or SIGTERM");
}

QString stopRequestStatuses()
{
    return QStringLiteral("Ctrl-C (130) or SIGTERM (143)");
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
