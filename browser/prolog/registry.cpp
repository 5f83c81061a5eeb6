// Registration of the builtin groups, in the order the engine has always
// used: a later entry of one bucket is found first, which shows in arity/2.
#include "prolog/builtins.h"

namespace prolog {

void register_builtin_groups() {
  using Group = std::span<const BuiltinRow> (*)();
  static constexpr Group kGroups[] = {
      arithmetic_builtins,  // is/2 and the comparisons
      database_builtins,    // the database group: asserta/1 .. reconsult/1,
      term_builtins,        // =/2 .. number_char/2,
      stored_table_builtins,    // db_define/2 .. db_index/2,
      predicate_info_builtins,  // identifier/1 and arity/2
      control_builtins,
      io_builtins,
      divpath_builtins,
      file_time_builtins,
      aggregate_builtins,
      match_builtins,  // wildcard_match/2, regexp_match/2 and concat/3
      dir_builtins,
      browser_file_builtins,  // sconsult/2, sconsult/1, unsconsult/1
  };
  for (Group g : kGroups) register_builtins(g());
}

}  // namespace prolog
