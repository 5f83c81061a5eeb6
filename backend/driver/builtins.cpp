// The table of built-in function names and their lookup by name.
#include "driver/symbol_stream.h"

// Rows must stay sorted by byte value, because find_builtin searches them by bisection. The empty
// name sorts first, so its index 0 doubles as the "not found" result.
const builtin_record builtin_table[BUILTIN_COUNT] = {
    {"", 0},
    {"__alloca", 2},
    {"__clear87", 1},
    {"__control87", 1},
    {"__disable", 2},
    {"__enable", 2},
    {"__f2xm1", 2},
    {"__facos", 2},
    {"__fasin", 2},
    {"__fcos", 2},
    {"__fcossin", 2},
    {"__fpatan", 2},
    {"__fptan", 2},
    {"__fsin", 2},
    {"__fsincos", 2},
    {"__fsqrt", 2},
    {"__fyl2x", 2},
    {"__fyl2xp1", 2},
    {"__getTIBvalue", 2},
    {"__inpb", 2},
    {"__inpd", 2},
    {"__inpw", 2},
    {"__interrupt", 2},
    {"__intreturn", 2},
    {"__lrotl", 1},
    {"__lrotr", 1},
    {"__outpb", 2},
    {"__outpd", 2},
    {"__outpw", 2},
    {"__parmdwords", 2},
    {"__rotl", 1},
    {"__rotr", 1},
    {"__status87", 1},
};

// Returns the matching row's index, or 0 for a null or unknown name.
int find_builtin(const char* name) {
  if (name == nullptr) return 0;
  int lo = 0, hi = BUILTIN_COUNT - 1, mid = 0, d = 1;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const auto* r = reinterpret_cast<const unsigned char*>(builtin_table[mid].name);
    const auto* n = reinterpret_cast<const unsigned char*>(name);
    size_t i = 0;
    while (r[i] == n[i] && n[i] != 0) ++i;
    d = static_cast<int>(r[i]) - static_cast<int>(n[i]);
    if (d == 0) return mid;
    if (d > 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return 0;
}
