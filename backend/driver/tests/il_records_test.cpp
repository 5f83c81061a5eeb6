// The record reader: one fixture per node class (golden dump), the rejected
// classes and malformed records (message 6), the compile-options record,
// unit records and the end-of-input handling of the three streams.
#include <cmath>
#include <cstring>

#include "il_test_support.h"

namespace {

// Reads a whole text file into one string, so a fixture under testdata can be handed to load as IL
// text.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture is assembled, every node is read, and the concatenated node dumps must match
// golden/node_classes.txt; with UPDATE_GOLDEN set, the golden file is rewritten instead.
TEST_F(IlTest, EveryNodeClassFillsItsFields) {
  load(read_text_file(std::string(TEST_SOURCE_DIR) + "/testdata/node_classes.il"));
  expect_golden("node_classes.txt", read_all());
}

// Each row gives a reason shown through SCOPED_TRACE, the IL text, and the message number that
// fault_of must return: 6 for a rejected record, 0 for accepted input, and 35 for the negative
// slot-79 value.
TEST_F(IlTest, RejectedAndMalformedRecordsAreMessage6) {
  struct row {
    const char* why;
    const char* text;
    int message;
  };
  // The "exactly" rows pair with rejected neighbours: an import with modlen=2 and entlen=2 ends at
  // the record's end and is accepted, while entlen=4 with a two-character entry runs past it.
  const row rows[] = {
      {"class 0 has no layout", ".stream 3\nconst class=0", 6},
      {"class 39 has no layout", ".stream 3\nconst class=39", 6},
      {"class 43 has no layout", ".stream 3\nconst class=43", 6},
      {"class 200 has no layout", ".stream 3\nconst class=200", 6},
      {"opcode above 118", ".stream 3\nnop class=1", 6},
      {"opcode above 118 on a declaration", "symbol op=200 num=1 type=5 sc=7", 6},
      {"length 0", "raw hex:00000001", 6},
      {"negative length", "raw hex:fcff0001", 6},
      {"length below the header", "raw hex:02000001", 6},
      {"length past the stream", "raw hex:10000001", 6},
      {"record shorter than its class", ".stream 3\nconst class=6 len=8", 6},
      {"symbol name longer than the record", "symbol num=1 type=5 sc=7 namelen=40 name=\"ab\"", 6},
      {"member name longer than the record", "member num=1 agg=0 namelen=9 name=\"m\"", 6},
      {"symbol-name text past the record", "symbol num=1 type=5 sc=7\nsymname sym=1 len=99 text=\"x\"", 6},
      {"word list count past the record", "wordlist num=1 count=5 words=1,2", 6},
      {"word list of another kind", "wordlist op=85 num=1 words=1", 6},
      {"class-34 text past the record", ".stream 3\ndbg57 class=34 size=30 text=\"ab\"", 6},
      {"class-41 text past the record", ".stream 3\ndbg60 class=41 size=50 text=\"ab\"", 6},
      {"class-41 negative text length", ".stream 3\ndbg60 class=41 size=-1", 6},
      {"symbol number never defined", ".stream 3\nvar sym=12", 6},
      {"symbol number beyond any table", ".stream 3\nvar sym=0x7fffffff", 6},
      {"negative symbol number", ".stream 3\nvar sym=-1", 6},
      {"data item never defined", ".stream 3\nconst class=18 sym=3", 6},
      {"type record never defined", "symbol num=1 type=5 sc=7\n.stream 3\nload sym=1 typerec=77", 6},
      {"user-named segment out of range", "symattr kind=4 num=3 text=\"S\"", 6},
      {"code segment out of range", "symattr kind=5 num=0 text=\"C\"", 6},
      // The second text of an import or the unit comment starts where the first ends.
      {"import entry name past the record", "import sym=0 modlen=2 entlen=4 module=\"ab\" entry=\"cd\"", 6},
      {"import that fills its record exactly", "import sym=0 modlen=2 entlen=2 module=\"ab\" entry=\"cd\"", 0},
      {"comment second text past the record", "comment len1=1 len2=2 text1=\"a\" text2=\"b\"", 6},
      {"comment that fills its record exactly", "comment len1=1 len2=1 text1=\"a\" text2=\"b\"", 0},
      {"unit text past the record", "unittext kind=2 len=9 text=\"ab\"", 6},
      {"linkage of an unknown symbol", "linkage sym=9 linkage=4", 6},
      {"initialiser value shorter than its element", "symbol num=1 size=4 type=5 sc=7\ninit esize=4 sym=1 etype=5 value=i8:1", 6},
      {"label number far out of range", ".stream 3\ngoto label=0x7ffffff0", 6},
      {"option slot 79 negative", ".stream 3\noption type=79 value=-1", 35},
  };
  // reset_all releases the nodes kept by the previous row and resets back-end state, so tables
  // defined by one row cannot satisfy a lookup in the next; the hook from SetUp turns a severe
  // stop into the kq_stop that fault_of catches.
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    reset_all();
    EXPECT_EQ(fault_of(r.text), r.message);
  }
}

