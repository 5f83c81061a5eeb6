// The debug writer in process: the growable buffer's flush arithmetic, the
// primitive type indexes, names cut or carried whole, and the faults of the
// type and symbol passes (numbers out of range, records before the type
// table, names that do not match their node, unbalanced ends, a repeated
// end of the type pass, fields still unknown at the object's finish).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_classes.h"
#include "driver/il_nodes.h"
#include "driver/symbols.h"
#include "omf/debug_state.h"
#include "omf/object_state.h"
#include "omf/omf.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }

struct flushed {
  std::vector<int32_t> lengths;
  std::string bytes;
};

int32_t record_flush(void* argument, const uint8_t* data, int32_t length) {
  auto* f = static_cast<flushed*>(argument);
  f->lengths.push_back(length);
  f->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return length;
}

int32_t short_flush(void*, const uint8_t*, int32_t length) { return length - 1; }

TEST(DebugBuffer, ElevenPiecesOfAHundredBytes) {
  struct row {
    bool reserve;
    int32_t flushed_length;
    int32_t pending;
  };
  for (row r : {row{false, 1024, 76}, row{true, 1000, 100}}) {
    flushed f;
    uint8_t* b = dbuf_create(1024, 533, record_flush, &f);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 11; ++i) {
      std::memset(dbuf_end(b), 'a' + i, 100);
      int32_t result = r.reserve ? dbuf_reserve(b, 100) : dbuf_advance(b, 100);
      EXPECT_EQ(result, i == 10 ? 1 : 0) << "piece " << i << (r.reserve ? " reserve" : " advance");
    }
    ASSERT_EQ(f.lengths, std::vector<int32_t>{r.flushed_length}) << r.reserve;
    EXPECT_EQ(1024 - dbuf_room(b), r.pending);
    // What stays is the tail of the last piece, moved to the start.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), static_cast<size_t>(r.pending)),
              std::string(static_cast<size_t>(r.pending), 'k'));
    EXPECT_EQ(dbuf_flush(b), 1);
    ASSERT_EQ(f.bytes.size(), 1100u);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(f.bytes[static_cast<size_t>(i) * 100 + 50], 'a' + i);
    dbuf_free(b);
  }
}

TEST(DebugBuffer, FlushResults) {
  flushed f;
  uint8_t* b = dbuf_create(64, 16, record_flush, &f);
  EXPECT_EQ(dbuf_flush(b), 0);  // nothing pending: no call
  EXPECT_TRUE(f.lengths.empty());
  // More than a chunk pending (composed in pieces) goes out in chunk pieces.
  std::memset(dbuf_end(b), 'x', 60);
  dbuf_advance(b, 60);
  std::memset(dbuf_end(b), 'y', 20);
  dbuf_reserve(b, 20);  // 80 pending: the 60 before the piece are flushed
  EXPECT_EQ(f.lengths, std::vector<int32_t>{60});
  EXPECT_EQ(dbuf_flush(b), 1);
  EXPECT_EQ(f.lengths, (std::vector<int32_t>{60, 20}));
  dbuf_free(b);

  uint8_t* none = dbuf_create(64, 16, nullptr, nullptr);
  std::memset(dbuf_end(none), 'z', 64);
  EXPECT_EQ(dbuf_advance(none, 64), 1);  // no callback: reported, nothing written
  EXPECT_EQ(dbuf_flush(none), 1);
  dbuf_free(none);

  uint8_t* shortw = dbuf_create(64, 16, short_flush, nullptr);
  std::memset(dbuf_end(shortw), 'z', 64);
  EXPECT_EQ(dbuf_advance(shortw, 64), -1);
  EXPECT_EQ(dbuf_flush(shortw), -1);
  dbuf_free(shortw);
}

