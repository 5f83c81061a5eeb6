// Internal to VORNDALE's program side: helpers its files share.
#pragma once

#include <string>

#include "os2/os2.h"

namespace vorndale_app {

// String `id` of the program's resources ("" when it is missing).
std::string loadString(ULONG id);
// The program title prefix (string 11003), a blank and `text`.
std::string titled(const std::string& text);

}  // namespace vorndale_app
