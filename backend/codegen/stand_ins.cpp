// Stand-ins for the code generator's steps not built yet, so that KQ runs
// end to end: each does nothing until its step is built here.
#include "codegen/codegen.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

void calls_set_level(int) {}
void allocate_x87_stack() {}
void clear_entry_state() {}
void record_leaf_usage(symbol*) {}

// Until the walk exists: entries, returns and function starts only.
void gen_list(stmt_list* list) {
  for (il_node* n = list->first; n != nullptr; n = n->next) {
    switch (n->opcode) {
      case il_op::function_entry: case il_op::further_entry: gen_prolog(n); break;
      case il_op::ret: gen_return(n); break;
      case il_op::function_start: gen_function_start(n); break;
      default: break;
    }
  }
}
