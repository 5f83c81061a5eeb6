// Load options: the option state and the file-exclusion test.
#include <cstring>

#include "prolog/regexp.h"
#include "tvlload/loader_state.h"

namespace tvl {
namespace {

int switch_code(std::uint32_t c, std::uint8_t& out) {
  if (c == '+') out = 0;
  else if (c == '-') out = 5;
  else return 1;
  return 0;
}

}  // namespace

int path_kept(const std::string& path) {
  for (const std::string& pattern : state().options.exclusions)
    if (prolog::match_wildcard(pattern.c_str(), path.c_str()) == 0) return 0;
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
