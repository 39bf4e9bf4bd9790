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

} // namespace

namespace terminal {

// A POSIX terminal takes the bytes as they are; the text is UTF-8 already.
void prepareStreams() {}
void restoreStreams() {}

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

int rows(Stream stream)
{
    struct winsize size = {};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
}

} // namespace terminal
