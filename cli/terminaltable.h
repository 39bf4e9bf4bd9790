#pragma once

#include "bussnapshot.h"
#include "outputdevice.h"
#include "terminal.h"

#include <QString>
#include <QTextStream>

// The monitor's table on a terminal: enters the terminal's alternate screen,
// draws each frame (MonitorScreen) at the terminal's size of the moment, so
// that it follows a resize, and gives the terminal back as it was on every
// way out: leave(), the destructor when a command ends early, and while it
// is shown terminal::restoreStreams() for a way out without destructors (a
// second Ctrl-C, SIGQUIT). A terminal that takes nothing (held with Ctrl-S)
// is given up at a stop request (OutputDevice).
class TerminalTable
{
public:
    // On the terminal that stdout or stderr (`terminal`) is; written there
    // directly, beside the console's own messages.
    explicit TerminalTable(terminal::Stream terminal);
    ~TerminalTable();
    TerminalTable(const TerminalTable &) = delete;
    TerminalTable &operator=(const TerminalTable &) = delete;

    void enter();
    // Draws the table, with `notice` (what the command has to say meanwhile)
    // under its header. Returns when the terminal has taken the frame: a
    // slow terminal slows the refresh, never the other way round.
    void draw(const BusSnapshot &snapshot, const QString &notice = QString());
    // Back to the shell's screen; nothing when not entered.
    void leave();
    bool isShown() const { return shown; }

    // Used when the terminal does not say its size.
    static constexpr int fallbackColumns = 80;
    static constexpr int fallbackRows = 24;

private:
    terminal::Stream terminal;
    OutputDevice device;
    QTextStream stream;
    bool shown = false;
};
