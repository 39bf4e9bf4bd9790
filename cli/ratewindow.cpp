/*
 * Counts into a ring of slots reused as time goes on, each slot's index telling which tenth its
 * count belongs to.
 */
#include "ratewindow.h"

void RateWindow::add(qint64 nowMs, quint64 count)
{
    const qint64 index = nowMs / slotMs;
    Slot &slot = slotCounts[size_t(index % qint64(slotCounts.size()))];
    if (slot.index != index) {
        slot.index = index;
        slot.count = 0;
    }
    slot.count += count;
}

quint64 RateWindow::lastSecond(qint64 nowMs) const
{
    const qint64 current = nowMs / slotMs;
    quint64 sum = 0;
    for (const Slot &slot : slotCounts) {
        // At 1250 ms these are slots 2 to 11.
        if (slot.index >= current - slotsPerSecond && slot.index < current)
            sum += slot.count;
    }
    return sum;
}
