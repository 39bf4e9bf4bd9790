#pragma once

#include <QtGlobal>

// How much of the logger's stream a recording may take: with a limit set, a
// block that would cross it is cut there, and the recording has reached it
// once it has taken that many bytes. Counts the bytes taken either way.
class StreamLimit
{
public:
    // 0: no limit. Negative counts as 0.
    void setLimit(qint64 bytes) { limit = qMax<qint64>(0, bytes); }
    qint64 bytes() const { return limit; }

    // A new recording: nothing taken yet.
    void restart() { taken = 0; }
    // The part of a block of `length` bytes that is still within the limit.
    qint64 admit(qint64 length) const;
    void take(qint64 bytes) { taken += bytes; }
    qint64 takenBytes() const { return taken; }
    // A raw file keeps what it took of a failed block: its count follows.
    void setTaken(qint64 bytes) { taken = bytes; }
    bool reached() const { return limit > 0 && taken >= limit; }

private:
    qint64 limit = 0;
    qint64 taken = 0;
};
