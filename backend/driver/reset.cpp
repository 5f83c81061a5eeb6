// The driver's run state back to its start.
#include "driver/driver.h"

#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/simplify.h"
#include "driver/static_data.h"

// Returns the driver's run state to its start: each layer's reset runs in turn, the simplification
// walk's ancestor stack is emptied but keeps its buffer, the subtraction flag is cleared and the
// later-stage calls are value-initialized.
void reset_driver_state() {
  records_reset();
  close_input();
  symbols_reset();
  symbol_stream_reset();
  static_data_reset();
  nodes_reset();
  tree_builder_reset();
  ancestor_stack.depth = 0;
  restore_subtraction_flag = false;
  later_stages = later_stage_calls{};
}
