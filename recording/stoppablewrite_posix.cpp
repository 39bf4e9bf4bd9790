#include "stoppablewrite.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the stop handlers share with the writing threads: atomics only, so
// that a handler on any thread may set them.
static_assert(std::atomic<qint64>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler needs lock-free atomics");
// When a stalled output is given up, on the monotonic clock in ms; 0: no
// stop requested.
std::atomic<qint64> giveUpAtMs{0};
// A pipe that becomes readable at the stop request and stays so (nobody
// reads it): a write waiting in poll() wakes however the signal was
// delivered, to whichever thread.
std::atomic<int> latchRead{-1};
std::atomic<int> latchWrite{-1};

// Async-signal-safe (clock_gettime is).
qint64 nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A pipe, a socket or a terminal waits for its reader. A regular file, a
// disk or a device such as /dev/null takes a write without waiting for
// anyone (a poll() would not tell when a disk stalls), and is written to in
// one piece.
bool mayWaitForReader(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)
           || (S_ISCHR(status.st_mode) && ::isatty(descriptor) == 1);
}

enum class Ready { Write, GiveUp };

// Waits until `descriptor` takes a write, or says why not (then the write
// tells the error), or the time after a stop request is up.
Ready waitUntilWritable(int descriptor)
{
    for (;;) {
        const qint64 giveUpAt = giveUpAtMs.load();
        const int latch = latchRead.load();
        pollfd watched[2] = {{descriptor, POLLOUT, 0}, {latch, POLLIN, 0}};
        // Once the stop is known the latch stays readable: watched no more.
        const nfds_t count = giveUpAt == 0 && latch >= 0 ? 2 : 1;
        const int timeoutMs = giveUpAt == 0 ? -1 : int(std::clamp<qint64>(giveUpAt - nowMs(), 0, INT_MAX));
        const int ready = ::poll(watched, count, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Write;
        }
        if (watched[0].revents != 0) // writable, or an error the write reports
            return Ready::Write;
        if (ready == 0 && giveUpAt != 0)
            return Ready::GiveUp;
        // The latch: the stop request has come; wait on with its deadline.
    }
}

} // namespace

namespace stoppablewrite {

Result write(int descriptor, const char *data, qint64 size)
{
    Result result;
    const bool mayWait = mayWaitForReader(descriptor);
    while (result.written < size) {
        qint64 chunk = size - result.written;
        if (mayWait) {
            // After poll() says a pipe takes a write, one of at most
            // PIPE_BUF bytes goes in without waiting (the descriptor stays
            // blocking: it may be shared with the shell or with stderr).
            chunk = std::min<qint64>(chunk, PIPE_BUF);
            if (waitUntilWritable(descriptor) == Ready::GiveUp) {
                result.outcome = Outcome::GivenUp;
                return result;
            }
        }
        const ssize_t written = ::write(descriptor, data + result.written, size_t(chunk));
        if (written < 0) {
            // EAGAIN: a descriptor someone made non-blocking; poll() waits.
            if (errno == EINTR || (mayWait && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            // A reader gone after the stop request was as a rule ended by
            // the same Ctrl-C (the shell sends it to the whole pipeline):
            // the stop's end, not a failed output.
            if (errno == EPIPE && giveUpAtMs.load() != 0) {
                result.outcome = Outcome::GivenUp;
                return result;
            }
            result.outcome = Outcome::Failed;
            result.error = qt_error_string(errno);
            return result;
        }
        if (written == 0) {
            result.outcome = Outcome::Failed;
            result.error = qt_error_string(ENOSPC);
            return result;
        }
        result.written += written;
    }
    return result;
}

void prepare()
{
    giveUpAtMs.store(0);
    if (latchRead.load() < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        latchWrite.store(fds[1]);
        latchRead.store(fds[0]);
        return;
    }
    // An earlier request's byte: the latch is set no more.
    char bytes[16];
    while (::read(latchRead.load(), bytes, sizeof bytes) > 0) {}
}

void requestStop()
{
    qint64 none = 0;
    giveUpAtMs.compare_exchange_strong(none, nowMs() + giveUpAfterMs);
    const int latch = latchWrite.load();
    if (latch >= 0) {
        const int savedErrno = errno;
        const char byte = 1;
        // Non-blocking: a full pipe is readable already.
        [[maybe_unused]] const ssize_t written = ::write(latch, &byte, 1);
        errno = savedErrno;
    }
}

} // namespace stoppablewrite
