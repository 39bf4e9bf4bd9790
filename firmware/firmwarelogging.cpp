#include "firmwarelogging.h"

// Warnings pass by default; debug lines only when a rule asks for them.
Q_LOGGING_CATEGORY(lcFirmware, "kavel.firmware", QtWarningMsg)
