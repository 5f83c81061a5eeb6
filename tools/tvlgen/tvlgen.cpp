// tvlgen: writes a .tvl browse-information file from its text form.
//
//   tvlgen INPUT.txt OUTPUT.tvl
//   tvlgen --bench OBJECTS XREFS OUTPUT.tvl     a large generated unit
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tvl_text.h"
#include "tvl_bench_unit.h"

int main(int argc, char** argv) {
  std::vector<std::uint8_t> bytes;
  std::string out_path;
  if (argc == 5 && std::string(argv[1]) == "--bench") {
    bytes = tvlgen::bench_unit(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    out_path = argv[4];
  } else if (argc == 3) {
    // The input is read whole before the output is opened: an input that is
    // missing, a directory (which opens as a stream and then fails every
    // read), no regular file (a FIFO without a writer blocks the open, a
    // device may never end) or unreadable writes nothing.
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(argv[1], ec).type();
    if (type == std::filesystem::file_type::not_found) {
      std::cerr << "tvlgen: " << argv[1] << " does not exist\n";
      return 1;
    }
    if (type == std::filesystem::file_type::directory) {
      std::cerr << "tvlgen: " << argv[1] << " is a directory\n";
      return 1;
    }
    if (type != std::filesystem::file_type::regular) {
      std::cerr << "tvlgen: " << argv[1] << " is not a regular file\n";
      return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text;
    char block[65536];
    while (in && (in.read(block, sizeof block) || in.gcount() > 0)) text.append(block, static_cast<size_t>(in.gcount()));
    if (!in.is_open() || in.bad()) {
      std::cerr << "tvlgen: cannot read " << argv[1] << '\n';
      return 1;
    }
    std::string error;
    if (!tvlgen::translate(text, bytes, error)) {
      std::cerr << "tvlgen: " << argv[1] << ": " << error << '\n';
      return 1;
    }
    out_path = argv[2];
  } else {
    std::cerr << "usage: tvlgen INPUT.txt OUTPUT.tvl | tvlgen --bench OBJECTS XREFS OUTPUT.tvl\n";
    return 2;
  }
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // What the stream still buffers is written at the close, which must
  // succeed too (a full disk fails there for a small unit); a file cut short
  // is not left behind as if it were the unit.
  out.close();
  if (!out) {
    std::cerr << "tvlgen: cannot write " << out_path << '\n';
    std::error_code ec;
    std::filesystem::remove(out_path, ec);
    return 1;
  }
  return 0;
}
