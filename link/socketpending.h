#pragma once

#include <QtGlobal>

// Bytes the operating system has received on a connected socket and still
// holds for reading (0 if it cannot tell). socketpending_posix.cpp on POSIX
// systems (ioctl FIONREAD), socketpending_win.cpp on Windows (ioctlsocket).
qint64 socketBytesPending(qintptr descriptor);
