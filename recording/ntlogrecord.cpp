#include "recording/ntlogrecord.h"
