#include "firmware/chunkheader.h"
