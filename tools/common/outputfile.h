#pragma once

#include <QByteArray>
#include <QString>

// How the tools write an output file as a whole (the firmware builder's
// ".fw" file, the simulator's received image, the drawn pictures):
//  - a regular file, or a name nothing has yet, is replaced atomically (a
//    new file beside it, renamed over it): the name holds the old contents
//    or all of the new ones, never a part;
//  - a link stays a link: what it leads to is replaced (or created);
//  - a FIFO or a character device (/dev/null, a terminal) is written into
//    as it is, never replaced; a FIFO waits for its reader;
//  - a folder, a block device (a disk) or a socket is refused;
//  - "-" is the standard output where the tool offers it, refused when
//    that is a terminal (binary bytes do not belong on a screen).
// Every failure comes with the system's reason ("No space left on device").
namespace OutputFile {

enum class StandardOutput {
    Offered,   // "-" writes to the standard output
    NotOffered // "-" is refused (the tool writes more than one file over time)
};

// "standard output" for "-" where that is offered, else the name.
QString shownName(const QString &name, StandardOutput standardOutput);

// Why `name` cannot take the tool's output, known before the work is done:
// a folder, a disk, a missing folder, "-" as said above. Empty when
// nothing is in the way (a write may still fail).
QString problem(const QString &name, StandardOutput standardOutput);

// Writes `bytes` as the rules above say; false with the reason in *reason.
bool write(const QString &name, const QByteArray &bytes, StandardOutput standardOutput, QString *reason);

} // namespace OutputFile
