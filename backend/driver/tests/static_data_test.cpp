// Static data placement and the LEDATA32/LIDATA32 record images: each case
// is a small symbol stream whose symbols, records and lists are compared with
// a golden dump (golden/data_<case>.txt).
#include <cstring>

#include "il_test_support.h"

namespace {

struct data_case {
  const char* name;
  const char* il;
};

// S(n, size, type, class) declares a used static of stream number n.
#define S(n, size, type, sc) "symbol num=" #n " size=" #size " type=" #type " sc=" #sc " sflags=0x80000000\n"

const data_case kCases[] = {
    {"int_zero_and_five",  // 0 goes to code 4 without a record, 5 to code 1
     S(1, 4, 5, 7) S(2, 4, 5, 7) "init esize=4 sym=1 etype=5 value=i32:0\ninit esize=4 sym=2 etype=5 value=i32:5\n"},
    {"ints_share_a_record",
     S(1, 4, 5, 7) S(2, 4, 5, 7) "init esize=4 sym=1 etype=5 value=i32:1\ninit esize=4 sym=2 etype=5 value=i32:2\n"},
    {"three_byte_gap",
     S(1, 4, 5, 7) S(2, 1, 5, 7) S(3, 4, 5, 7)
     "init esize=4 sym=1 etype=5 value=i32:1\ninit esize=1 sym=2 etype=5 value=i8:9\n"
     "init esize=4 sym=3 etype=5 value=i32:2\n"},
    {"iterated_100_sevens", S(1, 400, 13, 7) "init esize=4 repeat=100 sym=1 etype=5 value=i32:7\n"},
    {"literal_5000_bytes",
     "item item=1 size=5000 count=1 type=24 literal=1 value=hex:"
     // 5000 bytes: 0x41 repeated, written below by the test
     "@FILL5000@\n"},
    {"back_write",  // a write behind the high-water mark, then one in order
     S(1, 16, 13, 7)
     "init off=8 esize=4 sym=1 etype=5 value=i32:3\ninit off=0 esize=4 sym=1 etype=5 value=i32:1\n"
     "init off=4 esize=4 sym=1 etype=5 value=i32:2\ninit off=12 esize=4 sym=1 etype=5 value=i32:4\n"},
    {"bitfields_3_5_24",
     S(1, 4, 13, 7) "member num=2 size=0x30000 agg=1 type=8\nmember num=3 size=0x50003 agg=1 type=8\n"
     "member num=4 size=0x180008 agg=1 type=8\n"
     "init esize=4 sym=2 etype=5 value=i32:5\ninit esize=4 sym=3 etype=5 value=i32:17\n"
     "init esize=4 sym=4 etype=5 value=i32:0xabcdef\n"},
    {"bitfields_flush_one_byte",
     S(1, 4, 13, 7) "member num=2 size=0x30000 agg=1 type=8\nmember num=3 size=0x50003 agg=1 type=8\n"
     "init esize=4 sym=2 etype=5 value=i32:5\ninit esize=4 sym=3 etype=5 value=i32:17\ninit\n"},
    {"bitfields_signed",  // a negative value keeps only its field's bits
     S(1, 4, 13, 7) "member num=2 size=0x40000 agg=1 type=7\nmember num=3 size=0x40004 agg=1 type=7\n"
     "init esize=1 sym=2 etype=5 value=i8:-1\ninit esize=1 sym=3 etype=5 value=i8:1\ninit\n"},
    {"comdat_restart",
     S(1, 4, 5, 5) S(2, 8, 5, 5)
     "init esize=4 sym=1 etype=5 value=i32:1\ninit esize=4 sym=2 etype=5 value=i32:2\n"
     "init off=4 esize=4 sym=2 etype=5 value=i32:3\n"},
    {"negative_zero_float",  // -0.0 keeps its sign: data, not uninitialised storage
     S(1, 4, 11, 7) S(2, 4, 11, 7) "init esize=4 sym=1 etype=11 value=f32:-0.0\ninit esize=4 sym=2 etype=11 value=f32:0.0\n"
     "item item=1 size=8 count=1 type=11 value=f64:-0.0\nitem item=2 size=8 count=1 type=11 value=f64:0.0\n"},
    {"address_constants",
     S(1, 4, 5, 7) S(2, 12, 13, 4) "member num=3 size=4 agg=2 moff=8 type=5\n"
     "init esize=4 sym=1 etype=17 value=i32:4,3\nitem item=1 size=4 count=1 type=17 value=i32:0,2\n"},
    {"public_readonly_and_named",
     "unitdir value=15 w3=1\nsymattr kind=4 num=1 text=\"MYSEG\"\n"
     S(1, 4, 5, 4) "symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 aflags=0x4000000\n"
     "symbol num=3 size=4 type=5 sc=7 seg=1 sflags=0x80000000\n"
     "init esize=4 sym=1 etype=5 value=i32:1\ninit esize=4 sym=2 etype=5 value=i32:2\n"
     "init esize=4 sym=3 etype=5 value=i32:3\n"},
    {"sixteen_bit_statics",
     "symbol num=1 size=4 type=5 sc=7 sflags=0x81000000\nsymbol num=2 size=4 type=5 sc=4 sflags=0x81000000\n"
     "symbol num=3 size=2 type=5 sc=7 sflags=0x81000000\n"
     "init esize=4 sym=1 etype=5 value=i32:1\ninit esize=4 sym=2 etype=5 value=i32:2\n"},
    {"iterated_literal", "item item=1 size=4 count=10 type=13 literal=1 value=i32:7\n"},
    {"data_size_slots",  // filled with the sizes of segments 1 and 2 at the end of the stream
     S(1, 8, 13, 7) S(2, 4, 5, 7) "init esize=4 sym=1 etype=20\ninit esize=4 sym=2 etype=5 value=i32:5\n"
     "item item=1 size=4 count=1 type=20\n"},
    {"far_pointer_selector",  // a 48-bit pointer gets a 2-byte selector slot with its fix-up
     S(1, 6, 35, 7) "init esize=4 sym=1 etype=4 value=i32:0x1000\n"},
    {"far_pointer_null_and_narrow",  // 0 gets a zero selector without a fix-up; a 2-byte
                                     // integer a 4-byte offset; a 16:32 member its selector too
     "unitdir value=15 w3=1\nsymattr kind=4 num=1 text=\"MYSEG\"\n"
     "symbol num=1 size=6 type=35 sc=7 seg=1 sflags=0x80000000\n" S(2, 6, 35, 7) S(3, 12, 13, 7)
     "member num=4 size=6 agg=3 moff=4 type=35\n"
     "init esize=4 sym=1 etype=4 value=i32:0\ninit esize=2 sym=2 etype=1 value=i16:0x1234\n"
     "init esize=4 sym=4 etype=4 value=i32:0x2000\n"},
    {"frame_offset_of_a_local",
     "symbol num=1 type=14 sc=9 name=\"f\"\nsymbol num=2 size=4 type=5 sc=1 owner=1 sflags=0x80000000\n"
     S(3, 4, 5, 7) "init esize=4 sym=3 etype=111 value=i32:4,2\n"},
    {"named_comdat",
     "unitdir value=15 w3=1\nsymattr kind=4 num=1 text=\"NSEG\"\n"
     "symbol num=1 size=4 type=5 sc=5 seg=1 sflags=0x80000000\ninit esize=4 sym=1 etype=5 value=i32:9\n"},
    {"sixteen_bit_literal", "item item=1 size=3 count=1 type=92 literal=1 value=\"ab\\0\"\n"},
    {"gap_over_1024",  // a long gap goes into an iterated zero block
     S(1, 3000, 13, 7) "init esize=4 sym=1 etype=5 value=i32:1\ninit off=2000 esize=4 sym=1 etype=5 value=i32:2\n"},
    {"finish_places_the_rest",  // statics without initialisers, externals, communals, functions
     S(1, 4, 5, 7) S(2, 2, 5, 4) S(3, 8, 5, 5) S(4, 4, 5, 6)
     "symbol num=5 type=14 sc=9 name=\"f\"\nsymbol num=6 type=14 sc=10 name=\"g\"\n"},
};

const char* case_text(const std::string& name) {
  for (const data_case& c : kCases)
    if (name == c.name) return c.il;
  return "";
}

std::string expand(const char* il) {
  std::string text = il;
  size_t at = text.find("@FILL5000@");
  if (at != std::string::npos) text.replace(at, 10, std::string(10000, '4').replace(0, 2, "41"));
  return text;
}

TEST_F(IlTest, DataRecordImages) {
  for (const data_case& c : kCases) {
    SCOPED_TRACE(c.name);
    reset_all();
    load(expand(c.il));
    read_all();
    expect_golden(std::string("data_") + c.name + ".txt",
                  dump_symbols() + dump_data_records() + dump_lists());
  }
}

TEST_F(IlTest, LiteralOf5000BytesSplitsIntoFiveRecords) {
  load(expand(case_text("literal_5000_bytes")));
  read_all();
  std::vector<int32_t> lengths, offsets;
  for (data_record* rec = literal_chain.head; rec != nullptr; rec = rec->next) {
    lengths.push_back(rec->used());
    offsets.push_back(rec->offset);
  }
  EXPECT_EQ(lengths, (std::vector<int32_t>{1023, 1023, 1023, 1023, 908}));
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1023, 2046, 3069, 4092}));
}

TEST_F(IlTest, NegativeZeroKeepsItsBits) {
  load(case_text("negative_zero_float"));
  read_all();
  symbol* neg = symbol_table.entries[1];
  ASSERT_EQ(neg->segment, 1);  // stored as data, not as zero storage
  const auto* rec = static_cast<const data_record*>(neg->first_record);
  EXPECT_EQ(std::memcmp(rec->content, "\x00\x00\x00\x80", 4), 0);
  EXPECT_EQ(symbol_table.entries[2]->segment, 4);
  EXPECT_EQ(data_items[1].sym->segment, 5);  // a literal with its sign bit
  EXPECT_EQ(data_items[1].value[7], 0x80);
  EXPECT_EQ(data_items[2].sym->segment, 4);
}

}  // namespace
