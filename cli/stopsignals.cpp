#include "stopsignals.h"

// What every platform does with a stop signal once it has reached the event
// loop's thread.
void StopSignals::note(int signalNumber)
{
    ++count;
    last = signalNumber;
    if (received == 0)
        received = signalNumber;
    emit stopRequested(signalNumber);
}

int StopSignals::pollReceivedSignal()
{
    takeReceived();
    return received;
}
