#include "terminaltable.h"

#include "monitorscreen.h"

#include <QTextStream>

TerminalTable::TerminalTable(QTextStream &stream, terminal::Stream terminal)
    : stream(stream)
    , terminal(terminal)
{
}

TerminalTable::~TerminalTable()
{
    leave();
}

void TerminalTable::enter()
{
    if (shown)
        return;
    stream << MonitorScreen::enterText();
    stream.flush();
    shown = true;
}

void TerminalTable::draw(const BusSnapshot &snapshot, const QString &notice)
{
    if (!shown)
        return;
    const int columns = terminal::columns(terminal);
    const int rows = terminal::rows(terminal);
    stream << MonitorScreen::frame(snapshot, columns > 0 ? columns : fallbackColumns, rows > 0 ? rows : fallbackRows,
                                   notice);
    // The streams are unbuffered below QTextStream: this returns once the
    // terminal has taken the whole frame.
    stream.flush();
}

void TerminalTable::leave()
{
    if (!shown)
        return;
    stream << MonitorScreen::leaveText();
    stream.flush();
    shown = false;
}
