/*
 * Makes a FIFO and holds its reading end as a descriptor that is -1 while there is none. Opening,
 * closing, reading and counting all go by that value, so each may be called in either state.
 */
#include "support/namedpipe.h"

#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

NamedPipe::NamedPipe(const QString &name, ReadingEnd readingEnd)
    : path(name)
{
    made = ::mkfifo(QFile::encodeName(name).constData(), 0600) == 0;
    if (made && readingEnd == ReadingEnd::Open)
        openReader();
}

bool NamedPipe::openReader()
{
    // Without O_NONBLOCK this open would wait for a writer, and a later read of an empty pipe
    // would wait for data.
    if (made && reader < 0)
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return reader >= 0;
}

void NamedPipe::closeReader()
{
    if (reader >= 0)
        ::close(reader);
    reader = -1;
}

NamedPipe::~NamedPipe()
{
    if (reader >= 0)
        ::close(reader);
}

QByteArray NamedPipe::read(int maxBytes)
{
    QByteArray bytes(maxBytes, '\0');
    const ssize_t count = reader >= 0 ? ::read(reader, bytes.data(), size_t(maxBytes)) : -1;
    // An empty pipe, a pipe without writers and a closed reader all give an empty array.
    bytes.truncate(count > 0 ? int(count) : 0);
    return bytes;
}

int NamedPipe::bytesWaiting() const
{
    int waiting = 0;
    return reader >= 0 && ::ioctl(reader, FIONREAD, &waiting) == 0 ? waiting : -1;
}

} // namespace testsupport
