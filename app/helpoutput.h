#pragma once

#include <QString>

// Shows the window program's help: printed on stdout where the program has
// one (a terminal or a console, or output a caller reads), else in a
// message box: a Windows program started from Explorer or the Start menu has
// no console, and the box gets boxText, laid out for its proportional font
// (paragraphs it wraps itself, each option on a line of its own with its
// meaning indented below it). The platform's part is in
// helpoutput_<platform>.cpp.
void showHelp(const QString &consoleText, const QString &boxText);
