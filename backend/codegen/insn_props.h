// Per-code properties of the instruction codes: what the code generators,
// the register allocators and frame finishing ask about an instruction.
#pragma once

#include <cstdint>

#include "codegen/insn.h"

struct insn_prop {
  uint8_t cls;          // IP_CLS_* bits
  uint8_t immediate;    // IP_IMM_* bits
  uint8_t operand;      // IP_OPND_* bits
  uint8_t kind;         // IP_KIND_* bits
  uint16_t usage;       // bit 0: an x87 instruction (marks the function)
  uint16_t slot_mask;   // implicit_operands slots the instruction writes
  uint8_t flag_effects[4];  // ZF, SF, OF, CF: FX_* bits
  int8_t opcode_length;     // added into frame finishing's size estimate
  uint8_t inverse;          // negated condition or reversed x87 operation; 0 none
  // Machine registers the instruction reads or writes without naming them
  // as operands: bit (family - 1) for the families EAX..ESP (1-8).
  uint8_t implicit_reads;
  uint8_t implicit_writes;
};

enum : uint8_t {
  IP_CLS_X87 = 0x40,         // x87 instruction (counted per statement list)
  IP_CLS_INTEGER = 0x20,     // operands assigned by the integer allocator
  IP_CLS_COMMUTATIVE = 0x10,
  IP_CLS_IMM2 = 0x08,        // three-operand form using imm2

  IP_IMM_FORM = 0x04,        // has a form with an immediate operand
  IP_IMM_INVERSE = 0x40,     // has an inverse code

  IP_OPND_WRITES_FIRST = 0x10,
  IP_OPND_IMPLICIT = 0x04,   // has implicit register operands
  IP_OPND_X87_PUSH = 0x02,
  IP_OPND_X87_POP = 0x01,

  IP_KIND_DIRECTIVE = 0x08,  // directive or prefix
  IP_KIND_CALL = 0x04,
  IP_KIND_JUMP = 0x02,
};

// Flag-effect bits, one byte per flag.
enum : uint8_t {
  FX_READ = 0x01, FX_SET = 0x02, FX_CLEARED = 0x04, FX_DEFINED = 0x08,
  FX_UNDEFINED = 0x10, FX_RESTORED = 0x20, FX_NONE = 0x40,
};
enum { FLAG_ZF = 0, FLAG_SF = 1, FLAG_OF = 2, FLAG_CF = 3 };

// Register-family bits of implicit_reads / implicit_writes.
enum : uint8_t {
  IR_EAX = 0x01, IR_EBX = 0x02, IR_ECX = 0x04, IR_EDX = 0x08,
  IR_EDI = 0x10, IR_ESI = 0x20, IR_EBP = 0x40, IR_ESP = 0x80,
};

extern const insn_prop (&insn_props)[INSN_CODE_COUNT];
