// Name lists packed into host buffers, the project keys and trimming.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"

using namespace support;

namespace {

// Every size host_grow is asked for, in order; each case clears it and compares it with its
// expected list.
std::vector<uint32_t> g_asked;
// When set, host_grow returns null and leaves the buffer alone, like a host that refuses to grow
// it.
bool g_refuse = false;

// The host's callback: logs the name-area size asked and grows the buffer.
void* host_grow(void* buffer, uint32_t size) {
  g_asked.push_back(size);
  if (g_refuse) return nullptr;
  // The buffer is two 32-bit header words followed by the name area, so the allocation is the
  // header plus the asked size.
  return std::realloc(buffer, 2 * sizeof(uint32_t) + size);
}

name_list* new_host_list(uint32_t capacity) {
  // The area and one byte past it are filled with '#', and count starts at 77, so any byte or
  // count the packer leaves alone shows afterwards.
  auto* list = static_cast<name_list*>(std::malloc(2 * sizeof(uint32_t) + capacity + 1));
  list->count = 77;
  list->capacity = capacity;
  std::memset(list->names, '#', capacity + 1);
  return list;
}

}  // namespace

// Two five-letter names take 6 bytes each with their terminators, plus one closing NUL: 13 in all.
// So capacity 13 needs no growth, capacity 12 asks for 13, and a refusal returns 8 with count 0
// and the area untouched.
TEST(NameList, PackingTable) {
  struct Case {
    const char* name;
    std::vector<const char*> names;
    uint32_t capacity;
    bool refuse;
    uint32_t rc;
    uint32_t count;
    std::vector<uint32_t> asked;
    std::string area;  // the first bytes of the name area afterwards
  } cases[] = {
      {"empty_list", {}, 4, false, 0, 0, {}, "####"},
      {"fits_13", {"abcde", "fghij"}, 13, false, 0, 2, {}, std::string("abcde\0fghij\0\0", 13)},
      {"grows_from_12", {"abcde", "fghij"}, 12, false, 0, 2, {13}, std::string("abcde\0fghij\0\0", 13)},
      {"refused", {"abcde", "fghij"}, 12, true, 8, 0, {13}, "############"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_asked.clear();
    g_refuse = c.refuse;
    name_node* list = nullptr;
    // A null return from append_name stops the test before anything is packed.
    for (const char* n : c.names) ASSERT_NE(append_name(&list, n), nullptr);
    name_list* buffer = new_host_list(c.capacity);
    EXPECT_EQ(pack_name_list(&buffer, list, host_grow), c.rc);
    EXPECT_EQ(buffer->count, c.count);
    EXPECT_EQ(g_asked, c.asked);
    EXPECT_EQ(std::string(buffer->names, c.area.size()), c.area);
    if (!c.asked.empty() && !c.refuse) {
      // After a granted growth, the new capacity is the size the packer asked for.
      EXPECT_EQ(buffer->capacity, c.asked.back());
    }
    std::free(buffer);
    // free_name_list returns null once the list is freed; the host buffer came from malloc or
    // realloc, so it is freed with free.
    EXPECT_EQ(free_name_list(list), nullptr);
  }
}

// The flag picks FILE (1) or PRJ (0) after QVRN; a null piece becomes empty text, but its ::
// separator stays.
TEST(ProjectKey, Table) {
  struct Case {
    char* key;
    const char* expected;
  } cases[] = {
      {build_action_key("COMPILE", "Build", 1), "QVRN::FILE::COMPILE::Build"},
      {build_action_key("COMPILE", "Build", 0), "QVRN::PRJ::COMPILE::Build"},
      {build_action_key("COMPILE", nullptr, 0), "QVRN::PRJ::COMPILE::"},
      {build_action_key(nullptr, "Build", 1), "QVRN::FILE::::Build"},
      {build_project_key(nullptr, 0), "QVRN::PRJ::"},
      {build_project_key("COMPILE::Build", 0), "QVRN::PRJ::COMPILE::Build"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.key, c.expected);
    free_project_key(c.key);
  }
}

TEST(TrimTrailingSeparators, Table) {
  static const unsigned char kRanges932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  struct Case {
    bool dbcs;
    const char* in;
    const char* out;
  } cases[] = {
      {false, "C:\\dir\\ /", "C:\\dir"},
      {false, "\\/ ", ""},
      {false, "", ""},
      {false, "name", "name"},
      {true, "dir\x81\x40\\ \x81\x40", "dir"},
      {true, "dir\x95\x5c", "dir\x95\x5c"},  // a double-byte character ending in 0x5C stays
      {false, "dir\x95\x5c", "dir\x95"},
      // A trail byte with a lead byte's value (0x95 after the lead 0x88)
      // ends its character: the separators behind it go.
      {true, "dir\x88\x95\\", "dir\x88\x95"},
      {true, "dir\x88\x95 /\\", "dir\x88\x95"},
      {true, "\x88\x95\x95\x5c\\", "\x88\x95\x95\x5c"},
      {true, "dir\\\x95", "dir\\\x95"},  // a lone lead byte at the end is no separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.dbcs) {
      // The ranges are process-wide, so each case sets or clears them itself.
      dbcs_set_ranges(kRanges932, sizeof kRanges932);
    } else {
      dbcs_set_ranges(nullptr, 0);
    }
    std::string text = c.in;
    // Trailing backslashes, slashes and spaces go, and in double-byte mode so does the pair 0x81
    // 0x40; a byte that ends a double-byte character is never a separator.
    trim_trailing_separators(text.data());
    EXPECT_STREQ(text.c_str(), c.out);
  }
  dbcs_set_ranges(nullptr, 0);
}

