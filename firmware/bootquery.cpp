#include "firmware/otaflash.h"

bool OTAFlash::queryBootInfo(BootInfo *) { return false; }
