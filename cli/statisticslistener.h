#pragma once

#include "recordlistener.h"

#include <QElapsedTimer>

class BusStatistics;

// Feeds the monitor's statistics from the recorder's converter, on the
// thread that converts, each record and bad packet stamped with the
// monitor's clock (which any thread may read).
class StatisticsListener : public RecordListener
{
public:
    StatisticsListener(BusStatistics &statistics, const QElapsedTimer &clock)
        : statistics(statistics)
        , clock(clock)
    {
    }

    void recordConverted(quint32 timestampUs, quint8 kind, quint8 id, quint8 command, const quint8 *payload,
                         int payloadSize) override;
    void badPacket() override;

private:
    BusStatistics &statistics;
    const QElapsedTimer &clock;
};
