#pragma once

#include <QtGlobal>

// Follows the NT bus packet framing in the logger's byte stream and writes
// one log record per verified packet.
class NtBusConverter
{
public:
    void feedByte(quint32 timestamp, quint8 byte);
    quint32 busErrorCount = 0;
};

// The process-wide converter used by the window.
NtBusConverter &ntBusConverter();
