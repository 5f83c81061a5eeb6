// lxgen: writes LX programs and DLLs (and NE programs) from a text
// description, one file per module, into a folder.
//
//   lxgen DESC OUTDIR
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "lx_image.h"

// Reads the whole description, parses it into modules and writes each one to OUTDIR/name with its
// stored modification time; it exits 2 on wrong usage and 1 on the first failure, leaving files
// already written in place.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: lxgen DESC OUTDIR\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "lxgen: cannot read " << argv[1] << '\n';
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<lxgen::Module> modules;
  std::string error;
  if (!lxgen::parse_description(text.str(), modules, error)) {
    std::cerr << "lxgen: " << argv[1] << ": " << error << '\n';
    return 1;
  }
  std::error_code ec;
  // The error code is not checked here, so a folder that cannot be made shows up as the write
  // failure below.
  std::filesystem::create_directories(argv[2], ec);
  // The same map goes to every write_module call in description order, so what a module sees
  // depends on the modules written before it.
  std::map<std::string, std::uint32_t> known;  // procs of the modules written so far
  for (const lxgen::Module& m : modules) {
    std::vector<std::uint8_t> bytes;
    if (!lxgen::write_module(m, bytes, error, &known)) {
      std::cerr << "lxgen: " << argv[1] << ": " << error << '\n';
      return 1;
    }
    const std::filesystem::path path = std::filesystem::path(argv[2]) / m.name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      if (!out) {
        std::cerr << "lxgen: cannot write " << path.string() << '\n';
        return 1;
      }
    }
    // m.mtime is read as seconds since the Unix epoch, so 86400 gives one day after the epoch.
    const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(m.mtime)));
    std::filesystem::last_write_time(path, when, ec);
    if (ec) {
      std::cerr << "lxgen: cannot set the time of " << path.string() << '\n';
      return 1;
    }
  }
  return 0;
}
