/*
 * Lowers the process's soft file size limit for an object's lifetime and puts the former limit and
 * SIGXFSZ handler back at its end; a static variant limits a forked child for good. The handler is
 * set before the limit, because a write over the limit raises SIGXFSZ, whose default action ends
 * the process.
 */
#include "support/filesizelimit.h"

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

struct FileSizeLimit::Previous
{
    rlimit limit{};
    void (*handler)(int) = nullptr;
};

namespace {
// Ignored: the write fails, the process goes on.
void (*handlerFor(FileSizeLimit::Signal signal))(int)
{
    return signal == FileSizeLimit::Signal::Ignored ? SIG_IGN : SIG_DFL;
}
} // namespace

FileSizeLimit::FileSizeLimit(qint64 maxBytes, Signal signal)
    : previous(std::make_unique<Previous>())
{
    previous->handler = std::signal(SIGXFSZ, handlerFor(signal));
    valid = getrlimit(RLIMIT_FSIZE, &previous->limit) == 0;
    rlimit limited = previous->limit;
    // The hard limit stays as it was: an unprivileged process could not raise it again, and the
    // destructor has to restore the former limit.
    limited.rlim_cur = rlim_t(maxBytes);
    valid = valid && setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &previous->limit);
    std::signal(SIGXFSZ, previous->handler);
}

void FileSizeLimit::limitThisProcess(qint64 maxBytes, Signal signal)
{
    std::signal(SIGXFSZ, handlerFor(signal));
    const rlimit limit{rlim_t(maxBytes), rlim_t(maxBytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace testsupport
