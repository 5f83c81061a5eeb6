// Fuzzes the script player's reader: any text is read or refused with a
// line number, and what it reads keeps to the commands' limits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pm_testkit.h"

namespace {

void check(const std::vector<pmtest::ScriptStep>& steps, bool nested) {
  for (const pmtest::ScriptStep& s : steps) {
    if (s.line <= 0 || s.verb.empty()) std::abort();
    if (!s.block.empty() && (nested || s.verb != "dialog")) std::abort();
    check(s.block, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<pmtest::ScriptStep> steps;
  std::string error;
  if (pmtest::parse_script(std::string(reinterpret_cast<const char*>(data), size), steps, error)) {
    check(steps, false);
  } else if (error.empty() || !steps.empty()) {
    std::abort();
  }
  return 0;
}
