#include "app/qtsettingsguard.h"

#include <QFile>
#include <QSettings>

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
