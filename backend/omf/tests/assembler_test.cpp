// The code path of the object writer on hand-made instruction lists: short
// and near jumps, deferred patches, alignment padding, code fix-ups and their
// FIXUPP32 records. Machine code is judged by Capstone (through the rig's
// decoder) and whole objects by the separate reader (omf_reader.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/insn_list.h"
#include "codegen/registers.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "driver/symbol_stream.h"
#include "omf/object_state.h"
#include "omf/omf.h"
#include "testrig/rig.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }

struct record {
  uint8_t type;
  std::vector<uint8_t> contents;  // without the checksum
};

// The records of `bytes`, framed by their own length fields.
std::vector<record> records_of(const uint8_t* bytes, size_t size) {
  std::vector<record> out;
  for (size_t at = 0; at + 3 <= size;) {
    size_t length = bytes[at + 1] | bytes[at + 2] << 8;
    if (length == 0 || at + 3 + length > size) break;
    out.push_back({bytes[at], std::vector<uint8_t>(bytes + at + 3, bytes + at + 2 + length)});
    at += 3 + length;
  }
  return out;
}

class Assembler : public testing::Test {
 protected:
  void SetUp() override {
    reset();
    kq_exit_hook = throw_stop;
    dir_ = fs::temp_directory_path() / ("omfa_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("TMP", dir_.c_str(), 1);
    object_ = (dir_ / "out.obj").string();
    largest_function_alignment = 4;
  }
  void TearDown() override {
    reset();
    kq_exit_hook = nullptr;
    unsetenv("TMP");
    fs::remove_all(dir_);
  }
  static void reset() {
    function_last = chain_head = nullptr;
    current_function = nullptr;
    obj_writer_reset();
    reset_driver_state();
    reset_codegen_state();
    reset_common_state();
  }

  void begin(int processor = 3) {
    options[77] = static_cast<uint8_t>(processor);
    obj_set_name(object_.c_str());
    obj_begin_unit();
  }

  symbol* make_symbol(uint8_t kind, int16_t cls = 0) {
    symbols_.emplace_back();
    symbol* s = &symbols_.back();
    s->storage_class = kind;
    s->segment = cls;
    s->code_offset = -1;
    s->name = "s";
    return s;
  }
  insn& add(uint8_t code) {
    insns_.emplace_back();
    insn& in = insns_.back();
    in.code = code;
    in.scale = 1;
    return in;
  }
  void label(symbol* l) { add(IC_LABEL).node = l; }
  void nops(int count) {
    for (int i = 0; i < count; ++i) add(IC_NOP);
  }
  void jump(uint8_t code, symbol* target) {
    insn& in = add(code);
    in.skind = OK_LABEL;
    in.node = target;
  }
  // mov eax, [sym] (A1 disp32) or mov eax, offset sym (B8 imm32).
  void load(symbol* sym, uint8_t kind) {
    insn& in = add(IC_MOV);
    in.dkind = OK_REG;
    in.dest_reg = R_EAX;
    in.skind = kind;
    in.node = sym;
  }

  // Links the instructions, ends them with the function start of `f` and
  // assembles them as one function.
  void assemble(symbol* f) {
    add(IC_FUNC_ENTRY).node = f;
    insn* prev = nullptr;
    for (insn& in : insns_) {
      in.prev = prev;
      in.next = nullptr;
      if (prev != nullptr) prev->next = &in;
      prev = &in;
    }
    chain_head = &insns_.front();
    function_last = prev;
    current_function = f;
    assemble_function();
    insns_.clear();
  }

  // The code bytes written so far (the open record's data).
  std::vector<uint8_t> code() const {
    const uint8_t* data = body.start + code_record_start + 8;
    return std::vector<uint8_t>(data, data + code_data_count);
  }
  // The records of the body after the open record is closed.
  std::vector<record> closed_records() {
    close_code_record();
    return records_of(body.start, static_cast<size_t>(body.current - body.start));
  }

  // Ends the function with RET and assembles it; the contents of the one
  // FIXUPP32 record that follows its code record.
  std::vector<uint8_t> fixups_after_return(symbol* f) {
    add(IC_RET);
    assemble(f);
    std::vector<record> recs = closed_records();
    EXPECT_EQ(recs.size(), 2u);
    if (recs.size() != 2u || recs[1].type != 0x9D) {
      ADD_FAILURE() << "no FIXUPP32 record after the code";
      return {};
    }
    return recs[1].contents;
  }

  std::string reader_check() {
    std::string out = object_ + ".check";
    std::string cmd = "python3 " TEST_SOURCE_DIR "/omf_reader.py check '" + object_ +
                      "' --max-contents 1024 > '" + out + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return rc == 0 ? std::string() : text.empty() ? "reader failed" : text;
  }

  std::deque<symbol> symbols_;
  std::deque<insn> insns_;
  fs::path dir_;
  std::string object_;
};

// Backward jumps are short while the label is within reach, else near.
TEST_F(Assembler, BackwardJumpsShortOrNearByDistance) {
  struct Case {
    int between;
  } cases[] = {{120}, {125}, {126}, {200}};
  for (const Case& c : cases) {
    reset();
    begin();
    symbol* f = make_symbol(9);
    symbol* l = make_symbol(92);
    label(l);
    nops(c.between);
    jump(IC_JMP, l);
    assemble(f);
    std::vector<uint8_t> bytes = code();
    std::vector<uint8_t> tail(bytes.begin() + c.between, bytes.end());
    bool is_short = c.between + 2 < 128;
    ASSERT_EQ(tail.size(), is_short ? 2u : 5u) << c.between;
    EXPECT_EQ(tail[0], is_short ? 0xEB : 0xE9) << c.between;
    // Capstone reads the jump at its place back to the label.
    rig::decoded d = rig::decode(tail);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.mnemonic, "jmp");
    ASSERT_EQ(d.operands.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(d.operands[0].imm), static_cast<uint32_t>(-c.between)) << c.between;
    int32_t displacement = is_short ? static_cast<int8_t>(tail[1])
                                    : static_cast<int32_t>(tail[1] | tail[2] << 8 | tail[3] << 16 | tail[4] << 24);
    EXPECT_EQ(displacement, -(c.between + static_cast<int32_t>(tail.size()))) << c.between;
  }
}

