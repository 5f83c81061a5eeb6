// Fuzz target of the debug writer: arbitrary bytes become the three stream
// files and go through KQ's run with the object option,
// so that debug records of the input reach the type pass, the symbol pass,
// the $$SYMBOLS buffer and the object's finish. A severe message ends the one
// input; the object goes to a scratch file.
//
// Input: bytes 0-1 and 2-3 the lengths of the first two streams (LE, cut to
// what is there), then the streams' bytes; the third stream takes the rest.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/stmt_lists.h"
#include "kq/kq.h"
#include "omf/omf.h"

namespace {

struct stop {};

[[noreturn]] void stop_exit(const kq_stop&) { throw stop{}; }

std::string object_path;
std::string base_path;
std::string stream_files[3];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq_exit_hook = stop_exit;
  il_table_limit = 1 << 16;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr ? tmp : "/tmp";
  // The files are named relative to the scratch directory.
  if (chdir(dir.c_str()) != 0) return 0;
  base_path = "kqdbgfz" + std::to_string(getpid());
  object_path = base_path + ".obj";
  const char* suffixes[3] = {".wh", ".wi", ".w"};
  for (int i = 0; i < 3; ++i) stream_files[i] = base_path + suffixes[i];
  setenv("TMP", dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t rest = size - 4;
  size_t first = std::min<size_t>(data[0] | data[1] << 8, rest);
  size_t second = std::min<size_t>(data[2] | data[3] << 8, rest - first);
  const uint8_t* p = data + 4;
  // The streams go through files, as the command line gives them.
  const uint8_t* parts[3] = {p, p + first, p + first + second};
  size_t sizes[3] = {first, second, rest - first - second};
  for (int i = 0; i < 3; ++i) {
    std::FILE* f = std::fopen(stream_files[i].c_str(), "wb");
    if (f == nullptr) return 0;
    if (sizes[i] != 0) std::fwrite(parts[i], 1, sizes[i], f);
    std::fclose(f);
  }
  char program[] = "kq";
  char o[] = "-O";
  char f[] = "-F";
  char* argv[] = {program, o, object_path.data(), f, base_path.data(), nullptr};
  try {
    parse_command_line(5, argv);
    begin_run(stream_names[0], stream_names[1], stream_names[2], object_path.c_str(), "", level, false);
    compile_functions();
  } catch (const stop&) {
    tree_builder_abandon();
  }
  release_shared_blocks();
  reset_backend_state();
  std::remove(object_path.c_str());
  for (const std::string& name : stream_files) std::remove(name.c_str());
  return 0;
}
