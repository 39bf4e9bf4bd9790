#include "statisticslistener.h"

#include "busstatistics.h"

void StatisticsListener::recordConverted(const Record &record)
{
    // The monitor's own clock, not the record's stamp: the stamps restart
    // with every file and wrap after 71 minutes.
    statistics.record(clock.elapsed(), record.kind, record.id, record.command, record.payload, record.payloadLength);
}

void StatisticsListener::badChecksum(const NtBusConverter::BadPacket &)
{
    statistics.badPacket(clock.elapsed());
}
