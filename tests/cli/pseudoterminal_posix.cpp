/*
 * Opens a pseudo-terminal pair and plays the person in front of it: the test reads and types on
 * the master side, and the slave's path goes to the process under test. The output only grows, so
 * a wait for a text is also met by one shown earlier. The waits alternate short looks at the
 * process with reads, because a process blocked on a full terminal would never end.
 */
#include "pseudoterminal.h"

#include <QProcess>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace toolprocess {

namespace {
// How long one look at the process waits before the terminal is read again.
constexpr int pollMs = 50;
} // namespace

PseudoTerminal::PseudoTerminal(int columns)
{
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (::openpty(&master, &slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) {
        master = slave = -1;
        return;
    }
    slavePath = QString::fromLocal8Bit(::ttyname(slave));
    ::fcntl(master, F_SETFL, O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal()
{
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
}

void PseudoTerminal::drain()
{
    char chunk[4096];
    ssize_t count;
    // The master is non-blocking, so an empty terminal ends the loop with -1 instead of hanging
    // the test.
    while (master >= 0 && (count = ::read(master, chunk, sizeof chunk)) > 0)
        output.append(chunk, int(count));
}

const QByteArray &PseudoTerminal::shown()
{
    drain();
    return output;
}

bool PseudoTerminal::type(const QByteArray &text)
{
    return master >= 0 && ::write(master, text.constData(), size_t(text.size())) == ssize_t(text.size());
}

bool PseudoTerminal::echoes() const
{
    struct termios settings = {};
    return slave >= 0 && ::tcgetattr(slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

bool PseudoTerminal::resize(int columns, int rows)
{
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    return master >= 0 && ::ioctl(master, TIOCSWINSZ, &size) == 0;
}

bool PseudoTerminal::waitForShown(QProcess &process, const QByteArray &text, const QDeadlineTimer &deadline)
{
    while (!shown().contains(text) && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
        process.waitForFinished(pollMs);
    // Looks once more, for text written just before the process ended.
    return shown().contains(text);
}

bool PseudoTerminal::waitForFinished(QProcess &process, const QDeadlineTimer &deadline)
{
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForFinished(pollMs);
        drain();
    }
    // Collects what came between the last read and the end.
    drain();
    return process.state() == QProcess::NotRunning;
}

} // namespace toolprocess
