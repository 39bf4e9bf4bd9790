// Preloaded (LD_PRELOAD) into kavel-ntlog by the record tests: a disk that
// stalls once, as a drive that spins up or a network share that hangs for a
// while does. The first write() into a regular file after
// KAVEL_WRITE_STALL_AFTER bytes have gone into regular files (default 0)
// waits KAVEL_WRITE_STALL_MS milliseconds before it writes; every other
// write goes through at once. KAVEL_WRITE_STALL_BEGUN and
// KAVEL_WRITE_STALL_MARK name files made as the stall begins and once it is
// over, so that a test sees when it happened.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<long long> writtenToFiles{0};
std::atomic<bool> stalled{false};

long long variable(const char *name, long long fallback)
{
    const char *text = std::getenv(name);
    return text ? std::atoll(text) : fallback;
}

// The whole time, whatever signal handlers run in between.
void stall(long long ms)
{
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t count)
{
    using Write = ssize_t (*)(int, const void *, size_t);
    static const Write realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const int savedErrno = errno;
        if (writtenToFiles.load() >= variable("KAVEL_WRITE_STALL_AFTER", 0) && !stalled.exchange(true)) {
            if (const char *begun = std::getenv("KAVEL_WRITE_STALL_BEGUN"))
                close(open(begun, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            stall(variable("KAVEL_WRITE_STALL_MS", 0));
            if (const char *mark = std::getenv("KAVEL_WRITE_STALL_MARK"))
                close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        errno = savedErrno;
        const ssize_t written = realWrite(fd, data, count);
        if (written > 0)
            writtenToFiles += written;
        return written;
    }
    return realWrite(fd, data, count);
}
