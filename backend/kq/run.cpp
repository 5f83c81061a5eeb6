// KQ's run: main's steps, the set-up of the input and the tables, and the
// compile loop that takes the input one unit at a time through reading,
// optimization, code generation, register allocation and object output.
// The only place that calls every stage.
#include "kq/kq.h"

#define INCL_DOS
#include <os2/os2.h>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "omf/omf.h"

#include <cstdlib>
#include <new>

namespace {

// Kept back at the start and given back when an allocation of the C++
// library fails, so that the report of message 5 has memory to print with.
void* memory_reserve = nullptr;

// Containers that grow with the input (unit records, tables, lists) end the
// run with message 5, severity 16, like the back end's own allocations,
// instead of an uncaught std::bad_alloc.
void out_of_memory() {
  std::set_new_handler(nullptr);
  std::free(memory_reserve);
  memory_reserve = nullptr;
  ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, current_user_line);
}

// The stages above the driver that the record reader hands unit records to.
void attach_later_stages() {
  later_stages = {store_name,       add_data_bytes, add_export,       add_import,
                  set_unit_comment, dbg_begin_unit, obj_init_buffers, obj_begin_unit, dbg_output_option};
}

}  // namespace

void begin_run(const char* name1, const char* name2, const char* name3, const char* object,
               const char* a_text, int run_level, bool shared) {
  attach_later_stages();
  open_input(name1, name2, name3, shared);
  alloc_tables();
  emit_init(object, a_text);
  if (option_given(OPT_O)) obj_set_name(object);
  regs_init(run_level);
  calls_set_level(run_level);
}

void compile_functions() {
  for (stmt_list* unit = read_unit(); unit != nullptr; unit = read_unit()) {
    il_node* code = first_code_node(unit);
    symbol* function = nullptr;
    if (code != nullptr && node_opcode(code) == il_op::function_entry) {
      function = node_symbol(code);
      // A function entry must name its function.
      if (function == nullptr) ErrSet(KQEXPR2, 6, SEV_SEVERE, __LINE__, static_cast<uint16_t>(node_line(code)));
      current_function = function;
      trap_function_name = symbol_is_numbered(function) ? label_name(function) : symbol_name(function);
      current_user_line = node_line(code);
    }
    if (code != nullptr) unit = optimize_function(unit);
    if (function != nullptr) regs_begin_function(function);

    // Each statement list goes from code generation to object bytes on its own.
    for (stmt_list* list = unit, *next = nullptr; list != nullptr; list = next) {
      next = next_list(list);
      gen_list(list);
      if (code != nullptr) {
        if (next == nullptr) emit_function_start(0);
        allocate_registers();
        if (option_given(OPT_O)) assemble_function();
      }
      reset_insn_list();
      clear_entry_state();
      release_list_nodes(list);
    }

    if (function != nullptr) record_leaf_usage(function);
    current_user_line = 0;
    regs_end_function();
    release_function_records();
    end_function_symbols();
    release_lists(unit);
    trap_function_name = nullptr;
    current_function = nullptr;
    // The heap is not compacted here: the C++ runtime returns freed memory
    // to the system by its own rules.
  }
  dbg_end_run();
  if (option_given(OPT_O)) {
    obj_finish_records();
    obj_close();
  }
}

int kq_main(int argc, char** argv) {
  memory_reserve = std::malloc(256 * 1024);
  std::set_new_handler(out_of_memory);
  install_trap_handler();
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  parse_command_line(argc, argv);
  begin_run(stream_names[0], stream_names[1], stream_names[2], object_name, a_value, level,
            shared_streams);
  compile_functions();
  release_shared_blocks();
  remove_trap_handler();
  return highest_severity;
}

void reset_backend_state() {
  obj_writer_reset();
  reset_driver_state();
  reset_codegen_state();
  reset_common_state();
}
