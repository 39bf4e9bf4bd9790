#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int descriptor(terminal::Stream stream)
{
    switch (stream) {
    case terminal::Stream::Input: return STDIN_FILENO;
    case terminal::Stream::Output: return STDOUT_FILENO;
    case terminal::Stream::Error: return STDERR_FILENO;
    }
    return -1;
}

// Carriage return, then "erase to the end of the line" (ECMA-48 EL).
constexpr char lineStart[] = "\r";
constexpr char eraseToEnd[] = "\x1b[K";

} // namespace

namespace terminal {

bool isTerminal(Stream stream)
{
    return ::isatty(descriptor(stream)) == 1;
}

int columns(Stream stream)
{
    struct winsize size = {};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

QString replacingLine(const QString &line)
{
    return QLatin1String(lineStart) + line + QLatin1String(eraseToEnd);
}

QString clearingLine()
{
    return QLatin1String(lineStart) + QLatin1String(eraseToEnd);
}

} // namespace terminal
