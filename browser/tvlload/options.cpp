// Load options: the option state and the file-exclusion test.
#include <cstring>

#include "tvlload/loader_state.h"

namespace tvl {
namespace {

// Unanchored file-name wildcard search: '*' matches any run of characters,
// every other character matches itself; the pattern may match anywhere in
// the text.
// TODO(tvl-loader): use the engine's match_wildcard once it is merged.
bool wildcard_found(const char* pattern, const char* text) {
  for (const char* start = text;; ++start) {
    // Backtracking over '*' from this start position.
    const char* p = pattern;
    const char* t = start;
    const char* star = nullptr;
    const char* star_text = nullptr;
    for (;;) {
      if (*p == '\0') return true;  // the rest of the text is free: unanchored
      if (*p == '*') {
        star = ++p;
        star_text = t;
        continue;
      }
      if (*t != '\0' && *t == *p) {
        ++p;
        ++t;
        continue;
      }
      if (star && *star_text != '\0') {
        p = star;
        t = ++star_text;
        continue;
      }
      break;
    }
    if (*start == '\0') return false;
  }
}

int switch_code(std::uint32_t c, std::uint8_t& out) {
  if (c == '+') out = 0;
  else if (c == '-') out = 5;
  else return 1;
  return 0;
}

}  // namespace

int path_kept(const std::string& path) {
  for (const std::string& pattern : state().options.exclusions)
    if (wildcard_found(pattern.c_str(), path.c_str())) return 0;
  return 1;
}

int set_load_options(const LoadOptions& o) {
  OptionState& s = state().options;
  int invalid = 0;
  if (!o.scope || std::strcmp(o.scope, "all") == 0) s.scope = 0;
  else if (std::strcmp(o.scope, "none") == 0) s.scope = 5;
  else if (std::strcmp(o.scope, "global") == 0) s.scope = 1;
  else if (std::strcmp(o.scope, "member+global") == 0) s.scope = 3;
  else invalid = 1;
  invalid |= switch_code(o.switch_e, s.switch_e);
  invalid |= switch_code(o.switch_m, s.switch_m);
  invalid |= switch_code(o.switch_d, s.switch_d);
  invalid |= switch_code(o.switch_4, s.switch_4);
  invalid |= switch_code(o.switch_5, s.switch_5);
  for (const std::string& p : o.header_files) s.exclusions.push_back(p);
  // Exception constructs are always loaded as blocks and no type facts are made.
  s.switch_4 = 5;
  s.switch_5 = 5;
  return invalid;
}

}  // namespace tvl
