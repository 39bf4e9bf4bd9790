/*
 * Copies the dialog's group into memory on construction and writes it back on destruction; whether
 * the store existed is noted before QSettings opens it, because opening can create it.
 */
#include "qtsettingsguard.h"

#include <QSettings>

namespace {
const char organisation[] = "QtProject";
const char dialogGroup[] = "FileDialog";
} // namespace

QtSettingsGuard::QtSettingsGuard()
{
    storeExisted = qtProjectStoreExists();
    if (!storeExisted)
        return;
    QSettings store(QSettings::UserScope, QString::fromLatin1(organisation));
    store.beginGroup(QString::fromLatin1(dialogGroup));
    for (const QString &key : store.allKeys())
        dialogState.insert(key, store.value(key));
}

QtSettingsGuard::~QtSettingsGuard()
{
    if (!qtProjectStoreExists())
        return; // nothing stored meanwhile
    {
        QSettings store(QSettings::UserScope, QString::fromLatin1(organisation));
        // Writing back alone would leave keys the dialog added meanwhile, so the group is cleared
        // first.
        store.remove(QString::fromLatin1(dialogGroup));
        store.beginGroup(QString::fromLatin1(dialogGroup));
        for (auto value = dialogState.cbegin(); value != dialogState.cend(); ++value)
            store.setValue(value.key(), value.value());
        store.endGroup();
        store.sync();
    }
    // The block above has closed the store, so the emptiness check sees its final content.
    if (!storeExisted)
        removeEmptyQtProjectStore();
}
