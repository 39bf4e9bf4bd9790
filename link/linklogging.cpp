#include "linklogging.h"

// Warnings pass by default; debug lines only when a rule asks for them.
Q_LOGGING_CATEGORY(lcLinkStatus, "kavel.link.status", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLinkData, "kavel.link.data", QtWarningMsg)