// Forward jumps: short on the estimate when the label is near, else near
// with a patch; after the function every field holds its final distance.
TEST_F(Assembler, ForwardJumpsAreCompletedByPatches) {
  for (int between : {10, 200}) {
    reset();
    begin();
    symbol* f = make_symbol(9);
    symbol* l = make_symbol(92);
    jump(IC_JE, l);
    nops(between);
    label(l);
    add(IC_RET);
    assemble(f);
    EXPECT_EQ(body_patches.last, -1) << "every patch is resolved at the function's end";
    std::vector<uint8_t> bytes = code();
    rig::decoded d = rig::decode(bytes);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.operands.size(), 1u);
    EXPECT_EQ(d.mnemonic, "je");
    EXPECT_EQ(d.size, between < 100 ? 2u : 6u);
    // The target is the label: right after the NOPs.
    EXPECT_EQ(d.operands[0].imm, static_cast<int64_t>(d.size) + between) << between;
  }
}

// Labels as the label maker hands them out (its records come zeroed) are
// unplaced until the function reaches them: a forward conditional jump and a
// forward goto land on their labels, not on the segment's first byte.
TEST_F(Assembler, ForwardJumpsToMadeLabelsReachTheirLabels) {
  begin();
  symbol* f = make_symbol(9);
  symbol* exit = label_symbol(0, 17);
  symbol* other = label_symbol(0, 17);
  ASSERT_EQ(exit->storage_class, 92);
  nops(3);
  jump(IC_JE, exit);     // at 3
  jump(IC_JMP, other);   // at 5
  nops(4);               // 7..10
  label(other);          // 11
  nops(2);               // 11..12
  label(exit);           // 13
  add(IC_RET);
  assemble(f);
  EXPECT_EQ(body_patches.last, -1);
  std::vector<uint8_t> bytes = code();
  ASSERT_EQ(bytes.size(), 14u);
  rig::decoded je = rig::decode(std::vector<uint8_t>(bytes.begin() + 3, bytes.end()));
  ASSERT_TRUE(je.ok);
  EXPECT_EQ(je.mnemonic, "je");
  ASSERT_EQ(je.size, 2u);
  EXPECT_EQ(je.operands[0].imm, 13 - 3) << "je lands on its label";
  rig::decoded jmp = rig::decode(std::vector<uint8_t>(bytes.begin() + 5, bytes.end()));
  ASSERT_TRUE(jmp.ok);
  EXPECT_EQ(jmp.mnemonic, "jmp");
  ASSERT_EQ(jmp.size, 2u);
  EXPECT_EQ(jmp.operands[0].imm, 11 - 5) << "jmp lands on its label";
  EXPECT_EQ(exit->code_offset, 13);
  EXPECT_EQ(other->code_offset, 11);
}

