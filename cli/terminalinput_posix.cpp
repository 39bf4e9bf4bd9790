/*
 * Reads stdin whenever the event loop finds it readable and emits each chunk until the input ends.
 */
#include "terminalinput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

struct TerminalInput::Platform
{
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
};

TerminalInput::TerminalInput()
    : platform(std::make_unique<Platform>())
{
    connect(&platform->notifier, &QSocketNotifier::activated, this, [this] {
        char chunk[64];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            return;
        if (count <= 0) {
            // At the end of input stdin stays readable, so an enabled notifier would fire ended()
            // again and again.
            platform->notifier.setEnabled(false);
            emit ended();
            return;
        }
        emit received(QByteArray(chunk, int(count)));
    });
}

TerminalInput::~TerminalInput() = default;
