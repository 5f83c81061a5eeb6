// Machine register numbering shared by the code generator, the register
// allocator and the encoder: one byte per register in every instruction,
// constraint and register table.
#pragma once

#include <cstdint>

enum reg_code : uint8_t {
  R_NONE = 0,
  R_EAX = 1, R_EBX, R_ECX, R_EDX, R_EDI, R_ESI, R_EBP, R_ESP,
  R_AX = 9, R_BX, R_CX, R_DX, R_DI, R_SI, R_BP, R_SP,
  R_AL = 17, R_BL, R_CL, R_DL,
  R_AH = 25, R_BH, R_CH, R_DH,
  R_ST0 = 29,  // ST(i) = R_ST0 + i
  R_SS = 37, R_CS, R_DS, R_ES, R_FS, R_GS,
  R_FRAME = 43, R_FRAME16 = 44,
};
constexpr int REG_CODE_COUNT = 45;

// Size classes of registers and pseudo-registers.
constexpr uint8_t SC_32 = 0, SC_16 = 1, SC_8 = 2, SC_X87 = 3, SC_NONE = 4;

// reg_family[r][c]: the register of r's family in column c (0 32-bit,
// 1 16-bit, 2 low byte, 3 high byte); 0 where the family has none.
extern const uint8_t reg_family[REG_CODE_COUNT][4];
// Size class of each register code.
extern const uint8_t reg_size_class[REG_CODE_COUNT];
// Operand size in bytes of size classes 0-3.
extern const uint8_t class_byte_size[5];
