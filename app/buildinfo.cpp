#include "buildinfo.h"

QString buildBanner()
{
    // __DATE__ is "Mmm dd yyyy" with the day right-aligned in two characters.
    return QStringLiteral("KAVEL NT Logger GUI (Build: %1 %2)")
        .arg(QString::fromLatin1(__DATE__), QString::fromLatin1(__TIME__));
}
