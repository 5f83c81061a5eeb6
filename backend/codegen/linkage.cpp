// The linkage table.
#include "codegen/linkage.h"

#include "codegen/registers.h"
#include "driver/symbols.h"

namespace {

constexpr uint8_t EAX = R_EAX, EBX = R_EBX, ECX = R_ECX, EDX = R_EDX, EDI = R_EDI, ESI = R_ESI;
constexpr uint8_t ST0 = R_ST0, ST1 = R_ST0 + 1, ST2 = R_ST0 + 2, ST3 = R_ST0 + 3;

constexpr linkage_row kZero{};

// Kept EBX, EDI, ESI; saved in that order.
constexpr linkage_row standard(uint8_t result2, uint8_t last_first, uint8_t call32, uint8_t caller_pops) {
  linkage_row r{};
  r.kept[1] = r.kept[4] = r.kept[5] = 1;
  r.saved[0] = EBX;
  r.saved[1] = EDI;
  r.saved[2] = ESI;
  r.saved_count = 3;
  r.result = EAX;
  r.result2 = result2;
  r.float_result = ST0;
  r.float_result2 = ST1;
  r.last_arg_first = last_first;
  r.call32 = call32;
  r.caller_pops = caller_pops;
  return r;
}

constexpr linkage_row row1() {
  linkage_row r = standard(EDX, 1, 1, 1);
  r.int_args[0] = EAX;
  r.int_args[1] = EDX;
  r.int_args[2] = ECX;
  r.float_args[0] = ST0;
  r.float_args[1] = ST1;
  r.float_args[2] = ST2;
  r.float_args[3] = ST3;
  return r;
}
constexpr linkage_row row4() {
  linkage_row r = standard(EDX, 1, 1, 1);
  r.loads_al = 1;
  return r;
}
constexpr linkage_row row6() {
  linkage_row r = standard(EDX, 1, 1, 1);
  r.never_defer = 1;
  return r;
}
constexpr linkage_row row9() {
  linkage_row r = standard(0, 0, 0, 0);
  r.kept[1] = 0;
  r.saved[0] = EDI;
  r.saved[1] = ESI;
  r.saved[2] = 0;
  r.saved_count = 2;
  r.int_args[0] = EAX;
  r.int_args[1] = EDX;
  r.int_args[2] = EBX;
  return r;
}
constexpr linkage_row row15() {
  linkage_row r = standard(EDX, 1, 1, 0);
  return r;
}
constexpr linkage_row row16() {
  linkage_row r{};
  r.kept[1] = r.kept[2] = r.kept[3] = r.kept[4] = r.kept[5] = 1;
  r.saved[0] = EBX;
  r.saved[1] = ECX;
  r.saved[2] = EDX;
  r.saved[3] = EDI;
  r.saved[4] = ESI;
  r.saved_count = 5;
  r.x87_kept = 0;  // see row17
  r.int_args[0] = EAX;
  r.result = EAX;
  r.last_arg_first = 1;
  r.call32 = 1;
  r.caller_pops = 1;
  return r;
}
constexpr linkage_row row17() {
  linkage_row r{};
  for (uint8_t& k : r.kept) k = 1;
  r.saved[0] = EAX;
  r.saved[1] = EBX;
  r.saved[2] = ECX;
  r.saved[3] = EDX;
  r.saved[4] = EDI;
  r.saved[5] = ESI;
  r.saved_count = 6;
  // Rows 16 and 17 keep every integer register they save, but no caller
  // keeps x87 values across such a callee unless it knows the callee's use
  // of the stack (a leaf compiled earlier: its derived row): a function of
  // these linkages written elsewhere, or one that calls ordinary floating
  // code, may use all eight registers, and KQ's own save none of them.
  r.x87_kept = 0;
  r.call32 = 1;
  return r;
}

linkage_row derived_row;

}  // namespace

const linkage_row linkage_table[LINKAGE_COUNT] = {
    kZero,                    // 0
    row1(),                   // 1
    kZero,                    // 2
    kZero,                    // 3
    row4(),                   // 4
    kZero,                    // 5
    row6(),                   // 6
    standard(0, 1, 0, 1),     // 7
    standard(0, 0, 0, 0),     // 8
    row9(),                   // 9
    kZero,                    // 10
    kZero,                    // 11
    kZero,                    // 12
    standard(EDX, 0, 1, 0),   // 13
    standard(EDX, 0, 1, 0),   // 14
    row15(),                  // 15
    row16(),                  // 16
    row17(),                  // 17
    kZero,                    // 18: built-in functions, never read
};

int16_t entry_table_count = -1;
int16_t exit_table_count = -1;

const linkage_row& function_linkage(const symbol* function) {
  if (function == nullptr || function->linkage >= LINKAGE_COUNT) return kZero;
  const linkage_row& row = linkage_table[function->linkage];
  if (!(function->stream_flags & SF_LEAF) || !(function->usage_flags & 1)) return row;
  derived_row = row;
  static constexpr int kBits[6] = {1, 2, 3, 4, 6, 5};  // EAX, EBX, ECX, EDX, EDI, ESI
  int32_t sum = 0;
  for (int i = 0; i < 6; ++i) {
    derived_row.kept[i] = (function->usage_flags >> kBits[i]) & 1;
    sum += derived_row.kept[i];
  }
  derived_row.saved_count = sum;
  derived_row.x87_kept = function->usage_value;
  return derived_row;
}
