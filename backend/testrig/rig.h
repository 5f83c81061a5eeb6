// Execution rig for back-end tests: runs encoded 32-bit x86 code in-process
// under Unicorn with a stack and a data area, decodes bytes with Capstone,
// and assembles an instruction list (labels resolved) into runnable code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// The same read as 16-bit code (operand and address size 16).
std::string disassemble16(const std::vector<uint8_t>& bytes);

// Assembles the chain from `first` through `next` into code placed at
// CODE_BASE: labels (code 131) are bound, relative targets resolved, short
// jumps chosen when the target is in reach. Address fix-ups of labels get
// the label's address; those of other symbols are resolved through
// `symbol_address` (null: the addend alone). Returns
// false with `error` set when an instruction does not encode.
// `origin` is where the code will run (CODE_BASE unless the caller places
// it elsewhere). ALIGN pads with NOPs; PROC_START (155) and OFFSET_MARK
// (151) bind their symbol like a label, so calls to the function resolve.
// A relative target that is not a label goes to `symbol_address`. An
// address operand without a symbol is a selector: the code selector with
// instruction flag 0x200, else the data selector.
struct assembly {
  uint32_t origin = CODE_BASE;
  std::vector<uint8_t> code;
  std::string error;
  std::map<const symbol*, uint32_t> labels;  // code offsets of bound symbols
};
bool assemble(const insn* first, assembly& out,
              uint32_t (*symbol_address)(const symbol*) = nullptr);
// The same with a resolver that may keep state (externals to stubs).
bool assemble(const insn* first, assembly& out,
              const std::function<uint32_t(const symbol*)>& symbol_address);

// ---------------------------------------------------------------------------
// The emulator: a protected-mode 32-bit x86 with a GDT of flat code and data
// selectors, FS at a fake thread information block, a stack of the test's
// size, stubs for external routines and a hook for interrupts. Functions are
// entered with a return sentinel on the stack and run until they return to
// it.

constexpr uint16_t CODE_SELECTOR = 0x08;  // flat 32-bit code
constexpr uint16_t DATA_SELECTOR = 0x10;  // flat 32-bit data (also SS, DS, ES, GS)
constexpr uint16_t TIB_SELECTOR = 0x18;   // FS: the thread information block
constexpr uint32_t STUB_BASE = 0x00180000;   // stubs, STUB_SPACING bytes apart
constexpr uint32_t STUB_SPACING = 16;
constexpr uint32_t STUB_AREA = 0x1000;
constexpr uint32_t SENTINEL = 0x00190000;    // return address of every call
constexpr uint32_t GDT_BASE = 0x001A0000;
constexpr uint32_t TIB_BASE = 0x001B0000;    // FS:[0] starts as 0xFFFFFFFF
constexpr uint32_t TIB_SIZE = 0x1000;
constexpr uint32_t MACHINE_STACK_TOP = 0x01000000;
constexpr uint32_t MACHINE_CODE_SIZE = 0x00040000;  // code area at CODE_BASE

struct call_result {
  bool ok = false;          // returned to the sentinel
  std::string error;        // otherwise why not
  cpu_regs regs;            // registers after the return
  uint32_t esp_at_entry = 0;  // ESP at the first instruction (at the sentinel)
  uint16_t ds = 0, es = 0, fs = 0, ss = 0;
};

class emulator {
 public:
  // A stack of `stack_size` bytes ending at MACHINE_STACK_TOP.
  explicit emulator(uint32_t stack_size = 0x10000);
  ~emulator();
  emulator(const emulator&) = delete;
  emulator& operator=(const emulator&) = delete;

  bool good() const;  // the engine started and every area is mapped
  // Copies bytes into the code area (at `at`, inside CODE_BASE +
  // MACHINE_CODE_SIZE), the data area or the stack.
  void write(uint32_t at, const void* bytes, size_t size);
  void write(uint32_t at, const std::vector<uint8_t>& bytes) { write(at, bytes.data(), bytes.size()); }
  std::vector<uint8_t> read(uint32_t at, size_t size);
  uint32_t read32(uint32_t at);
  void write32(uint32_t at, uint32_t value);

  // Registers, readable and writable from stubs and interrupt hooks.
  cpu_regs regs();
  void set_regs(const cpu_regs& regs);

  // A routine at a fresh stub address: running it calls `action` and then
  // returns with a near RET (`pop_bytes` removed: RET n).
  uint32_t stub(std::function<void(emulator&)> action, uint16_t pop_bytes = 0);
  // Called for every interrupt (INT n, INTO, BOUND, divide error...); EIP
  // is past the instruction. Returning false stops the run with the error
  // "interrupt N"; that is also what happens without a hook.
  void on_interrupt(std::function<bool(emulator&, int vector)> hook);

  // Enters `entry` with `stack_words` above the return sentinel (the first
  // word at [ESP + 4]) and the registers of `seed` (its ESP is ignored),
  // and runs until the code returns to the sentinel.
  call_result call(uint32_t entry, const std::vector<uint32_t>& stack_words = {}, cpu_regs seed = {},
                   uint64_t max_insns = 2000000);

  uint32_t stack_bottom() const;

  // A stack that commits its pages on demand: `committed` bytes below
  // MACHINE_STACK_TOP are usable (rounded up to pages); a touch of the page
  // just below the committed part commits it (the guard page moves down), a
  // touch further down stops the run with "stack fault at N". 0 turns the
  // model off.
  void guard_pages(uint32_t committed);
  // The lowest committed stack address while the model is on.
  uint32_t committed_low() const;

  // ---- x87 state, ports, counting and returns (emulator_hooks.cpp) ----

  // The x87 registers as the code left them. ST(0)-ST(7) are by stack
  // position; `tag` is the tag word by physical register (11 empty).
  struct x87_state {
    uint8_t st[8][10] = {};  // 80-bit patterns, low byte first
    uint16_t status = 0, control = 0, tag = 0xFFFF;
    int top() const { return (status >> 11) & 7; }
    // ST(i) holds a value (its physical register is not tagged empty).
    bool valid(int i) const { return ((tag >> (2 * ((top() + i) & 7))) & 3) != 3; }
    // Values on the stack: the count of valid registers from ST(0) up.
    int depth() const;
    long double value(int i) const;  // ST(i) as the host's 80-bit type
  };
  x87_state x87();
  // FNINIT's state with `control` as the control word.
  void reset_x87(uint16_t control = 0x037F);

  // IN and OUT reach these (port, size in bytes 1, 2 or 4). Once either
  // is set, IN without a handler reads all ones (cut to its size) and OUT
  // without one is ignored.
  void on_port_in(std::function<uint32_t(emulator&, uint16_t port, int size)> hook);
  void on_port_out(std::function<void(emulator&, uint16_t port, int size, uint32_t value)> hook);

  // Counts the instructions executed from now on (stubs included).
  void count_instructions(bool on);
  uint64_t executed() const;
  void reset_count();

  // Called before every near or far RET in the code area runs, with its
  // address (stubs' returns excluded). An empty function removes it.
  void on_return(std::function<void(emulator&, uint32_t eip)> hook);

 struct impl;

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace rig
