// The calling thread's value for WinGetLastError. It lives in the core so
// that the profile calls, which are core services, can leave their cause
// there too: the window system sets and clears it on every call, the Prf
// calls when they write or open a profile.
#pragma once

#include <cstdint>

namespace toolset {

// The slot itself (severity in the high word, the id in the low word).
uint32_t& thread_last_error();

}  // namespace toolset
