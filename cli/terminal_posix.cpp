#include "terminal.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The screen to give back, shared with the signal handlers (any thread):
// the text is a literal, so only the two atomics change hands; -1: none.
std::atomic<int> screenDescriptor{-1};
std::atomic<const char *> screenLeaveText{nullptr};
// How long the way out waits for a terminal that takes nothing (held with
// Ctrl-S): it must not hang there.
constexpr int restoreWaitMs = 500;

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

// A POSIX terminal takes the bytes as they are; the text is UTF-8 already,
// and the tool changes none of the terminal's settings (its echo, its line
// mode): only a full-screen view has something to give back.
void prepareStreams() {}

void restoreStreams()
{
    restoreScreen();
}

void restoreScreen()
{
    // Async-signal-safe: atomics, poll() and write() only.
    const int descriptor = screenDescriptor.exchange(-1);
    const char *text = screenLeaveText.load();
    if (descriptor < 0 || !text)
        return;
    const int savedErrno = errno;
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    size_t written = 0;
    while (written < length) {
        pollfd terminal = {descriptor, POLLOUT, 0};
        if (::poll(&terminal, 1, restoreWaitMs) <= 0)
            break;
        const ssize_t count = ::write(descriptor, text + written, length - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += size_t(count);
    }
    errno = savedErrno;
}

void setScreenToRestore(Stream stream, const char *leaveText)
{
    screenLeaveText.store(leaveText);
    screenDescriptor.store(descriptor(stream));
}

void clearScreenToRestore()
{
    screenDescriptor.store(-1);
}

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
