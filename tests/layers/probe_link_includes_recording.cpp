// Compiled only by test_layers_compiler: a channel may not see the recording
// layer, so this include must fail to compile.
#include "recorder.h"
