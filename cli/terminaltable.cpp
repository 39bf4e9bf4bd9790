#include "terminaltable.h"

#include "monitorscreen.h"

#include <QTextStream>

namespace {
// The same numbers on every platform (POSIX and the C runtime alike).
constexpr int stdoutDescriptor = 1;
constexpr int stderrDescriptor = 2;
} // namespace

TerminalTable::TerminalTable(terminal::Stream terminal)
    : terminal(terminal)
    // Unbuffered: a frame is out on the terminal when draw() returns.
    , device(terminal == terminal::Stream::Error ? stderrDescriptor : stdoutDescriptor)
{
    stream.setDevice(&device);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    stream.setCodec("UTF-8");
#else
    stream.setEncoding(QStringConverter::Utf8);
#endif
}

TerminalTable::~TerminalTable()
{
    leave();
}

void TerminalTable::enter()
{
    if (shown)
        return;
    // Before the screen is covered: a signal's way out gives it back too.
    terminal::setScreenToRestore(terminal, MonitorScreen::leaveBytes());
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
    shown = false;
    if (device.isGivenUp()) {
        // A frame was given up at a stop (the terminal took nothing for a
        // while): the device takes nothing more, but the terminal must be
        // given back all the same, if it takes these few bytes now.
        terminal::restoreScreen();
        return;
    }
    stream << MonitorScreen::leaveText();
    stream.flush();
    terminal::clearScreenToRestore();
}
