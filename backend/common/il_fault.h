// Severe faults of the IL input layers (records, symbols, static data):
// message `message` at severity 16, which ends the run through kq_exit (tests
// and fuzz targets intercept it there), and the limits of what the input may
// ask for.
#pragma once

#include <cstdint>

[[noreturn]] void il_fatal(int32_t module, int16_t message, uint32_t backend_line,
                           uint16_t user_line = 0);

// Largest entry count a table sized or grown from the input may reach; a
// larger request is reported as exhausted memory (message 5). The fuzz
// target lowers it to keep each run small.
extern int64_t il_table_limit;
// Most bytes one initial value may expand to; more is message 5.
extern int64_t il_data_limit;

// a + b when the sum fits a signed 32-bit word; otherwise message 6 of
// `module` (sizes and offsets of storage never wrap).
inline int32_t checked_sum(int64_t a, int64_t b, int32_t module) {
  int64_t sum = a + b;
  if (sum > INT32_MAX || sum < INT32_MIN) il_fatal(module, 6, __LINE__);
  return static_cast<int32_t>(sum);
}

// a + b in 32-bit two's complement, as the IL's address arithmetic does.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
