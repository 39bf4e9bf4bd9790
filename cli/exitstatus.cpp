/*
 * Builds the "Exit status:" block of a help text from a list of statuses, in the order given, with
 * one fixed wording per status. Each meaning stays on a single line however long it is.
 */
#include "exitstatus.h"

namespace {

QString meaning(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Success: return QStringLiteral("success");
    case ExitStatus::UsageError: return QStringLiteral("usage error (unknown command or option, missing argument)");
    case ExitStatus::LoggerUnreachable:
        return QStringLiteral("logger unreachable or lost (no status connection, no status packet in time, or the "
                              "status connection lost during a recording)");
    case ExitStatus::FileError:
        return QStringLiteral("file error (cannot open, read or write a file or the output; a recording refused "
                              "without --force)");
    case ExitStatus::BadFileContent:
        return QStringLiteral("bad file content (wrong header, damaged or cut-off record; a firmware file refused by "
                              "the checks)");
    case ExitStatus::DeviceFailure:
        return QStringLiteral("device failure (the logger is connected but a service did not answer properly, it "
                              "ended the data connection, or a firmware transfer failed)");
    case ExitStatus::Declined: return QStringLiteral("declined (the question was answered no; nothing was sent)");
    case ExitStatus::Interrupted:
        return QStringLiteral("interrupted by Ctrl-C (130) or SIGTERM (143) before the work was done");
    }
    // Reached only by a value that no case names; its help line would then show a code without a
    // meaning.
    return {};
}

} // namespace

QString exitStatusHelp(const QList<ExitStatus> &statuses)
{
    QString text = QStringLiteral("Exit status:\n");
    for (ExitStatus status : statuses) {
        // One enumerator stands for two codes, 128 plus the signal number: SIGINT (2) gives 130,
        // SIGTERM (15) gives 143.
        const QString code = status == ExitStatus::Interrupted ? QStringLiteral("130/143")
                                                                : QString::number(exitCode(status));
        // The negative width pads on the right, and "130/143" fills the 7 exactly, so the meanings
        // line up.
        text += QStringLiteral("  %1  %2\n").arg(code, -7).arg(meaning(status));
    }
    return text;
}
