/*
 * Turns a recording into text lines or CSV rows on stdout, either in one pass over a file or
 * stdin, or by following a file that grows. Both ways push each NtLogRecord through a
 * DumpFormatter into an OutputBuffer that drains into Console::writeOut, and tally it by type. The
 * buffer has to be flushed before the counts go out through console.out(), or they could land
 * ahead of the last records. Failures become a message and an exit status; a stop signal ends a
 * plain dump as interrupted, but a followed one with success.
 */
#include "dumpcommand.h"

#include "console.h"
#include "dumpformatter.h"
#include "logfollower.h"
#include "outputbuffer.h"
#include "platformhelp.h"
#include "stopsignals.h"

#include "ntlogreader.h"
#include "shownfilename.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>

#include <array>

namespace {

// The same option object is registered in describe() and asked for in run(), so its name stands in
// one place.
const QCommandLineOption csvOption("csv",
                                   "Write one CSV row per record, after a header row, for spreadsheets and scripts. "
                                   "The record counts then go to stderr.");

const QCommandLineOption
    followOption("follow",
                 QStringLiteral("Go on printing each new record as FILE grows (a recording being made), until %1 "
                                "(exit status 0), or until FILE is removed, replaced or cut short.")
                     .arg(platformhelp::stopRequests()));

// "-" for FILE: the recording comes on stdin (0 on every platform).
const QLatin1String standardInputName("-");
constexpr int stdinDescriptor = 0;

// How often the progress line (on a terminal, with stdout redirected) is
// renewed, in bytes of the file.
constexpr qint64 progressStepBytes = 8 * 1024 * 1024;

// Adds up the total while building one "name count" part per type. A type without records is still
// listed, with 0: 3 records of one type and 4 of another give a total of 7 beside the zeros.
QString countsLine(const std::array<quint64, ntLogRecordTypeCount> &counts)
{
    quint64 total = 0;
    QStringList parts;
    // The loop number is cast to NtLogRecordType, so the enumerators have to run from 0 to
    // ntLogRecordTypeCount - 1 without a gap.
    for (int type = 0; type < ntLogRecordTypeCount; ++type) {
        total += counts[size_t(type)];
        parts << QStringLiteral("%1 %2")
                     .arg(QLatin1String(ntLogRecordTypeName(NtLogRecordType(type))))
                     .arg(counts[size_t(type)]);
    }
    return QStringLiteral("records: %1 (%2)").arg(total).arg(parts.join(QStringLiteral(", ")));
}

// Writes the counts line: on stdout after the records, or on stderr when
// stdout is CSV. False when stdout did not take it.
bool writeCounts(Console &console, bool csv, const std::array<quint64, ntLogRecordTypeCount> &counts)
{
    const QString counted = countsLine(counts);
    // With CSV, stdout must hold nothing but rows for whoever parses it. Trouble on stderr does
    // not change the result.
    if (csv) {
        console.err() << counted << '\n';
        console.err().flush();
        return true;
    }
    console.out() << counted << '\n';
    // The stream is buffered, so a full disk or a closed pipe may show only at the flush.
    if (console.flushOut())
        return true;
    console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
    return false;
}

// dump --follow: what FILE holds, then each record as it comes, until a
// stop signal (the normal end: status 0) or until the file is gone.
int follow(const QString &name, bool csv, CommandContext &context)
{
    Console &console = context.console;
    const DumpFormatter formatter(csv ? DumpFormatter::Style::Csv : DumpFormatter::Style::Text);
    OutputBuffer out([&console](const char *data, qint64 size) { return console.writeOut(data, size); });
    std::array<quint64, ntLogRecordTypeCount> counts{};
    bool headerWritten = false;
    // The column header once the file has shown itself a .log, as dump
    // writes it after the file's header.
    const auto writeHeaderOnce = [&] {
        // Both callbacks below come through here; the flag lets only the first call print.
        if (!headerWritten)
            formatter.writeHeader(out);
        headerWritten = true;
    };
    // Either callback returns false once stdout no longer takes data, which is how the follower
    // learns of the OutputFailed end handled below.
    LogFollower follower(
        name,
        [&](const NtLogRecord &record) {
            writeHeaderOnce();
            formatter.writeRecord(record, out);
            ++counts[size_t(record.type())];
            return out.ok();
        },
        [&] {
            // A recording whose header has come but which holds no record yet still gets its
            // column header. Before that nothing is printed, as the file may prove to be no
            // recording.
            if (follower.headerSeen())
                writeHeaderOnce();
            // Out at once: a record is shown as soon as it is whole.
            return out.flush();
        });
    if (!follower.start()) {
        console.error(QStringLiteral("cannot open %1: %2").arg(shownFileName(name), follower.errorString()));
        return exitCode(ExitStatus::FileError);
    }
    // start() may already have met an end, or a signal may have come by now. Entering the loop
    // then could mean waiting for a finished or stopRequested that has already been emitted.
    if (follower.end() == LogFollower::End::None && context.stopSignals.pollReceivedSignal() == 0) {
        QEventLoop loop;
        QObject::connect(&follower, &LogFollower::finished, &loop, &QEventLoop::quit);
        QObject::connect(&context.stopSignals, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // What came just before the stop.
    follower.look();

    // Read after the last look, which can itself find an end. A stop signal sets none, so None
    // here means a requested stop and leads to status 0.
    const LogFollower::End end = follower.end();
    // No counts after failed output: some of the counted records may never have reached stdout.
    if (end == LogFollower::End::OutputFailed) {
        console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
        return exitCode(ExitStatus::FileError);
    }
    // Without a header the file never showed itself a recording, so there is nothing to count.
    if (follower.headerSeen() && !writeCounts(console, csv, counts))
        return exitCode(ExitStatus::FileError);
    switch (end) {
    case LogFollower::End::None: return exitCode(ExitStatus::Success);
    case LogFollower::End::Damaged: console.error(follower.endText()); return exitCode(ExitStatus::BadFileContent);
    // The remaining ends, such as a file removed or replaced, are file errors, and a value newly
    // added to End lands here too.
    default:
        console.error(follower.endText() + QStringLiteral("; stopped following it"));
        return exitCode(ExitStatus::FileError);
    }
}

} // namespace

QString DumpCommand::summary() const
{
    return QStringLiteral("Print the records of a .log recording as text or CSV.");
}

void DumpCommand::describe(QCommandLineParser &parser) const
{
    parser.setApplicationDescription(
        QStringLiteral(
            "Reads a .log recording: checks its header, then prints one line per record with the time "
            "stamp in microseconds, record type, kind, id, command, length and the payload in hex; id-3 "
            "records also show their first byte and three groups (7-bit value doubled / 14-bit value), id-11 "
            "records their values s0 to s5. Reading stops at a record whose length runs past the end of the "
            "file, naming its offset. The last line gives the number of records of each type. FILE \"-\" "
            "reads the recording from stdin.\n\n"
            "With --follow it prints the records FILE holds and then each new one as the file grows, as soon as "
            "it is whole (a recording by the window or by 'kavel-ntlog record'), until %1 ends it "
            "with status 0, or until FILE is removed, replaced or cut short (said on stderr, status 4; also a FILE "
            "cut short and written anew since the last look, whatever its length now).")
            .arg(platformhelp::stopRequests()));
    parser.addOption(csvOption);
    parser.addOption(followOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The .log file to read, or - for stdin."),
                                 QStringLiteral("FILE.log"));
}

QList<ExitStatus> DumpCommand::exitStatuses() const
{
    return {ExitStatus::Success, ExitStatus::UsageError, ExitStatus::FileError, ExitStatus::BadFileContent,
            ExitStatus::Interrupted};
}

// Only statuses with causes particular to this command are worded here; the others fall back to
// the tool-wide text.
QString DumpCommand::exitStatusMeaning(ExitStatus status) const
{
    switch (status) {
    case ExitStatus::FileError:
        return QStringLiteral("FILE cannot be opened or read, or the output cannot be written; with --follow, "
                              "FILE was removed, replaced or cut short");
    case ExitStatus::BadFileContent:
        return QStringLiteral("FILE is not a .log file, or a record in it is damaged or cut off (the records before "
                              "it are printed)");
    case ExitStatus::Interrupted:
        return QStringLiteral("interrupted by %1 before the end of FILE (with --follow, whose normal end they "
                              "are, only when stdout took nothing more)")
            .arg(platformhelp::stopRequestStatuses());
    default: return generalExitStatusMeaning(status);
    }
}

// Copies record by record until the end, damage, failed output or a stop. Afterwards the outcomes
// are judged in a fixed order: failed output, then interruption, then a read error. The counts are
// printed before the last two are reported, since the records up to that point are on stdout.
int DumpCommand::run(const QCommandLineParser &parser, CommandContext &context)
{
    Console &console = context.console;
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1) {
        console.error(QStringLiteral("needs exactly one FILE.log\nTry 'kavel-ntlog dump --help'."));
        return exitCode(ExitStatus::UsageError);
    }
    // Compared before fileNameFromShown() touches the argument. A file really called - can still
    // be given as ./-.
    const bool fromStdin = arguments.first() == standardInputName;
    if (parser.isSet(followOption)) {
        if (fromStdin) {
            console.error(QStringLiteral("--follow needs a FILE that grows, not -\nTry 'kavel-ntlog dump --help'."));
            return exitCode(ExitStatus::UsageError);
        }
        return follow(fileNameFromShown(arguments.first()), parser.isSet(csvOption), context);
    }
    // This is the wording for messages only; the file is opened under the name that
    // fileNameFromShown() returns.
    const QString path = fromStdin ? QStringLiteral("stdin") : shownFileName(arguments.first());
    QFile file(fromStdin ? QString() : fileNameFromShown(arguments.first()));
    // Unbuffered: the reader has its own buffer, a second one would only copy.
    const QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
    // stdin has no name to open, so QFile is given its descriptor, which by Qt's default it leaves
    // open when it closes.
    if (!(fromStdin ? file.open(stdinDescriptor, mode) : file.open(mode))) {
        console.error(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return exitCode(ExitStatus::FileError);
    }

    // One mapping for the header and the records: a failed read is a file error, anything else the
    // reader objects to is bad content.
    auto readFailure = [&](const NtLogReader &reader) {
        console.error(QStringLiteral("%1: %2").arg(path, reader.errorString()));
        return exitCode(reader.error() == NtLogReader::Error::ReadFailed ? ExitStatus::FileError
                                                                         : ExitStatus::BadFileContent);
    };

    NtLogReader reader(file);
    if (!reader.readHeader())
        return readFailure(reader);

    const bool csv = parser.isSet(csvOption);
    const DumpFormatter formatter(csv ? DumpFormatter::Style::Csv : DumpFormatter::Style::Text);
    OutputBuffer out([&console](const char *data, qint64 size) { return console.writeOut(data, size); });
    // A progress line on the terminal would mix with records printed there.
    const bool showProgress = console.stderrIsTerminal() && !console.stdoutIsTerminal();
    // A pipe has no length, so 0 stands for unknown and switches the percentage off. A file
    // redirected to stdin does have one.
    const qint64 fileSize = file.isSequential() ? 0 : file.size();
    qint64 nextProgress = progressStepBytes;

    // Comes only after readHeader() has passed, so a file that is no recording leaves stdout
    // empty.
    formatter.writeHeader(out);
    std::array<quint64, ntLogRecordTypeCount> counts{};
    NtLogRecord record;
    NtLogReader::Status status;
    while ((status = reader.readNext(record)) == NtLogReader::Status::Record) {
        formatter.writeRecord(record, out);
        ++counts[size_t(record.type())];
        // Failed output, stop signals and progress are looked at once per 8 MiB, not per record.
        // Moving on by one step is enough, since a record is far shorter than a step.
        if (reader.position() >= nextProgress) {
            nextProgress += progressStepBytes;
            if (!out.ok())
                break;
            if (context.stopSignals.pollReceivedSignal() != 0)
                break;
            // 8 MiB into a 32 MiB file shows 25%. The multiplication comes first, because position
            // / size in whole numbers would stay 0 until the end.
            if (showProgress && fileSize > 0)
                console.progress(QStringLiteral("%1 %2%").arg(path).arg(reader.position() * 100 / fileSize));
        }
    }
    if (!out.flush()) {
        console.error(QStringLiteral("cannot write the output: %1").arg(console.outErrorString()));
        return exitCode(ExitStatus::FileError);
    }
    // The progress line has to be gone before the counts or a message appear on the same terminal.
    console.clearProgress();

    if (!writeCounts(console, csv, counts))
        return exitCode(ExitStatus::FileError);
    // A loop left by a break still has its status at Record, so without this test an interrupted
    // dump would end as a success.
    if (const int signalNumber = context.stopSignals.pollReceivedSignal()) {
        console.error(QStringLiteral("interrupted at offset %1").arg(reader.position()));
        return interruptedExitCode(signalNumber);
    }
    if (status == NtLogReader::Status::Error)
        return readFailure(reader);
    return exitCode(ExitStatus::Success);
}
