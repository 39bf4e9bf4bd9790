/*
 * Asks the kernel how many unread bytes a socket holds, consuming none; failure counts as zero.
 */
#include "socketpending.h"

#include <sys/ioctl.h>

qint64 socketBytesPending(qintptr descriptor)
{
    if (descriptor < 0)
        return 0;
    int count = 0;
    if (::ioctl(int(descriptor), FIONREAD, &count) != 0)
        return 0;
    return qint64(count);
}
