#include "terminalinput.h"

#include <atomic>
#include <memory>

#include <windows.h>

namespace {

// Carries what the reader thread reads to the event loop's thread: its
// signals, emitted on the reader thread, reach TerminalInput queued, and
// Qt drops the connections of a TerminalInput that is gone, so the thread
// may outlive it.
class InputRelay : public QObject
{
    Q_OBJECT

signals:
    void received(const QByteArray &bytes);
    void ended();
};

// What the reader thread shares with TerminalInput; the last of the two to
// end frees it.
struct ReaderShared
{
    InputRelay relay;
    std::atomic<bool> stopping{false};
    HANDLE input = INVALID_HANDLE_VALUE;
};

DWORD WINAPI readInput(void *parameter)
{
    const std::unique_ptr<std::shared_ptr<ReaderShared>> owned(static_cast<std::shared_ptr<ReaderShared> *>(parameter));
    ReaderShared &shared = **owned;
    DWORD mode = 0;
    const bool console = ::GetConsoleMode(shared.input, &mode);
    char chunk[64];
    while (!shared.stopping) {
        DWORD count = 0;
        const bool ok = ::ReadFile(shared.input, chunk, sizeof chunk, &count, nullptr);
        if (shared.stopping)
            break;
        // Ctrl-C cuts a console read short with nothing read; the stop
        // itself comes through StopSignals, so this is no end of input.
        if (console && count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED)
            continue;
        if (!ok || count == 0) {
            emit shared.relay.ended();
            break;
        }
        emit shared.relay.received(QByteArray(chunk, int(count)));
    }
    return 0;
}

} // namespace

struct TerminalInput::Platform
{
    std::shared_ptr<ReaderShared> shared = std::make_shared<ReaderShared>();
    HANDLE thread = nullptr;
};

TerminalInput::TerminalInput()
    : platform(std::make_unique<Platform>())
{
    ReaderShared &shared = *platform->shared;
    connect(&shared.relay, &InputRelay::received, this, &TerminalInput::received, Qt::QueuedConnection);
    connect(&shared.relay, &InputRelay::ended, this, &TerminalInput::ended, Qt::QueuedConnection);
    shared.input = ::GetStdHandle(STD_INPUT_HANDLE);
    auto *handOver = new std::shared_ptr<ReaderShared>(platform->shared);
    platform->thread = ::CreateThread(nullptr, 0, readInput, handOver, 0, nullptr);
    if (!platform->thread) {
        delete handOver;
        // As a closed stdin: no answer.
        QMetaObject::invokeMethod(this, &TerminalInput::ended, Qt::QueuedConnection);
    }
}

TerminalInput::~TerminalInput()
{
    if (!platform->thread)
        return;
    // A blocking read cannot be waited for (nobody may ever type): the
    // thread is told to stop, its read cut short where the system can, and
    // left to end on its own with what it shares.
    platform->shared->stopping = true;
    ::CancelSynchronousIo(platform->thread);
    ::CloseHandle(platform->thread);
}

#include "terminalinput_win.moc"
