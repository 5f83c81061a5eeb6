// Presentation Manager services (Win*, Prf*, Gpi*, ...): includes each area's declarations.
#pragma once

#include "os2def.h"
#if __has_include("pm_types.h")
#include "pm_types.h"
#endif
#if __has_include("pm_win.h")
#include "pm_win.h"
#endif
#if __has_include("pm_controls.h")
#include "pm_controls.h"
#endif
#if __has_include("pm_prf.h")
#include "pm_prf.h"
#endif
#if __has_include("pm_res.h")
#include "pm_res.h"
#endif
#if __has_include("pm_gpi.h")
#include "pm_gpi.h"
#endif
#if __has_include("pm_dev.h")
#include "pm_dev.h"
#endif
#if __has_include("pm_wps.h")
#include "pm_wps.h"
#endif
