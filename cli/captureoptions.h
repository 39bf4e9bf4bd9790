#pragma once

#include "recordingcapture.h"

#include <QCommandLineOption>
#include <QString>

#include <optional>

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
