#pragma once

#include <QtGlobal>

#include <array>

// Counts events into slots of a tenth of a second and tells how many fell
// into the last whole second, so that a rate follows the stream without
// keeping a sample per event. Costs the same for one event a second or ten
// thousand. Times are milliseconds on any clock that does not go back.
class RateWindow
{
public:
    static constexpr qint64 slotMs = 100;
    static constexpr int slotsPerSecond = 10;

    void add(qint64 nowMs, quint64 count = 1);
    // Events in the ten whole slots before the one `nowMs` falls into: the
    // second that ended at most a tenth of a second ago.
    quint64 lastSecond(qint64 nowMs) const;

private:
    struct Slot
    {
        qint64 index = -1; // nowMs / slotMs of the time it counts
        quint64 count = 0;
    };
    // One slot more than a second: the one being filled.
    std::array<Slot, slotsPerSecond + 1> slotCounts{};
};
