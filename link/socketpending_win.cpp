/*
 * Asks Winsock how many unread bytes a socket holds, consuming none; failure counts as zero.
 */
#include "socketpending.h"

#include <winsock2.h>

qint64 socketBytesPending(qintptr descriptor)
{
    if (descriptor < 0 || SOCKET(descriptor) == INVALID_SOCKET)
        return 0;
    u_long count = 0;
    if (::ioctlsocket(SOCKET(descriptor), FIONREAD, &count) != 0)
        return 0;
    return qint64(count);
}
