#pragma once

#include "recordingfilename.h"

#include <QString>

// Opens a recording's file by its name rule (RecordingFileName::Rule), never
// through a link, through the platform's RecordingFileOpen: a generated name
// moves on to its next free numbered form, a chosen one is refused or
// overwritten as the rule says, and a link agreed to be overwritten is
// replaced by a new file.
class RecordingFileOpener
{
public:
    enum class Outcome {
        Opened,
        HoldsRecording, // refused: the chosen name holds a recording
        IsLink,         // refused: the name is a link
        NoReader,       // a FIFO that no one reads yet: open it again later
        Failed,         // the system's reason in error
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        // Opened: a handle for QFile::open(int, ...), which then owns it.
        int handle = -1;
        // The name opened: a generated name's numbered form may differ.
        QString name;
        // Opened: the name did not exist before, so the file is this
        // recording's own (a file truncated or a replaced link is not).
        bool created = false;
        QString error; // readable text, unless Opened
    };

    static Result open(const QString &name, RecordingFileName::Rule rule);
};
