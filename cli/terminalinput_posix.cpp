#include "terminalinput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

TerminalInput::TerminalInput()
    : notifier(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read))
{
    connect(notifier.get(), &QSocketNotifier::activated, this, &TerminalInput::readAvailable);
}

TerminalInput::~TerminalInput() = default;

void TerminalInput::readAvailable()
{
    char chunk[64];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR)
        return;
    if (count <= 0) {
        notifier->setEnabled(false);
        emit ended();
        return;
    }
    emit received(QByteArray(chunk, int(count)));
}
