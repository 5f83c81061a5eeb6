// A record source over three byte spans, for tests and the fuzz target. It
// keeps the driver's stream order: when the second span is used up (the
// first when the second is empty), finish_symbol_stream runs before the
// third span is read. A record whose length field promises more bytes than
// its span holds is reported by the reader (message 6).
#include "driver/il_memory_input.h"

#include "driver/il_records.h"
#include "driver/symbol_stream.h"

namespace {

const uint8_t* spans[3];
size_t sizes[3];
size_t positions[3];
int state = 0;

int memory_state() { return state; }

const uint8_t* memory_next(int32_t* available) {
  while (state < 3 && positions[state] >= sizes[state]) {
    if (state == 1) finish_symbol_stream();
    ++state;
  }
  if (state >= 3) return nullptr;
  size_t rest = sizes[state] - positions[state];
  *available = rest > 0x7fff ? 0x7fff : static_cast<int32_t>(rest);
  return spans[state] + positions[state];
}

void memory_consume(int32_t length) { positions[state] += static_cast<size_t>(length); }

}  // namespace

void use_memory_input(const uint8_t* first, size_t first_size, const uint8_t* second,
                      size_t second_size, const uint8_t* third, size_t third_size) {
  spans[0] = first;
  spans[1] = second;
  spans[2] = third;
  sizes[0] = first_size;
  sizes[1] = second_size;
  sizes[2] = third_size;
  positions[0] = positions[1] = positions[2] = 0;
  state = 0;
  set_record_source({memory_next, memory_consume});
  current_input_state = memory_state;
}
