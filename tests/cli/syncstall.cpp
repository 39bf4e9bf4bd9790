// Preloaded (LD_PRELOAD) into kavel-ntlog by the record tests: a disk whose
// syncs never come back, like a failing or unplugged drive, so that the
// tool's wait for it can be seen and cut short.
#include <unistd.h>

extern "C" int fdatasync(int)
{
    for (;;)
        ::pause(); // a signal handler runs, and the sync goes on hanging
}

extern "C" int fsync(int)
{
    for (;;)
        ::pause();
}
