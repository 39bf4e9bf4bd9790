#pragma once
// The firmware update's debug lines (boot information query, firmware file,
// over-the-air transfer chunk by chunk). Off by default; switched on with
// QT_LOGGING_RULES="kavel.firmware.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFirmware)
