// Fuzzes the reader of the switch list file, which every process of the
// session writes: whatever it accepts must format and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../frame/switchlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm::switchlist;
  List list;
  parse(std::string(reinterpret_cast<const char*>(data), size), list);
  std::string text = format(list);
  List again;
  if (!parse(text, again) || format(again) != text) std::abort();
  for (const Entry& e : list.entries)
    if (e.title.size() > MAXNAMEL || e.hsw == 0) std::abort();
  return 0;
}
