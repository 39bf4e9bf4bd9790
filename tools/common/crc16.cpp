/*
 * Keeps a running CRC byte by byte with a table built at compile time; the caller carries the
 * register from call to call.
 */
#include "crc16.h"

#include <array>

namespace Crc16 {
namespace {

constexpr quint16 polynomial = 0x1021;

// One entry per value of the byte that enters the register's top.
constexpr std::array<quint16, 256> makeTable()
{
    std::array<quint16, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        quint16 value = quint16(byte << 8);
        // Byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves
        // 0x1021 as its entry.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? quint16((value << 1) ^ polynomial) : quint16(value << 1);
        table[size_t(byte)] = value;
    }
    return table;
}

constexpr std::array<quint16, 256> table = makeTable();

} // namespace

quint16 update(quint16 crc, const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const quint8 top = quint8((crc >> 8) ^ quint8(data[i]));
        crc = quint16((crc << 8) ^ table[top]);
    }
    return crc;
}

} // namespace Crc16
