#pragma once

#include <QString>

class Console;
class StopSignals;

// A yes/no question on the terminal: the question on stderr, the answer a
// line read from stdin (which must be a terminal). Only "y" or "yes" (any
// case) is a yes; an empty line, anything else or the end of input is a no.
// Ctrl-C or SIGTERM while it waits ends the wait.
enum class Answer { Yes, No, Interrupted };

Answer askYesNo(Console &console, StopSignals &stopSignals, const QString &question);
