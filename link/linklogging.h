#pragma once
// The debug lines of the two channels to the logger, one category each: the
// status channel writes a line per packet (every second for as long as it
// runs), the data channel a few per recording. Off by default; switched on
// with QT_LOGGING_RULES="kavel.link.status.debug=true" or
// "kavel.link.data.debug=true" ("kavel.link.*.debug=true" for both).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLinkStatus)
Q_DECLARE_LOGGING_CATEGORY(lcLinkData)
