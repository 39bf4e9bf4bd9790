#include "support/namedpipe.h"

namespace testsupport {

// Windows' named pipes live outside the file system (\\.\pipe\...), so a
// recording file name cannot be one; the tests skip before they get here.
NamedPipe::NamedPipe(const QString &name, ReadingEnd)
    : path(name)
{}

NamedPipe::~NamedPipe() = default;

bool NamedPipe::openReader()
{
    return false;
}

void NamedPipe::closeReader() {}

QByteArray NamedPipe::read(int)
{
    return {};
}

int NamedPipe::bytesWaiting() const
{
    return -1;
}

} // namespace testsupport
