#include "ratewindow.h"

void RateWindow::add(qint64 nowMs, quint64 count)
{
    const qint64 index = nowMs / slotMs;
    Slot &slot = slots[size_t(index % qint64(slots.size()))];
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
    for (const Slot &slot : slots) {
        if (slot.index >= current - slotsPerSecond && slot.index < current)
            sum += slot.count;
    }
    return sum;
}