// flags=0xffffffff turns on every switch bit, and each sNN field sets that one slot to the given
// value.
TEST_F(IlTest, CompileOptionsRecordFillsTheSwitchSlots) {
  load("options flags=0xffffffff s99=101 s77=5 s79=1 s80=2 s87=3 s107=4 s73=5 s119=6");
  read_all();
  const int switch_slots[] = {100, 63, 112, 81, 84, 111, 68, 122, 101, 103, 76, 116,
                              82, 113, 114, 104, 108, 115, 123, 118, 83, 109, 105};
  // Counting slots equal to 1 shows that no slot besides the 23 switch slots and slot 79 (from
  // s79=1) was set to 1; the other sNN values are not 1, so they do not add to the count.
  int ones = 0;
  for (int slot = 0; slot < kOptionSlots; ++slot) ones += options[slot] == 1;
  EXPECT_EQ(ones, 23 + 1);  // the 23 switches and slot 79
  for (int slot : switch_slots) EXPECT_EQ(options[slot], 1) << slot;
  EXPECT_EQ(options[99], 101);
  EXPECT_EQ(options[77], 5);
  EXPECT_EQ(options[80], 2);
  EXPECT_EQ(options[119], 6);
  // The same value, 5 in slot 77, gives 4 when it comes from the options record but 16 when it
  // comes from an option node, and the test pins both.
  EXPECT_EQ(code_alignment, 4);  // 5 from the options record gives 4 ...
  // Clears the options so that the second input starts from the reset state.
  reset_all();
  load(".stream 3\noption type=77 value=5\neoi");
  read_all();
  EXPECT_EQ(code_alignment, 16);  // ... and 16 from an option node
  ASSERT_EQ(external_functions.count, -1);
}

// flags=0x800 is the bit that sets slot 116; the list must then hold the two thunk routines in
// this order.
TEST_F(IlTest, Slot116MakesTheThunkRoutines) {
  load("options flags=0x800");
  read_all();
  EXPECT_EQ(dump_lists(), "external_functions: \"__YMR3216\" \"__YMRThunkProlog\"\n");
}

TEST_F(IlTest, Slot116NumbersNameTheThunkRoutines) {
  // An option node sets slot 116 to the number the stream uses for
  // "__YMR3216"; slot 114 names "__YMRThunkProlog".
  load("unitdir value=1 w3=20\n.stream 2\n.stream 3\nret");
  // Slot 114 is set directly, and slot 116 is set through a hand-built option node passed to
  // set_option, as read_all would do; both happen before any record is read.
  options[114] = 12;
  il_node option = {};
  option.type = 116;
  option.value = 11;
  set_option(&option);
  read_all();
  // The capacity must exceed 12 so that entries 11 and 12, the numbers taken from slots 116 and
  // 114, exist and carry the routine names.
  ASSERT_GT(symbol_table.capacity, 12);
  EXPECT_STREQ(symbol_table.entries[11]->name, "__YMR3216");
  EXPECT_STREQ(symbol_table.entries[12]->name, "__YMRThunkProlog");
}

