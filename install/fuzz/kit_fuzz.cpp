// Fuzzes the kit reader: the input is written as KITSET.INI and read; an
// accepted kit must hold what the reader promises: names without a colon or
// a ".." component.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = "/tmp/kitfuzz." + std::to_string(getpid()) + ".INI";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  install::kit_description kit;
  if (install::read_kit_description(0, file, kit) == 0) {
    if (kit.disks.empty() || kit.groups.empty()) std::abort();
    for (const auto& d : kit.disks)
      if (d.label.empty() || d.label.size() > 12) std::abort();
    for (const auto& g : kit.groups) {
      if (g.disk < 1 || g.disk > kit.disks.size()) std::abort();
      for (const std::string* name : {&g.source, &g.target}) {
        const std::string padded = "\\" + *name + "\\";
        for (const char* bad : {"\\..\\", "/../", "\\../", "/..\\"})
          if (padded.find(bad) != std::string::npos) std::abort();
        if (name->find(':') != std::string::npos) std::abort();
      }
    }
  }
  std::remove(file.c_str());
  return 0;
}
