// Test fixtures of the desktop profiles: what a freshly installed desktop
// holds that the programs read. Programs never call this; tests do, after
// pointing OS2_PROFILE_DIR at a private directory.
#pragma once

#include "os2def.h"

// The printer the fixtures install, as the spooler keys describe it.
#define PRF_FIXTURE_PRINTER "PRINTER1"
#define PRF_FIXTURE_PRINTER_DESCRIPTION "LPT1;PSCRIPT.Generic PostScript Printer;PRINTER1;;"

// Writes PM_ControlPanel/LogoDisplayTime = 0 into the user profile, and the
// default printer (PM_SPOOLER/PRINTER) with its description
// (PM_SPOOLER_PRINTER/<name>) into the system profile. FALSE when a write
// failed.
OS2API BOOL PrfSeedDesktopFixtures(void);
