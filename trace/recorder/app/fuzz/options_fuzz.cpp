// Fuzz target: the TraceOptions reader on arbitrary stored bytes; a record it
// takes must encode back to the same bytes up to the name's NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ksylvo_app.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ksylvo_app::TraceOptions options;
  if (!ksylvo_app::decodeTraceOptions(data, size, options)) return 0;
  if (options.bufferSize < 1 || options.bufferSize > 32 || options.timeout > 3600) std::abort();
  const auto back = ksylvo_app::encodeTraceOptions(options);
  const std::size_t name_end = 88 + options.traceFileName.size();
  if (std::memcmp(back.data(), data, name_end) != 0) std::abort();
  return 0;
}
