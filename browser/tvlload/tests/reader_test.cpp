// The .tvl reader and its validation: one crafted unit per rule.
#include <gtest/gtest.h>

#include "tvl_text.h"
#include "tvlload/tvl_format.h"

namespace {

// A valid unit: a source including a header, two objects, four
// cross-references; each case appends or changes lines.
const char* const kBase = R"TVL(
file "src/a.cpp" 100 0 0 20
file "inc\\a.h" 100 0 3 10
range 0 1 20 0 3
range 1 1 10 3 1
object variable "x" "int" none 0
object function "f" "int f()" none 0
xref define 2 1 0 none none
xref define 5 1 1 none none
xref use 6 3 0 none none
xref declare 1 1 0 none none
)TVL";

// Translates the .tvl text directives into a binary unit; on a translation failure the test fails
// with the translator's message and whatever `out` then holds is returned.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_TRUE(tvlgen::translate(text, out, error)) << error;
  return out;
}

// Validation runs only when `read_unit` returns `kLoaded`, so any other read code comes back
// unchanged. In the cases below, header faults give 6, faults in the tables or cross-references
// give 7, and a unit that passes both gives 0.
int load(const std::string& text, tvl::TvlUnit& unit, std::string* log = nullptr) {
  std::vector<std::uint8_t> bytes = bytes_of(text);
  int rc = tvl::read_unit(bytes, unit, log);
  return rc == tvl::kLoaded ? tvl::validate_unit(unit) : rc;
}

// One row of the table: `what` names the case in the failure trace, `text` is the .tvl source, and
// `result` is the code `load` must return.
struct Case {
  const char* what;
  std::string text;
  int result;
};

// The base has four xrefs, numbered 0 to 3, so an appended xref is number 4. A case that adds one
// also adds `range 0 1 1 4 n` to cover it; otherwise the xref lies outside every range and the
// case gives 7 for that reason instead. For example, `range 0 1 1 3 2` covers xrefs 3 and 4, and 4
// does not exist.
TEST(TvlReader, OneUnitPerValidationRule) {
  const std::string b = kBase;
  const Case cases[] = {
      {"valid", b, 0},
      {"kind 4 is valid", b + "kind 4", 0},
      {"short header", b + "truncate 39", 6},
      {"empty file", "truncate 0", 6},
      {"wrong magic", b + "set magic 0x2E74766D", 6},
      {"wrong kind", b + "kind 5", 6},
      {"tables beyond the file", b + "set n_xref 0xFFFFFFFF", 7},
      {"all counts huge", b + "set n_file 0xFFFFFFFF\nset n_object 0xFFFFFFFF\nset n_string 0xFFFFFFFF", 7},
      {"string table cut short", b + "truncate 250", 7},
      {"no file record", "kind 9", 7},
      {"file name beyond the strings", b + "file 5000 1 0 0 1", 7},
      {"includer beyond the files", b + "file \"b.h\" 1 7 0 1", 7},
      {"range file beyond the files", b + "range 9 1 1 0 0", 7},
      {"range with no xrefs may point anywhere", b + "range 0 1 1 900 0", 0},
      {"range first xref beyond", b + "range 0 1 1 4 1", 7},
      {"range last xref beyond", b + "range 0 1 1 3 2", 7},
      {"range count wraps", b + "range 0 1 1 3 0xFFFFFFFF", 7},
      {"object name beyond the strings", b + "object variable 5000 \"int\" none 0", 7},
      {"object kind 5", b + "object 5 \"k\" \"\" none 0", 7},
      {"object kind 14", b + "object 14 \"k\" \"\" none 0", 7},
      {"struct form of a function", b + "object 0x10000001 \"k\" \"\" none 0", 7},
      {"class key 3", b + "object 0x30000004 \"k\" \"\" none 0", 7},
      {"type beyond the strings", b + "object function \"g\" 5000 none 0", 7},
      {"class has no type text", b + "object class \"C\" 5000 none 0", 0},
      {"enclosing beyond the objects", b + "object variable \"y\" \"int\" 9 0", 7},
      {"enclosing itself", b + "object class \"C\" none 2 0", 7},
      {"enclosing cycle of two", b + "object class \"C\" none 3 0\nobject class \"D\" none 2 0", 7},
      {"xref outside every range", b + "xref use 1 1 0 none none", 7},
      {"xref type 18", b + "range 0 1 1 4 1\nxref 18 1 1 0 0 0", 7},
      {"use of a missing object", b + "range 0 1 1 4 1\nxref use 1 1 9 none none", 7},
      {"use with a scope beyond the xrefs", b + "range 0 1 1 4 1\nxref use 1 1 0 9 none", 7},
      {"initializer beyond the strings", b + "range 0 1 1 4 1\nxref define_init 1 1 0 5000 none", 7},
      {"initializer scope beyond", b + "range 0 1 1 4 1\nxref define_init 1 1 0 \"= 1\" 9", 7},
      {"friend class beyond", b + "range 0 1 1 4 1\nxref friend 1 1 0 9 none", 7},
      {"base derived beyond", b + "range 0 1 1 4 1\nxref base 1 1 0 9 0", 7},
      {"block enclosing beyond", b + "range 0 1 1 4 1\nxref block 1 1 9 0 0", 7},
      {"catch of a missing try", b + "range 0 1 1 4 1\nxref catch_text 1 1 9 none 0", 7},
      {"catch-all", b + "range 0 1 1 4 2\nxref try 1 1 none 0 0\nxref catch_text 2 1 4 none 0", 0},
      {"catch class beyond", b + "range 0 1 1 4 2\nxref try 1 1 none 0 0\nxref catch_class 2 1 4 9 0", 7},
      {"throw of nothing named", b + "range 0 1 1 4 1\nxref throw_text 1 1 none none 0", 0},
      {"throw text beyond", b + "range 0 1 1 4 1\nxref throw_text 1 1 5000 none 0", 7},
      {"throw class beyond", b + "range 0 1 1 4 1\nxref throw_class 1 1 9 none 0", 7},
      {"exception spec text beyond", b + "range 0 1 1 4 1\nxref spec_text 1 1 1 5000 0", 7},
      {"exception spec class beyond", b + "range 0 1 1 4 1\nxref spec_class 1 1 1 9 0", 7},
  };
  // A fresh unit per case keeps one case's tables from leaking into the next, and `SCOPED_TRACE`
  // puts the case's name on any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tvl::TvlUnit unit;
    EXPECT_EQ(load(c.text, unit), c.result);
  }
}

