// Goal texts around browser-file paths and the start-up's result mapping.
#include "tvlload/load_goal.h"

#include "tvlload/tvl_format.h"

namespace tvl {

bool make_path_goal(const char* before, const std::string& path, const char* after, std::string& goal) {
  if (path.find('\'') != std::string::npos) return false;
  // before must be a non-null C string, since building a std::string from a null pointer is
  // undefined; after is appended the same way.
  goal = std::string(before) + path + after;
  return true;
}

int startup_load_result(int rc) {
  switch (rc) {
    case kLoaded:
      return 0;
    case kNotFound:
      return 11;
    case kCannotOpen:
      return 12;
    case kNotRegular:
    case kNotBrowserFile:
    case kInvalid:
    // An input of -1 is mapped to 13 here, so a result of -1 can only come from kNoMemory.
    case 9:
    case -1:
      return 13;
    case kNoMemory:
      return -1;
    default:
      return rc;
  }
}

}  // namespace tvl
