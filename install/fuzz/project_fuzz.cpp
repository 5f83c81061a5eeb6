// Fuzzes the project-file reader: an accepted file formats back to a file
// that parses to the same contents, within the layout's bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  install::project_file prj;
  if (install::parse_project_file(bytes, prj) != 0) return 0;
  if (prj.strings[0].size() > 100 || prj.strings[4].size() > 259) std::abort();
  const std::string again = install::format_project_file(prj);
  install::project_file back;
  if (install::parse_project_file(again, back) != 0) std::abort();
  for (int i = 0; i < 5; ++i)
    if (back.strings[i] != prj.strings[i]) std::abort();
  for (int b = 0; b < 6; ++b)
    if (back.blocks[b] != prj.blocks[b]) std::abort();
  // A file of the 0xFFFE layout formats back to the bytes it was read from
  // (bytes after the sixth block are not part of it).
  if (static_cast<uint8_t>(bytes[0]) == 0xFE && bytes.compare(0, again.size(), again) != 0) std::abort();
  return 0;
}
