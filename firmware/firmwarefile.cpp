#include "firmware/firmwarefile.h"
