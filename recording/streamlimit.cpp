/*
 * Cuts a block to what the limit still allows.
 */
#include "streamlimit.h"

qint64 StreamLimit::admit(qint64 length) const
{
    if (limit == 0)
        return length;
    // Limit 100, taken 90, length 20 gives 10.
    return qBound<qint64>(0, limit - taken, length);
}
