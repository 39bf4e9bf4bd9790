#pragma once
// Record payloads of the kinds the monitor decodes, made for its tests: an
// id-11 payload carrying six chosen values, an id-3 payload with chosen
// groups, as the converter lays them out (ntlogrecord.h).

#include "ntlogrecord.h"

#include <QByteArray>
#include <QtEndian>

#include <array>

namespace monitorrecords {

constexpr quint8 kindCommand = 0x00;
constexpr quint8 kindEvent = 0x10;
constexpr quint8 kindTelemetry = 0x40;

inline QByteArray id11Payload(const std::array<qint32, 6> &values, quint8 fill = 0x11)
{
    QByteArray payload(ntLogId11PayloadSize, char(fill));
    for (int k = 0; k < 6; ++k)
        qToLittleEndian<qint32>(values[size_t(k)], payload.data() + 21 + 4 * k);
    return payload;
}

// The 7-bit values are stored doubled.
inline QByteArray id3Payload(quint8 first, const std::array<quint8, 3> &narrow, const std::array<quint16, 3> &wide)
{
    QByteArray payload(ntLogId3PayloadSize, '\0');
    payload[0] = char(first);
    for (int group = 0; group < 3; ++group) {
        payload[1 + 3 * group] = char(narrow[size_t(group)] << 1);
        qToLittleEndian<quint16>(wide[size_t(group)], payload.data() + 2 + 3 * group);
    }
    return payload;
}

inline const quint8 *bytes(const QByteArray &payload)
{
    return reinterpret_cast<const quint8 *>(payload.constData());
}

} // namespace monitorrecords
