#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

// The logger's 18-byte status record. Decoded field by field from the wire
// bytes (little-endian), never by copying memory into a struct.
struct StatusPkt
{
    static constexpr int wireSize = 18;

    std::array<quint8, 10> opaque{}; // bytes 0..9, carried along, not interpreted
    quint32 received = 0;            // bytes 10..13
    quint32 lost = 0;                // bytes 14..17

    // data must hold wireSize bytes.
    static StatusPkt fromWire(const char *data);
    QByteArray toWire() const;
};
