// DosQueryDBCSEnv over the code-page setting of os2/dos_nls.h, and DosBeep.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolset/event_log.h"
#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_nls.h"
#include "os2/seam.h"
#include "seam_state.h"

namespace {

// Returns inclusive first/last lead-byte pairs for the code page. Code page 0 means take
// TOOLSET_CODEPAGE from the environment, and an unset or unparsable value also gives 0. Only 932
// (two ranges) and 949 (one range) have lead bytes; any other value yields an empty list.
std::vector<unsigned char> lead_byte_ranges(ULONG codepage) {
  if (codepage == 0) {
    const char* setting = std::getenv("TOOLSET_CODEPAGE");
    codepage = setting != nullptr ? static_cast<ULONG>(std::strtoul(setting, nullptr, 10)) : 0;
  }
  switch (codepage) {
    case 932: return {0x81, 0x9F, 0xE0, 0xFC};
    case 949: return {0x81, 0xFE};
    default: return {};
  }
}

}  // namespace

APIRET DosQueryDBCSEnv(ULONG cb, PCOUNTRYCODE pcc, PCHAR pBuf) {
  if (pcc == nullptr || pBuf == nullptr || cb < 2) return ERROR_INVALID_PARAMETER;
  std::vector<unsigned char> ranges = lead_byte_ranges(pcc->codepage);
  // Two bytes are kept back for the terminating zero pair, and the rest is rounded down to whole
  // pairs. For example, cb=4 with code page 932 gives (4-2)/2*2=2, so only 0x81,0x9F is copied.
  const size_t fit = std::min(ranges.size(), static_cast<size_t>(cb - 2) / 2 * 2);
  if (fit != 0) std::memcpy(pBuf, ranges.data(), fit);
  pBuf[fit] = 0;
  pBuf[fit + 1] = 0;
  // On overflow the buffer still holds the pairs that fit plus the zero terminator.
  return fit < ranges.size() ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

APIRET DosBeep(ULONG frequency, ULONG duration) {
  if (frequency < 0x25 || frequency > 0x7FFF) return ERROR_INVALID_FREQUENCY;
  {
    // The frequency/duration pair is recorded under the seam lock for SeamBeeps. The lock is
    // released before logging and sleeping so the wait does not block other seam users.
    std::lock_guard guard(os2::seam::lock());
    auto& beeps = os2::seam::state().beeps;
    beeps.push_back(frequency);
    beeps.push_back(duration);
  }
  toolset::log_event("beep", std::to_string(frequency) + " " + std::to_string(duration));
  return DosSleep(duration);
}

// Copies at most max pairs (2*max ULONGs) into out. It returns the total number of recorded beeps
// even when that exceeds max, and with a null out it only counts.
ULONG SeamBeeps(ULONG* out, ULONG max) {
  std::lock_guard guard(os2::seam::lock());
  const auto& beeps = os2::seam::state().beeps;
  const ULONG count = static_cast<ULONG>(beeps.size() / 2);
  for (ULONG i = 0; i < count && i < max && out != nullptr; ++i) {
    out[2 * i] = beeps[2 * i];
    out[2 * i + 1] = beeps[2 * i + 1];
  }
  return count;
}
