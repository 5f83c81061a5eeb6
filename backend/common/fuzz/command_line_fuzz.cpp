// Fuzz target of KQ's command line: the input's bytes, split at each NUL,
// become the arguments after the program name (each in its own allocation,
// so a read past an argument's end is caught). A refused command line ends
// the one input through kq_exit, not the process. After an accepted one,
// every text the parser filled must end inside its buffer and the level must
// lie in 0-3.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/errset.h"
#include "common/kq_options.h"
#include "kq/kq.h"

namespace {

struct stop {};

[[noreturn]] void stop_exit(const kq_stop&) { throw stop{}; }

void require_terminated(const char* text, size_t size) {
  if (std::memchr(text, '\0', size) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq_exit_hook = stop_exit;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::unique_ptr<char[]>> words;
  auto add_word = [&words](const uint8_t* from, size_t length) {
    auto word = std::make_unique<char[]>(length + 1);
    std::memcpy(word.get(), from, length);
    word[length] = '\0';
    words.push_back(std::move(word));
  };
  static const uint8_t program[] = {'k', 'q'};
  add_word(program, sizeof program);
  size_t start = 0;
  for (size_t k = 0; k <= size; ++k) {
    if (k == size || data[k] == 0) {
      if (size > 0) add_word(data + start, k - start);
      start = k + 1;
    }
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.get());
  argv.push_back(nullptr);
  try {
    parse_command_line(static_cast<int>(words.size()), argv.data());
    for (const auto& name : stream_names) require_terminated(name, sizeof name);
    for (const char* text : {a_value, object_name, source_name, source_base, message_file})
      require_terminated(text, OPTION_VALUE_MAX + 1);
    if (source_base_length != static_cast<int16_t>(std::strlen(source_base))) std::abort();
    if (level < 0 || level > 3) std::abort();
  } catch (const stop&) {
  }
  reset_backend_state();
  return 0;
}
