// Registration of the builtin groups, in the order the engine has always
// used: a later entry of one bucket is found first, which shows in arity/2.
#include "prolog/builtins.h"

namespace prolog {

void register_builtin_groups() {
  using Group = std::span<const BuiltinRow> (*)();
  static constexpr Group kGroups[] = {
      arithmetic_builtins,  // is/2 and the comparisons
      database_builtins,    // the database group, then its term builtins
      term_builtins,        // (the stored-table rows follow the term rows)
      control_builtins,
      io_builtins,
      // divpath/3, filemodtime/2, group/2 and count/2, the matching group
      // and dir/3 follow here as they exist.
      browser_file_builtins,  // sconsult/2, sconsult/1, unsconsult/1: always last
  };
  for (Group g : kGroups) register_builtins(g());
}

}  // namespace prolog
