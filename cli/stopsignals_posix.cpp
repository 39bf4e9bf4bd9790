#include "stopsignals.h"

#include "terminal.h"

#include "exitstatus.h"
#include "stoppablewrite.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

struct StopSignals::Platform
{
    std::unique_ptr<QSocketNotifier> notifier;
};

namespace {

// The stop requests. The handler and the rest of the class share only
// atomics: the handler may run on any thread.
constexpr std::array<int, 3> stopSignalNumbers = {SIGINT, SIGTERM, SIGHUP};

struct Handled
{
    int signalNumber;
    struct sigaction previous;
    bool installed = false;
};

std::array<Handled, 4> handled = {{{SIGINT, {}}, {SIGTERM, {}}, {SIGHUP, {}}, {SIGQUIT, {}}}};
// Whether the next stop signal of each kind is caught (true) or ends the
// process (false); in the order of stopSignalNumbers.
std::array<std::atomic<bool>, 3> armed = {};
std::atomic<int> pipeRead{-1};
std::atomic<int> pipeWrite{-1};

std::atomic<bool> *armedFlag(int signalNumber)
{
    for (size_t i = 0; i < stopSignalNumbers.size(); ++i) {
        if (stopSignalNumbers[i] == signalNumber)
            return &armed[i];
    }
    return nullptr;
}

extern "C" void forwardSignal(int signalNumber)
{
    const int savedErrno = errno;
    std::atomic<bool> *const flag = armedFlag(signalNumber);
    if (flag && !flag->exchange(false)) {
        // The second of its kind: the user wants out now. No destructor
        // runs, so the terminal is given back here, first.
        terminal::restoreStreams();
        std::_Exit(interruptedExitCode(signalNumber));
    }
    // An output that takes nothing must not hold the stop up.
    stoppablewrite::requestStop();
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: if the pipe is full, enough stop requests are queued.
    [[maybe_unused]] const ssize_t written = ::write(pipeWrite.load(), &byte, 1);
    errno = savedErrno;
}

// SIGQUIT: the end with the default action (a core dump), the terminal
// given back first. SA_RESETHAND has made that action the signal's again;
// the signal raised here is held until the handler returns.
extern "C" void quitAfterRestoring(int signalNumber)
{
    terminal::restoreStreams();
    ::raise(signalNumber);
}

bool install(Handled &entry, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    struct sigaction previous = {};
    if (::sigaction(entry.signalNumber, nullptr, &previous) != 0)
        return false;
    // nohup's ignored SIGHUP (and a background job's SIGQUIT) stays so.
    if ((entry.signalNumber == SIGHUP || entry.signalNumber == SIGQUIT) && previous.sa_handler == SIG_IGN)
        return true;
    if (::sigaction(entry.signalNumber, &action, entry.installed ? nullptr : &entry.previous) != 0)
        return false;
    entry.installed = true;
    return true;
}

} // namespace

StopSignals::StopSignals()
    : platform(std::make_unique<Platform>())
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    pipeRead.store(fds[0]);
    pipeWrite.store(fds[1]);
    stoppablewrite::prepare();
    platform->notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    connect(platform->notifier.get(), &QSocketNotifier::activated, this, &StopSignals::takeReceived);
    valid = installHandlers();
}

StopSignals::~StopSignals()
{
    for (Handled &entry : handled) {
        if (entry.installed)
            ::sigaction(entry.signalNumber, &entry.previous, nullptr);
        entry.installed = false;
    }
    platform->notifier.reset();
    for (std::atomic<int> *fd : {&pipeRead, &pipeWrite}) {
        const int descriptor = fd->exchange(-1);
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool StopSignals::installHandlers()
{
    for (std::atomic<bool> &flag : armed)
        flag.store(true);
    // SA_RESTART: blocking calls elsewhere are not cut short (the outputs
    // hear of the stop through stoppablewrite instead).
    bool installed = true;
    for (Handled &entry : handled) {
        if (entry.signalNumber == SIGQUIT)
            installed = install(entry, quitAfterRestoring, SA_RESETHAND) && installed;
        else
            installed = install(entry, forwardSignal, SA_RESTART) && installed;
    }
    return installed;
}

void StopSignals::armAgain()
{
    if (valid) {
        for (std::atomic<bool> &flag : armed)
            flag.store(true);
    }
}

void StopSignals::takeReceived()
{
    unsigned char bytes[16];
    ssize_t got;
    const int descriptor = pipeRead.load();
    if (descriptor < 0)
        return;
    while ((got = ::read(descriptor, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            note(bytes[i]);
    }
}
