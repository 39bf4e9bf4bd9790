#include "support/namedpipe.h"

namespace testsupport {

// Windows' named pipes live outside the file system (\\.\pipe\...), so a
// recording file name cannot be one; the tests skip before they get here.
NamedPipe::NamedPipe(const QString &)
{
}

NamedPipe::~NamedPipe() = default;

QByteArray NamedPipe::read(int)
{
    return {};
}

} // namespace testsupport
