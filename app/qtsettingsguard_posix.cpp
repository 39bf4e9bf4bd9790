#include "qtsettingsguard.h"

#include <QFile>
#include <QSettings>

bool qtProjectStoreExists()
{
    return QFile::exists(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
}

// The store is a file (~/.config/QtProject.conf); emptied, it would stay.
void removeEmptyQtProjectStore()
{
    QString file;
    {
        const QSettings store(QSettings::UserScope, QStringLiteral("QtProject"));
        if (!store.allKeys().isEmpty())
            return;
        file = store.fileName();
    }
    QFile::remove(file);
}