// Every jump distance around the short form's reach, backward and forward,
// over NOPs and over loads whose size estimate may pass their real size,
// against the rule: a backward jump is short when the label lies within
// 127 bytes of the jump's end; a forward one when the label's estimated
// offset lies within 127 bytes of the jump's estimated end (the estimates
// are the code generator's). Every jump lands on its label. The distances
// taken: the first few and those within 24 bytes of the short form's reach.
TEST_F(Assembler, EveryJumpDistanceAgainstTheRule) {
  long cases = 0;
  for (uint8_t jump_code : {IC_JMP, IC_JE}) {
    for (bool forward : {false, true}) {
      for (int loads : {0, 1, 5, 20}) {
        for (int nop_count = 0; nop_count <= 140; ++nop_count) {
          // The first few, and those within 24 bytes of the short form's end.
          if (nop_count > 2 && std::abs(5 * loads + nop_count - 126) > 24) continue;
          ++cases;
          reset();
          begin();
          symbol* f = make_symbol(9);
          symbol* l = make_symbol(92);
          symbol* v = make_symbol(4, 2);
          int32_t between_real = 0, between_estimate = 0, jump_estimate = 0;
          auto fill = [&] {
            for (int i = 0; i < loads; ++i) {
              load(v, OK_ABS_MEM);
              between_real += 5;
              between_estimate += estimate_size(insns_.back());
            }
            for (int i = 0; i < nop_count; ++i) {
              add(IC_NOP);
              between_real += 1;
              between_estimate += estimate_size(insns_.back());
            }
          };
          if (forward) {
            jump(jump_code, l);
            jump_estimate = estimate_size(insns_.back());
            fill();
            label(l);
          } else {
            label(l);
            fill();
            jump(jump_code, l);
          }
          add(IC_RET);
          std::string what = std::string(forward ? "forward " : "backward ") + (jump_code == IC_JMP ? "jmp" : "je") +
                             " over " + std::to_string(loads) + " loads and " + std::to_string(nop_count) + " nops";
          try {
            assemble(f);
          } catch (const kq_stop& stop) {
            ADD_FAILURE() << what << ": stopped with message " << stop.message;
            continue;
          }
          std::vector<uint8_t> bytes = code();
          int32_t at = forward ? 0 : between_real;
          rig::decoded d = rig::decode(std::vector<uint8_t>(bytes.begin() + at, bytes.end()));
          ASSERT_TRUE(d.ok) << what;
          bool is_short = forward ? static_cast<uint32_t>(jump_estimate - 2 + between_estimate) < 128u
                                  : between_real + 2 < 128;
          EXPECT_EQ(d.size, is_short ? 2u : jump_code == IC_JMP ? 5u : 6u) << what;
          int64_t label_at = forward ? static_cast<int64_t>(d.size) + between_real : 0;
          EXPECT_EQ(d.operands.size(), 1u) << what;
          if (!d.operands.empty()) {
            EXPECT_EQ(static_cast<uint32_t>(d.operands[0].imm), static_cast<uint32_t>(label_at - at)) << what;
          }
          EXPECT_EQ(body_patches.last, -1) << what;
          if (HasFailure()) return;
        }
      }
    }
  }
  std::printf("jump walk: %ld cases\n", cases);
}

// A one-byte patch whose distance does not fit ends the run with message 6.
TEST_F(Assembler, ShortJumpThatDoesNotReachIsAnInternalError) {
  begin();
  symbol* l = make_symbol(92);
  uint8_t* field = body.start + code_record_start + 9;
  field[0] = 0;
  add_patch(static_cast<int32_t>(field - body.start), l, 2, 0, true);
  l->code_offset = 2 + 130;
  try {
    resolve_patches();
    FAIL() << "no severe stop";
  } catch (const kq_stop& stop) {
    EXPECT_EQ(stop.code, 16);
    EXPECT_EQ(stop.message, 6);
  }
}

