/*
 * Ends a line with LF alone, from a static literal.
 */
#include "textlineend.h"

const char *textLineEnd()
{
    return "\n";
}
