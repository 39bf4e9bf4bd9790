#pragma once

#include <QtGlobal>

// Waiting on and reading from a connected socket straight through the
// operating system, for the data channel's receive loop: one wait and one
// read per block, as a plain blocking reader has. socketreceive_posix.cpp
// (poll, recv) and socketreceive_win.cpp (WSAPoll, recv).

enum class SocketWait { Readable, TimedOut };

// Waits up to timeoutMs for the socket to hold data, its end or an error
// (all three Readable: the read that follows tells them apart).
SocketWait waitUntilReadable(qintptr descriptor, int timeoutMs);

// Reads at most size bytes the socket holds, without waiting: their count;
// 0 when it holds none right now; -1 at the connection's end or on an error,
// which the caller leaves to the socket's own handling to report.
qint64 receiveAvailable(qintptr descriptor, char *buffer, qint64 size);
