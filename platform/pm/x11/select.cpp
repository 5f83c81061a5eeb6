// The choice of back end: TOOLSET_PM_BACKEND, read once, at the first
// WinInitialize.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "../core/pm_internal.h"
#include "screen.h"

namespace pm {

void select_back_end() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* v = std::getenv("TOOLSET_PM_BACKEND");
    std::string name = v ? v : "";
    if (name.empty() || name == "record") return;
    std::string error;
    if (name != "x11") {
      error = "unknown window-system back end \"" + name + "\" (TOOLSET_PM_BACKEND: record or x11)";
    } else if (x11::start_screen(error)) {
      return;
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    std::exit(2);
  });
}

}  // namespace pm
