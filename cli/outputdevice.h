#pragma once

#include <QIODevice>

// A standard stream (stdout or stderr, by descriptor) as a write-only,
// unbuffered device whose writes a stop request can give up
// (stoppablewrite.h): a reader that does not read must not keep a command
// from hearing its Ctrl-C. Once a write has been given up the stream takes
// nothing more: what comes after is counted as not taken and dropped,
// while the device reports it written, so that what went out stays in one
// piece (JSON lines, records, a recording cut at one place only) and the
// command winds down as if its output had gone out. A failed write (a
// reader gone, a full disk) fails as a QFile's would.
//
// Threads: one thread writes (the main thread for the console's streams).
class OutputDevice : public QIODevice
{
public:
    explicit OutputDevice(int descriptor);

    bool isSequential() const override { return true; }

    // A write was given up: nothing more goes out.
    bool isGivenUp() const { return givenUp; }
    // The bytes written to this device that never went out.
    qint64 bytesNotTaken() const { return notTaken; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    const int descriptor;
    bool givenUp = false;
    qint64 notTaken = 0;
};
