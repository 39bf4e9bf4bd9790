#pragma once

#include "ntbusconverter.h"

#include <QtGlobal>

// A listener of a running recording besides its file (a live view of
// the bus): told of every record the converter makes and of every packet
// whose checksum failed, as the stream is converted. Called on the data
// channel's receive thread, in the stream's order; the stream waits for each
// call, so it must return quickly and hand anything slow to a thread of its
// own. Given to Recorder::setObserver() while no recording runs.
class RecordingObserver
{
public:
    // One ".log" record: its head's fields and its payload (valid during
    // the call only).
    struct Record
    {
        quint8 kind;    // the packet's start byte & 0x70
        quint8 id;      // the packet's start byte & 0x0F
        quint8 command; // 0xFF for kinds other than 0x00
        quint32 timestampUs;
        const quint8 *payload;
        int payloadLength;
    };

    virtual ~RecordingObserver() = default;
    virtual void recordConverted(const Record &record) = 0;
    virtual void badChecksum(const NtBusConverter::BadPacket &packet) = 0;
};
