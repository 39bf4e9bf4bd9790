#pragma once

#include "recordingobserver.h"

#include <QElapsedTimer>

class BusStatistics;

// Feeds the monitor's statistics as the recorder's observer, on the thread
// that converts, each record and bad packet stamped with the monitor's
// clock (which any thread may read).
class StatisticsListener : public RecordingObserver
{
public:
    StatisticsListener(BusStatistics &statistics, const QElapsedTimer &clock)
        : statistics(statistics)
        , clock(clock)
    {}

    void recordConverted(const Record &record) override;
    void badChecksum(const NtBusConverter::BadPacket &packet) override;

private:
    BusStatistics &statistics;
    const QElapsedTimer &clock;
};
