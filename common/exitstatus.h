#pragma once

// The exit statuses of kavel-ntlog, which the simulator and the firmware
// builder share so that one script reads all of them alike: 0 only for
// success, one value per kind of failure, so that scripts can tell a missing
// logger from a damaged file. A new kind gets a value here and a line in
// generalExitStatusMeaning() (cli/exitstatustext.h).
enum class ExitStatus : int {
    Success = 0,
    UsageError = 2,        // bad command line
    LoggerUnreachable = 3, // no status connection, no status packet in time, or lost
    FileError = 4,         // a file (or the output) could not be opened, read or written
    BadFileContent = 5,    // a file is not what it must be (header, damaged record)
    DeviceFailure = 6,     // the logger is there but a service failed, answered wrongly or hung up
    Declined = 7,          // the question was answered no; nothing was done
    // Interrupted by a signal: 128 + the signal's number, as shells report it
    // (130 for Ctrl-C / SIGINT, 143 for SIGTERM).
    Interrupted = 128,
};

constexpr int exitCode(ExitStatus status)
{
    return static_cast<int>(status);
}

// Exit status for a stop by signal `signalNumber`.
constexpr int interruptedExitCode(int signalNumber)
{
    return exitCode(ExitStatus::Interrupted) + signalNumber;
}
