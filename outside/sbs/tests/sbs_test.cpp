// The demangler against c++filt, a peer that shares nothing with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sbs.h"

namespace {

std::string cxxfilt(const std::string& name) {
  std::string out;
  if (FILE* p = popen(("c++filt '" + name + "'").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Sbs, DemanglesAsTheToolchainDoesAndRefusesPlainNames) {
  const char* mangled[] = {"_Z3addii", "_ZN3Vec4pushEi", "_ZNK3Vec4sizeEv", "_ZN2ns1AIiE1fERKS1_"};
  for (const char* m : mangled) {
    SCOPED_TRACE(m);
    const char* rest = nullptr;
    sbs::Name* n = sbs::demangle(m, &rest, 7);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(sbs::text(n), cxxfilt(m));
    EXPECT_EQ(*rest, '\0');
    sbs::erase(n);
  }
  for (const char* plain : {"main", "___Open", "", "_Z"}) {
    SCOPED_TRACE(plain);
    const char* rest = nullptr;
    EXPECT_EQ(sbs::demangle(plain, &rest, 7), nullptr);
    EXPECT_EQ(rest, plain);
  }
  sbs::erase(nullptr);
}

}  // namespace
