#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

struct StopSignals::Platform
{
    std::unique_ptr<QSocketNotifier> notifier;
};

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction previousInt;
struct sigaction previousTerm;
bool previousSaved = false;

extern "C" void forwardSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: if the pipe is full, enough stop requests are queued.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals()
    : platform(std::make_unique<Platform>())
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    platform->notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(platform->notifier.get(), &QSocketNotifier::activated, this, &StopSignals::takeReceived);
    valid = installHandlers();
}

StopSignals::~StopSignals()
{
    if (previousSaved) {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        previousSaved = false;
    }
    platform->notifier.reset();
    for (int &fd : pipeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool StopSignals::installHandlers()
{
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next Ctrl-C gets the default action and ends the
    // process at once. SA_RESTART: blocking calls elsewhere are not cut short.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    // The handlers found at the start are the ones restored at the end.
    struct sigaction *oldInt = previousSaved ? nullptr : &previousInt;
    struct sigaction *oldTerm = previousSaved ? nullptr : &previousTerm;
    const bool installed = ::sigaction(SIGINT, &action, oldInt) == 0 && ::sigaction(SIGTERM, &action, oldTerm) == 0;
    previousSaved = previousSaved || installed;
    return installed;
}

void StopSignals::armAgain()
{
    if (valid)
        installHandlers();
}

void StopSignals::takeReceived()
{
    unsigned char bytes[16];
    ssize_t got;
    if (pipeFds[0] < 0)
        return;
    while ((got = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            note(bytes[i]);
    }
}