// Alignment pads from the processor's table, by the processor's rule;
// a code alignment of 0 means 1 and pads nothing.
TEST_F(Assembler, AlignmentPadsByProcessor) {
  struct Case {
    int processor;
    int32_t largest;
    int before;
    int32_t requested;
    int pad;
  } cases[] = {
      {3, 16, 0x13, 16, 13}, {4, 16, 0x13, 16, 0}, {4, 16, 0x1B, 16, 5}, {5, 16, 0x13, 16, 0},
      {5, 16, 0x19, 16, 7},  {3, 4, 0x13, 16, 1},  {3, 8, 0x13, 16, 13}, {3, 0, 0x13, 16, 0},
      {6, 16, 0x13, 16, 13},
  };
  for (const Case& c : cases) {
    reset();
    largest_function_alignment = c.largest;
    begin(c.processor);
    symbol* f = make_symbol(9);
    nops(c.before);
    add(IC_ALIGN).imm = c.requested;
    add(IC_RET);
    assemble(f);
    std::vector<uint8_t> bytes = code();
    ASSERT_EQ(static_cast<int>(bytes.size()), c.before + c.pad + 1) << c.processor << " " << c.before;
    // The padding decodes as whole instructions that end right at the RET.
    std::vector<uint8_t> pad(bytes.begin() + c.before, bytes.end());
    size_t at = 0;
    while (at < pad.size()) {
      rig::decoded d = rig::decode(pad.data() + at, pad.size() - at);
      ASSERT_TRUE(d.ok) << c.processor;
      at += d.size;
    }
    EXPECT_EQ(at, pad.size());
    EXPECT_EQ(pad.back(), 0xC3);
  }
}

// Calls, address constants and memory operands of a function defined
// earlier in the same segment: the call is complete without a subrecord; the
// others keep a subrecord naming the code segment (target thread 0) and hold
// the function's offset in their field.
TEST_F(Assembler, CodeSymbolsOfTheCurrentSegment) {
  begin();
  symbol* g = make_symbol(9);
  add(IC_PROC_START).node = g;
  add(IC_RET);
  assemble(g);
  ASSERT_EQ(g->code_offset, 0);
  symbol* f = make_symbol(9);
  add(IC_PROC_START).node = f;
  jump(IC_CALL, g);
  load(g, OK_ADDR);
  load(g, OK_ABS_MEM);
  add(IC_RET);
  assemble(f);
  std::vector<record> recs = closed_records();
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_EQ(recs[0].type, 0xA1);
  std::vector<uint8_t> data(recs[0].contents.begin() + 5, recs[0].contents.end());
  // ret; call 0 (E8 with -6 from offset 6); mov eax, 0; mov eax, [0].
  EXPECT_EQ(data, (std::vector<uint8_t>{0xC3, 0xE8, 0xFA, 0xFF, 0xFF, 0xFF, 0xB8, 0, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0xC3}));
  EXPECT_EQ(recs[1].type, 0x9D);
  // Offset32 at data offset 7: frame thread 1, target thread 0 with
  // displacement 0; at 12: frame thread 1, target thread 0.
  EXPECT_EQ(recs[1].contents, (std::vector<uint8_t>{0xE4, 0x07, 0x98, 0, 0, 0, 0, 0xE4, 0x0C, 0x9C}));
}

// A forward call to a function not placed yet: a patch that the function's
// placement completes, even across code records.
TEST_F(Assembler, ForwardCallsWaitForTheirFunction) {
  begin();
  symbol* f = make_symbol(9);
  symbol* g = make_symbol(9);
  add(IC_PROC_START).node = f;
  jump(IC_CALL, g);
  add(IC_RET);
  assemble(f);
  EXPECT_EQ(body_patches.last, 0) << "the call waits for its function";
  add(IC_PROC_START).node = g;
  add(IC_RET);
  assemble(g);
  EXPECT_EQ(body_patches.last, -1);
  std::vector<uint8_t> bytes = code();
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE8, 0x01, 0, 0, 0, 0xC3, 0xC3}));
}

