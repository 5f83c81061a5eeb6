// Severe faults of the IL input layers; see il_fault.h.
#include "common/il_fault.h"

#include "common/errset.h"

int64_t il_table_limit = 1 << 22;
int64_t il_data_limit = 1 << 28;

void il_fatal(int32_t module, int16_t message, uint32_t backend_line, uint16_t user_line) {
  ErrSet(module, message, SEV_SEVERE, backend_line, user_line);
  kq_exit(16);  // ErrSet does not return at severity 16
}
