// Fuzzes the resource script parser. A script it accepts must encode to an
// image that reads back, and the canonical form of that image must compile
// to the same image.
#include <cstdint>
#include <cstdlib>

#include "../module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  pmrc::Module module, back, again;
  std::vector<pmrc::Diagnostic> diagnostics;
  if (!pmrc::parse_script("fuzz.pmrc", text, {}, module, diagnostics)) return 0;
  std::vector<uint8_t> image = pmrc::encode_module(module);
  std::string error;
  if (!pmrc::decode_module(image, back, error)) std::abort();
  std::vector<pmrc::Diagnostic> more;
  if (!pmrc::parse_script("dump.pmrc", pmrc::print_module(back), {}, again, more)) std::abort();
  if (pmrc::encode_module(again) != image) std::abort();
  return 0;
}
