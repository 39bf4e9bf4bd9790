#pragma once

#include <QVariantMap>

// Leaves the user's "QtProject" settings as the program found them. Qt's
// file dialog stores its last folder, history and view there when it
// closes (HKEY_CURRENT_USER\Software\QtProject on Windows,
// ~/.config/QtProject.conf on Linux), but the program keeps no settings:
// made at the start, this notes what the dialog's group held; destroyed at
// the end, it puts that back (the dialog remembers its folder while the
// program runs, no longer) and removes the store if it was not there before.
class QtSettingsGuard
{
public:
    QtSettingsGuard();
    ~QtSettingsGuard();
    QtSettingsGuard(const QtSettingsGuard &) = delete;
    QtSettingsGuard &operator=(const QtSettingsGuard &) = delete;

private:
    bool storeExisted = false;
    QVariantMap dialogState;
};

// The user's "QtProject" settings store, a file on Linux, a registry key on
// Windows (qtsettingsguard_<platform>.cpp): whether it is there (a look that
// makes nothing, where opening QSettings on Windows would make the key), and
// its removal when it holds nothing.
bool qtProjectStoreExists();
void removeEmptyQtProjectStore();
