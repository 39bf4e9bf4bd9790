#pragma once

#include <QByteArray>
#include <QtGlobal>

// The 16-byte header ahead of every firmware chunk datagram (little-endian).
// No field carries a flash address: the logger writes the chunks, in index
// order, into the slot it announced in its "flashinit" answer.
struct ChunkHeader
{
    static constexpr quint32 markerValue = 0xFFEECCAA; // AA CC EE FF on the wire
    static constexpr int wireSize = 16;
    static constexpr quint32 maxDataLength = 1024;

    quint32 marker = markerValue;
    quint16 index = 0;     // chunk number, low 16 bits
    quint16 crc = 0;       // check value of the whole image, same in every chunk
    quint32 remaining = 0; // image bytes from this chunk's start to the image's end
    quint32 length = 0;    // data bytes in this datagram

    // Header of the chunk that starts `remaining` bytes before the image end.
    static ChunkHeader forChunk(quint32 index, quint16 crc, quint32 remaining);

    QByteArray toWire() const;
    // False when fewer than 16 bytes are given.
    static bool fromWire(const QByteArray &bytes, ChunkHeader *header);
};

bool operator==(const ChunkHeader &a, const ChunkHeader &b);
