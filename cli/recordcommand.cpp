#include "recordcommand.h"

#include "console.h"
#include "loggerwait.h"
#include "recordingstatusline.h"
#include "stopsignals.h"

#include "link/datasocket.h"
#include "link/loggerendpoint.h"
#include "link/statussocket.h"
#include "recording/ntbusconverter.h"
#include "recording/recorder.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <optional>

namespace {

// QTimer counts in int milliseconds: some 24 days at most.
constexpr double maxDurationSeconds = 2000000.0;
constexpr int statusLineIntervalMs = 250;

const QCommandLineOption rawOption("raw", "Record the stream as received (\".ntbin\").");
const QCommandLineOption logOption("log", "Record one time-stamped record per good NT bus packet (\".log\").");
const QCommandLineOption durationOption("duration", "Stop after this many seconds.", "seconds");
const QCommandLineOption bytesOption(
    "bytes", "Stop after this many bytes of the logger's stream (a raw file then holds exactly that many).", "N");
const QCommandLineOption forceOption(
    "force", "Overwrite FILE when it already holds a recording; replace it (not what it leads to) when it is a link.");
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the connection to the logger"));

struct Settings
{
    Recorder::Mode mode = Recorder::Mode::Raw;
    QString fileName; // empty: a generated one
    bool force = false;
    double waitSeconds = defaultLoggerWaitSeconds;
    std::optional<int> durationMs;
    qint64 byteLimit = 0;
};

// Reads the command line; an empty text means it is fine.
QString readSettings(const QCommandLineParser &parser, Settings *settings)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return QStringLiteral("takes at most one FILE");
    if (positional.size() == 1 && positional.first().isEmpty())
        return QStringLiteral("FILE must not be an empty name");
    settings->fileName = positional.value(0);
    if (parser.isSet(rawOption) == parser.isSet(logOption))
        return QStringLiteral("needs either --raw or --log");
    settings->mode = parser.isSet(rawOption) ? Recorder::Mode::Raw : Recorder::Mode::Log;
    settings->force = parser.isSet(forceOption);
    if (parser.isSet(timeoutOption) && !readLoggerTimeout(parser.value(timeoutOption), &settings->waitSeconds))
        return QStringLiteral("--timeout needs a number of seconds above 0");
    if (parser.isSet(durationOption)) {
        bool ok = false;
        const double seconds = parser.value(durationOption).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > maxDurationSeconds)
            return QStringLiteral("--duration needs a number of seconds above 0 (at most %1)").arg(maxDurationSeconds);
        settings->durationMs = qMax(1, int(seconds * 1000));
    }
    if (parser.isSet(bytesOption)) {
        bool ok = false;
        settings->byteLimit = parser.value(bytesOption).toLongLong(&ok);
        if (!ok || settings->byteLimit <= 0)
            return QStringLiteral("--bytes needs a whole number of bytes above 0");
    }
    return QString();
}

QString modeText(Recorder::Mode mode)
{
    return mode == Recorder::Mode::Raw ? QStringLiteral("raw") : QStringLiteral("log");
}

// The exit status for each way a started recording ends. A stop asked for
// (Ctrl-C, SIGTERM, --duration, --bytes) that kept everything received is
// the normal end of a recording, as with other capture tools: success.
ExitStatus statusForEnd(Recorder::EndCause cause)
{
    switch (cause) {
    case Recorder::EndCause::Stopped:
    case Recorder::EndCause::LimitReached: return ExitStatus::Success;
    case Recorder::EndCause::StatusLost: return ExitStatus::LoggerUnreachable;
    case Recorder::EndCause::DataConnectionEnded: return ExitStatus::DeviceFailure;
    case Recorder::EndCause::WriteFailed: return ExitStatus::FileError;
    }
    return ExitStatus::DeviceFailure;
}

// What --force does about a name in the way: a link is replaced, a file
// overwritten.
QString forceHint(bool isLink)
{
    return isLink ? QStringLiteral("; pass --force to replace it") : QStringLiteral("; pass --force to overwrite it");
}

struct RecordingEnd
{
    bool ended = false;
    Recorder::EndCause cause = Recorder::EndCause::Stopped;
    QString message;
    qint64 elapsedMs = 0;
};

} // namespace

QString RecordCommand::summary() const
{
    return QStringLiteral("Record the logger's live stream into a file, raw or as a .log.");
}

void RecordCommand::describe(QCommandLineParser &parser) const
{
    parser.setApplicationDescription(QStringLiteral(
        "Records the logger's live NT bus stream into FILE, exactly as received (--raw) or as a "
        "RORudadeTool .log file (--log), like the window does. Without FILE the recording gets a new "
        "name of the form NTLog-yy-MM-dd_hh-mm-ss.ntbin or .log in the current folder, printed on "
        "stdout. A FILE that already holds a recording, or is a link, is refused unless --force is given "
        "(a link is then replaced by a new file, never followed).\n\n"
        "The recording runs until Ctrl-C or SIGTERM, --duration or --bytes ends it (exit status 0, "
        "everything received is written), or until the logger is lost, the logger ends the data "
        "connection or the file cannot be written (the same message as the window's, a non-zero "
        "exit status). The file is kept in every case, and is on the disk when the command ends. "
        "On a terminal a status line on stderr shows the time, the bytes taken, the rate, the "
        "logger's count of lost bytes and the bus errors (log mode)."));
    parser.addOption(rawOption);
    parser.addOption(logOption);
    parser.addOption(durationOption);
    parser.addOption(bytesOption);
    parser.addOption(forceOption);
    parser.addOption(timeoutOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to record into (optional)."),
                                 QStringLiteral("[FILE]"));
}

