#include "stopsignals.h"

#include "terminal.h"

#include "stoppablewrite.h"

#include <QWinEventNotifier>

#include <csignal>
#include <mutex>
#include <vector>

#include <windows.h>

// The console calls the handler on a thread of its own. It queues the stop
// as the signal number the POSIX side would see (so the exit statuses 130
// and 143 mean the same on both) and sets an event, which a
// QWinEventNotifier turns into a call on the event loop's thread.
struct StopSignals::Platform
{
    HANDLE event = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier;
    bool handlerAdded = false; // adding it twice would call it twice
};

namespace {

// Shared with the handler's thread, under the lock.
std::mutex lock;
HANDLE pendingEvent = nullptr; // null while no StopSignals is there
std::vector<int> pending;
bool armedInterrupt = false;
bool armedTerminate = false;

int signalForEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: return SIGTERM;
    }
    return 0;
}

BOOL WINAPI forwardConsoleEvent(DWORD event)
{
    const int signalNumber = signalForEvent(event);
    if (signalNumber == 0)
        return FALSE; // log-off and shut-down: not ours to handle
    {
        const std::lock_guard<std::mutex> guard(lock);
        bool &armed = signalNumber == SIGINT ? armedInterrupt : armedTerminate;
        if (!armed || !pendingEvent) {
            // The second of its kind ends the process at once, with the
            // status a shell shows for a process the signal ended; no
            // destructor runs then, so the console is given back here.
            terminal::restoreStreams();
            ::TerminateProcess(::GetCurrentProcess(), UINT(128 + signalNumber));
            return TRUE;
        }
        armed = false;
        pending.push_back(signalNumber);
        ::SetEvent(pendingEvent);
    }
    // An output that takes nothing must not hold the stop up.
    stoppablewrite::requestStop();
    // When the console window closes, the system ends the process as soon as
    // the handler returns; waiting here gives the clean stop the time the
    // system allows (some seconds), and the process ends when it is done.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

StopSignals::StopSignals()
    : platform(std::make_unique<Platform>())
{
    // Auto-reset: each wake-up takes all that is queued.
    platform->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!platform->event)
        return;
    stoppablewrite::prepare();
    platform->notifier = std::make_unique<QWinEventNotifier>(platform->event);
    connect(platform->notifier.get(), &QWinEventNotifier::activated, this, &StopSignals::takeReceived);
    {
        const std::lock_guard<std::mutex> guard(lock);
        pendingEvent = platform->event;
        pending.clear();
    }
    valid = installHandlers();
}

StopSignals::~StopSignals()
{
    if (platform->handlerAdded)
        ::SetConsoleCtrlHandler(forwardConsoleEvent, FALSE);
    {
        const std::lock_guard<std::mutex> guard(lock);
        pendingEvent = nullptr;
        pending.clear();
    }
    platform->notifier.reset();
    if (platform->event)
        ::CloseHandle(platform->event);
}

bool StopSignals::installHandlers()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        armedInterrupt = true;
        armedTerminate = true;
    }
    // A process started to ignore Ctrl-C (as a new process group is) gets it
    // again, as SIGINT reaches a handler installed on POSIX in any case.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!platform->handlerAdded)
        platform->handlerAdded = ::SetConsoleCtrlHandler(forwardConsoleEvent, TRUE);
    return platform->handlerAdded;
}

void StopSignals::armAgain()
{
    if (valid)
        installHandlers();
}

void StopSignals::takeReceived()
{
    std::vector<int> taken;
    {
        const std::lock_guard<std::mutex> guard(lock);
        taken.swap(pending);
    }
    for (int signalNumber : taken)
        note(signalNumber);
}
