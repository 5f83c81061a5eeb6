// Constant tables of the instruction encoder: opcode bytes per instruction
// code and form, per-code encoder attributes, register field values, the
// accumulator and short-jump opcodes and the alignment padding sequences.
#pragma once

#include <cstdint>

#include "codegen/insn.h"
#include "codegen/registers.h"

// One form of one code: the opcode (0x0F for two-byte opcodes) and a second
// byte, which is ENC_ONE_BYTE for an instruction without operands,
// ENC_SPECIAL for a code with its own handling, else the initial ModRM byte
// (reg field = /digit), the second opcode byte after 0x0F, or the second
// byte of an x87 register instruction. {0, 0} = no such form.
struct encoding_form {
  uint8_t opcode;
  uint8_t second;
};
constexpr uint8_t ENC_SPECIAL = 0xFF;
constexpr uint8_t ENC_ONE_BYTE = 0xFE;

enum encoding_form_index : uint8_t { FORM_IMM = 0, FORM_REG = 1, FORM_MEM = 2 };

struct encoding_row {
  encoding_form form[3];
};
extern const encoding_row encoding_table[INSN_CODE_COUNT];

// Encoder attributes per code.
enum : uint16_t {
  EA_IMM8 = 0x0001,          // sign-extended imm8 allowed
  EA_SHIFT = 0x0002,         // shift family: count 1 uses the D1 form
  EA_NO_CODE = 0x0004,       // produces no code and no line entry
  EA_JCC = 0x0008,           // conditional jump
  EA_X87_SIZES = 0x0010,     // x87 memory size variants
  EA_X87_INT = 0x0020,       // ... of an integer memory operand
  EA_X87_REVERSE = 0x0040,   // x87 reversible (ST(i) destination form)
  EA_X87_SWAP_R = 0x0080,    // reversal also swaps the R variant
  EA_NO_BYTE_FORM = 0x0100,  // two-byte opcode without a byte variant
  EA_X87_POPS = 0x0200,      // register form pops: only ST(i), ST(0) exists
  EA_WORD_PREFIX = 0x0400,   // one-byte form carries the operand-size prefix
};
extern const uint16_t* const encoding_attrs;  // INSN_CODE_COUNT entries

// Register field value (ModRM, SIB, opcode) of each register code.
extern const uint8_t register_field[REG_CODE_COUNT];

// Scale 1, 2, 4, 8 to the SIB scale bits; 0xFF for any other value.
uint8_t sib_scale_bits(uint8_t scale);

// Opcode of the accumulator-immediate form (32-bit; AL uses one less), or 0.
uint8_t accumulator_opcode(uint8_t code);

// Short-jump opcode of JMP and the conditional jumps, or 0.
uint8_t short_jump_opcode(uint8_t code);

// Alignment padding: the bytes that fill `length` (0-15) bytes for target
// processor 3, 4 or 5 (others are taken as 3). Returns the byte count
// written to `out` (which holds at least 15 bytes).
int padding_sequence(int processor, int length, uint8_t* out);
