#pragma once

#include <QString>

// Text from the logger made safe for a terminal: control characters (C0,
// DEL, C1) and the invisible direction overrides are shown as escapes
// (\x1b, \u{202e}) instead of acting on the terminal, and a backslash is
// doubled so that an escape cannot be faked.
QString terminalSafe(const QString &text);
