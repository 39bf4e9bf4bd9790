#pragma once

#include <QString>

// The platform's part of keeping a recording on the disk (diskflush_posix.cpp
// on POSIX systems, diskflush_win.cpp on Windows). Handles are the file
// descriptors QFileDevice::handle() gives (the C runtime's on Windows).

// A second handle to the same open file, for the disk sync worker; a child
// process started meanwhile (a browser opened from the window) does not
// inherit it. -1 on failure, with the reason in *error.
int duplicateHandleForFlush(int handle, QString *error);

// Pushes what has been written through the handle out to the disk
// (fdatasync, FlushFileBuffers); the reason when that failed, else an empty text. A device
// or pipe that cannot be synced is no failure: nothing of ours waits in a
// cache for it.
QString flushHandleToDisk(int handle);

void closeFlushHandle(int handle);
