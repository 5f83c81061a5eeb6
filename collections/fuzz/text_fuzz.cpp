// Fuzz target for the exception texts: the input is a message file; every
// text id is fetched from it, with and without inserts, as the library
// would fetch it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvrncc/itext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file for the whole run, gone when the process ends.
  static const struct Scratch {
    std::string path = (std::filesystem::temp_directory_path() / "qvrncc_text_fuzz.msg").string();
    ~Scratch() { std::filesystem::remove(path); }
  } scratch;
  const std::string& path = scratch.path;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (uint32_t id = 0; id <= 15; ++id) {
    IBExceptionText plain(id, path.c_str());
    IBExceptionText inserted(id, path.c_str(), "insert\r\n", "second");
    if (!plain.currentText() || !inserted.currentText()) __builtin_trap();
  }
  return 0;
}
