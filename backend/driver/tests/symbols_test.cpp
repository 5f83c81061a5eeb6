// Symbols, frame layout, the symbol stream's names and labels.
#include <cstring>

#include "driver/driver.h"
#include "il_test_support.h"

namespace {

// Defines stream symbol 1, named "f", with type 14 like the function symbols of the IL cases;
// linkage 4 leaves names undecorated, as NameDecorationByLinkage shows.
symbol* function_symbol() {
  symbol_descriptor d{0, 0, 0, 9};
  symbol* f = define_symbol(1, "f", 1, d, 14, 0, 0, 0, 0, 0, false, 0);
  f->linkage = 4;
  return f;
}

// Offsets grow downward, and each variable is aligned to its size, capped at 4. A char takes -1;
// an int then goes to -1 - 4 = -5, rounded down to -8. The 12-byte handler area puts an int at -12
// - 4 = -16, and the exception area adds 8 more for -24. A double after -3 goes to -11, rounded to
// -12.
TEST_F(IlTest, AutomaticVariableOffsets) {
  struct row {
    const char* why;
    bool handler_area;
    bool exception_area;
    std::vector<int32_t> sizes;
    std::vector<int32_t> offsets;
  };
  static const int32_t pair[2] = {1, 2};
  const row rows[] = {
      {"char then int", false, false, {1, 4}, {-1, -8}},
      {"int after a 12-byte handler area", true, false, {4}, {-16}},
      {"int after both areas", true, true, {4}, {-24}},
      {"short, char, double", false, false, {2, 1, 8}, {-2, -3, -12}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Each row starts over with a fresh "f", so the areas and offsets of an earlier row do not
    // carry over.
    reset_all();
    symbol* f = function_symbol();
    f->handler_area = r.handler_area ? pair : nullptr;
    f->exception_area = r.exception_area ? 7 : 0;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      symbol_descriptor d{0, r.sizes[i], 0, 1};
      symbol* v = define_symbol(static_cast<uint32_t>(2 + i), "", 0, d, 5, 0, 0, 0, 0, 0, false, 0);
      v->owner = f;
      layout_auto(v, f);
      EXPECT_EQ(v->offset, r.offsets[i]) << i;
    }
  }
}

// Parameters start at +8, and each takes its size rounded up to 4: int at 8, double at 12, the
// 6-byte value at 20 (taking 8), the char at 28 (taking 4).
TEST_F(IlTest, TemporariesAndParameters) {
  symbol* f = function_symbol();
  current_function = f;
  symbol* t = new_temp_local(11, 8, f);
  EXPECT_EQ(t->align, 4);  // a double aligns to 4, not 8
  EXPECT_EQ(t->offset, -8);
  EXPECT_TRUE(symbol_is_numbered(t));
  struct param { uint8_t type; int32_t size; int32_t offset; };
  const param params[] = {{5, 4, 8}, {11, 8, 12}, {13, 6, 20}, {5, 1, 28}};
  for (size_t i = 0; i < std::size(params); ++i) {
    symbol_descriptor d{0, params[i].size, 0, 2};
    symbol* p = define_symbol(static_cast<uint32_t>(10 + i), "", 0, d, params[i].type, SF_USED, 0, 0, 1, 0,
                              false, 0);
    layout_param(p);
    EXPECT_EQ(p->offset, params[i].offset) << i;
  }
  // The sum 4 + 8 + 8 + 4 = 24 uses the rounded sizes, not 4 + 8 + 6 + 1.
  EXPECT_EQ(f->param_bytes, 0 + 4 + 8 + 8 + 4);
  // The first parameter laid out, symbol 10, becomes the function's first_record.
  EXPECT_EQ(f->first_record, symbol_table.entries[10]);
  // A nested function's first parameter sits below its static link.
  end_function_symbols();
  EXPECT_EQ(f->owned, nullptr);
  end_function_symbols();  // a second call without a current function changes nothing
  symbol* g = function_symbol();
  g->frame_words = 2;
  symbol_descriptor d{0, 4, 0, 2};
  symbol* p = define_symbol(30, "", 0, d, 5, SF_USED, 0, 0, 1, 0, false, 0);
  p->owner = g;
  layout_param(p);
  EXPECT_EQ(p->offset, 8);
}

// Linkages 7 and 15 add '_', 9 adds '@', and 8, 13 and 14 upper-case the name; the rest leave it
// as it is. For flagged symbols the linkage becomes 1, and bit 7 of function_flags is set exactly
// when the name starts with "setjmp".
TEST_F(IlTest, NameDecorationByLinkage) {
  struct row {
    uint8_t linkage;
    uint32_t flags_a;
    const char* name;
    const char* decorated;
  };
  const row rows[] = {
      {7, 0, "func", "_func"},       {15, 0, "func", "_func"},     {9, 0, "func", "@func"},
      {8, 0, "Func_1", "FUNC_1"},    {13, 0, "abc", "ABC"},        {14, 0, "mIx", "MIX"},
      {10, 0, "func", "func"},       {11, 0, "func", "func"},      {12, 0, "func", "func"},
      {4, 0, "func", "func"},
      // Built-in candidates (stream flag 6) lose the front end's prefix.
      {4, SF_BUILTIN_CANDIDATE, "__memcpy", "memcpy"},
      {4, SF_BUILTIN_CANDIDATE, "setjmpx", "setjmpx"},
      {4, SF_BUILTIN_CANDIDATE, "a", ""},  // shorter than the prefix: nothing is left
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_all();
    symbol_descriptor d{0, 0, 0, 10};
    define_symbol(1, r.name, static_cast<int32_t>(std::strlen(r.name)), d, 14, r.flags_a, 0, 0, 0, 0, false, 0);
    symbol* f = define_function_linkage(1, r.linkage, 0, 0, 1, 0);
    EXPECT_STREQ(f->name, r.decorated);
    if (r.flags_a != 0) {
      EXPECT_EQ(f->linkage, 1);
      EXPECT_EQ((f->function_flags & (1u << 7)) != 0, std::strncmp(r.name, "setjmp", 6) == 0);
    }
  }
}

// Option A decides whether a local keeps its name, and it gives statics a "@1a" prefix unless the
// name already starts with '@'. A nameless external gets "_UNNAMED" plus its number.
TEST_F(IlTest, ReservedNames) {
  struct row {
    const char* why;
    bool option_a;
    const char* il;
    int32_t number;
    const char* name;  // null: nameless
  };
  const row rows[] = {
      {"empty name of an external", false, "symbol num=7 type=5 sc=10", 7, "_UNNAMED7"},
      {"local without option A", false, "symbol num=3 size=4 type=5 sc=1 name=\"i\"", 3, nullptr},
      {"local with option A", true, "symbol num=3 size=4 type=5 sc=1 name=\"i\"", 3, "i"},
      {"static with option A", true,
       "symbol num=26 size=4 type=5 sc=7 sflags=0x80000000 name=\"cnt\"\ninit esize=4 sym=26 etype=5 value=i32:1", 26,
       "@1acnt"},
      {"zero static with option A", true, "symbol num=26 size=4 type=5 sc=7 sflags=0x80000000 name=\"z\"", 26, "@1az"},
      {"static already named with @", true, "symbol num=5 size=4 type=5 sc=7 sflags=0x80000000 name=\"@k\"", 5, "@k"},
      {"16-bit callable function", false,
       "symbol num=2 type=14 sc=9 name=\"cb\"\nlinkage sym=2 linkage=7 frames=1", 2, "._cb"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    reset_all();
    // Set before load and read_all, because names are settled while the symbol stream is read.
    option_index[OPT_A] = r.option_a ? 1 : 0;
    load(r.il);
    read_all();
    const symbol* sym = symbol_table.entries[r.number];
    if (r.name == nullptr) EXPECT_EQ(sym->name, nullptr);
    else EXPECT_STREQ(sym->name, r.name);
  }
}

// The test expects the whole list contents. The 16-bit callable "cb" shows up three ways: as an
// entry16 record at code offset 0, as a seg16 code entry "SEG16T__cb", and as the symbol name
// "._cb".
TEST_F(IlTest, RuntimeRoutinesOfTheSymbolPass) {
  load("options flags=0x8000\nsymbol num=2 type=14 sc=9 name=\"cb\"\ntyperec num=1 type=11\n"
       "linkage sym=2 typerec=1 linkage=7 frames=1");
  read_all();
  EXPECT_EQ(dump_lists(),
            "external_functions: \"_DosFlatToSel\" \"_DosSelToFlat\" \"_ProfileHookVAReglink32\" "
            "\"_ProfileHook32\" \"_ProfileHook16\"\n"
            "external_variables: \"__fac\"\n"
            "entry16: \"_cb\"\n");
  EXPECT_STREQ(seg16_code.entries[0].name, "SEG16T__cb");
  EXPECT_STREQ(symbol_table.entries[2]->name, "._cb");
  EXPECT_EQ(symbol_table.entries[2]->entry16->code_offset, 0);
}

TEST_F(IlTest, LabelsAndTheirNames) {
  symbol* f = function_symbol();
  current_function = f;
  symbol* a = label_symbol(0, 17);
  symbol* b = label_symbol(0, 17);
  // Labels requested with number 0 are numbered one after another.
  EXPECT_EQ(b->running_number, a->running_number + 1);
  symbol* c = label_symbol(5, 16);
  // Asking for label 5 grows label_table as needed and stores the label at that index.
  ASSERT_GT(label_table.capacity, 5);
  EXPECT_EQ(label_table.entries[5], c);
  EXPECT_STREQ(label_name(c), "BLBL3");
  const char* first = label_name(a);
  EXPECT_EQ(label_name(b), first);  // written at the cursor, which does not move
  symbol* t = new_temp_local(5, 4, f);
  t->running_number = 3;
  // A temporary's label name is "@CBE" followed by its running number.
  EXPECT_STREQ(label_name(t), "@CBE3");
  symbol* anonymous = label_symbol(0, 20);
  EXPECT_EQ(anonymous->storage_class, 92);
  EXPECT_EQ(first_label, a);
  EXPECT_EQ(last_label, anonymous);
}

// With options[123] set, end_function_symbols leaves numbered labels in label_table, and a later
// temporary must not reuse one.
TEST_F(IlTest, LabelsNumberedAcrossUnitsOutliveTheirFunction) {
  options[123] = 1;
  symbol* f = function_symbol();
  current_function = f;
  symbol* kept = label_symbol(7, 16);
  end_function_symbols();
  EXPECT_EQ(label_table.entries[7], kept);
  current_function = function_symbol();
  symbol* t = new_temp_local(5, 4, current_function);
  EXPECT_NE(t, kept);  // the kept label is not recycled
  EXPECT_EQ(kept->storage_class, 92);
}

TEST_F(IlTest, LabelTableSizeAfterTheSymbolStream) {
  load(".stream 3\neoi");
  read_all();
  EXPECT_EQ(label_table.capacity, 1500);
  reset_all();
  load("unitdir value=7 w3=2000\n.stream 3\neoi");
  read_all();
  EXPECT_EQ(label_table.capacity, 2000);
  // The table size comes from the unitdir word, 1500 by default, and the second label numbers
  // start one past it: 2000 + 1.
  EXPECT_EQ(second_label_base, 2001);
}

// Sets of 100 and 500 words fill a 600-word pool exactly and sit back to back. The one-word set
// does not fit, so it goes to a new pool, and its words are still copied: four 0x11 bytes read as
// 0x11111111.
TEST_F(IlTest, WordListPoolEndsExactly) {
  std::vector<uint8_t> words(4 * 600, 0x11);
  store_value_set(1, 100, words.data());     // pool of 600 words
  store_value_set(2, 500, words.data());     // exactly the rest of the pool
  store_value_set(3, 1, words.data());       // needs a new pool
  EXPECT_EQ(value_sets.entries[2]->words, value_sets.entries[1]->words + 100);
  EXPECT_NE(value_sets.entries[3]->words, value_sets.entries[2]->words + 500);
  EXPECT_EQ(value_sets.entries[3]->words[0], 0x11111111);
}

}  // namespace
