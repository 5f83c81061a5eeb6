// C text compiled by gcc -m32 -O1 for the rig: the peer whose results
// compiled IL is checked against, where GNU's 32-bit C compiler is at hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testrig/rig.h"

namespace gcc_peer {

namespace fs = std::filesystem;

// C text compiled by gcc -m32 -O1 and linked flat at kGccCode (code) and
// kGccData (data), apart from the areas a compiled unit takes.
constexpr uint32_t kGccCode = rig::CODE_BASE + 0x30000;
constexpr uint32_t kGccData = rig::DATA_BASE + 0xA000;

struct gcc_image {
  bool ok = false;
  std::vector<uint8_t> code, data;
  std::map<std::string, uint32_t> functions;
  std::map<std::string, uint32_t> data_symbols;
};

inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline gcc_image gcc_m32(const std::string& c_text) {
  gcc_image g;
  std::random_device random;
  fs::path dir = fs::temp_directory_path() / ("kqgcc_" + std::to_string(random()) + std::to_string(random()));
  std::error_code ec;
  if (!fs::create_directory(dir, ec)) return g;
  {
    std::ofstream(dir / "p.c") << c_text;
    char script[300];
    std::snprintf(script, sizeof script,
                  "SECTIONS {\n .text 0x%X : { *(.text*) }\n .data 0x%X : { *(.rodata*) *(.data*) *(.bss*) "
                  "*(COMMON) }\n /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }\n}\n",
                  kGccCode, kGccData);
    std::ofstream(dir / "flat.ld") << script;
  }
  std::string d = dir.string();
  std::string cmd = "cd '" + d + "' && gcc -m32 -O1 -march=i386 -fno-pic -fno-asynchronous-unwind-tables " +
                    "-ffreestanding -c p.c -o p.o && ld -m elf_i386 -e 0 -T flat.ld p.o -o p.elf && " +
                    "objcopy -O binary -j .text p.elf code.bin && objcopy -O binary -j .data p.elf data.bin && " +
                    "nm p.elf > nm.txt";
  if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0) {
    std::string code = file_text(dir / "code.bin"), data = file_text(dir / "data.bin");
    g.code.assign(code.begin(), code.end());
    g.data.assign(data.begin(), data.end());
    std::istringstream nm(file_text(dir / "nm.txt"));
    std::string address, kind, name;
    while (nm >> address >> kind >> name)
      if (kind == "T" || kind == "t") g.functions[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
      else if (kind == "B" || kind == "b" || kind == "D" || kind == "d")
        g.data_symbols[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    g.ok = !g.code.empty();
  }
  fs::remove_all(dir, ec);
  return g;
}

// Loads a gcc image into a machine that may hold a compiled unit too.
inline void load_gcc(rig::emulator& m, const gcc_image& g) {
  m.write(kGccCode, g.code);
  if (!g.data.empty()) m.write(kGccData, g.data);
}

}  // namespace gcc_peer
