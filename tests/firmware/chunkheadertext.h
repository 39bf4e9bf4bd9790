#pragma once
// A chunk header as text, so that a failed QCOMPARE of two headers prints
// both (found by argument-dependent lookup).

#include "chunkheader.h"

#include <QByteArray>
#include <QString>

inline char *toString(const ChunkHeader &header)
{
    const QByteArray text = QString::asprintf("ChunkHeader{marker=0x%08x index=%u crc=0x%04x remaining=%u length=%u}",
                                              header.marker, unsigned(header.index), unsigned(header.crc),
                                              header.remaining, header.length)
                                .toLatin1();
    return qstrdup(text.constData());
}
