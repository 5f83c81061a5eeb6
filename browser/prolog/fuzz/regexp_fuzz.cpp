// Fuzz target of the regular-expression compiler and matcher and of the
// wildcard conversion. Input: an expression, a NUL, then a subject text. The
// expression is also compiled into a program buffer cut to a size taken from
// the input, so that programs that just fill their buffer are exercised.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "prolog/regexp.h"
#include "prolog/streams.h"

using namespace prolog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StringOutStream errors;
  EngineStreams::get().error = &errors;
  errors.clear();
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  std::string expression = input.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  // Backtracking is exponential in the number of repetitions: keep runs short.
  if (expression.size() > 512 || text.size() > 64) return 0;

  regexp_match_text(expression.c_str(), text.c_str());
  match_wildcard(expression.c_str(), text.c_str());

  std::size_t buffer_size = 1 + size % 64;
  std::vector<unsigned char> program(buffer_size);
  if (unsigned char* end = regexp_compile(expression.c_str(), program.data(), program.data() + buffer_size, 0)) {
    if (end > program.data() + buffer_size) __builtin_trap();
    regexp_step(text.c_str(), program.data());
  }
  return 0;
}