QList<ExitStatus> RecordCommand::exitStatuses() const
{
    return {ExitStatus::Success, ExitStatus::UsageError, ExitStatus::LoggerUnreachable, ExitStatus::FileError,
            ExitStatus::DeviceFailure, ExitStatus::Interrupted};
}

int RecordCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    Settings settings;
    const QString usageProblem = readSettings(parser, &settings);
    if (!usageProblem.isEmpty()) {
        console.error(usageProblem + QStringLiteral("\nTry 'kavel-ntlog record --help'."));
        return exitCode(ExitStatus::UsageError);
    }
    // Refused before anything is connected; the recorder checks it again
    // as it opens the file.
    const Recorder::NameConflict conflict =
        settings.fileName.isEmpty() || settings.force ? Recorder::NameConflict::None
                                                      : Recorder::nameConflict(settings.fileName);
    if (conflict != Recorder::NameConflict::None) {
        console.error(Recorder::conflictText(conflict, settings.fileName)
                      + forceHint(conflict == Recorder::NameConflict::IsLink));
        return exitCode(ExitStatus::FileError);
    }

    // Like the window: a recording starts only while the status channel is
    // connected, and a lost status channel stops it.
    StatusSocket statusSocket;
    console.progress(QStringLiteral("Waiting for the logger at %1 ...").arg(QLatin1String(loggerAddressText)));
    const LoggerWait wait =
        waitForLogger(statusSocket, WaitUntil::Connected, int(settings.waitSeconds * 1000), context.stopSignals);
    console.clearProgress();
    if (wait.stopSignal != 0) {
        console.error(QStringLiteral("interrupted"));
        return interruptedExitCode(wait.stopSignal);
    }
    if (!wait.connected) {
        console.error(QStringLiteral("logger not reachable: ") + unreachableReason(wait, settings.waitSeconds));
        return exitCode(ExitStatus::LoggerUnreachable);
    }

    DataSocket dataSocket;
    Recorder recorder(dataSocket);
    recorder.setStreamLimit(settings.byteLimit);
    recorder.stopOnStatusLoss(statusSocket);
    const bool generated = settings.fileName.isEmpty();
    const QString name =
        generated ? Recorder::generatedName(settings.mode, QDir::currentPath()) : settings.fileName;
    if (!recorder.start(name, settings.mode, Recorder::nameRule(generated, settings.force))) {
        // The name was taken meanwhile: refused as above.
        const Recorder::StartError error = recorder.startError();
        const bool isLink = error == Recorder::StartError::FileIsLink;
        const QString reason =
            isLink || error == Recorder::StartError::FileHoldsRecording
                ? recorder.errorString() + forceHint(isLink)
                : QStringLiteral("cannot record into %1: %2").arg(QDir::toNativeSeparators(name), recorder.errorString());
        console.error(reason);
        return exitCode(ExitStatus::FileError);
    }
    const QString usedName = QDir::toNativeSeparators(recorder.fileName());
    // The name first, on its own line: a script gets it even if it has to
    // kill the recording.
    console.out() << usedName << '\n';
    console.flushOut();
    console.err() << QStringLiteral("Recording (%1) into %2; Ctrl-C stops.\n").arg(modeText(settings.mode), usedName);
    console.err().flush();

    RecordingEnd end;
    QEventLoop loop;
    RecordingStatusLine statusLine;
    statusLine.start();
    const bool logMode = settings.mode == Recorder::Mode::Log;
    const auto showStatus = [&] {
        if (!end.ended)
            console.progress(statusLine.line(
                recorder.streamBytes(),
                logMode ? std::optional<quint32>(recorder.converter().busErrorCount) : std::nullopt));
    };

    QObject::connect(&recorder, &Recorder::ended, &loop, [&](Recorder::EndCause cause, const QString &message) {
        end = {true, cause, message, statusLine.elapsedMs()};
        loop.quit();
    });
    QObject::connect(&context.stopSignals, &StopSignals::stopRequested, &recorder, &Recorder::stop);
    std::optional<quint32> loggerLost;
    QObject::connect(&statusSocket, &StatusSocket::statusUpdate, &loop, [&](StatusPkt packet) {
        loggerLost = packet.lost;
        statusLine.setLoggerLost(packet.lost);
        showStatus();
    });
    QTimer durationTimer;
    durationTimer.setSingleShot(true);
    durationTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&durationTimer, &QTimer::timeout, &recorder, &Recorder::stop);
    if (settings.durationMs)
        durationTimer.start(*settings.durationMs);
    QTimer statusTimer;
    if (console.stderrIsTerminal()) {
        QObject::connect(&statusTimer, &QTimer::timeout, &loop, showStatus);
        statusTimer.start(statusLineIntervalMs);
        showStatus();
    }
    loop.exec();
    statusTimer.stop();
    console.clearProgress();

    // The file is on the disk before the command says it is done.
    console.progress(QStringLiteral("Writing %1 to the disk ...").arg(usedName));
    const bool synced = recorder.waitForDiskSync();
    console.clearProgress();

    ExitStatus status = statusForEnd(end.cause);
    if (status == ExitStatus::Success)
        console.err() << end.message << '\n';
    else
        console.error(end.message);
    QString figures = QStringLiteral("Took %1 bytes of the logger's stream in %2 s")
                          .arg(recorder.streamBytes())
                          .arg(double(end.elapsedMs) / 1000.0, 0, 'f', 1);
    if (logMode)
        figures += QStringLiteral("; bus errors: %1").arg(recorder.converter().busErrorCount);
    if (loggerLost)
        figures += QStringLiteral("; the logger's lost count: %1 bytes").arg(*loggerLost);
    console.err() << figures << ".\n";
    console.err().flush();
    if (!synced) {
        console.error(recorder.errorString());
        if (status == ExitStatus::Success)
            status = ExitStatus::FileError;
    }
    return exitCode(status);
}
