#include "applogging.h"

// Warnings pass by default; debug lines only when a rule asks for them.
Q_LOGGING_CATEGORY(lcApp, "kavel.app", QtWarningMsg)
