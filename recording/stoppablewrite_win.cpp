#include "stoppablewrite.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <io.h>

#include <windows.h>

// A pipe or console handle cannot be asked whether it takes a write
// without waiting. The write waits in WriteFile as ever; after a stop
// request a canceller thread cuts every write still waiting once the time
// is up (CancelSynchronousIo), again and again, so that a write that began
// just after a cut is not missed.
namespace {

// How often the canceller cuts the writes still waiting.
constexpr int cancelIntervalMs = 50;
// One WriteFile at most; a console takes no more at once in some versions.
constexpr qint64 chunkBytes = 32 * 1024;

// The threads inside a WriteFile of ours, with a handle of their own that
// the canceller may use; under the lock.
std::mutex lock;
std::vector<HANDLE> writingThreads;
bool cancellerRunning = false;
// When a waiting write is given up (GetTickCount64 ms); 0: no stop requested.
std::atomic<ULONGLONG> giveUpAtMs{0};

bool givenUpTime()
{
    const ULONGLONG giveUpAt = giveUpAtMs.load();
    return giveUpAt != 0 && ::GetTickCount64() >= giveUpAt;
}

void cancelWaitingWrites()
{
    for (;;) {
        ::Sleep(cancelIntervalMs);
        if (!givenUpTime())
            continue;
        const std::lock_guard<std::mutex> guard(lock);
        for (HANDLE thread : writingThreads)
            ::CancelSynchronousIo(thread);
    }
}

// Registers the calling thread for the time of one WriteFile.
class WritingThread
{
public:
    WritingThread()
    {
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, THREAD_TERMINATE,
                          FALSE, 0);
        const std::lock_guard<std::mutex> guard(lock);
        if (thread)
            writingThreads.push_back(thread);
    }
    ~WritingThread()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            writingThreads.erase(std::remove(writingThreads.begin(), writingThreads.end(), thread),
                                 writingThreads.end());
        }
        if (thread)
            ::CloseHandle(thread);
    }
    WritingThread(const WritingThread &) = delete;
    WritingThread &operator=(const WritingThread &) = delete;

private:
    HANDLE thread = nullptr;
};

bool isDiskFile(HANDLE handle)
{
    return ::GetFileType(handle) == FILE_TYPE_DISK;
}

} // namespace

namespace stoppablewrite {

Result write(int descriptor, const char *data, qint64 size)
{
    Result result;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        result.outcome = Outcome::Failed;
        result.error = qt_error_string(ERROR_INVALID_HANDLE);
        return result;
    }
    const bool mayWait = !isDiskFile(handle);
    while (result.written < size) {
        const DWORD chunk = DWORD(std::min(size - result.written, chunkBytes));
        DWORD written = 0;
        std::optional<WritingThread> registered;
        if (mayWait)
            registered.emplace();
        const BOOL ok = ::WriteFile(handle, data + result.written, chunk, &written, nullptr);
        registered.reset();
        result.written += written;
        if (ok && written > 0)
            continue;
        const DWORD error = ok ? DWORD(ERROR_HANDLE_DISK_FULL) : ::GetLastError();
        // A reader gone after the stop request was as a rule ended by the
        // same Ctrl-C: the stop's end, not a failed output.
        const bool readerGone = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
        if ((error == ERROR_OPERATION_ABORTED && givenUpTime()) || (readerGone && giveUpAtMs.load() != 0)) {
            result.outcome = Outcome::GivenUp;
            return result;
        }
        result.outcome = Outcome::Failed;
        result.error = qt_error_string(int(error));
        return result;
    }
    return result;
}

void prepare()
{
    giveUpAtMs.store(0);
}

void requestStop()
{
    ULONGLONG none = 0;
    giveUpAtMs.compare_exchange_strong(none, ::GetTickCount64() + giveUpAfterMs);
    const std::lock_guard<std::mutex> guard(lock);
    if (!cancellerRunning) {
        cancellerRunning = true;
        // Ends with the process.
        std::thread(cancelWaitingWrites).detach();
    }
}

} // namespace stoppablewrite
