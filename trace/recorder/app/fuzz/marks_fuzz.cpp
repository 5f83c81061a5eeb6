// Fuzz target: the TraceMarks reader on arbitrary stored bytes; what it
// reads keeps only the bits 0x90, fits in what it consumed, and reads back
// the same after writing.
#include <cstdint>
#include <cstdlib>

#include "ksylvo_app.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto records = ksylvo_app::decodeTraceMarks(data, size);
  for (const auto& r : records)
    if (r.marks & ~0x90) std::abort();
  const auto back = ksylvo_app::encodeTraceMarks(records);
  if (back.size() > size) std::abort();
  if (ksylvo_app::decodeTraceMarks(back.data(), back.size()) != records) std::abort();
  return 0;
}
