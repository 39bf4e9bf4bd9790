/*
 * Defines the options, help texts and exit status wording of the record command and starts its
 * capture. The options are constants used twice: describe() registers them with the parser, and
 * readSettings() later looks them up through captureOptions, so describe() has to come before the
 * command line is parsed. run() turns the parsed line into CaptureSettings, returns early when
 * these are refused, and otherwise leaves the work to RecordingCapture, whose run() returns only
 * when the capture is over.
 */
#include "recordcommand.h"

#include "captureoptions.h"
#include "console.h"
#include "loggerwait.h"
#include "platformhelp.h"
#include "recordingcapture.h"

#include <QCommandLineParser>

namespace {

const QCommandLineOption rawOption("raw", "Record the stream as received (\".ntbin\").");
const QCommandLineOption logOption("log", "Record one time-stamped record per good NT bus packet (\".log\").");
// The time starts once the logger is connected, not with the command, and with --keep-going it
// runs on while the capture waits between two files.
const QCommandLineOption durationOption("duration", "Stop after this many seconds.", "seconds");
// With --keep-going the limit is shared by the files: of 1000 bytes, a first file that took 600
// leaves 400 for the next.
const QCommandLineOption
    bytesOption("bytes", "Stop after this many bytes of the logger's stream (a raw file then holds exactly that many).",
                "N");
const QCommandLineOption
    forceOption("force",
                QStringLiteral("Overwrite FILE when it already holds a recording or other data, replace it (not what "
                               "it leads to) when it is a %1, record into it in a mode its extension does not name, "
                               "or write the recording (FILE -) onto stdout when that is a terminal.")
                    .arg(platformhelp::linkNoun()));
// Only a lost logger or data connection leads to a new file; a failed write ends the capture even
// with this option.
const QCommandLineOption
    keepGoingOption("keep-going",
                    "When the logger is lost or ends the data connection, close the file, wait for the logger "
                    "without a time limit and go on into a new file with the next numbered name.");
// Limits the first wait for the logger only. Later waits under --keep-going end with the logger's
// return, a stop request or the end of --duration.
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the connection to the logger"));

// Has to stay below the options: constants of one source file are initialised in the order they
// are defined, and this one is built from them.
const CaptureOptions captureOptions{rawOption,   logOption,       durationOption, bytesOption,
                                    forceOption, keepGoingOption, timeoutOption};

// Reads the command line; an empty text means it is fine.
QString readSettings(const QCommandLineParser &parser, CaptureSettings *settings)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return QStringLiteral("takes at most one FILE");
    // Refused here because value(0) below also gives an empty string when there is no FILE, and
    // the two could not be told apart any more.
    if (positional.size() == 1 && positional.first().isEmpty())
        return QStringLiteral("FILE must not be an empty name");
    return readCaptureSettings(parser, captureOptions, positional.value(0), settings);
}

} // namespace

QString RecordCommand::summary() const
{
    return QStringLiteral("Record the logger's live stream into a file, raw or as a .log.");
}

void RecordCommand::describe(QCommandLineParser &parser) const
{
    // Both words go in with a single arg() call, which fills each %1 and %2 in one pass, so text
    // put in is not searched for further place markers.
    parser.setApplicationDescription(
        QStringLiteral(
            "Records the logger's live NT bus stream into FILE, exactly as received (--raw) or as a "
            "RORudadeTool .log file (--log), like the window does. Without --raw or --log the mode follows "
            "FILE's extension (.ntbin raw, .log log). Without FILE the recording gets a new name of the form "
            "NTLog-yy-MM-dd_hh-mm-ss.ntbin or .log in the current folder. The name used is printed on stdout once the "
            "file takes the "
            "stream's first bytes. "
            "FILE - writes the recording to stdout (messages stay on stderr), unless stdout is a terminal. A FILE "
            "that already holds a recording or other data, is a %1 or whose extension names the other mode, is "
            "refused unless --force is given (the %1 is then replaced by a new file, never followed); so is FILE - "
            "onto a terminal. A file "
            "this command created that never received anything is removed again.\n\n"
            "The recording runs until %2, --duration or --bytes ends it (exit status 0, "
            "everything received is written), or until the logger is lost, the logger ends the data "
            "connection or the file cannot be written (the same message as the window's, a non-zero "
            "exit status). With --keep-going a lost logger or data connection only closes the file: the "
            "capture waits for the logger and goes on into FILE-1, FILE-2, ... (--duration and --bytes count "
            "over all of them) and ends with a list of its files. The files are kept in every case, and are "
            "on the disk when the command ends. On a terminal a status line on stderr shows the time, the "
            "bytes taken, the rate, the logger's count of lost bytes and the bus errors (log mode).")
            .arg(platformhelp::linkNoun(), platformhelp::stopRequests()));
    // The parser rejects an option that is not added here, even when captureOptions names it.
    parser.addOption(rawOption);
    parser.addOption(logOption);
    parser.addOption(durationOption);
    parser.addOption(bytesOption);
    parser.addOption(forceOption);
    parser.addOption(keepGoingOption);
    parser.addOption(timeoutOption);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The file to record into (optional), or - for stdout."),
                                 QStringLiteral("[FILE]"));
}

QList<ExitStatus> RecordCommand::exitStatuses() const
{
    return captureExitStatuses();
}

QString RecordCommand::exitStatusMeaning(ExitStatus status) const
{
    // Only the statuses that mean something particular for a recording have a case; the others get
    // the general wording.
    switch (status) {
    case ExitStatus::Success:
        return QStringLiteral("the recording ended as asked (%1, --duration or --bytes) with everything "
                              "received written")
            .arg(platformhelp::stopRequests());
    case ExitStatus::LoggerUnreachable:
        return QStringLiteral("logger unreachable: no status connection in time, or the logger lost during the "
                              "recording (without --keep-going)");
    case ExitStatus::FileError:
        return QStringLiteral("FILE cannot be created or written (a full disk), or refused without --force; or the "
                              "output cannot be written");
    case ExitStatus::DeviceFailure:
        return QStringLiteral("the logger refused or ended the data connection (without --keep-going)");
    // Ctrl-C alone does not lead here: a recording that wrote everything it received ends with
    // success. With bytes the output did not take, the same Ctrl-C gives 130.
    case ExitStatus::Interrupted:
        return QStringLiteral("interrupted by %1 before the recording started, while "
                              "its file was still being written to the disk, or when its output took nothing more "
                              "(a reader that does not read)")
            .arg(platformhelp::stopRequestStatuses());
    default: return generalExitStatusMeaning(status);
    }
}

int RecordCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    CaptureSettings settings;
    // Refused before anything is connected.
    if (const std::optional<int> refused = refuseCapture(QStringLiteral("record"), readSettings(parser, &settings),
                                                         settings, console))
        return *refused;
    RecordingCapture capture(settings, console, context.stopSignals);
    const int status = capture.run();
    // Known only after run(), and passed on through the context because capture is gone when the
    // caller looks. When true, the recorder's thread is still in a write or a disk sync, and the
    // process has to leave without waiting for it.
    context.leavesWorkRunning = capture.leavesWorkRunning();
    return status;
}
