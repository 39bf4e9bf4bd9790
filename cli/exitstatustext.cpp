/*
 * Gives each exit status a tool-wide meaning and lays out the "Exit status:" block for --help. The
 * caller may pass its own function for the meanings; generalExitStatusMeaning() is the default.
 * Codes stand in one column, and long meanings wrap under themselves.
 */
#include "exitstatustext.h"

#include "helptext.h"
#include "platformhelp.h"

namespace {
// "  130/143  " : the status column's width, meanings start after it.
constexpr int codeColumnWidth = 7;
// Comes to 11. It must match the "  %1  %2" pattern in exitStatusHelp(), or wrapped lines would
// not start under the meaning.
constexpr int meaningIndent = 2 + codeColumnWidth + 2;
} // namespace

QString generalExitStatusMeaning(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Success: return QStringLiteral("success");
    case ExitStatus::UsageError:
        return QStringLiteral("usage error: unknown command or option, missing or extra argument");
    case ExitStatus::LoggerUnreachable:
        return QStringLiteral("logger unreachable: no status connection, or no status packet in time");
    case ExitStatus::FileError:
        return QStringLiteral("file error: a file or the output cannot be opened, read or written");
    case ExitStatus::BadFileContent:
        return QStringLiteral("bad file content: the file is not what it must be (damaged, cut off, or refused "
                              "by its checks)");
    case ExitStatus::DeviceFailure:
        return QStringLiteral("device failure: the logger is connected, but a service did not answer properly, "
                              "it ended the data connection, or a firmware transfer failed");
    case ExitStatus::Declined: return QStringLiteral("declined: the question was answered no; nothing was sent");
    case ExitStatus::Interrupted:
        return QStringLiteral("interrupted by %1 before the work was done").arg(platformhelp::stopRequestStatuses());
    }
    return {};
}

// An empty meaningOf would throw std::bad_function_call at the first status.
QString exitStatusHelp(const QList<ExitStatus> &statuses, const std::function<QString(ExitStatus)> &meaningOf)
{
    QString text = QStringLiteral("Exit status:\n");
    for (ExitStatus status : statuses) {
        const QString code = status == ExitStatus::Interrupted ? QStringLiteral("130/143")
                                                               : QString::number(exitCode(status));
        // The code goes in first and the meaning last, so a percent sign in the meaning is not
        // taken for a placeholder.
        text += wrappedText(QStringLiteral("  %1  %2").arg(code, -codeColumnWidth).arg(meaningOf(status)),
                            helpTextColumns, meaningIndent)
                + QLatin1Char('\n');
    }
    return text;
}
