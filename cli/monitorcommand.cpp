/*
 * Runs the live bus view as a thin front end over the shared capture code. readSettings checks the
 * option combinations that concern this command and leaves the rest to readCaptureSettings;
 * outputFor then picks the table, JSON lines or nothing from the settings and the console's
 * terminals. run ties them together: refusal first, then a MonitorView, then a RecordingCapture
 * that is handed the view and carries out the run. The option objects are shared between describe,
 * which registers them, and the code that queries them.
 */
#include "monitorcommand.h"

#include "platformhelp.h"

#include "captureoptions.h"
#include "console.h"
#include "loggerwait.h"
#include "monitorview.h"
#include "recordingcapture.h"

#include <QCommandLineParser>

namespace {

// An option without a value name is a plain flag to QCommandLineParser; one with a name, such as
// FILE, seconds or N below, takes a value. The parser hands values over as text and does not check
// them.
const QCommandLineOption
    jsonOption("json",
               "Write one JSON object a second on stdout (JSON Lines), also on a terminal, instead of the table.");
const QCommandLineOption
    recordOption("record", "Record the stream into FILE while showing it, as 'kavel-ntlog record' does (- for stdout).",
                 "FILE");
const QCommandLineOption rawOption("raw", "With --record: record the stream as received (\".ntbin\").");
const QCommandLineOption logOption("log",
                                   "With --record: record one time-stamped record per good NT bus packet (\".log\").");
const QCommandLineOption durationOption("duration", "Stop after this many seconds.", "seconds");
const QCommandLineOption bytesOption("bytes", "Stop after this many bytes of the logger's stream.", "N");
// Built during static initialisation, before main has a QCoreApplication, so linkNoun() must not
// depend on one. The same goes for loggerTimeoutOption() below.
const QCommandLineOption
    forceOption("force",
                QStringLiteral("With --record: overwrite FILE when it already holds a recording or other data, "
                               "replace it when it is a %1, record into it in a mode its extension does not name, or "
                               "write the recording (--record -) onto stdout when that is a terminal.")
                    .arg(platformhelp::linkNoun()));
const QCommandLineOption
    keepGoingOption("keep-going",
                    "When the logger is lost or ends the data connection, wait for it without a time limit and "
                    "go on (with --record into a new file with the next numbered name).");
const QCommandLineOption timeoutOption = loggerTimeoutOption(QStringLiteral("the connection to the logger"));

// Objects in one source file are initialised from top to bottom, so this has to stay below the
// options it is built from. recordOption and jsonOption are not part of it: readSettings looks at
// them itself and passes the file name on separately.
const CaptureOptions captureOptions{rawOption,   logOption,       durationOption, bytesOption,
                                    forceOption, keepGoingOption, timeoutOption};

// Where the monitor shows what it sees: the table on the terminal stdout
// is, or the JSON lines on stdout; with the recording on stdout the table
// goes to stderr's terminal, and without one nothing is shown.
struct Output
{
    // These defaults are the answer for showing nothing: outputFor returns an empty initialiser in
    // that case.
    MonitorView::Output form = MonitorView::Output::None;
    terminal::Stream terminal = terminal::Stream::Output;
};

Output outputFor(const CaptureSettings &settings, bool json, const Console &console)
{
    // The recording has stdout here, which leaves only stderr for the table. json needs no look,
    // because readSettings has already turned down --json together with --record -.
    if (settings.toStdout) {
        if (console.stderrIsTerminal())
            return {MonitorView::Output::Table, terminal::Stream::Error};
        return {};
    }
    // --json wins over a terminal. Without it a terminal gets the table, while a pipe or a file
    // falls through to the JSON lines.
    if (!json && console.stdoutIsTerminal())
        return {MonitorView::Output::Table, terminal::Stream::Output};
    return {MonitorView::Output::JsonLines, terminal::Stream::Output};
}

// Reads the command line; an empty text means it is fine.
QString readSettings(const QCommandLineParser &parser, CaptureSettings *settings)
{
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("takes no arguments; --record FILE names a file to record into");
    const bool recording = parser.isSet(recordOption);
    // Without a recording these options are refused rather than ignored: --log alone gives "--log
    // goes with --record FILE".
    for (const QCommandLineOption *option : {&rawOption, &logOption, &forceOption}) {
        if (parser.isSet(*option) && !recording)
            return QStringLiteral("--%1 goes with --record FILE").arg(option->names().first());
    }
    // isSet is also true for an option given with an empty value, so the name needs a check of its
    // own.
    if (recording && parser.value(recordOption).isEmpty())
        return QStringLiteral("--record needs a FILE, not an empty name");
    if (recording && parser.value(recordOption) == QLatin1String("-") && parser.isSet(jsonOption))
        return QStringLiteral("--record - and --json both want stdout");
    // nullopt says that nothing is to be recorded, which keeps that case apart from any file name.
    const QString problem =
        readCaptureSettings(parser, captureOptions,
                            recording ? std::optional<QString>(parser.value(recordOption)) : std::nullopt, settings);
    if (!problem.isEmpty())
        return problem;
    // Set after readCaptureSettings so that these values stand whatever it stored. An early return
    // skips them, so the settings are complete only when the returned text is empty.
    settings->writesFile = recording;
    // stdout is the table's or the JSON lines'.
    settings->nameOnStdout = false;
    return QString();
}

} // namespace

