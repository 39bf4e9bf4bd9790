#pragma once

#include "bussnapshot.h"

#include <QString>

// The monitor's full-screen table on a terminal, as text with the terminal's
// escape sequences (ECMA-48, which POSIX terminals and the Windows console
// with virtual-terminal processing both understand). A header line with the
// stream's figures, a line of column titles, then one row per packet type:
// kind, id, command, count, packets in the last second, time since the last
// one (a type silent for a second is marked quiet and dimmed) and the latest
// payload decoded (id-11 in three lines: the values, their least and their
// most; id-3 its 7-bit and 14-bit values; commands in hex, the bytes that
// changed since the type's previous packet shown reversed). The rows that do
// not fit the terminal's height are summed up in its last line. Plain code:
// the caller writes the text and decides when.
class MonitorScreen
{
public:
    // Into the terminal's alternate screen, the cursor hidden: the shell's
    // screen comes back as it was when leaving.
    static QString enterText();
    // Attributes reset, the cursor shown, the shell's screen back.
    static QString leaveText();
    // The same as a literal, for a way out that runs no destructor
    // (terminal::setScreenToRestore).
    static const char *leaveBytes();

    // The whole screen for `snapshot`: drawn from the top left over what was
    // shown before, every line at most columns - 1 characters wide (a line
    // that fills the last column makes some terminals wrap), at most `rows`
    // lines. `notice`, when there is one, takes the line under the header
    // (what the command has to say while the table covers the terminal).
    // Its cost depends on the number of packet types, not on the stream's
    // rate.
    static QString frame(const BusSnapshot &snapshot, int columns, int rows, const QString &notice = QString());
};
