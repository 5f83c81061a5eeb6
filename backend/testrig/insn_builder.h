// Builds allocated instruction records for encoder tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "codegen/insn.h"
#include "codegen/registers.h"

namespace tb {

struct op {
  uint8_t kind = OK_NONE;
  uint8_t reg = 0;     // register, or memory base
  uint8_t index = 0;
  uint8_t scale = 1;
  int32_t value = 0;   // immediate or displacement
  symbol* sym = nullptr;
};

inline op none() { return {}; }
inline op reg(uint8_t r) { return {OK_REG, r}; }
inline op imm(int32_t v) { return {OK_IMM, 0, 0, 1, v}; }
inline op addr(symbol* s, int32_t v = 0) { return {OK_ADDR, 0, 0, 1, v, s}; }
inline op abs_mem(int32_t disp, symbol* s = nullptr) { return {OK_ABS_MEM, 0, 0, 1, disp, s}; }
inline op label(symbol* s) { return {OK_LABEL, 0, 0, 1, 0, s}; }
inline op mem(uint8_t kind, uint8_t base, uint8_t index = 0, uint8_t scale = 1, int32_t disp = 0,
              symbol* s = nullptr) {
  return {kind, base, index, scale, disp, s};
}

// dest fields from `d` (kinds 0-5), source fields from `s`.
inline insn make(uint8_t code, op d, op s, uint8_t dir = 0, uint8_t size = 0, int32_t imm2 = 0) {
  insn in;
  std::memset(&in, 0, sizeof in);
  in.code = code;
  in.dir = dir;
  in.size = size;
  in.imm2 = imm2;
  in.dkind = d.kind;
  in.dest_reg = d.kind == OK_REG ? d.reg : 0;
  in.dest_value = d.value;
  in.dest_sym = d.sym;
  in.skind = s.kind;
  in.src_reg = s.reg;
  in.index_reg = s.index;
  in.scale = s.scale;
  in.imm = s.value;
  in.node = s.sym;
  return in;
}

// A distinct fake symbol address per number (identity only; never read).
inline symbol* fake_symbol(int n) {
  static char pool[64];
  return reinterpret_cast<symbol*>(&pool[n]);
}

}  // namespace tb
