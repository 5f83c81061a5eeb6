// The optimizer's entry for one unit.
#include "driver/driver.h"
#include "driver/simplify.h"

// Until the optimizer driver (register parameters) is built, the unit goes
// straight through the simplification walk.
stmt_list* optimize_unit(stmt_list* unit) {
  restore_subtraction_flag = false;
  return simplify_lists(unit);
}
