// OS2_PM_SCRIPT=FILE: the first WinInitialize loads the test kit from the
// directory this library was loaded from and starts its script player on
// FILE. The kit stays out of programs that are not scripted.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "pm_internal.h"

namespace pm {

void start_script_player() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* script = std::getenv("OS2_PM_SCRIPT");
    if (!script || !*script) return;
    Dl_info info{};
    std::string dir = ".";
    if (dladdr(reinterpret_cast<void*>(&start_script_player), &info) && info.dli_fname) {
      dir = info.dli_fname;
      size_t slash = dir.rfind('/');
      dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    }
    std::string kit = dir + "/libplatform_testkit.so";
    void* handle = dlopen(kit.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      std::fprintf(stderr, "OS2_PM_SCRIPT: the script player cannot be loaded: %s\n", dlerror());
      std::exit(2);
    }
    auto start = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "pmtest_script_start"));
    if (!start) {
      std::fprintf(stderr, "OS2_PM_SCRIPT: %s has no script player\n", kit.c_str());
      std::exit(2);
    }
    if (start(script) != 0) std::exit(2);
  });
}

}  // namespace pm
