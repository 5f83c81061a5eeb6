// What the X11 tests share to take and read screenshots: running a command
// (xwd, ImageMagick) and reading the PPM it leaves.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "os2/os2def.h"

namespace pmtest::shots {

// The exit code of a shell command; -1 when it did not exit normally.
inline int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A PPM (P6, maxval 255) read into 0xRRGGBB words, top row first; empty when
// the file is not one.
inline std::vector<uint32_t> read_ppm(const std::string& path, LONG& cx, LONG& cy) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&]() -> long {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string skip;
      std::getline(in, skip);
      in >> std::ws;
    }
    long v = -1;
    in >> v;
    return v;
  };
  long w = number(), h = number(), max = number();
  cx = cy = 0;
  if (magic != "P6" || w <= 0 || h <= 0 || w > 4096 || h > 4096 || max != 255) return {};
  in.get();
  std::vector<unsigned char> raw(size_t(w) * size_t(h) * 3);
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return {};
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(raw[3 * i]) << 16 | uint32_t(raw[3 * i + 1]) << 8 | raw[3 * i + 2];
  cx = w;
  cy = h;
  return px;
}

}  // namespace pmtest::shots