// Fix-up subrecords of many fields split into FIXUPP32 records of at most
// 1024 bytes, each right after its data record; data records hold at most
// 1024 data bytes; the object passes the separate reader.
TEST_F(Assembler, ManyFieldsSplitTheirFixupRecords) {
  begin();
  symbol* f = make_symbol(9);
  symbol* v = make_symbol(4, 2);
  v->offset = 8;
  add(IC_PROC_START).node = f;
  constexpr int kLoads = 400;
  for (int i = 0; i < kLoads; ++i) load(v, OK_ABS_MEM);
  add(IC_RET);
  assemble(f);
  obj_finish_records();
  obj_finish_file();
  EXPECT_EQ(reader_check(), "");
  std::ifstream in(object_, std::ios::binary);
  std::vector<uint8_t> obj{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<record> recs = records_of(obj.data(), obj.size());
  int subrecords = 0, fixupp = 0, code_records = 0;
  bool after_code = false;
  for (const record& r : recs) {
    if (r.type == 0xA1 && r.contents[0] == 1) {
      ++code_records;
      EXPECT_LE(r.contents.size() - 5, 1024u);
      after_code = true;
      continue;
    }
    if (r.type == 0x9D && after_code) {
      ++fixupp;
      EXPECT_LE(r.contents.size() + 3, 1024u);
      // Each subrecord: E4 xx 99 and the displacement (8 = the offset).
      ASSERT_EQ(r.contents.size() % 7, 0u);
      for (size_t at = 0; at < r.contents.size(); at += 7) {
        EXPECT_EQ(r.contents[at] & 0xFC, 0xE4);
        EXPECT_EQ(r.contents[at + 2], 0x99);
        EXPECT_EQ(r.contents[at + 3], 8);
        ++subrecords;
      }
      continue;
    }
    after_code = false;
  }
  EXPECT_EQ(subrecords, kLoads);
  EXPECT_GT(code_records, 1);
  EXPECT_GT(fixupp, code_records) << "a code record's subrecords fill more than one FIXUPP32";
}

// The address forms of 16-bit and far code: offsets, selectors and 16:16
// pointers of an address immediate, and far and 16-bit relative targets.
// Each row's subrecord is written as the object format spells it (locat
// high byte, fix data, datums, displacement); the object as a whole passes
// the separate reader.
TEST_F(Assembler, AddressFormsOfSixteenBitAndFarCode) {
  begin();
  symbol* ext = make_symbol(10);
  ext->name = "ext16";
  ext->linkage = 7;
  list_append(external_functions, ext, true);
  symbol* flat = make_symbol(10);
  flat->name = "ext32";
  flat->linkage = 4;
  list_append(external_functions, flat, true);
  symbol* data = make_symbol(4, 2);
  data->offset = 8;
  symbol* f = make_symbol(9);
  add(IC_PROC_START).node = f;
  struct Row {
    const char* what;
    bool relative;  // a CALL, else MOV EAX, address
    symbol* target;
    uint32_t flags;
    std::vector<uint8_t> subrecord;  // without the locat's low byte
  };
  const std::vector<Row> rows = {
      {"offset without a symbol (form 2)", false, nullptr, 0x0002, {0xE4, 0x9C}},
      {"selector without a symbol (form 3)", false, nullptr, 0, {0xC8, 0x9D}},
      {"16:16 pointer to a 16-bit external (form 4)", false, ext, 0x0080, {0xCC, 0x26, 1, 1}},
      {"16:16 pointer to a 32-bit external (form 4)", false, flat, 0x0080, {0xE4, 0x26, 2, 2}},
      {"selector of the code segment (form 5)", false, nullptr, 0x0200, {0xC8, 0x9C}},
      {"selector of DATA32 data (its offset's target, DATA32)", false, data, 0x0200, {0xC8, 0x9D}},
      {"selector of an external (form 8)", false, ext, 0x0200, {0xC8, 0x96, 1}},
      {"offset of an external with frame and target both its own (form 9)", false, flat, 0x0004,
       {0xE4, 0x26, 2, 2}},
      {"offset of a function with frame and target its code segment", false, f, 0x0004, {0xE4, 0x04, 1, 1}},
      {"far call 16:32 (form 6)", true, flat, 0x8000, {0xEC, 0x96, 2}},
      {"call into 16-bit code (form 4)", true, ext, 0x0080, {0xCC, 0x26, 1, 1}},
  };
  for (const Row& r : rows) {
    insn& in = add(r.relative ? IC_CALL : IC_MOV);
    if (r.relative) {
      in.skind = OK_LABEL;
    } else {
      in.dkind = OK_REG;
      in.dest_reg = R_EAX;
      in.skind = OK_ADDR;
    }
    in.node = r.target;
    in.flags = r.flags;
  }
  std::vector<uint8_t> sub = fixups_after_return(f);
  size_t at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_LE(at + r.subrecord.size() + 1, sub.size());
    EXPECT_EQ(sub[at] & 0xFC, r.subrecord[0]);
    std::vector<uint8_t> rest(sub.begin() + static_cast<long>(at) + 2,
                              sub.begin() + static_cast<long>(at + r.subrecord.size() + 1));
    EXPECT_EQ(rest, std::vector<uint8_t>(r.subrecord.begin() + 1, r.subrecord.end()));
    at += r.subrecord.size() + 1;
  }
  EXPECT_EQ(at, sub.size());
  obj_finish_records();
  obj_finish_file();
  EXPECT_EQ(reader_check(), "");
}

