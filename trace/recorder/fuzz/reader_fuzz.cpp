// Fuzz target: the reader on an arbitrary module file, read as a DLL in both
// modes (functions, then the object-file list and its functions).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "recorder.h"

namespace {

// Objects at 64 KB steps; memory reads give a near call to the first byte
// of object 1, so the object-file list is built out.
class FakeDebuggee final : public ksylvo::Debuggee {
 public:
  std::uint32_t object_address(std::uint32_t, std::uint32_t object) override { return object << 16; }
  int read(std::uint32_t address, void* buffer, std::uint32_t length) override {
    auto* b = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < length; ++i) b[i] = 0;
    if (length >= 5) {
      const std::uint32_t rel = 0x10008 - (address + 5);
      b[0] = 0xE8, b[1] = std::uint8_t(rel), b[2] = std::uint8_t(rel >> 8), b[3] = std::uint8_t(rel >> 16),
      b[4] = std::uint8_t(rel >> 24);
    }
    return 0;
  }
  int write(std::uint32_t, const void*, std::uint32_t) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/ksylvo_reader_fuzz." + std::to_string(getpid()) + ".dll";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  FakeDebuggee debuggee;
  ksylvo::Reader reader(debuggee);
  reader.add_module(1);
  reader.add_module(2);
  reader.set_module_name(0, "/nonexistent/PROGRAM.EXE", "/nonexistent/PROGRAM.EXE");
  reader.set_module_name(1, path, path);
  reader.read_module_debug_info(2, 0);
  reader.build_code_ranges();
  std::uint16_t flags = 0;
  std::size_t files = 0;
  reader.query_object_file(2, flags, 0, &files);
  for (std::size_t l = 1; l <= files; ++l) {
    std::size_t count = 0;
    reader.query_function(2, l, 0, flags, &count);
    for (std::size_t fn = 1; fn <= count; ++fn) reader.set_function_hook(2, l, fn, true, true);
  }
  reader.activate_module_hooks(2, true);
  for (const ksylvo::FunctionRecord& f : reader.module_entry(2)->functions) {
    reader.lookup_procedure(f.address, nullptr, nullptr);
  }
  std::remove(path.c_str());
  return 0;
}
