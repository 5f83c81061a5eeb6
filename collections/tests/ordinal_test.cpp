// Every entry of the ordinal table is exported by the library under the
// symbol it names, and that symbol is what the table says it is.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "qvrncc/iordinal.h"

namespace {

std::string demangle(const char* symbol) {
  int status = 0;
  char* text = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0) return symbol;
  std::string result = text;
  std::free(text);
  return result;
}

TEST(OrdinalTable, EveryEntryIsExportedByName) {
  void* library = dlopen("libQVRNCC.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  std::set<uint32_t> ordinals;
  uint32_t data = 0;
  for (const IOrdinalEntry& entry : qvrnccOrdinals) {
    SCOPED_TRACE(entry.ordinal);
    ordinals.insert(entry.ordinal);
    data += entry.isData;
    void* address = dlsym(library, entry.symbol);
    ASSERT_NE(address, nullptr) << entry.signature << " is not exported";
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libQVRNCC.so"), std::string::npos);
    EXPECT_EQ(demangle(entry.symbol), entry.signature);
  }
  EXPECT_EQ(ordinals.size(), kOrdinalCount);
  EXPECT_EQ(*ordinals.begin(), 1u);
  EXPECT_EQ(*ordinals.rbegin(), kOrdinalCount);
  EXPECT_EQ(data, 28u);
  dlclose(library);
}

}  // namespace
