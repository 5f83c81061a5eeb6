// The directory of the user and system profiles and of the other shared
// desktop files: $OS2_PROFILE_DIR, or $HOME/.os2 when it is unset.
#pragma once

#include <string>

namespace prf {

std::string profile_directory();

}  // namespace prf
