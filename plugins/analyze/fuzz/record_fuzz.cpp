// Fuzz target of the analyze record reader: classification, relocation and,
// for an accepted record, the round trip through serialisation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analyze/analyze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> record(data, data + size);
  analyzeopt::classify_record(record);
  analyzeopt::Options options;
  if (analyzeopt::relocate_options(record, options) != 0) return 0;
  analyzeopt::Options back;
  if (analyzeopt::relocate_options(analyzeopt::serialise_options(options), back) != 0 ||
      back.title != options.title || back.parameters != options.parameters || back.prompt() != options.prompt())
    __builtin_trap();
  return 0;
}
