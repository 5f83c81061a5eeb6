// Fuzz target for the options record: validation with relocation or
// conversion; a record that passes serialises, reads back equal and
// composes in every form without overrunning its buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "compile/compile.h"

using namespace compile;

namespace {

// Composes every form into buffers of 0, 1, 64, 2000 and 70000 bytes. Any composition that reports
// success must give a length from 1 to the buffer's size, ending in the NUL.
void compose_all(const Options& options) {
  for (bool long_form : {false, true}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{64}, size_t{2000}, size_t{70000}}) {
      // At least one byte is allocated, so a zero size still passes a real pointer.
      std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
      ComposeContext context;
      context.long_form = long_form;
      size_t length = 0;
      if (compose_compile_command(options, size, buffer.get(), context, &length) == 0 &&
          (length == 0 || length > size || buffer[length - 1] != '\0'))
        __builtin_trap();
    }
  }
  std::unique_ptr<char[]> buffer(new char[4000]);
  size_t length = 0;
  if (compose_options_string(options, 4000, buffer.get(), &length) == 0 && buffer[length - 1] != '\0')
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is copied into an allocation of exactly its size, so any read past the record's end
  // leaves the allocation.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  if (size != 0) std::memcpy(exact.get(), data, size);
  std::span<const uint8_t> record(exact.get(), size);
  Options options;
  uint32_t rc = kMsgBadRecord;
  // The record kind picks the reader. A bad record keeps rc at 6716 and ends the run.
  switch (classify_record(record)) {
    case RecordKind::current: rc = relocate_options(record, options); break;
    case RecordKind::older: rc = convert_options_101001(record, options); break;
    case RecordKind::oldest: rc = convert_options_101000(record, options); break;
    case RecordKind::bad: break;
  }
  if (rc != 0) return 0;
  std::vector<uint8_t> written = serialise_options(options);
  // An empty result means a string would start beyond a 16-bit offset. Otherwise the written
  // record must relocate and give back the same 17 strings.
  if (!written.empty()) {
    Options back;
    if (relocate_options(written, back) != 0 || back.strings != options.strings) __builtin_trap();
  }
  compose_all(options);
  return 0;
}
