#pragma once

#include <QByteArray>
#include <QString>

// The platform's part of writing a tool's output file (outputtarget_posix.cpp
// on POSIX systems, outputtarget_win.cpp on Windows): what a name stands for,
// and the ways of writing to it. Which way is taken for what is OutputFile's
// decision. Every failure comes with the system's own reason.
struct OutputTarget
{
    enum class Kind {
        Missing, // nothing has the name (or a link has it that leads nowhere)
        File,    // a regular file
        Stream,  // a FIFO or a character device (a null device, a terminal)
        Folder,
        Disk,   // a block device: a disk or a partition
        Other,  // a socket, or anything else that is neither
        Unknown // the name cannot be looked at (the reason in error)
    };

    // Looks at `name`, following links. For a file and a missing name,
    // `path` is the name to replace or create: links resolved, so that a
    // link stays a link and what it leads to gets the bytes.
    static OutputTarget examine(const QString &name);

    // Writes the bytes into a new file beside `path` and renames it over
    // `path` (which may be missing): the name holds either the old contents
    // or all of the new ones, never a part. An existing file's permissions
    // are kept; one this user may not write is refused.
    static bool replace(const QString &path, const QByteArray &bytes, QString *reason);
    // Writes the bytes into what `name` is now (a FIFO, a device), without
    // creating or replacing anything; refuses when it has become a regular
    // file or a folder meanwhile. Opening a FIFO waits for its reader.
    static bool writeInto(const QString &name, const QByteArray &bytes, QString *reason);
    // Writes the bytes to the process's standard output, unchanged (no line
    // end translation).
    static bool writeStandardOutput(const QByteArray &bytes, QString *reason);
    static bool standardOutputIsTerminal();

    Kind kind = Kind::Unknown;
    QString path;
    QString error;
};
