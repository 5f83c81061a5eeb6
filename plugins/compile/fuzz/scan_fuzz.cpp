// Fuzz target for the include scanner: the input is a source file, scanned
// with and without code page 932's lead bytes (chosen by its first byte).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "compile/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / "compile_scan_fuzz.c").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (size > 0 && (data[0] & 1)) {
    setenv("TOOLSET_CODEPAGE", "932", 1);
  } else {
    unsetenv("TOOLSET_CODEPAGE");
  }
  compile::scan_reset_lead_bytes();
  compile::ScanResult result;
  compile::scan_includes(path.c_str(), result);
  for (const auto& name : result.includes)
    if (name.empty() || name.size() > 259) __builtin_trap();
  std::filesystem::remove(path);
  return 0;
}
