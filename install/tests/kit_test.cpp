// The kit reader over a table of kits, each a good kit with one change.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "install/install.h"
#include "test_support.h"

namespace {

// One profile entry to write before the kit is read.
struct Key {
  std::string app, key, value;  // an empty value deletes the key
};

// A kit of two diskettes and four groups.
std::vector<Key> good_kit() {
  // Worked totals for this kit. 1000 with mask 0x400 is expected in totals[10], 2000 with 0x80000
  // in totals[19] and 300 with 01 in totals[0]. The 40 of the last group, whose mask equals
  // kCopyOnlyMask, is expected in totals[30]. The grand total is 1000+2000+300+40 = 3340. TRG3 is
  // deliberately empty.
  return {
      {"PRODUCT", "DISK", "2"},        {"PRODUCT", "LABEL1", "QVRN_1"},   {"PRODUCT", "LABEL2", "QVRN_2"},
      {"PRODUCT", "NAME", "GROUPS"},   {"GROUPS", "FILES", "4"},          {"GROUPS", "SRC1", "BIN.ZUP"},
      {"GROUPS", "TRG1", "\\BIN"},     {"GROUPS", "DSK1", "1"},           {"GROUPS", "SZE1", "1000"},
      {"GROUPS", "MAP1", "0x400"},     {"GROUPS", "SRC2", "LIB.ZUP"},     {"GROUPS", "TRG2", "\\LIB"},
      {"GROUPS", "DSK2", "1"},         {"GROUPS", "SZE2", "2000"},        {"GROUPS", "MAP2", "0x80000"},
      {"GROUPS", "SRC3", "HELP.ZUP"},  {"GROUPS", "TRG3", ""},            {"GROUPS", "DSK3", "2"},
      {"GROUPS", "SZE3", "300"},       {"GROUPS", "MAP3", "01"},          {"GROUPS", "SRC4", "READ.ME"},
      {"GROUPS", "TRG4", "\\DOC"},     {"GROUPS", "DSK4", "2"},           {"GROUPS", "SZE4", "40"},
      {"GROUPS", "MAP4", "0x80000000"},
  };
}

// Applies the one change, replacing every matching key or appending it, then writes the profile
// and reads it back. Only keys with a value are written, except TRG keys, which are written even
// when empty. An empty change value therefore deletes an ordinary key, while an empty TRG stays
// present.
ULONG read_kit(const std::string& file, std::vector<Key> keys, const Key* change, install::kit_description& kit) {
  if (change) {
    bool replaced = false;
    for (Key& k : keys)
      if (k.app == change->app && k.key == change->key) {
        k.value = change->value;
        replaced = true;
      }
    // A change naming a key the good kit lacks is added instead of ignored.
    if (!replaced) keys.push_back(*change);
  }
  HINI ini = PrfOpenProfile(0, file.c_str());
  for (const Key& k : keys)
    if (!k.value.empty() || k.key.rfind("TRG", 0) == 0)
      PrfWriteProfileString(ini, k.app.c_str(), k.key.c_str(), k.value.c_str());
  PrfCloseProfile(ini);
  return install::read_kit_description(0, file, kit);
}

TEST(Kit, ReadsDisksGroupsAndTotals) {
  install_test::Scratch scratch;
  install::kit_description kit;
  ASSERT_EQ(read_kit(scratch.file("KITSET.INI"), good_kit(), nullptr, kit), 0u);
  ASSERT_EQ(kit.disks.size(), 2u);
  EXPECT_EQ(kit.disks[1].label, "QVRN_2");
  ASSERT_EQ(kit.groups.size(), 4u);
  EXPECT_EQ(kit.group_application, "GROUPS");
  EXPECT_EQ(kit.groups[0].target, "\\BIN");
  EXPECT_EQ(kit.groups[2].target, "");
  EXPECT_EQ(kit.groups[2].mask, 1u) << "leading 0 is octal";
  EXPECT_EQ(kit.groups[3].mask, install::kCopyOnlyMask);
  // Each sum lands in the slot the test ties to its group's MAP value.
  EXPECT_EQ(kit.totals[10], 1000u);
  EXPECT_EQ(kit.totals[19], 2000u);
  EXPECT_EQ(kit.totals[0], 300u);
  EXPECT_EQ(kit.totals[30], 40u);
  EXPECT_EQ(kit.grand_total, 3340u);
}

// The totals are 64-bit: two groups of one option, of 2 GiB and 4 GiB - 1, add up.
TEST(Kit, TotalsDoNotWrap) {
  install_test::Scratch scratch;
  install::kit_description kit;
  // Both big groups carry mask 0x400, so their sizes meet in totals[10]: 2147483648 + 4294967295 =
  // 6442450943, past 32 bits.
  const Key big[] = {{"GROUPS", "SZE1", "2147483648"}, {"GROUPS", "SZE2", "4294967295"}, {"GROUPS", "MAP2", "0x400"}};
  std::vector<Key> keys = good_kit();
  for (const Key& k : big)
    for (Key& g : keys)
      if (g.app == k.app && g.key == k.key) g.value = k.value;
  ASSERT_EQ(read_kit(scratch.file("KITSET.INI"), keys, nullptr, kit), 0u);
  EXPECT_EQ(kit.totals[10], 2147483648ull + 4294967295ull);
  // Adding the 300 and 40 of the untouched groups gives 6442451283.
  EXPECT_EQ(kit.grand_total, 2147483648ull + 4294967295ull + 300 + 40);
}

TEST(Kit, ErrorsAsATable) {
  struct Case {
    const char* what;
    Key change;
    ULONG rc;
  };
  // Each row is the good kit with one change; every rejection here returns 5. The limit rows
  // bracket the rule: LABEL2 of 13 characters fails and one of 12 passes. The 32-bit rows wrap to
  // a legal value if truncated: 4294967298 to DISK 2, 4294967300 to FILES 4, 4294967297 to DSK 1
  // and 4294967296 to SZE 0. They must fail whole instead.
  const Case cases[] = {
      {"missing MAP of the third group", {"GROUPS", "MAP3", ""}, 5},
      {"TRG with ..", {"GROUPS", "TRG2", "\\..\\..\\ETC"}, 5},
      {"TRG with a drive", {"GROUPS", "TRG2", "D:\\ETC"}, 5},
      {"TRG with a colon after its separator", {"GROUPS", "TRG2", "\\:IN"}, 5},
      {"SRC with a colon inside", {"GROUPS", "SRC1", "BIN:ZUP"}, 5},
      {"absolute SRC", {"GROUPS", "SRC1", "\\ETC\\PASSWD"}, 5},
      {"SRC with ..", {"GROUPS", "SRC1", "..\\x.zup"}, 5},
      {"SRC with a drive", {"GROUPS", "SRC1", "C:x.zup"}, 5},
      {"no DISK", {"PRODUCT", "DISK", ""}, 5},
      {"DISK 0", {"PRODUCT", "DISK", "0"}, 5},
      {"DISK beyond the labels", {"PRODUCT", "DISK", "3"}, 5},
      {"label too long", {"PRODUCT", "LABEL2", "ABCDEFGHIJKLM"}, 5},
      {"label of 12 characters", {"PRODUCT", "LABEL2", "ABCDEFGH.IJK"}, 0},
      {"no NAME", {"PRODUCT", "NAME", ""}, 5},
      {"FILES 0", {"GROUPS", "FILES", "0"}, 5},
      {"FILES beyond the groups", {"GROUPS", "FILES", "5"}, 5},
      {"a huge FILES", {"GROUPS", "FILES", "2000000000"}, 5},
      {"group on a diskette that is not there", {"GROUPS", "DSK4", "3"}, 5},
      {"SZE not a number", {"GROUPS", "SZE1", "12x"}, 5},
      {"SZE beyond 32 bits", {"GROUPS", "SZE1", "4294967296"}, 5},
      {"MAP not a number", {"GROUPS", "MAP2", "0xZZ"}, 5},
      {"missing SRC", {"GROUPS", "SRC4", ""}, 5},
      {"MAP 0x80000001 is read as it is", {"GROUPS", "MAP4", "0x80000001"}, 0},
      // Every number is read whole and must fit 32 bits.
      {"DISK not a number", {"PRODUCT", "DISK", "2x"}, 5},
      {"DISK beyond 32 bits", {"PRODUCT", "DISK", "4294967298"}, 5},
      {"FILES not a number", {"GROUPS", "FILES", "4x"}, 5},
      {"FILES beyond 32 bits", {"GROUPS", "FILES", "4294967300"}, 5},
      {"DSK not a number", {"GROUPS", "DSK1", "1x"}, 5},
      {"DSK beyond 32 bits", {"GROUPS", "DSK1", "4294967297"}, 5},
  };
  // A fresh scratch per row gives each row a new profile, so no key from an earlier row survives.
  for (const Case& c : cases) {
    install_test::Scratch scratch;
    install::kit_description kit;
    EXPECT_EQ(read_kit(scratch.file("KITSET.INI"), good_kit(), &c.change, kit), c.rc) << c.what;
  }
  install_test::Scratch scratch;
  install::kit_description kit;
  // A profile that does not exist gives 4, apart from the 5 of a malformed kit.
  EXPECT_EQ(install::read_kit_description(0, scratch.file("NONE.INI"), kit), 4u);
}

}  // namespace
