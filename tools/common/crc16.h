#pragma once

#include <QByteArray>
#include <QtGlobal>

// The 16-bit check value that the firmware file builder writes into each ROM
// header and that the logger computes over the image it received:
// CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, bits not
// reflected, no final XOR; "123456789" gives 0x29B1).
namespace Crc16 {

constexpr quint16 initialValue = 0xFFFF;

// Continues a running CRC over more bytes, so an image can be checked in parts.
quint16 update(quint16 crc, const char *data, qint64 size);

inline quint16 compute(const QByteArray &data)
{
    return update(initialValue, data.constData(), data.size());
}

} // namespace Crc16
