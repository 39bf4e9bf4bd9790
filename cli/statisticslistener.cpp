#include "statisticslistener.h"

#include "busstatistics.h"

void StatisticsListener::recordConverted(quint32, quint8 kind, quint8 id, quint8 command, const quint8 *payload,
                                         int payloadSize)
{
    // The monitor's own clock, not the record's stamp: the stamps restart
    // with every file and wrap after 71 minutes.
    statistics.record(clock.elapsed(), kind, id, command, payload, payloadSize);
}

void StatisticsListener::badPacket()
{
    statistics.badPacket(clock.elapsed());
}
