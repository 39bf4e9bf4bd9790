#pragma once

#include "statuspkt.h"

#include <QCommandLineOption>
#include <QString>

#include <optional>

class Console;
class StatusSocket;
class StopSignals;

// The bounded wait for the logger's status channel that every command
// talking to the logger starts with, cut short by Ctrl-C or SIGTERM.

// The logger sends a status packet at least every 5 s; one such interval
// after connecting, plus a margin.
constexpr double defaultLoggerWaitSeconds = 6.0;
constexpr double maxLoggerWaitSeconds = 24 * 3600.0;

// --timeout SECONDS, shared by the commands that wait for the logger.
QCommandLineOption loggerTimeoutOption(const QString &waitedFor);
// The option's value; false when it is not a number of seconds above 0 and
// at most a day.
bool readLoggerTimeout(const QString &value, double *seconds);

struct LoggerWait
{
    std::optional<StatusPkt> packet; // the first status packet, when waited for
    int stopSignal = 0;              // the stop signal that ended the wait, or 0
    bool connected = false;          // the status connection was up when the wait ended
    QString socketError;             // the last connection error, if any
};

enum class WaitUntil { Connected, FirstStatusPacket };

// Waits on `socket` (connecting already) until it is connected or has
// delivered its first status packet, at most waitMs (-1: without a limit).
// The first failed attempt to connect is said on stderr at once, also when
// stderr is no terminal: "no answer yet ... retrying until ...".
LoggerWait waitForLogger(Console &console, StatusSocket &socket, WaitUntil until, int waitMs, StopSignals &stopSignals);

// Waits waitMs unless a stop signal comes first; returns that signal, or 0.
int pauseUnlessStopped(int waitMs, StopSignals &stopSignals);

// Why the logger counts as unreachable after a wait that got nowhere.
QString unreachableReason(const LoggerWait &wait, double waitSeconds);
