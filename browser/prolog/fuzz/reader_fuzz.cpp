// Fuzz target of the reader: reads clauses until the end of the input; every
// term read is written with quoting and read again, and must write back the
// same text (the writer's parentheses and the reader agree).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/writer.h"

using namespace prolog;

namespace {

std::string quoted_text(Term* t) {
  StringOutStream out;
  g_quoting = true;
  write_term(out, t);
  g_quoting = false;
  return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  init_engine();
  StringInStream in(std::string(reinterpret_cast<const char*>(data), size));
  for (int clauses = 0; clauses < 1000; ++clauses) {
    clear_engine_error();
    ParsedTerm* parsed = nullptr;
    read_term(in, &parsed);
    if (!parsed) {
      if (g_engine_error.code == kEndOfFile) break;
      continue;
    }
    std::string first = quoted_text(parsed->term);
    StringInStream again(first + " .");
    ParsedTerm* reread = nullptr;
    read_term(again, &reread);
    if (!reread || quoted_text(reread->term) != first) std::abort();
    delete reread;
    delete parsed;
  }
  clear_engine_error();
  return 0;
}
