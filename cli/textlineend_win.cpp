/*
 * Ends a line with CR LF, from a static literal.
 */
#include "textlineend.h"

const char *textLineEnd()
{
    return "\r\n";
}