TEST(PathText, JoinTrimAndDigits) {
  char dir[64] = "C:\\dir\\\\";
  // Repeated trailing backslashes collapse to one before the name is appended.
  join_path(dir, "a.c");
  EXPECT_STREQ(dir, "C:\\dir\\a.c");
  char empty[16] = "";
  join_path(empty, "a.c");
  EXPECT_STREQ(empty, "\\a.c");
  // Under code page 932 a directory ending in a character whose trail byte
  // has a lead byte's value, then a backslash, joins with one backslash.
  static const unsigned char kLeads932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  dbcs_set_ranges(kLeads932, sizeof kLeads932);
  char kanji[32] = "C:\\d\x88\x95\\";
  join_path(kanji, "a.c");
  EXPECT_STREQ(kanji, "C:\\d\x88\x95\\a.c");
  dbcs_set_ranges(nullptr, 0);

  struct Trim {
    bool dbcs;
    const char* in;
    const char* out;
  } trims[] = {{false, "   ", ""}, {false, "  a b  ", "a b"}, {true, "\x81\x40 a\x81\x40", "a"},
               {true, "a\x95 ", "a\x95 "}, {false, "\x81\x40", "\x81\x40"}};
  static const unsigned char kRanges932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  for (const auto& t : trims) {
    SCOPED_TRACE(t.in);
    if (t.dbcs) {
      dbcs_set_ranges(kRanges932, sizeof kRanges932);
    } else {
      dbcs_set_ranges(nullptr, 0);
    }
    std::string text = t.in;
    // trim_blanks strips both ends in place and returns the new length; without ranges, 0x81 0x40
    // stays as ordinary bytes.
    EXPECT_EQ(trim_blanks(text.data()), std::strlen(t.out));
    EXPECT_STREQ(text.c_str(), t.out);
  }
  dbcs_set_ranges(nullptr, 0);

  // Only the first n characters are checked, so n of 0 finds nothing.
  EXPECT_EQ(has_non_digit("12a", 2), 0);
  EXPECT_EQ(has_non_digit("12a", 3), 1);
  EXPECT_EQ(has_non_digit("x", 0), 0);
  // A drive letter with a colon or a leading double backslash counts as absolute; a single
  // backslash or a bare letter does not.
  EXPECT_EQ(is_absolute_path("C:x"), 1);
  EXPECT_EQ(is_absolute_path("\\\\srv"), 1);
  EXPECT_EQ(is_absolute_path("\\dir"), 0);
  EXPECT_EQ(is_absolute_path("C"), 0);
}
