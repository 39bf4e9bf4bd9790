/*
 * Converts a chunk header to and from 16 little-endian bytes, field by field at fixed offsets, so
 * that neither struct padding nor host byte order matters. toWire() and fromWire() must keep the
 * same offsets.
 */
#include "chunkheader.h"

#include <QtEndian>

ChunkHeader ChunkHeader::forChunk(quint32 index, quint16 crc, quint32 remaining)
{
    ChunkHeader header;
    header.index = quint16(index);
    header.crc = crc;
    header.remaining = remaining;
    // With 1500 bytes remaining this gives 1024; the next chunk, with 476 remaining, gets 476.
    header.length = qMin(remaining, maxDataLength);
    return header;
}

QByteArray ChunkHeader::toWire() const
{
    // May start uninitialized because the five writes below cover all 16 bytes (4 + 2 + 2 + 4 +
    // 4).
    QByteArray bytes(wireSize, Qt::Uninitialized);
    char *p = bytes.data();
    qToLittleEndian<quint32>(marker, p);
    qToLittleEndian<quint16>(index, p + 4);
    qToLittleEndian<quint16>(crc, p + 6);
    qToLittleEndian<quint32>(remaining, p + 8);
    qToLittleEndian<quint32>(length, p + 12);
    return bytes;
}

bool ChunkHeader::fromWire(const QByteArray &bytes, ChunkHeader *header)
{
    if (bytes.size() < wireSize)
        return false;
    const char *p = bytes.constData();
    header->marker = qFromLittleEndian<quint32>(p);
    header->index = qFromLittleEndian<quint16>(p + 4);
    header->crc = qFromLittleEndian<quint16>(p + 6);
    header->remaining = qFromLittleEndian<quint32>(p + 8);
    header->length = qFromLittleEndian<quint32>(p + 12);
    return true;
}

bool operator==(const ChunkHeader &a, const ChunkHeader &b)
{
    return a.marker == b.marker && a.index == b.index && a.crc == b.crc && a.remaining == b.remaining
           && a.length == b.length;
}
