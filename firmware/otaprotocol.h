#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The rules of one over-the-air update that need no socket: how long each
// wait lasts, how the logger's "flashinit" answer picks the target slot, and
// which datagrams count as an acknowledgement or as the final result.
namespace Ota {

constexpr int flashInitTimeoutMs = 1000; // for the "flashinit" answer
constexpr int ackTimeoutMs = 200;        // per try of one chunk
constexpr int resultTimeoutMs = 500;     // for the check value after the last chunk
constexpr int triesPerChunk = 10;
constexpr qint64 maxAnswerSize = 1500;   // receive buffer for any answer
constexpr quint32 minFlashSize = 1048576; // 8 Mbit: smaller chips hold no second slot
constexpr int maxRomSlots = 4;           // the boot record has room for four addresses

struct Target
{
    quint32 slot = 0;
    quint32 address = 0;
};

// Validates the logger's answer to "flashinit" (28 or 64 bytes) and computes
// the slot after the running one. On failure gives the user's status text.
bool evaluateFlashInit(const QByteArray &answer, Target *target, QString *failure);

// An acknowledgement carries the chunk index as 32-bit little-endian; shorter
// datagrams are not acknowledgements.
bool readAcknowledgement(const QByteArray &datagram, quint32 *index);

// The result is exactly two bytes: the logger's check value of what it wrote.
bool readResult(const QByteArray &datagram, quint16 *crc);

} // namespace Ota
