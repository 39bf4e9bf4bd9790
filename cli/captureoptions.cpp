/*
 * Turns a capture command's parsed options into a CaptureSettings and decides whether the capture
 * may start. readCaptureSettings fills the settings step by step and stops at the first problem,
 * which it returns as text. refuseCapture then takes that text with the same settings and either
 * prints a reason and gives an exit code, or lets the command go on. Since a problem leaves the
 * settings half filled, they count only when the text is empty.
 */
#include "captureoptions.h"

#include "console.h"
#include "loggerwait.h"

#include "shownfilename.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// QTimer counts in int milliseconds: some 24 days at most.
constexpr double maxDurationSeconds = 2000000.0;

// "-" for FILE: the recording goes to stdout.
const QLatin1String standardOutputName("-");

// The mode a file's extension names, if any.
std::optional<Recorder::Mode> modeOfExtension(const QString &fileName)
{
    // Only what follows the last dot counts, in either case: "run.ntbin.LOG" names a .log
    // recording, and a name without a dot names no mode.
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.compare(QLatin1String("log"), Qt::CaseInsensitive) == 0)
        return Recorder::Mode::Log;
    if (suffix.compare(QLatin1String("ntbin"), Qt::CaseInsensitive) == 0)
        return Recorder::Mode::Raw;
    return std::nullopt;
}

QString modeOption(Recorder::Mode mode)
{
    return QStringLiteral("--") + recordingModeName(mode);
}

// The mode: from --raw or --log, else from FILE's extension. An empty
// text means it is fine.
QString readMode(const QCommandLineParser &parser, const CaptureOptions &options, CaptureSettings *settings)
{
    const bool raw = parser.isSet(options.raw);
    const bool log = parser.isSet(options.log);
    if (raw && log)
        return QStringLiteral("takes --raw or --log, not both");
    // With stdout there is no name to judge by, so one of the two options has to be given.
    const std::optional<Recorder::Mode> named = settings->toStdout ? std::nullopt : modeOfExtension(settings->fileName);
    if (!raw && !log) {
        if (!named)
            return settings->fileName.isEmpty() || settings->toStdout
                       ? QStringLiteral("needs either --raw or --log")
                       : QStringLiteral("needs either --raw or --log: the name %1 ends in neither .ntbin nor .log")
                             .arg(shownFileName(settings->fileName));
        // `named` holds a value here, as the branch above returned otherwise.
        settings->mode = *named;
        return QString();
    }
    settings->mode = raw ? Recorder::Mode::Raw : Recorder::Mode::Log;
    // The option wins over the name only with --force: "bus.log" with --raw is refused without it,
    // and recorded raw with it.
    if (named && *named != settings->mode && !settings->force)
        return QStringLiteral("%1 is the name of a %2 recording, but %3 was given; pass --force to record so all "
                              "the same")
            .arg(shownFileName(settings->fileName), recordingModeName(*named), modeOption(settings->mode));
    return QString();
}

} // namespace

QString readCaptureSettings(const QCommandLineParser &parser, const CaptureOptions &options,
                            const std::optional<QString> &file, CaptureSettings *settings)
{
    // toStdout, fileName and force must be set before readMode, which reads all three from the
    // settings.
    settings->toStdout = file && *file == standardOutputName;
    settings->fileName = file && !settings->toStdout ? fileNameFromShown(*file) : QString();
    settings->force = parser.isSet(options.force);
    settings->keepGoing = parser.isSet(options.keepGoing);
    if (file) {
        const QString modeProblem = readMode(parser, options, settings);
        if (!modeProblem.isEmpty())
            return modeProblem;
    } else {
        // Without a file, --raw and --log are not looked at.
        settings->mode = Recorder::Mode::Log;
    }
    if (settings->keepGoing && settings->toStdout)
        return QStringLiteral("--keep-going writes a file per connection, so it needs a FILE other than -");
    if (parser.isSet(options.timeout) && !readLoggerTimeout(parser.value(options.timeout), &settings->waitSeconds))
        return QStringLiteral("--timeout needs a number of seconds above 0");
    if (parser.isSet(options.duration)) {
        bool ok = false;
        const double seconds = parser.value(options.duration).toDouble(&ok);
        // Written as !(seconds > 0) so that "nan", which compares false with everything, is
        // refused too.
        if (!ok || !(seconds > 0) || seconds > maxDurationSeconds)
            return QStringLiteral("--duration needs a number of seconds above 0 (at most %1)").arg(maxDurationSeconds);
        // The limit above keeps the product at 2,000,000,000 or less, which fits an int. A tiny
        // value such as 0.0004 would be cut to 0 ms, so it is raised to 1.
        settings->durationMs = qMax(1, int(seconds * 1000));
    }
    if (parser.isSet(options.bytes)) {
        bool ok = false;
        settings->byteLimit = parser.value(options.bytes).toLongLong(&ok);
        if (!ok || *settings->byteLimit <= 0)
            return QStringLiteral("--bytes needs a whole number of bytes above 0");
    }
    return QString();
}

QString nameInTheWay(const CaptureSettings &settings)
{
    // The disk is looked at only for a name the user gave, and only when --force has not already
    // settled the matter.
    const Recorder::NameConflict conflict = settings.fileName.isEmpty() || settings.toStdout || settings.force
                                                ? Recorder::NameConflict::None
                                                : Recorder::nameConflict(settings.fileName);
    if (conflict == Recorder::NameConflict::None)
        return QString();
    return Recorder::conflictText(conflict, settings.fileName) + forceHint(conflict);
}

std::optional<int> refuseCapture(const QString &command, const QString &usageProblem, const CaptureSettings &settings,
                                 Console &console)
{
    // The usage problem goes first because the settings behind it may be incomplete, so the checks
    // below could judge the wrong name.
    if (!usageProblem.isEmpty()) {
        console.error(usageProblem + QStringLiteral("\nTry 'kavel-ntlog %1 --help'.").arg(command));
        return exitCode(ExitStatus::UsageError);
    }
    const QString inTheWay = nameInTheWay(settings);
    if (!inTheWay.isEmpty()) {
        console.error(inTheWay);
        return exitCode(ExitStatus::FileError);
    }
    // A recording is binary, a .log too: not onto a screen unless forced,
    // as compressors refuse to.
    if (settings.toStdout && !settings.force && console.stdoutIsTerminal()) {
        console.error(QStringLiteral("stdout is a terminal, and a recording is binary; redirect stdout to a file or "
                                     "a pipe, or pass --force to write it there all the same"));
        return exitCode(ExitStatus::FileError);
    }
    return std::nullopt;
}

QList<ExitStatus> captureExitStatuses()
{
    // --help prints this list, so it has to cover each status a capture can end with, including
    // the UsageError and FileError of refuseCapture.
    return {ExitStatus::Success,   ExitStatus::UsageError,    ExitStatus::LoggerUnreachable,
            ExitStatus::FileError, ExitStatus::DeviceFailure, ExitStatus::Interrupted};
}