// Every sequence of up to four buffer operations (advance or reserve of a
// piece of 1, 20, 44, 63 or 64 bytes, or a flush) on a buffer of chunk 64 and
// reserve 32, against a model of the rules: advance flushes one whole chunk
// once the pending bytes reach it and keeps the rest; reserve then flushes
// everything before the last piece (all of it when the pending bytes are
// exactly a chunk); flush writes everything in pieces of at most a chunk. A
// piece that would not fit in chunk + reserve is not tried. Compared: every
// result, every callback's length and bytes, the pending bytes.
TEST(DebugBuffer, EverySequenceOfUpToFourOperationsAgainstAModel) {
  constexpr int32_t kChunk = 64, kReserve = 32;
  const int32_t sizes[] = {1, 20, 44, 63, 64};
  struct Op {
    int kind;  // 0 advance, 1 reserve, 2 flush
    int32_t n;
  };
  std::vector<Op> ops;
  for (int kind = 0; kind < 2; ++kind)
    for (int32_t n : sizes) ops.push_back({kind, n});
  ops.push_back({2, 0});
  struct Model {
    std::string pending;
    std::vector<std::string> calls;
    int32_t apply(const Op& op, const std::string& piece) {
      if (op.kind == 2) {
        if (pending.empty()) return 0;
        for (size_t at = 0; at < pending.size(); at += kChunk) calls.push_back(pending.substr(at, kChunk));
        pending.clear();
        return 1;
      }
      pending += piece;
      auto size = static_cast<int32_t>(pending.size());
      if (size < kChunk) return 0;
      if (op.kind == 0) {
        calls.push_back(pending.substr(0, kChunk));
        pending.erase(0, kChunk);
      } else {
        size_t keep = size > kChunk ? piece.size() : 0;
        calls.push_back(pending.substr(0, pending.size() - keep));
        pending.erase(0, pending.size() - keep);
      }
      return 1;
    }
  };
  long sequences = 0;
  std::vector<size_t> seq;
  std::function<void(size_t)> walk = [&](size_t depth) {
    if (!seq.empty()) {
      ++sequences;
      flushed f;
      uint8_t* b = dbuf_create(kChunk, kReserve, record_flush, &f);
      ASSERT_NE(b, nullptr);
      Model m;
      bool fits = true;
      std::string trace;
      for (size_t i = 0; i < seq.size() && fits; ++i) {
        const Op& op = ops[seq[i]];
        trace += (op.kind == 0 ? " advance " : op.kind == 1 ? " reserve " : " flush") +
                 (op.kind == 2 ? std::string() : std::to_string(op.n));
        if (op.kind != 2 && static_cast<int32_t>(m.pending.size()) + op.n > kChunk + kReserve) {
          fits = false;
          break;
        }
        std::string piece;
        for (int32_t k = 0; k < op.n; ++k) piece += static_cast<char>('A' + (i * 7 + static_cast<size_t>(k)) % 50);
        if (op.kind != 2) std::memcpy(dbuf_end(b), piece.data(), piece.size());
        int32_t want = m.apply(op, piece);
        int32_t got = op.kind == 0 ? dbuf_advance(b, op.n) : op.kind == 1 ? dbuf_reserve(b, op.n) : dbuf_flush(b);
        ASSERT_EQ(got, want) << trace;
        std::vector<int32_t> want_lengths;
        std::string want_bytes;
        for (const std::string& c : m.calls) {
          want_lengths.push_back(static_cast<int32_t>(c.size()));
          want_bytes += c;
        }
        ASSERT_EQ(f.lengths, want_lengths) << trace;
        ASSERT_EQ(f.bytes, want_bytes) << trace;
        ASSERT_EQ(kChunk - dbuf_room(b), static_cast<int32_t>(m.pending.size())) << trace;
        ASSERT_EQ(std::string(reinterpret_cast<char*>(b), m.pending.size()), m.pending) << trace;
      }
      dbuf_free(b);
    }
    if (depth == 4) return;
    for (size_t i = 0; i < ops.size(); ++i) {
      seq.push_back(i);
      walk(depth + 1);
      seq.pop_back();
      if (HasFatalFailure()) return;
    }
  };
  walk(0);
  std::printf("buffer walk: %ld sequences\n", sequences);
}

