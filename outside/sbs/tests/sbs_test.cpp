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

TEST(Sbs, DemanglesOnlyMangledNamesAsTheToolchainDoes) {
  // Each name with c++filt's reading; a name c++filt leaves alone must come
  // back as no name object. Plain C names that read as type encodings ("a"
  // is signed char, "Pc" char*) are names, not types.
  const struct {
    const char* name;
    bool mangled;
  } cases[] = {
      {"_Z3addii", true},      {"_ZN3Vec4pushEi", true}, {"_ZNK3Vec4sizeEv", true},
      {"_ZN2ns1AIiE1fERKS1_", true}, {"_Z3addii.cold", true},
      {"main", false},         {"___Open", false},       {"", false},
      {"_Z", false},           {"a", false},             {"b", false},
      {"i", false},            {"f", false},             {"v", false},
      {"Ss", false},           {"St", false},            {"Pc", false},
      {"PKc", false},          {"_GLOBAL__sub_I_x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string peer = *c.name ? cxxfilt(c.name) : std::string();
    EXPECT_EQ(peer != c.name, c.mangled) << "c++filt reads it as " << peer;
    const char* rest = nullptr;
    sbs::Name* n = sbs::demangle(c.name, &rest, 7);
    if (c.mangled) {
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(sbs::text(n), peer);
      EXPECT_EQ(*rest, '\0');
    } else {
      EXPECT_EQ(n, nullptr) << "read as " << sbs::text(n);
      EXPECT_EQ(rest, c.name);
    }
    sbs::erase(n);
  }
  EXPECT_EQ(sbs::demangle(nullptr, nullptr, 7), nullptr);
  sbs::erase(nullptr);
}

}  // namespace
