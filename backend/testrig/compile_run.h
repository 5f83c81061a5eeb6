// Compiled IL in the rig: assembles IL text, runs KQ's own compile loop
// with the object option, encodes each finished function with the rig's
// assembler, places the unit's static data in the data area, resolves every
// symbol on the test side, and calls functions by name on a rig emulator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/insn.h"
#include "testrig/rig.h"

namespace rig {

struct compiled_function {
  std::string name;
  uint32_t address = 0;      // entry (after the entry's alignment)
  uint32_t start = 0;        // first byte of its code
  uint32_t size = 0;
  uint8_t linkage = 0;
  int32_t param_bytes = 0;
  int32_t frame_size = 0;    // after frame finishing
  std::vector<insn> chain;   // finished instructions in order (links not kept)
  std::string listing;       // Intel syntax, one instruction a line
};

struct compiled_unit {
  bool ok = false;
  std::string error;          // ilasm's, a severe message's, or the encoder's
  int severity = 0;           // highest message severity of the run
  int message = 0;            // the severe message that ended the run (0 none)
  std::vector<compiled_function> functions;
  std::vector<uint8_t> code;  // at CODE_BASE
  std::vector<uint8_t> data;  // at DATA_BASE
  std::map<std::string, uint32_t> statics;  // placed data symbols by name
  std::string listing;        // every function's listing under its name
  std::vector<uint8_t> object;  // KQ's own object file (compile_setup::object)

  const compiled_function* function(const std::string& name) const;
};

struct compile_setup {
  // Addresses of external routines and data by name (stubs of a emulator).
  std::map<std::string, uint32_t> externals;
  // The -I level of the run (option I; the run's default when negative).
  int level = -1;
  // Sees each function's finished chain before it is encoded.
  std::function<void(const insn* first, const symbol* function)> inspect;
  // Each function's disassembly in `listing` (off: the unit is made faster).
  bool listing = true;
  // KQ encodes each function into its object as well and the unit keeps the
  // object file's bytes (also when the run ended with a message).
  bool object = false;
};

compiled_unit compile(std::string_view il_text, const compile_setup& setup = {});

// Copies the unit's code and data into the emulator.
void load(emulator& m, const compiled_unit& unit);

// Calls `name` with `args` laid out by its linkage row: pushed last first
// (the first at the lowest address) or, for rows whose last argument is
// not pushed first, the other way round; linkage 14 is entered by a far
// call. Arguments in registers are not laid out here.
call_result call(emulator& m, const compiled_unit& unit, const std::string& name,
                 const std::vector<uint32_t>& args, cpu_regs seed = {});
// The same for a function already found.
call_result call(emulator& m, const compiled_function& f, const std::vector<uint32_t>& args, cpu_regs seed = {});

}  // namespace rig
