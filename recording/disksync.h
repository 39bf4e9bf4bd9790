#pragma once

#include <QString>
#include <QThreadPool>

#include <memory>

class QFileDevice;

// Pushes what has been written to a file out to the disk (fdatasync, or the
// platform's equivalent) on a worker thread of its own, so that a slow disk
// never stalls the thread that writes. Each request syncs a duplicate of the
// file's handle, so the file may be closed while its last sync still runs.
class DiskSync
{
public:
    DiskSync();
    // Waits for the syncs still running: a recording is on the disk once
    // its owner has gone.
    ~DiskSync();
    DiskSync(const DiskSync &) = delete;
    DiskSync &operator=(const DiskSync &) = delete;

    // Starts a sync of everything written to the open file so far. A request
    // made while an earlier one still waits for the worker is covered by
    // that one and adds nothing, so a slow disk never builds up a queue.
    void request(const QFileDevice &file);

    // Waits up to msecs (-1: without limit) for the syncs requested so far;
    // false when they have not finished by then.
    bool waitForDone(int msecs = -1);

    // The first failure of a sync since the last call, or an empty text.
    QString takeError();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    // Last, so that it is destroyed (and waits for its jobs) first.
    QThreadPool worker;
};
