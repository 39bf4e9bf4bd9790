#pragma once

#include "exitstatus.h"

#include <QList>
#include <QString>

#include <functional>

// What `status` means for the tool as a whole; a command may say it more
// precisely for itself (Command::exitStatusMeaning).
QString generalExitStatusMeaning(ExitStatus status);

// "Exit status:", then one line per status for --help ("  3        logger
// unreachable: ..."), wrapped at 80 columns.
QString exitStatusHelp(const QList<ExitStatus> &statuses,
                       const std::function<QString(ExitStatus)> &meaningOf = generalExitStatusMeaning);
