#include "terminal.h"

namespace {

// Carriage return, then "erase to the end of the line" (ECMA-48 EL), which
// POSIX terminals and the Windows console (with virtual-terminal processing)
// both understand.
constexpr char lineStart[] = "\r";
constexpr char eraseToEnd[] = "\x1b[K";

} // namespace

namespace terminal {

QString replacingLine(const QString &line)
{
    return QLatin1String(lineStart) + line + QLatin1String(eraseToEnd);
}

QString clearingLine()
{
    return QLatin1String(lineStart) + QLatin1String(eraseToEnd);
}

} // namespace terminal
