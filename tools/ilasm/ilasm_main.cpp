// ilasm: writes KQ's three IL stream files from the IL text form, or dumps
// stream files back into it.
//
//   ilasm SOURCE BASE     writes BASE.wh, BASE.wi and BASE.w
//   ilasm -d BASE         dumps BASE.wh, BASE.wi and BASE.w
//   ilasm -d FILE         dumps one stream file
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "il_text.h"

static int usage() {
  std::fprintf(stderr, "usage: ilasm SOURCE BASE | ilasm -d BASE | ilasm -d FILE\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string first = argv[1], second = argv[2];
  std::string error;
  if (first == "-d") {
    ilasm::il_streams streams;
    // BASE.wh names a set of streams; otherwise BASE is one stream file.
    std::error_code ec;
    if (std::filesystem::symlink_status(second + ".wh", ec).type() != std::filesystem::file_type::not_found) {
      if (!ilasm::read_file(second + ".wh", streams.stream[0], &error) ||
          !ilasm::read_file(second + ".wi", streams.stream[1], &error) ||
          !ilasm::read_file(second + ".w", streams.stream[2], &error)) {
        std::fprintf(stderr, "ilasm: cannot read the streams of %s: %s\n", second.c_str(), error.c_str());
        return 1;
      }
      std::fputs(ilasm::dump(streams).c_str(), stdout);
      return 0;
    }
    std::vector<uint8_t> bytes;
    if (!ilasm::read_file(second, bytes, &error)) {
      std::fprintf(stderr, "ilasm: %s\n", error.c_str());
      return 1;
    }
    std::fputs(ilasm::dump_stream(bytes.data(), bytes.size()).c_str(), stdout);
    return 0;
  }
  // The source is read whole before anything is written: a source that is
  // missing, a directory, no regular file or unreadable writes no stream.
  std::vector<uint8_t> source;
  if (!ilasm::read_file(first, source, &error)) {
    std::fprintf(stderr, "ilasm: %s\n", error.c_str());
    return 1;
  }
  ilasm::il_streams streams;
  if (!ilasm::assemble(std::string(source.begin(), source.end()), streams, error)) {
    std::fprintf(stderr, "%s:%s\n", first.c_str(), error.c_str() + 4);
    return 1;
  }
  if (!ilasm::write_streams(streams, second, error)) {
    std::fprintf(stderr, "ilasm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
