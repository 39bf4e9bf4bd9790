#pragma once

#include <QtGlobal>

// One more listener of a recording, beside its file (the command line's
// monitor): given every record the converter makes of the stream, and each
// packet whose checksum failed, as they come. Called on the thread that
// converts the stream, so it must be quick, must not call back into the
// recorder, and must guard what it shares with other threads itself.
class RecordListener
{
public:
    virtual ~RecordListener() = default;

    // One record: the fields of its head and its payload, which stays valid
    // during the call only.
    virtual void recordConverted(quint32 timestampUs, quint8 kind, quint8 id, quint8 command, const quint8 *payload,
                                 int payloadSize) = 0;
    // One packet whose checksum failed (a bus error); it makes no record.
    virtual void badPacket() = 0;
};
