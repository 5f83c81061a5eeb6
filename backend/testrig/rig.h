// Execution rig for back-end tests: runs encoded 32-bit x86 code in-process
// under Unicorn with a stack and a data area, decodes bytes with Capstone,
// and assembles an instruction list (labels resolved) into runnable code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/insn.h"

namespace rig {

// Fixed layout of the emulated address space.
constexpr uint32_t CODE_BASE = 0x00100000;
constexpr uint32_t DATA_BASE = 0x00200000;
constexpr uint32_t DATA_SIZE = 0x00010000;
constexpr uint32_t STACK_BASE = 0x00300000;
constexpr uint32_t STACK_SIZE = 0x00010000;
// Default frame: EBP near the top of the stack area, ESP below a 48 KiB
// frame, so that pushes and calls do not reach the frame's slots.
constexpr uint32_t DEFAULT_EBP = STACK_BASE + STACK_SIZE - 0x100;
constexpr uint32_t DEFAULT_ESP = STACK_BASE + 0x1000;

struct cpu_regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
  uint32_t eflags = 0x2;
};

struct run_result {
  bool ok = false;             // ran to the end of the code
  std::string error;           // Unicorn's complaint otherwise
  cpu_regs regs;               // registers at the end
  std::vector<uint8_t> data;   // the data area at the end
};

// Runs `code` from its first byte to its end. `regs` seeds the registers
// (EBP 0 and ESP 0 mean DEFAULT_EBP and DEFAULT_ESP); `data` seeds the
// start of the data area. Stops after `max_insns` instructions.
run_result run(const std::vector<uint8_t>& code, cpu_regs regs = {},
               const std::vector<uint8_t>& data = {}, uint64_t max_insns = 1000000);

// One explicit operand as Capstone sees it.
struct decoded_operand {
  char type = 0;                 // 'r' register, 'i' immediate, 'm' memory
  std::string reg;               // register name (type r)
  int64_t imm = 0;               // value (type i)
  std::string base, index;       // memory; empty when absent
  int scale = 1;
  int64_t disp = 0;
  int size = 0;                  // bytes
};

struct decoded {
  bool ok = false;
  uint32_t size = 0;
  unsigned id = 0;               // Capstone instruction id
  std::string text;              // "mnemonic operands"
  uint64_t eflags = 0;           // Capstone's X86_EFLAGS_* bits
  std::vector<uint16_t> regs_read, regs_write;  // implicit registers (Capstone ids)
  std::string mnemonic;
  std::vector<decoded_operand> operands;
};

// Capstone's name of one of its register ids.
std::string register_name(unsigned capstone_reg);

// Decodes one 32-bit instruction at the start of `bytes`.
decoded decode(const uint8_t* bytes, size_t size);
decoded decode(const std::vector<uint8_t>& bytes);
// Decodes a whole buffer; each instruction's text on its own line.
std::string disassemble(const std::vector<uint8_t>& bytes);

// Assembles the chain from `first` through `next` into code placed at
// CODE_BASE: labels (code 131) are bound, relative targets resolved, short
// jumps chosen when the target is in reach. Address fix-ups of labels get
// the label's address; those of other symbols are resolved through
// `symbol_address` (null: the addend alone). Returns
// false with `error` set when an instruction does not encode.
struct assembly {
  std::vector<uint8_t> code;
  std::string error;
};
bool assemble(const insn* first, assembly& out,
              uint32_t (*symbol_address)(const symbol*) = nullptr);

}  // namespace rig