QString MonitorCommand::summary() const
{
    return QStringLiteral("Show the live NT bus per packet type: a table, or JSON lines.");
}

void MonitorCommand::describe(QCommandLineParser &parser) const
{
    // The text holds a single %1, filled by arg() at its end; another percent sign followed by a
    // digit would be taken for a placeholder too. It also describes the layout that
    // monitorscreen.cpp produces, so a change there has to be followed here.
    parser.setApplicationDescription(
        QStringLiteral(
            "Shows the logger's live NT bus as it happens. On a terminal a full-screen table, renewed about twice "
            "a second: a header with the stream's bytes per second, the logger's received and lost counts, the "
            "bus errors (all, and in the last second), the records per second and the time running; then a row "
            "per packet type seen (kind, id, and the command for kind 0x00) with its count, its packets in the "
            "last second, the time since the last one (\"quiet\" after a second without) and its latest payload "
            "decoded: id-11 records their values s0 to s5 with the least and the most of each since the start, "
            "id-3 records their 7-bit and 14-bit values, commands their payload in hex with the bytes that "
            "changed since the type's previous packet shown reversed. Rows beyond the terminal's height are "
            "summed up in its last line. Without a terminal on stdout, or with --json, one JSON object a second "
            "(JSON Lines) with the same figures, and a last one marked final.\n\n"
            "It connects and stops like 'kavel-ntlog record' (the same waits, --timeout, --duration, --bytes, "
            "--keep-going, %1, and exit statuses) and writes no file unless --record FILE asks "
            "for one, with --raw or --log or by FILE's extension as for record; with --record - the recording "
            "goes to stdout and the table to stderr's terminal. The terminal is given back as it was however the "
            "command ends.")
            .arg(platformhelp::stopRequests()));
    // An option must be added before it is queried: QCommandLineParser warns about an unknown one
    // and reports it as not set. A new member of captureOptions therefore needs a line here as
    // well. The help lists the options in this order.
    parser.addOption(jsonOption);
    parser.addOption(recordOption);
    parser.addOption(rawOption);
    parser.addOption(logOption);
    parser.addOption(durationOption);
    parser.addOption(bytesOption);
    parser.addOption(forceOption);
    parser.addOption(keepGoingOption);
    parser.addOption(timeoutOption);
}

QList<ExitStatus> MonitorCommand::exitStatuses() const
{
    return captureExitStatuses();
}

QString MonitorCommand::exitStatusMeaning(ExitStatus status) const
{
    // Statuses with a wording of their own for the monitor are handled here; the default hands the
    // others to the general text.
    switch (status) {
    case ExitStatus::Success:
        return QStringLiteral("the monitor ended as asked (%1, --duration or --bytes)")
            .arg(platformhelp::stopRequests());
    case ExitStatus::LoggerUnreachable:
        return QStringLiteral("logger unreachable: no status connection in time, or the logger lost (without "
                              "--keep-going)");
    case ExitStatus::FileError:
        return QStringLiteral("the output (the JSON lines, or the recording on stdout) cannot be written; or "
                              "--record's FILE cannot be written, or is refused without --force");
    case ExitStatus::DeviceFailure:
        return QStringLiteral("the logger refused or ended the data connection (without --keep-going)");
    case ExitStatus::Interrupted:
        return QStringLiteral("interrupted by %1 before the stream began, while --record's file was still "
                              "being written to the disk, or when the output took nothing more")
            .arg(platformhelp::stopRequestStatuses());
    default: return generalExitStatusMeaning(status);
    }
}

int MonitorCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    CaptureSettings settings;
    // Refused before anything is connected.
    if (const std::optional<int> refused = refuseCapture(QStringLiteral("monitor"), readSettings(parser, &settings),
                                                         settings, console))
        return *refused;
    const Output output = outputFor(settings, parser.isSet(jsonOption), console);
    // Declared before the capture, which gets a pointer to it: locals are destroyed in reverse
    // order, so the view outlives the capture.
    MonitorView view(console, output.form, output.terminal);
    RecordingCapture capture(settings, console, context.stopSignals, &view);
    const int status = capture.run();
    // Asked once run() has returned and while the capture still exists. It travels through the
    // context because the return value is already taken by the exit status.
    context.leavesWorkRunning = capture.leavesWorkRunning();
    return status;
}