// The selector of a symbol in a named segment (form 7): fix data 94, the
// frame and target the segment itself, for data in a user-named segment
// and for a function in a named code segment. The separate reader finds
// each datum to be the segment of that name.
TEST_F(Assembler, SelectorsOfSymbolsInNamedSegments) {
  auto* code_table = static_cast<named_code_segment*>(std::calloc(2, sizeof(named_code_segment)));
  ASSERT_NE(code_table, nullptr);
  code_table[1].name = "MYCODE";
  code_table[1].link = -1;
  unit.code_segments = code_table;
  unit.code_segment_count = 2;
  alloc_user_segments(1);
  user_segments[1].name = "MYDATA";
  user_segments[1].value = 4;
  begin();
  symbol* data = make_symbol(4, 10);
  data->named_segment = 1;
  data->offset = 4;
  symbol* g = make_symbol(9);
  g->named_segment = 1;
  symbol* f = make_symbol(9);
  add(IC_PROC_START).node = f;
  for (symbol* target : {data, g}) {
    insn& in = add(IC_MOV);
    in.dkind = OK_REG;
    in.dest_reg = R_EAX;
    in.skind = OK_ADDR;
    in.node = target;
    in.flags = 0x0200;
  }
  std::vector<uint8_t> sub = fixups_after_return(f);
  ASSERT_EQ(sub.size(), 8u);
  obj_finish_records();
  obj_finish_file();
  ASSERT_EQ(reader_check(), "");
  // The segments as the reader lists them, by name.
  std::string out = object_ + ".dump";
  std::string cmd = "python3 " TEST_SOURCE_DIR "/omf_reader.py dump '" + object_ + "' > '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto segment_index = [&dump](const std::string& name) {
    size_t list = dump.find("\"segments\"");
    int index = 0;
    for (size_t at = dump.find("\"name\"", list); at != std::string::npos; at = dump.find("\"name\"", at + 1)) {
      ++index;
      if (dump.compare(dump.find('"', at + 6) + 1, name.size() + 1, name + "\"") == 0) return index;
    }
    return 0;
  };
  const char* names[2] = {"MYDATA", "MYCODE"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    const uint8_t* s = sub.data() + 4 * k;
    EXPECT_EQ(s[0] & 0xFC, 0xC8);  // a 16-bit selector field
    EXPECT_EQ(s[2], 0x94);
    int want = segment_index(names[k]);
    EXPECT_GT(want, 3);
    EXPECT_EQ(s[3], want);
  }
}

}  // namespace

namespace {

// LINNUM32 records of an object, each as its contents after the base group
// and one-byte segment index.
std::vector<std::vector<uint8_t>> linnums(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> obj{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::vector<uint8_t>> out;
  for (const record& r : records_of(obj.data(), obj.size()))
    if (r.type == 0x95) out.emplace_back(r.contents.begin() + 2, r.contents.end());
  return out;
}

uint32_t u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

class LineNumbers : public Assembler {
 protected:
  // `count` source lines, one instruction each: NOPs, and every fifth line a
  // five-byte MOV, so that offsets and instruction starts differ.
  void function_with_lines(int count) {
    line_table = static_cast<line_entry*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(line_entry)));
    line_table_highest = count;
    line_table_current = count - 1;
    for (int i = 0; i < count; ++i) line_table[i] = {0, i + 1, 1000 + i, 2000 + i, 0, 0, 0, 0};
    store_name(0, "one.c", 5);
    store_name(1, "two.h", 5);
    symbol* f = make_symbol(9);
    for (int i = 0; i < count; ++i) {
      insn& in = i % 5 == 4 ? add(IC_MOV) : add(IC_NOP);
      if (in.code == IC_MOV) {
        in.dkind = OK_REG;
        in.dest_reg = R_EAX;
        in.skind = OK_IMM;
        in.imm = i;
      }
      in.line_entry = i;
      offsets_.push_back(static_cast<uint32_t>(i == 0 ? 0 : offsets_.back() + ((i - 1) % 5 == 4 ? 5 : 1)));
    }
    add(IC_RET);
    assemble(f);
    obj_finish_records();
    obj_finish_file();
  }
  std::vector<uint32_t> offsets_;  // code offset of each line's instruction
};

