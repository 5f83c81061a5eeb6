// The calling conventions: one linkage row per linkage code, and the row of
// a function symbol (a derived copy when its register usage is known).
#pragma once

#include <cstdint>

struct symbol;

struct linkage_row {
  uint8_t kept[6];        // registers 1-6: 1 = keeps its value across a call
  uint8_t saved[6];       // registers a function saves, in push order, ended by 0
  int32_t saved_count;
  int32_t x87_kept;       // x87 registers a caller keeps values in across a call
  uint8_t int_args[6];    // registers of the leading integer arguments
  uint8_t float_args[8];  // x87 registers of the leading floating arguments
  uint8_t result;         // integer result register
  uint8_t result2;        // second (16-bit) part of a two-part result
  uint8_t float_result;
  uint8_t float_result2;
  uint8_t last_arg_first;
  uint8_t call32;         // 0: a 16-bit far callee called through the thunk
  uint8_t caller_pops;
  uint8_t never_defer;
  uint8_t loads_al;       // the caller loads AL with the argument words
  // The remaining words of a row are constants that no call, entry or exit
  // code reads; they are not kept.
};

constexpr int LINKAGE_COUNT = 19;
extern const linkage_row linkage_table[LINKAGE_COUNT];

// The function's row: the table row of its linkage, or, when its register
// usage is known (stream_flags bit 1 and usage_flags bit 0), a copy in one
// scratch row (overwritten by the next such call) with the kept flags, their
// sum and the x87 count taken from the symbol. A linkage code outside the
// table gives the all-zero row.
const linkage_row& function_linkage(const symbol* function);

// Counts of the current function's entry and exit tables, kept as the
// number of entries minus one (-1: none).
extern int16_t entry_table_count;
extern int16_t exit_table_count;
