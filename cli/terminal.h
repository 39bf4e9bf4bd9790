#pragma once

#include <QString>

// What the tool needs to know about the terminal its standard streams may be
// on, and the text that rewrites a line there. The platform's part is in
// terminal_<platform>.cpp.
namespace terminal {

enum class Stream { Input, Output, Error };

// Readies the standard streams at the tool's start: text on a console is
// UTF-8 (as on a POSIX terminal), the console understands the escape
// sequences below, and bytes pass through unchanged (a recording on stdout
// stays byte for byte; the C runtime of Windows would otherwise turn LF
// into CR LF). restoreStreams() gives the console back as it was found,
// the screen a full-screen view covers included (setScreenToRestore): it
// is called on every way out, the console's destructor, the second Ctrl-C
// and SIGQUIT (in the signal handler on POSIX, where it only reads atomics
// and writes, which is async-signal-safe; from the console's handler thread
// on Windows) and the exit without waiting for the work left running; any
// thread may call it, and a second call does nothing.
void prepareStreams();
void restoreStreams();

// While a full-screen view covers the terminal on `stream` (the alternate
// screen, the cursor hidden), `leaveText` gives it back; restoreStreams()
// writes it, so that a way out that runs no destructor leaves the terminal
// as it was too. `leaveText` must live as long as the process (a string
// literal). clearScreenToRestore(): the view has given the screen back.
void setScreenToRestore(Stream stream, const char *leaveText);
void clearScreenToRestore();
// Writes that leaveText now, if there is one, and forgets it: the first
// thing restoreStreams() does, for a view whose own output was given up.
// Async-signal-safe on POSIX, as restoreStreams() is.
void restoreScreen();

// A terminal (a console on Windows) that shows the text we write there, the
// escape sequences below included.
bool isTerminal(Stream stream);

// The width in columns of the terminal on `stream` at this moment (it
// changes when the window is resized), or 0 when it is unknown or no
// terminal.
int columns(Stream stream);
// Its height in lines, in the same way.
int rows(Stream stream);

// `line` shown in place of the cursor's line: back to its start, the text,
// the rest erased, so a shorter line leaves nothing of a longer one.
QString replacingLine(const QString &line);
// Erases the cursor's line and leaves the cursor at its start.
QString clearingLine();

} // namespace terminal
