// The desktop profile fixtures (os2/prf_fixtures.h).
#include "os2/pm_prf.h"
#include "os2/prf_fixtures.h"

// Seeds the user profile with a zero logo time and the system profile with one printer and its
// description. The && stops at the first write that fails and returns FALSE.
OS2API BOOL PrfSeedDesktopFixtures(void) {
  return PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0") &&
         PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER", "PRINTER", PRF_FIXTURE_PRINTER ";") &&
         PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER_PRINTER", PRF_FIXTURE_PRINTER,
                               PRF_FIXTURE_PRINTER_DESCRIPTION);
}
