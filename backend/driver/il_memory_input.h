// A record source over three byte spans in memory, with the stream order of
// the driver's input: the declaration streams, then finish_symbol_stream, then
// the third stream. For tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

void use_memory_input(const uint8_t* first, size_t first_size, const uint8_t* second,
                      size_t second_size, const uint8_t* third, size_t third_size);
