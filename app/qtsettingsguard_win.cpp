#include "qtsettingsguard.h"

#include <QSettings>

// Opening the store itself would make its key: its parent, which always
// exists, is asked instead.
bool qtProjectStoreExists()
{
    const QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    return software.childGroups().contains(QStringLiteral("QtProject"), Qt::CaseInsensitive);
}

// The store is the registry key HKEY_CURRENT_USER\Software\QtProject (the
// organisation's values under OrganizationDefaults); emptied, the keys
// would stay. Removed only when no program has anything there.
void removeEmptyQtProjectStore()
{
    {
        const QSettings store(QStringLiteral("HKEY_CURRENT_USER\\Software\\QtProject"), QSettings::NativeFormat);
        if (!store.allKeys().isEmpty())
            return;
    }
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.remove(QStringLiteral("QtProject"));
}
