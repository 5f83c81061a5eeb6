// ilasm: writes KQ's three IL stream files from the IL text form, or dumps
// stream files back into it.
//
//   ilasm SOURCE BASE     writes BASE.wh, BASE.wi and BASE.w
//   ilasm -d BASE         dumps BASE.wh, BASE.wi and BASE.w
//   ilasm -d FILE         dumps one stream file
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "il_text.h"

static int usage() {
  std::fprintf(stderr, "usage: ilasm SOURCE BASE | ilasm -d BASE | ilasm -d FILE\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string first = argv[1], second = argv[2];
  if (first == "-d") {
    ilasm::il_streams streams;
    if (ilasm::read_file(second + ".wh", streams.stream[0])) {
      if (!ilasm::read_file(second + ".wi", streams.stream[1]) ||
          !ilasm::read_file(second + ".w", streams.stream[2])) {
        std::fprintf(stderr, "ilasm: cannot read the streams of %s\n", second.c_str());
        return 1;
      }
      std::fputs(ilasm::dump(streams).c_str(), stdout);
      return 0;
    }
    std::vector<uint8_t> bytes;
    if (!ilasm::read_file(second, bytes)) {
      std::fprintf(stderr, "ilasm: cannot read %s\n", second.c_str());
      return 1;
    }
    std::fputs(ilasm::dump_stream(bytes.data(), bytes.size()).c_str(), stdout);
    return 0;
  }
  std::ifstream in(first);
  if (!in) {
    std::fprintf(stderr, "ilasm: cannot read %s\n", first.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  ilasm::il_streams streams;
  std::string error;
  if (!ilasm::assemble(text.str(), streams, error)) {
    std::fprintf(stderr, "%s:%s\n", first.c_str(), error.c_str() + 4);
    return 1;
  }
  if (!ilasm::write_streams(streams, second, error)) {
    std::fprintf(stderr, "ilasm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