TEST(TvlText, ErrorsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"file \"a\" 1 0 0\n", "line 1: file takes 5 fields"},
      {"\nbogus 1\n", "line 2: unknown directive bogus"},
      {"object function|nokind \"f\" \"t\" none 0\n", "line 1: bad value 'nokind'"},
      {"file \"a 1 0 0 1\n", "line 1: unterminated text"},
      {"set n_weird 1\n", "line 1: unknown header field n_weird"},
      {"file \"a\" 1 0 0 1\nrawstrings \"x\"\n", "line 2: rawstrings must come before every other text"},
  };
  for (auto [text, message] : cases) {
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_FALSE(tvlgen::translate(text, out, error)) << text;
    EXPECT_EQ(error, message);
  }
}

// The two xrefs have different bad types (18 and 40) and both lie inside the added range. Even so,
// the log holds the message only once.
TEST(TvlReader, BadXrefTypeIsLoggedOnce) {
  tvl::TvlUnit unit;
  std::string log;
  EXPECT_EQ(load(std::string(kBase) + "range 0 1 1 4 2\nxref 18 1 1 0 0 0\nxref 40 1 1 0 0 0", unit, &log), 7);
  EXPECT_EQ(log, "Bad XREF type\n");
}

// `objfile` names the unit's object file. An `object_name` index past the string table (5000)
// still loads with code 0 and yields an empty name rather than a rejection.
TEST(TvlReader, NamesAndObjectFile) {
  tvl::TvlUnit unit;
  ASSERT_EQ(load(std::string(kBase) + "objfile \"a.obj\"", unit), 0);
  EXPECT_STREQ(unit.object_file_name(), "a.obj");
  EXPECT_STREQ(unit.string_at(unit.files[1].name), "inc/a.h");  // '\' becomes '/'
  ASSERT_EQ(load(std::string(kBase) + "set object_name 5000", unit), 0);
  EXPECT_STREQ(unit.object_file_name(), "");
}

