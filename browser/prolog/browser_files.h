// The browser-file load builtins sconsult/2, sconsult/1 and unsconsult/1 call
// the browser-file loader through these two entries, which the loader sets
// when it starts. Without a loader every load answers 2 (no such file) and
// every unload 2 (not loaded).
#pragma once
#include <string>

namespace prolog {

using LoadBrowserFile = int (*)(const std::string& path);
using UnloadBrowserFile = int (*)(const std::string& path);

void set_browser_file_loader(LoadBrowserFile load, UnloadBrowserFile unload);

}  // namespace prolog
