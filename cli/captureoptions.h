#pragma once

#include "exitstatus.h"
#include "recordingcapture.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

class Console;
class QCommandLineParser;

// The options of a capture of the logger's stream that record and monitor
// share, each command with its own texts for them: the mode (--raw,
// --log), the limits (--duration, --bytes), --force, --keep-going and
// --timeout.
struct CaptureOptions
{
    const QCommandLineOption &raw;
    const QCommandLineOption &log;
    const QCommandLineOption &duration;
    const QCommandLineOption &bytes;
    const QCommandLineOption &force;
    const QCommandLineOption &keepGoing;
    const QCommandLineOption &timeout;
};

// Reads them into `settings` by the same rules for both commands, with the
// file to record into: `file` as the user gave it ("-": stdout, empty: a
// generated name), or none for a capture that writes no file (then the
// stream is converted as for a .log). An empty text means all is fine;
// else it says what is wrong.
QString readCaptureSettings(const QCommandLineParser &parser, const CaptureOptions &options,
                            const std::optional<QString> &file, CaptureSettings *settings);

// What refuses the file before anything is connected: a name that holds a
// recording or is a link, without --force. Empty when nothing does; the
// recorder checks it again as it opens the file.
QString nameInTheWay(const CaptureSettings &settings);

// What ends a capture command before anything is connected, said on stderr:
// a problem with its command line (`usageProblem`, with the pointer to
// `kavel-ntlog COMMAND --help`), then a name in the way, then a recording
// to stdout when that is a terminal (without --force). The exit code, or
// none when the capture may go on.
std::optional<int> refuseCapture(const QString &command, const QString &usageProblem, const CaptureSettings &settings,
                                 Console &console);

// The exit statuses a capture command ends with.
QList<ExitStatus> captureExitStatuses();
