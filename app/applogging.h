#pragma once
// The window's debug lines (state of the window, status packets as it sees
// them, the firmware file chosen). Off by default; switched on with
// QT_LOGGING_RULES="kavel.app.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
