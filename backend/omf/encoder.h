// Single-instruction encoder: turns one allocated `insn` into 386/387
// machine code (prefixes, opcode, ModRM, SIB, displacement, immediates) and
// lists the fields that hold an address, for the fix-up step to complete.
#pragma once

#include <cstdint>

#include "codegen/insn.h"

// Kind of a field that needs a fix-up. The field already holds the
// instruction's own displacement or immediate (the addend).
enum fixup_field : uint8_t {
  FIX_DISP32 = 1,   // memory displacement of a symbolic operand
  FIX_IMM32 = 2,    // address immediate, 32 bits
  FIX_IMM16 = 3,    // address immediate, 16 bits
  FIX_REL32 = 4,    // relative target, 32 bits
  FIX_REL8 = 5,     // relative target of a short jump
  FIX_FAR_PTR = 6,  // 16:32 far pointer (offset then selector)
  FIX_DATA32 = 7,   // address in a DD directive
};

struct code_fixup {
  uint8_t field;    // fixup_field
  uint8_t offset;   // byte offset of the field in the encoded instruction
  symbol* target;   // null for an absolute address
};

constexpr int ENCODED_MAX = 24;

struct encoded_insn {
  uint8_t bytes[ENCODED_MAX];
  uint8_t length;
  uint8_t fixup_count;
  code_fixup fixups[2];
};

struct encoder_env {
  // Decides a short (rel8) jump for JMP and Jcc to a label; null: near.
  bool (*short_jump)(const insn& jump, void* user) = nullptr;
  void* user = nullptr;
};

// Encodes `in`. Returns 0, or message 6 when the record has a kind or form
// that has no correct machine code (the caller reports it through ErrSet at
// severity 16). Codes that produce no bytes (markers, labels, alignment,
// function entry, offset marks, DQ, DT) encode to length 0.
int encode_insn(const insn& in, const encoder_env& env, encoded_insn& out);