TEST(TvlReader, CraftedStringTables) {
  tvl::TvlUnit unit;
  // A ':' first in the table, in a file name: nothing is written before it,
  // and the name keeps its letters.
  ASSERT_EQ(load("rawstrings \":c:/x.h\\x00\"\nfile 0 1 0 0 1\nfile 1 1 0 0 1", unit), 0);
  EXPECT_STREQ(unit.string_at(unit.files[0].name), ":c:/x.h");
  EXPECT_STREQ(unit.string_at(unit.files[1].name), "c:/x.h");
  // An unterminated last name ends at the end of the table.
  ASSERT_EQ(load("file \"a\\\\b\" 1 0 0 1\nunterminated", unit), 0);
  // The name is `a`, a backslash and `b` in the .tvl text. That is 3 bytes once the backslash
  // becomes `/`, and with no terminator after it the string table's count is exactly 3.
  EXPECT_EQ(unit.header.n_string, 3u);
  EXPECT_STREQ(unit.string_at(unit.files[0].name), "a/b");
}

TEST(TvlReader, HugeQualifiedNamesAreRejected) {
  // 200 nested classes, each named by one 1000-byte string: 200 KB names.
  std::string name(1000, 'n');
  // The first class has no enclosing object; each class i added in the loop encloses in class i-1.
  // This builds a chain of 200, each adding a 1000-byte component to the qualified name.
  std::string text = "file \"a.cpp\" 1 0 0 1\nobject class \"" + name + "\" none none 0\n";
  for (int i = 1; i < 200; ++i) text += "object class \"" + name + "\" none " + std::to_string(i - 1) + " 0\n";
  tvl::TvlUnit unit;
  EXPECT_EQ(load(text, unit), 7);
  // A class instance starts its qualified name afresh.
  std::string instances = "file \"a.cpp\" 1 0 0 1\nobject class \"" + name + "\" none none 0\n";
  for (int i = 1; i < 200; ++i) instances += "object cinstance \"" + name + "\" \"t\" " + std::to_string(i - 1) + " 0\n";
  EXPECT_EQ(load(instances, unit), 0);
}

// 1002 classes, each enclosed in the one before, make a chain 1001 links deep. Every name is the
// single letter `C`, so the qualified name stays near 3 KB, far below the 200 KB of the test
// above. The rejection therefore comes from depth, not from name size.
TEST(TvlReader, DeepEnclosingChainIsRejected) {
  std::string text = "file \"a.cpp\" 1 0 0 1\nobject class \"C\" none none 0\n";
  for (int i = 1; i <= 1001; ++i) text += "object class \"C\" none " + std::to_string(i - 1) + " 0\n";
  tvl::TvlUnit unit;
  EXPECT_EQ(load(text, unit), 7);
}

}  // namespace

#include "tvlload/loader_state.h"

namespace {

TEST(LineTable, MarksAndQueries) {
  struct Case {
    const char* what;
    std::uint32_t line_count;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;
    std::vector<std::uint32_t> loaded, not_loaded;
  };
  // The largest `uint32_t` serves both as a line count and as a line. The cases using it check
  // that marking and querying at the very top of the range behave like any other line.
  const std::uint32_t top = 0xFFFFFFFF;
  const Case cases[] = {
      {"a range", 20, {{3, 5}}, {3, 4, 5}, {0, 2, 6}},
      {"nothing for b 0 or b < a", 20, {{0, 0}, {5, 4}}, {}, {0, 4, 5}},
      {"only up to the line count", 10, {{8, 400}}, {8, 10}, {11, 400}},
      {"line 0 is never loaded", 10, {{0, 2}}, {1, 2}, {0, 3}},
      {"touching ranges merge", 30, {{1, 3}, {4, 6}, {10, 12}, {7, 9}}, {1, 6, 9, 12}, {13}},
      {"overlapping ranges merge", 30, {{5, 10}, {1, 7}, {9, 20}}, {1, 15, 20}, {21}},
      {"a file of 2^32 - 1 lines", top, {{1, top}}, {1, top - 1, top}, {0}},
      {"marks at the top end", top, {{top - 1, top}, {top, top}}, {top - 1, top}, {top - 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new table sized by its own line count, so marks from earlier cases cannot
    // affect it.
    tvl::LineTable t(c.line_count);
    // Marks are applied in the listed order. The merge cases list them out of order on purpose, so
    // the result must not depend on the order.
    for (auto [a, b] : c.marks) t.mark(a, b);
    for (std::uint32_t l : c.loaded) EXPECT_TRUE(t.loaded(l)) << l;
    for (std::uint32_t l : c.not_loaded) EXPECT_FALSE(t.loaded(l)) << l;
  }
}

}  // namespace
