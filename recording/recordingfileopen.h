#pragma once

#include <QString>

// The platform's part of opening a recording file (recordingfileopen_posix.cpp
// on POSIX systems, recordingfileopen_win.cpp on Windows): opened for
// writing, never through a link (a symbolic link, or a junction on Windows),
// not inherited by child processes, and never waiting: a FIFO that has no
// reader yet is not opened (NoReader) instead of blocking the caller until
// one comes. Writes through the handle block as usual.
struct RecordingFileOpen
{
    enum class Outcome {
        Opened,
        Exists,   // newOnly, and something (a file, a link, ...) has the name
        IsLink,   // the name is a link, which is not followed
        NoReader, // a FIFO that no one reads yet: try again later
        Failed,
    };

    // newOnly: create the file, failing when the name exists in any form;
    // else create it when missing and truncate it when it is a file.
    static RecordingFileOpen open(const QString &name, bool newOnly);
    // Gives back a handle that open() gave and nothing took over.
    static void closeHandle(int handle);

    // The name itself (not what it may lead to) is a link as open() sees
    // one: a symbolic link, also one that leads nowhere, or on Windows a
    // junction, which Qt takes for a folder.
    static bool isLink(const QString &name);
    // Removes the link under `name`, never what it leads to; false when it
    // is no link or could not be removed.
    static bool removeLink(const QString &name);

    Outcome outcome = Outcome::Failed;
    int handle = -1; // for QFile::open(int, ...), which then owns it
    QString error;   // the system's reason, unless Opened
};
