// The library's ordinal table. Every entry of the interface keeps its
// ordinal; on ELF each entry is exported by the symbol name listed here.
#pragma once

#include <cstdint>

struct IOrdinalEntry {
  uint32_t ordinal;       // 1 .. 425
  bool isData;            // a class table or the trace holder
  const char* symbol;     // the exported (mangled) name
  const char* signature;  // the same, demangled
};

constexpr uint32_t kOrdinalCount = 425;
extern const IOrdinalEntry qvrnccOrdinals[kOrdinalCount];
