/*
 * Turns the outcome of each stoppable write into what QIODevice expects: the full size when
 * written or given up, -1 with an error text when failed.
 */
#include "outputdevice.h"

#include "stoppablewrite.h"

OutputDevice::OutputDevice(int descriptor)
    : descriptor(descriptor)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 OutputDevice::readData(char *, qint64)
{
    return -1;
}

qint64 OutputDevice::writeData(const char *data, qint64 size)
{
    if (givenUp) {
        notTaken += size;
        return size;
    }
    const stoppablewrite::Result result = stoppablewrite::write(descriptor, data, size);
    switch (result.outcome) {
    case stoppablewrite::Outcome::Written: return size;
    case stoppablewrite::Outcome::GivenUp:
        givenUp = true;
        // Given up after 30 of 100 bytes, 70 count as not taken.
        notTaken += size - result.written;
        return size;
    case stoppablewrite::Outcome::Failed: break;
    }
    setErrorString(result.error);
    return -1;
}
