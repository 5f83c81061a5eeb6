// Identity of the stand-in layer, for diagnostics and tests.
#include "os2/os2def.h"

OS2API const char* PlatformLayerName() { return "os2 stand-in layer"; }