// Debug nodes built as the record reader leaves them.
class DebugPass : public testing::Test {
 public:
  void SetUp() override {
    reset();
    kq_exit_hook = throw_stop;
    dir_ = fs::temp_directory_path() / ("dbgw_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("TMP", dir_.c_str(), 1);
    setenv("DPATH", TOOLSET_BINARY_DIR "/bin", 0);
  }
  void TearDown() override {
    for (il_node* n : nodes_) std::free(n);
    nodes_.clear();
    sides_.clear();
    blocks_.clear();
    reset();
    kq_exit_hook = nullptr;
    unsetenv("TMP");
    fs::remove_all(dir_);
  }
  static void reset() {
    obj_writer_reset();
    reset_driver_state();
    reset_codegen_state();
    reset_common_state();
  }

  il_node* node(int opcode, uint8_t rec_class, int32_t v0, int32_t v1, int32_t v2, intptr_t v3, int32_t s3 = 0) {
    auto* n = static_cast<il_node*>(std::calloc(1, node_bytes(2)));
    nodes_.push_back(n);
    auto* side = static_cast<side_record*>(std::calloc(1, sizeof(side_record)));
    sides_.emplace_back(side);
    n->opcode = static_cast<uint8_t>(opcode);
    n->rec_class = rec_class;
    n->size = v0;
    n->value = v1;
    n->offset = v2;
    n->aux = v3;
    n->side = side;
    side->word[3] = s3;
    return n;
  }
  // A node whose block carries words (a type description or a symbol's
  // debug record) and a name.
  il_node* block_node(int opcode, uint8_t rec_class, std::vector<int32_t> words, const char* name = "") {
    auto& b = blocks_.emplace_back(std::make_unique<block>());
    std::memset(b->words, 0, sizeof b->words);
    for (size_t i = 0; i < words.size(); ++i) std::memcpy(b->words + 4 * i, &words[i], 4);
    uint16_t length = static_cast<uint16_t>(std::strlen(name));
    std::memcpy(b->words + 30, &length, 2);
    b->name = name;
    return node(opcode, rec_class, 0, 0, 0, reinterpret_cast<intptr_t>(b.get()));
  }
  int run(il_node* n) { return codegen_handlers[n->opcode](n); }

  // The type pass of a unit with `count` type numbers.
  void begin_types(int32_t count) {
    debug_output = true;
    dbg_select_handlers(1);
    dbg_begin_types(node(36, il_class::directive, 0, 12, 0, 0, count));
  }
  void primitive(int32_t number, int32_t code, int32_t size) {
    run(node(58, il_class::text, 0, number, code, size));
  }

  template <class Step>
  void expect_stop(Step step, int16_t message, int32_t module) {
    try {
      step();
      FAIL() << "no severe stop";
    } catch (const kq_stop& stop) {
      EXPECT_EQ(stop.code, 16);
      EXPECT_EQ(stop.message, message);
      EXPECT_EQ(stop.module, module);
    }
  }

  struct block {
    uint8_t words[32];
    const char* name;
  };
  std::vector<il_node*> nodes_;
  struct side_deleter {
    void operator()(side_record* s) const { std::free(s); }
  };
  std::vector<std::unique_ptr<side_record, side_deleter>> sides_;
  std::vector<std::unique_ptr<block>> blocks_;
  fs::path dir_;
};

TEST_F(DebugPass, TypeIndexes) {
  // Type numbers: 1 int32, 2 uint8, 3 real8, 4 void, 5 int16, 6-10 pointers
  // to 1..4 and to 6, 11 a qualified pointer over 7, 12 a 3-byte integer.
  begin_types(13);
  primitive(1, 5, 4);
  primitive(2, 6, 1);
  primitive(3, 11, 8);
  primitive(4, 16, 0);
  primitive(5, 5, 2);
  for (int32_t t = 1; t <= 4; ++t) run(node(57, il_class::text, 0, 5 + t, t, 0, 0));
  run(node(57, il_class::text, 0, 10, 6, 0, 0));  // a pointer to a pointer
  run(node(117, il_class::text, 0, 11, 7, 0, 1));
  primitive(12, 5, 3);
  run(node(57, il_class::text, 0, 13, 2, 0, 1));  // attribute bit 0: a record of its own
  struct row {
    int32_t number;
    uint16_t index;
  };
  for (row r : {row{1, 0x82}, row{2, 0x84}, row{3, 0x89}, row{4, 0x97}, row{5, 0x81}, row{6, 0xa2}, row{7, 0xa4},
                row{8, 0xa9}, row{9, 0xb7}, row{11, 0xa4}})
    EXPECT_EQ(type_index(slot_of(r.number)), r.index) << r.number;
  // The pointer to a pointer and the attributed pointer need records.
  for (int32_t number : {10, 13}) {
    const debug_type_slot& s = type_slots[static_cast<size_t>(slot_of(number))];
    EXPECT_EQ(s.flags & (kSlotPrimitive | kSlotRecord), kSlotRecord) << number;
  }
  expect_stop([&] { type_index(slot_of(12)); }, 6, KQDEBUG);
}

TEST_F(DebugPass, FaultsOfTheTypePass) {
  struct row {
    const char* what;
    bool table;
    std::function<il_node*(DebugPass&)> make;
  };
  std::vector<row> rows = {
      {"type number past the count", true, [](DebugPass& t) { return t.node(58, il_class::text, 0, 3, 5, 4); }},
      {"negative type number", true, [](DebugPass& t) { return t.node(57, il_class::text, 0, 1, -1, 0); }},
      {"type record before the table", false, [](DebugPass& t) { return t.node(58, il_class::text, 0, 1, 5, 4); }},
      {"end of types before the table", false, [](DebugPass& t) { return t.node(54, il_class::text, 0, 0, 0, 0); }},
      // A name length in a node that carries no text: its V3 is a number.
      {"name length without text", true,
       [](DebugPass& t) { return t.node(100, il_class::six_words, 40, 1, 0, 0x1234); }},
      {"name length past 32,767", true,
       [](DebugPass& t) { return t.node(114, il_class::text, 40000, 1, 0, reinterpret_cast<intptr_t>("x")); }},
      {"description in a text node", true,
       [](DebugPass& t) { return t.node(56, il_class::text, 0, 0, 0, 0); }},
      {"symbol opcode in the type pass", true,
       [](DebugPass& t) { return t.block_node(68, il_class::debug_block, {-1, 0, 1}); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reset();
    kq_exit_hook = throw_stop;
    if (r.table) {
      begin_types(2);
    } else {
      debug_output = true;
      dbg_select_handlers(1);
    }
    il_node* n = r.make(*this);
    expect_stop([&] { run(n); }, 6, KQDEBUG);
  }
}

TEST_F(DebugPass, WithoutTheSetUpDebugOpcodesDoNothing) {
  // Column 0 from the start: no table, no records, no stop.
  for (int op : {54, 55, 56, 57, 58, 66, 67, 68, 100, 118}) EXPECT_EQ(run(node(op, il_class::text, 0, 0, 0, 0)), 0);
  EXPECT_TRUE(type_slots.empty());
  dbg_end_block();  // debug output off: nothing to close
}

// A unit's type pass that ends with its $$SYMBOLS buffer made.
class SymbolPass : public DebugPass {
 protected:
  void SetUp() override {
    DebugPass::SetUp();
    obj_init_buffers();
    begin_types(4);
    primitive(1, 5, 4);
  }
  void end_types(uint8_t language) {
    if (language != 0) run(node(118, il_class::text, 0, language, 0, 0));
    run(node(54, il_class::text, 0, 0, 0, 0));
  }
  // The $$SYMBOLS data written so far (LEDATA32 records of the segment).
  std::string symbols_data() {
    std::string out;
    const uint8_t* p = symbols_buf.start;
    while (p < symbols_buf.current) {
      uint32_t length = p[1] | p[2] << 8;
      if (p[0] == 0xa1 && p[3] == symbols_segment) out.append(reinterpret_cast<const char*>(p + 8), length - 6);
      p += 3 + length;
    }
    return out;
  }
  symbol static_symbol(const std::string& name) {
    names_.push_back(name);
    symbol s{};
    s.storage_class = 4;
    s.segment = 2;
    s.name = names_.back().c_str();
    return s;
  }
  std::vector<std::string> names_;
};

TEST_F(SymbolPass, LongNamesAreCutOrCarriedWhole) {
  struct row {
    uint8_t language;
    size_t length;
    size_t written;
    int16_t severity;
  };
  for (row r : {row{1, 300, 255, SEV_WARNING}, row{2, 2000, 2000, SEV_INFO}}) {
    SCOPED_TRACE(r.length);
    TearDown();
    SetUp();
    highest_severity = 0;
    end_types(r.language);
    symbol s = static_symbol(std::string(r.length, 'n'));
    il_node* n = block_node(68, il_class::debug_block, {-1, 1, 5});
    n->sym = &s;
    run(n);
    dbg_end_run();
    std::string data = symbols_data();
    // The compile-unit record (28 bytes) comes first, then the static.
    ASSERT_GE(data.size(), 28u);
    EXPECT_EQ(static_cast<uint8_t>(data[0]), 27);
    EXPECT_EQ(data[1], 0x40);
    std::string rec = data.substr(28);
    size_t head = static_cast<uint8_t>(rec[0]) >= 0x80 ? 2 : 1;
    EXPECT_EQ(rec[head], r.language == 2 ? 0x1e : 0x05);
    size_t name_at = head + 1 + 4 + 2 + 2;
    size_t declared = r.language == 2 ? ((static_cast<uint8_t>(rec[name_at]) & 0x7f) << 8 | static_cast<uint8_t>(rec[name_at + 1]))
                                      : static_cast<uint8_t>(rec[name_at]);
    EXPECT_EQ(declared, r.written);
    EXPECT_EQ(rec.size(), name_at + (r.language == 2 ? 2 : 1) + r.written);
    EXPECT_EQ(highest_severity, r.severity);
    EXPECT_EQ(obj_symbols_size, static_cast<int32_t>(data.size()));
  }
}

TEST_F(SymbolPass, ATypeRecordPastTheReserveIsWrittenWhole) {
  // A class with one member whose name takes 2,000 bytes: its 0x42 record
  // is longer than the buffer's reserve.
  std::string name(2000, 'r');
  run(block_node(110, il_class::debug_type_block, {2, 4}, "c"));
  run(node(114, il_class::text, 2000, 1, 0, reinterpret_cast<intptr_t>(name.c_str())));
  run(node(60, il_class::text, 0, 0, 0, 0));
  end_types(2);
  std::string types;
  uint32_t largest = 0;
  for (const uint8_t* p = symbols_buf.start; p < symbols_buf.current;) {
    uint32_t length = p[1] | p[2] << 8;
    largest = std::max(largest, length - 6);  // data bytes: without index, offset and checksum
    if (p[0] == 0xa1 && p[3] == symbols_segment + 1) types.append(reinterpret_cast<const char*>(p + 8), length - 6);
    p += 3 + length;
  }
  ASSERT_EQ(static_cast<int32_t>(types.size()), obj_types_size);
  EXPECT_EQ(largest, 1024u) << "a debug data record holds up to 1024 data bytes";
  // Records: the class (0x40), its type list, the member (0x42).
  size_t at = 0;
  std::vector<uint8_t> leaves;
  std::vector<size_t> lengths;
  while (at + 2 <= types.size()) {
    size_t length = static_cast<uint8_t>(types[at]) | static_cast<uint8_t>(types[at + 1]) << 8;
    leaves.push_back(static_cast<uint8_t>(types[at + 2]));
    lengths.push_back(length);
    at += 2 + length;
  }
  EXPECT_EQ(at, types.size());
  ASSERT_EQ(leaves, (std::vector<uint8_t>{0x40, 0x7f, 0x42}));
  EXPECT_EQ(lengths[2], 1u + 1 + 2 + 2 + 2000);
  EXPECT_EQ(types.substr(types.size() - 2000), name);
}

TEST_F(SymbolPass, ARepeatedEndOfTypesIsIgnored) {
  end_types(1);
  int32_t types = obj_types_size;
  EXPECT_GT(types, -1);
  run(node(66, il_class::text, 0, 0, 0, 0));  // pending $$SYMBOLS bytes
  uint8_t* before = dbuf_end(symbols_dbuf);
  run(node(54, il_class::text, 0, 0, 0, 0));
  EXPECT_EQ(obj_types_size, types);
  EXPECT_EQ(dbuf_end(symbols_dbuf), before);
}

TEST_F(SymbolPass, AnEndWithNoOpenScopeStops) {
  end_types(0);
  expect_stop([&] { run(node(67, il_class::text, 0, 0, 0, 0)); }, 6, KQDEBUG);
}

TEST_F(SymbolPass, AnEndBlockCallClosesOnlyOpenProcedures) {
  end_types(0);
  dbg_end_block();  // depth 0: nothing written
  EXPECT_EQ(dbuf_room(symbols_dbuf), kDebugChunk);
}

}  // namespace
