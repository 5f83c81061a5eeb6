// A process that loads QVRNFIX at run time and reports what it found.
//   probe mix X              QVRNFIX(X), X and the result in hexadecimal
//   probe cw                 x87 control word after the load (set to 027F before it)
//   probe size               the exported size of data_area in bytes
//   probe read N             the first N bytes of the area as text ("." for zero)
//   probe write TEXT         writes TEXT at the start of the area
//   probe hold TEXT READY RELEASE
//                            writes TEXT, creates the file READY, keeps the
//                            library loaded until the file RELEASE exists
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {
uint16_t controlWord() {
  uint16_t cw = 0;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void setControlWord(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 4;
  std::string mode = argv[1];
  if (mode == "cw") setControlWord(0x027F);
  void* library = dlopen(QVRNFIX_LIBRARY, RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 5;
  }
  auto* area = static_cast<unsigned char*>(dlsym(library, "data_area"));
  if (!area) return 6;
  if (mode == "cw") {
    std::printf("%04X\n", controlWord());
  } else if (mode == "mix" && argc == 3) {
    auto* mix = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(library, "QVRNFIX"));
    if (!mix) return 6;
    std::printf("%08X\n", mix(static_cast<uint32_t>(std::stoul(argv[2], nullptr, 16))));
  } else if (mode == "size") {
    Dl_info info;
    void* entry = nullptr;
    if (!dladdr1(area, &info, &entry, RTLD_DL_SYMENT) || !entry) return 6;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    std::printf("%zu\n", static_cast<size_t>(symbol->st_size));
  } else if (mode == "read" && argc == 3) {
    int n = std::stoi(argv[2]);
    for (int i = 0; i < n; ++i) std::putchar(area[i] ? area[i] : '.');
    std::putchar('\n');
  } else if (mode == "write" && argc == 3) {
    std::memcpy(area, argv[2], std::strlen(argv[2]));
  } else if (mode == "hold" && argc == 5) {
    std::memcpy(area, argv[2], std::strlen(argv[2]));
    std::ofstream(argv[3]) << "ready\n";
    for (int i = 0; i < 3000 && !std::filesystem::exists(argv[4]); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    return 4;
  }
  dlclose(library);
  return 0;
}
