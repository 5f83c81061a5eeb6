// KQ's run: main's steps, the set-up of the input and the tables, and the
// compile loop that takes the input one unit at a time through reading,
// optimization, code generation, register allocation and object output.
#include "kq_run.h"

#include <cstdlib>
#include <new>

#define INCL_DOS
#include <os2/os2.h>

#include "arena.h"
#include "errset.h"
#include "il_nodes.h"
#include "kq_options.h"
#include "pending.h"
#include "streams.h"

symbol* current_function;
run_tables tables;

namespace {

constexpr int32_t CHUNK_SIZE = 16125;

template <class T>
T* zeroed_heap_array(size_t count) {
  T* table = static_cast<T*>(std::calloc(count, sizeof(T)));
  if (table == nullptr) {
    ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    kq_exit(SEV_SEVERE);   // not reached
  }
  return table;
}

}  // namespace

void alloc_tables() {
  tables.arena_block_8000 = arena_alloc(8000);
  tables.arena_block_6000 = arena_alloc(6000);
  tables.entries_2000 = zeroed_heap_array<uint64_t>(2000);
  tables.entries_1500 = zeroed_heap_array<uint64_t>(1500);
  for (void**& table : tables.pointer_tables) table = zeroed_heap_array<void*>(200);
  tables.arena_block_20000 = arena_alloc(20000);
  for (void*& chunk : tables.chunks) {
    chunk = arena_alloc(CHUNK_SIZE);
    char* first_free = static_cast<char*>(chunk) + sizeof(char*);
    *static_cast<char**>(chunk) = first_free;
  }
}

void begin_run(const char* name1, const char* name2, const char* name3, const char* object,
               const char* a_text, int run_level, bool shared) {
  open_input(name1, name2, name3, shared);
  alloc_tables();
  emit_init(object, a_text);
  regs_init(run_level);
  calls_set_level(run_level);
}

void compile_functions() {
  for (stmt_list* unit = read_unit(); unit != nullptr; unit = read_unit()) {
    il_node* code = first_code_node(unit);
    symbol* function = nullptr;
    if (code != nullptr && node_opcode(code) == il_op::function_entry) {
      function = node_symbol(code);
      current_function = function;
      trap_function_name = symbol_is_numbered(function) ? label_name(function) : symbol_name(function);
      current_user_line = node_line(code);
    }
    if (code != nullptr) unit = optimize_unit(unit);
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
