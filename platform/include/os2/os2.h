// Umbrella header of the OS/2 stand-in layer: includes every service family
// that exists. Components may include the family headers directly instead.
#pragma once

#include "os2def.h"
#include "bseerr.h"
#if __has_include("bsedos.h")
#include "bsedos.h"
#endif
#if __has_include("bsemsg.h")
#include "bsemsg.h"
#endif
#if __has_include("pmwin.h")
#include "pmwin.h"
#endif