// Off by default: no option asks for them and no debug symbols were written.
TEST_F(LineNumbers, NoneWithoutTheOption) {
  begin();
  function_with_lines(10);
  EXPECT_TRUE(linnums(object_).empty());
  EXPECT_EQ(reader_check(), "");
}

// HLL style, short entries: 200 lines fill a first record of 125 after the
// 12-byte header, a continuation that begins with one zero entry, and the
// file-names table; the header counts the zero entry too.
TEST_F(LineNumbers, HllShortEntriesSplitWithAZeroEntry) {
  begin();
  options[103] = 1;
  options[100] = 1;
  function_with_lines(200);
  EXPECT_EQ(reader_check(), "");
  std::vector<std::vector<uint8_t>> recs = linnums(object_);
  ASSERT_EQ(recs.size(), 2u);
  const std::vector<uint8_t>& first = recs[0];
  EXPECT_EQ(u16(first, 0), 0u);
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(u16(first, 4), 201u);
  EXPECT_EQ(u32(first, 8), 12u + 6 + 6);
  ASSERT_EQ(first.size(), 12u + 125 * 8);
  for (int i = 0; i < 125; ++i) {
    EXPECT_EQ(u16(first, 12 + 8 * i), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(u16(first, 14 + 8 * i), 1u);
    EXPECT_EQ(u32(first, 16 + 8 * i), offsets_[i]) << i;
  }
  const std::vector<uint8_t>& second = recs[1];
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 8), std::vector<uint8_t>(8, 0));
  for (int i = 125; i < 200; ++i) EXPECT_EQ(u32(second, 8 + 8 * (i - 125) + 4), offsets_[i]) << i;
  size_t names = 8 + 75 * 8;
  EXPECT_EQ(u32(second, names), 1u);
  EXPECT_EQ(u32(second, names + 4), 200u);
  EXPECT_EQ(u32(second, names + 8), 2u);
  EXPECT_EQ(std::vector<uint8_t>(second.begin() + static_cast<long>(names) + 12, second.end()),
            (std::vector<uint8_t>{5, 'o', 'n', 'e', '.', 'c', 5, 't', 'w', 'o', '.', 'h'}));
}

// HLL style, long entries (options bit 10): both values of the line record.
TEST_F(LineNumbers, HllLongEntriesCarryTheLineRecordValues) {
  begin();
  options[103] = 1;
  options[76] = 1;
  function_with_lines(70);
  EXPECT_EQ(reader_check(), "");
  std::vector<std::vector<uint8_t>> recs = linnums(object_);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][2], 2);
  EXPECT_EQ(u16(recs[0], 4), 71u);
  ASSERT_EQ(recs[0].size(), 12u + 62 * 16);
  for (int i = 0; i < 62; ++i) {
    size_t at = 12 + 16 * static_cast<size_t>(i);
    EXPECT_EQ(u16(recs[0], at), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(u32(recs[0], at + 4), static_cast<uint32_t>(1000 + i));
    EXPECT_EQ(u32(recs[0], at + 8), static_cast<uint32_t>(2000 + i));
    EXPECT_EQ(u32(recs[0], at + 12), offsets_[i]);
  }
  EXPECT_EQ(std::vector<uint8_t>(recs[1].begin(), recs[1].begin() + 16), std::vector<uint8_t>(16, 0));
}

// CV style: six-byte entries, 169 in a first record, no zero entry, no
// header and no file names.
TEST_F(LineNumbers, CvStyleEntries) {
  begin();
  options[103] = 1;
  options[100] = 2;
  function_with_lines(200);
  EXPECT_EQ(reader_check(), "");
  std::vector<std::vector<uint8_t>> recs = linnums(object_);
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_EQ(recs[0].size(), 169u * 6);
  ASSERT_EQ(recs[1].size(), 31u * 6);
  for (int i = 0; i < 200; ++i) {
    const std::vector<uint8_t>& r = recs[i < 169 ? 0 : 1];
    size_t at = 6 * static_cast<size_t>(i < 169 ? i : i - 169);
    EXPECT_EQ(u16(r, at), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(u32(r, at + 2), offsets_[i]);
  }
}

}  // namespace
