#pragma once
// The recording's debug lines (log header, checksum mismatches of the NT bus
// converter, disk sync failures). Off by default; switched on with
// QT_LOGGING_RULES="kavel.recording.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRecording)