// An eoi record in streams 1 and 2 yields no node; in stream 3 it is dumped as a class-3 node, and
// reading goes on to the following ret.
TEST_F(IlTest, EndOfInputIsSkippedInTheDeclarationStreams) {
  load("eoi\n.stream 2\neoi\n.stream 3\nret\neoi\nret");
  EXPECT_EQ(read_all(), "ret class=1 type=0 size=0 value=0 offset=0\n"
                        "eoi class=3 type=0 size=0 value=0 offset=0\n"
                        "ret class=1 type=0 size=0 value=0 offset=0\n");
}

TEST_F(IlTest, EmptySecondStreamStillReadsTheThird) {
  load("symbol num=1 size=4 type=5 sc=7 sflags=0x80000000\n.stream 3\nret");
  EXPECT_EQ(read_all(), "ret class=1 type=0 size=0 value=0 offset=0\n");
  EXPECT_NE(symbol_table.entries[1]->flags & SYM_PLACED, 0u);  // the symbol pass ran
}

// Traced: member 5 sits at moff 2 in member 4, which sits at moff 4 in aggregate 3, so both nodes
// get 2 + 4 = 6 and refer to symbol 3.
TEST_F(IlTest, MemberOffsetsByClass) {
  // Classes 13 and 18 both add the offsets of every enclosing member: the
  // member names one place in its outermost aggregate.
  load("symbol num=3 size=12 type=13 sc=7 sflags=0x80000000 name=\"agg\"\n"
       "member num=4 size=8 agg=3 moff=4 type=13\nmember num=5 size=4 agg=4 moff=2 type=5\n"
       ".stream 3\nload sym=5\nvar sym=5");
  read_all();
  ASSERT_EQ(nodes_.size(), 2u);
  EXPECT_EQ(nodes_[0]->offset, 6);
  EXPECT_EQ(nodes_[1]->offset, 6);
  EXPECT_EQ(nodes_[0]->sym, symbol_table.entries[3]);
  EXPECT_EQ(nodes_[1]->sym, symbol_table.entries[3]);
}

// The f64 item 1 becomes a variable node referring to the data item's symbol, while the i32 item 2
// stays an integer constant holding -3.
TEST_F(IlTest, ConstantItemWithStorageBecomesAVariable) {
  load("item item=1 size=8 count=1 type=11 value=f64:2.5\nitem item=2 size=4 count=1 type=5 value=i32:-3\n"
       ".stream 3\nconst class=18 sym=1\nconst class=18 sym=2");
  read_all();
  EXPECT_EQ(nodes_[0]->opcode, il_op::variable);
  EXPECT_EQ(nodes_[0]->sym, data_items[1].sym);
  EXPECT_EQ(nodes_[1]->opcode, il_op::int_constant);
  EXPECT_EQ(nodes_[1]->value, -3);
}

// A calli node gets one slot more than its count (3 gives 4, 5 gives 6), while call gets exactly
// its count; the two nodes that name symbol 1 leave its count at 2.
TEST_F(IlTest, CallNodesGetRoomForTheirArguments) {
  load("symbol num=1 type=14 sc=10 sflags=0x80000000 name=\"g\"\n"
       ".stream 3\ncall sym=1 count=3\nnode op=calli class=21 sym=1 count=3\ncalli count=5");
  read_all();
  EXPECT_EQ(nodes_[0]->capacity, 3);
  EXPECT_EQ(nodes_[1]->capacity, 4);
  EXPECT_EQ(nodes_[2]->capacity, 6);
  EXPECT_EQ(symbol_table.entries[1]->builtin_index, 2);  // calls counted
  // A deep release frees operands too, and clearing nodes_ keeps TearDown's reset_all from
  // releasing these nodes a second time.
  for (il_node* n : nodes_) release_node(n, true);
  nodes_.clear();
  EXPECT_EQ(live_node_count(), 0);
}

// Slots 99 and 100 are each set twice; the last values remain, but the object buffers are
// initialised only once.
TEST_F(IlTest, LaterOptionNodesForSlots99And100KeepTheObjectBuffers) {
  load(".stream 3\noption type=99 value=101\noption type=100 value=1\noption type=99 value=100\n"
       "option type=100 value=1\neoi");
  read_all();
  EXPECT_EQ(options[99], 100);
  EXPECT_EQ(options[100], 1);
  EXPECT_EQ(object_buffer_inits, 1);
}

}  // namespace
