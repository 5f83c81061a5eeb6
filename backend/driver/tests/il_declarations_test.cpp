// Declaration and unit records: one fixture with every class and sub-kind
// (golden dump of symbols, records, lists and unit data), and the reader
// running over the driver's own stream files.
#include <cstdlib>
#include <filesystem>

#include "driver/streams.h"
#include "il_test_support.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string dump_unit_data() {
  std::string out = "module=" + std::string(unit.module_text) + "\n";
  out += "headers=" + std::string(unit.header_text[0]) + "|" + std::string(unit.header_text[1]) + "\n";
  for (int32_t i = 0; i < unit.library_count; ++i) out += "library=" + std::string(unit.libraries[i].text) + "\n";
  for (int32_t i = 0; i < unit.pair_count; ++i)
    out += "pair=" + std::to_string(unit.pairs[i].number) + "," + std::to_string(unit.pairs[i].value) + "\n";
  out += "values=" + std::to_string(unit.value_kind0) + "," + std::to_string(unit.value_kind5) + "\n";
  out += "user_segment=" + std::string(user_segments[1].name) + "," + std::to_string(user_segments[1].value) + "\n";
  out += "code_segment=" + std::string(unit.code_segments[1].name) + "," +
         std::to_string(unit.code_segments[1].link) + "\n";
  return out;
}

TEST_F(IlTest, EveryDeclarationClassAndUnitRecord) {
  option_index[OPT_A] = 1;
  load(read_text(std::string(TEST_SOURCE_DIR) + "/testdata/declaration_classes.il"));
  read_all();
  symbol* main_fn = symbol_table.entries[1];
  EXPECT_EQ(main_fn->exception_area, 3u);
  EXPECT_EQ(main_fn->handler_area[0], 7);
  EXPECT_EQ(main_fn->handler_area[1], 8);
  EXPECT_EQ(main_fn->builtin_index, 2);
  EXPECT_EQ(main_fn->call_info, 3);
  EXPECT_EQ(main_fn->type_rec->link1, type_table.entries[2]);
  EXPECT_EQ(main_fn->type_rec->align, 4);  // second word 4 or more
  EXPECT_STREQ(main_fn->type_rec->name, "@Nameless");
  EXPECT_EQ(symbol_table.entries[2]->value, 0x1234u);
  EXPECT_STREQ(reinterpret_cast<const char*>(symbol_table.entries[3]->value), "attached");
  EXPECT_EQ(value_sets.entries[2]->count, 3);
  EXPECT_EQ(value_sets.entries[2]->words[2], 30);
  EXPECT_EQ(set_lists.entries[1]->words[0], 2);
  EXPECT_EQ(data_items[1].value[0], 300 & 0xff);
  EXPECT_EQ(data_items[2].value[2], 0);  // type 6 zero-extends
  EXPECT_EQ(data_items[3].sym->frame_or_next, 2);  // text length up to its NUL
  EXPECT_EQ(symbol_table.entries[5]->offset, -24);  // below the 12- and 8-byte registration areas
  expect_golden("declaration_classes.txt", dump_symbols() + dump_data_records() + dump_lists() + dump_unit_data());
}

// The reader over the driver's record buffer and stream files: an empty
// second stream still runs the symbol pass and reads the third stream.
TEST_F(IlTest, ReadsTheDriversStreamFiles) {
  std::filesystem::path dir = std::filesystem::path(TOOLSET_BINARY_DIR) / "backend/driver/tests/il_streams";
  std::filesystem::create_directories(dir);
  ilasm::il_streams s;
  std::string error;
  ASSERT_TRUE(ilasm::assemble("symbol num=1 size=4 type=5 sc=7 sflags=0x80000000\n.stream 3\nret\neoi\n", s, error));
  ASSERT_TRUE(ilasm::write_streams(s, (dir / "t").string(), error)) << error;
  setenv("TMP", dir.c_str(), 1);
  open_input("t.wh", "t.wi", "t.w", false);
  std::string out = read_all();
  EXPECT_EQ(out, "ret class=1 type=0 size=0 value=0 offset=0\neoi class=3 type=0 size=0 value=0 offset=0\n");
  EXPECT_NE(symbol_table.entries[1]->flags & SYM_PLACED, 0u);
  EXPECT_EQ(input_state, 3);
  unsetenv("TMP");
}

}  // namespace
