/*
 * Shares one clock among its callers, started by the first call.
 */
#include "streamclock.h"

QElapsedTimer &streamClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}
