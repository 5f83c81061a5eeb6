// Memory fills and aggregate copies written as IL text, compiled by KQ's
// compile loop and run in the rig: for every count from 0 to 40 (and 100)
// and every destination alignment, in a static, in the frame and through a
// pointer, the bytes written equal a host memset or memcpy and the guard
// bytes on both sides keep their pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/symbols.h"
#include "il_program.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

// Each count gets a 112-byte region: 4 guard bytes, up to 3 bytes of alignment offset, then the
// block. For the largest count, 100, the block ends at byte 107, which leaves at least 5 guard
// bytes before the next region.
constexpr int kStride = 112;  // one region per count: 4 guard bytes, the block, guards
// Counts 0 to 40 cover every tail length around the word and string-move sizes, and 100 adds a
// long block, so there are 42 entries in all.
std::vector<int> counts() {
  std::vector<int> c;
  for (int n = 0; n <= 40; ++n) c.push_back(n);
  c.push_back(100);
  return c;
}
// The area is 42 regions of 112 bytes, 4704 bytes in all. buf, loc and src all have this size, so
// one offset names the same region in each.
int area_size() { return static_cast<int>(counts().size()) * kStride; }

enum class place { static_area, frame, pointer };
const char* place_name(place p) { return p == place::static_area ? "static" : p == place::frame ? "frame" : "pointer"; }

// Byte i is 0xC3 + 7*i, wrapping at 256 (0xC3, 0xCA, 0xD1, ...). Neighbouring guard bytes
// therefore differ, so a write shifted by one byte shows up as a mismatch.
std::vector<uint8_t> guard_pattern(int size) {
  std::vector<uint8_t> g(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(0xC3 + 7 * i);
  return g;
}

// The destination of region r at alignment j, as IL lines that push its
// address (for a fill) or name it (for a copy's store).
struct destination {
  place where;
  // This is held by reference, so a destination must not outlive the program whose symbols it
  // names.
  ilprog::program& p;
  std::string address(int offset) const {
    switch (where) {
      case place::static_area: return "addrconst class=13 " + p.s("buf") + " offset=" + std::to_string(offset);
      case place::frame: return "addrconst class=13 " + p.s("loc") + " offset=" + std::to_string(offset);
      // The pointer form pushes ptr's value, which run_and_check sets to buf's address, and adds
      // the offset. The same region is then reached through a computed address.
      default: return "var " + p.s("ptr") + "\naddimm value=" + std::to_string(offset) + " type=4 size=4";
    }
  }
};

// Declares buf (static), loc (frame), ptr, the output area and, for the
// frame, the copies that put the guard pattern in and take the result out.
void declare_areas(ilprog::program& p) {
  int size = area_size();
  p.add_static("buf", size, 13);
  p.add_static("ptr", 4, 4);
  p.add_local("loc", size, 13);
  // Typerec 900 spans the whole area, so the frame prologue and epilogue can copy it as one
  // aggregate.
  p << "typerec num=900 type=13 w2=" + std::to_string(size);
}

// The frame can't be seeded or read from outside the function. So the function first copies buf,
// which holds the guard pattern, into loc, and the epilogue copies loc back into buf, where the
// result is read after the call.
std::string frame_prologue(ilprog::program& p) {
  return "var class=13 " + p.s("buf") + " typerec=900 offset=0\nstore class=13 " + p.s("loc") + " typerec=900 offset=0";
}
std::string frame_epilogue(ilprog::program& p) {
  return "var class=13 " + p.s("loc") + " typerec=900 offset=0\nstore class=13 " + p.s("buf") + " typerec=900 offset=0";
}

void run_and_check(const std::string& text, place where, const std::string& what,
                   const std::function<void(std::vector<uint8_t>&)>& model, const std::vector<uint8_t>& extra_init = {}) {
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << what << ": " << unit.error;
  ilprog::machine m(unit);
  int size = area_size();
  std::vector<uint8_t> image = guard_pattern(size);
  // The guard pattern fills the whole of buf before the call. image also starts from it and
  // becomes the expected bytes.
  m.emu().write(unit.statics.at("buf"), image);
  m.set("ptr", unit.statics.at("buf"), 4);
  // Only the copy test passes source bytes, and only its program declares src.
  if (!extra_init.empty()) m.emu().write(unit.statics.at("src"), extra_init);
  // vb is set for every program, so both tests declare it, even the copy test, which never reads
  // it.
  m.set("vb", 0x5A, 1);
  rig::call_result r = m.call();
  ASSERT_TRUE(r.ok) << what << " " << place_name(where) << ": " << r.error << "\n" << unit.listing;
  // model writes the expected blocks into image and leaves the guards as they were, so one
  // comparison checks both the blocks and their guards.
  model(image);
  std::vector<uint8_t> got = m.emu().read(unit.statics.at("buf"), static_cast<size_t>(size));
  // The check stops at the first wrong byte. Its message splits the index into region and offset:
  // byte 230, for example, is region 2, offset 6.
  for (int i = 0; i < size; ++i) {
    ASSERT_EQ(static_cast<int>(got[static_cast<size_t>(i)]), static_cast<int>(image[static_cast<size_t>(i)]))
        << what << " " << place_name(where) << ": byte " << i << " (region " << i / kStride << ", offset "
        << i % kStride << ")\n"
        << unit.listing;
  }
}

TEST(FillCopy, FillsMatchMemsetAndLeaveTheGuards) {
  for (place where : {place::static_area, place::frame, place::pointer}) {
    // One run uses a constant fill, the other a fill of the value read from vb; both must store
    // 0x5A.
    for (bool constant : {true, false}) {
      // j is the destination's offset from a 4-byte boundary. The regions start at multiples of
      // 112, which is itself a multiple of 4.
      for (int j = 0; j < 4; ++j) {
        ilprog::program p;
        declare_areas(p);
        p.add_static("vb", 1, 6);
        if (where == place::frame) p << frame_prologue(p);
        destination d{where, p};
        std::vector<int> cs = counts();
        for (size_t r = 0; r < cs.size(); ++r) {
          // For r = 3 and j = 2 the offset is 3*112 + 4 + 2 = 342.
          int offset = static_cast<int>(r) * kStride + 4 + j;
          // The operands go in this order: the destination address, then the byte value, then fill
          // with the count.
          p << d.address(offset) << (constant ? "const value=0x5A type=6 size=1" : "var " + p.s("vb"))
            << "fill value=" + std::to_string(cs[r]);
        }
        if (where == place::frame) p << frame_epilogue(p);
        std::string what = std::string(constant ? "constant" : "computed") + " fill at 4k+" + std::to_string(j);
        run_and_check(p.text(), where, what, [&](std::vector<uint8_t>& image) {
          for (size_t r = 0; r < cs.size(); ++r)
            std::memset(&image[r * kStride + 4 + static_cast<size_t>(j)], 0x5A, static_cast<size_t>(cs[r]));
        });
      }
    }
  }
}

TEST(FillCopy, CopiesMatchMemcpyAndLeaveTheGuards) {
  for (place where : {place::static_area, place::frame, place::pointer}) {
    for (int j = 0; j < 4; ++j) {
      ilprog::program p;
      declare_areas(p);
      p.add_static("vb", 1, 6);
      int size = area_size();
      // The source area has the same size as buf, so region offsets line up between the two.
      p.add_static("src", size, 13);
      if (where == place::frame) p << frame_prologue(p);
      destination d{where, p};
      std::vector<int> cs = counts();
      for (size_t r = 0; r < cs.size(); ++r) {
        int s = cs[r];
        std::string tr = std::to_string(1000 + s);
        // There is one typerec per count, numbered 1000 + count; count 0 gives an aggregate of
        // width 0.
        p << "typerec num=" + tr + " type=13 w2=" + std::to_string(s);
        int dst = static_cast<int>(r) * kStride + 4 + j;
        // The source alignment, (r + j) % 4, changes from region to region, so every pairing of
        // source and destination alignment occurs. For example, r = 5 and j = 2 give source
        // alignment 3 against destination alignment 2.
        int src = static_cast<int>(r) * kStride + 4 + static_cast<int>((r + static_cast<size_t>(j)) % 4);
        std::string value = "var class=13 " + p.s("src") + " typerec=" + tr + " offset=" + std::to_string(src);
        switch (where) {
          case place::static_area:
            p << value << "store class=13 " + p.s("buf") + " typerec=" + tr + " offset=" + std::to_string(dst);
            break;
          case place::frame:
            p << value << "store class=13 " + p.s("loc") + " typerec=" + tr + " offset=" + std::to_string(dst);
            break;
          default:
            // Through the pointer, the address is pushed before the value, and storeind takes the
            // width from the typerec.
            p << d.address(dst) << value << "storeind typerec=" + tr;
        }
      }
      if (where == place::frame) p << frame_epilogue(p);
      std::vector<uint8_t> source(static_cast<size_t>(size));
      // Byte i is i*13 + 1 mod 256. Since 13 is odd, any 256 consecutive bytes are all distinct,
      // so a copy from the wrong offset shows up.
      for (int i = 0; i < size; ++i) source[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + 1);
      run_and_check(
          p.text(), where, "copy to 4k+" + std::to_string(j),
          [&](std::vector<uint8_t>& image) {
            for (size_t r = 0; r < cs.size(); ++r) {
              size_t dst = r * kStride + 4 + static_cast<size_t>(j);
              // This must match the source offset the program was built with.
              size_t src = r * kStride + 4 + (r + static_cast<size_t>(j)) % 4;
              std::memcpy(&image[dst], &source[src], static_cast<size_t>(cs[r]));
            }
          },
          source);
    }
  }
}

}  // namespace

namespace {

// Trees built directly, so that an address register can be shared.
class SharedAddress : public CodegenTest {
 protected:
  // Builds a zeroed symbol of storage class 7 whose offset is its absolute address in the rig's
  // data area; static_address returns that offset when the assembler resolves the symbol.
  symbol* sym(int32_t address, int32_t size) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = 7;
    s.offset = address;
    s.size = size;
    return &s;
  }
  il_node* var(symbol* s, uint8_t type, int32_t size) {
    il_node* n = node(il_op::variable, type, size, {});
    n->sym = s;
    return n;
  }
  // A deque is used so that symbols already handed out keep their addresses when more are added.
  std::deque<symbol> symbols_;
};

uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

// A string copy through address registers that later statements read
// through again: both registers get their values back after REP MOVSD.
TEST_F(SharedAddress, RegistersOfAStringCopyKeepTheirValues) {
  const uint32_t D = rig::DATA_BASE;
  // The sizes fall on both sides of multiples of 4 (23 and 41 leave a tail after the dword moves)
  // and go up to 100 bytes.
  for (int32_t size : {20, 23, 40, 41, 100}) {
    next_function();
    clear_entry_state();
    symbol* dst_ptr = sym(static_cast<int32_t>(D + 0x10), 4);
    symbol* src_ptr = sym(static_cast<int32_t>(D + 0x14), 4);
    symbol* r1 = sym(static_cast<int32_t>(D + 0x20), 4);
    symbol* r2 = sym(static_cast<int32_t>(D + 0x24), 4);
    il_node* p = var(dst_ptr, 4, 4);
    il_node* q = var(src_ptr, 4, 4);
    // The copy reads *q and writes *p. s1 and s2 then read *p and *q again, so both address values
    // must survive the copy.
    il_node* value = node(il_op::load_indirect, 13, size, {q});
    il_node* copy = node(il_op::store_indirect, 13, size, {value, p});
    il_node* s1 = node(il_op::store, 5, 4, {node(il_op::load_indirect, 5, 4, {p})});
    s1->sym = r1;
    il_node* s2 = node(il_op::store, 5, 4, {node(il_op::load_indirect, 5, 4, {q})});
    s2->sym = r2;
    il_node* stmts[] = {copy, s1, s2};
    // Links the three statements: next runs from first to last, and the first statement's prev
    // points to the last.
    for (int i = 0; i < 3; ++i) {
      stmts[i]->uses = stmts[i]->refs = 1;
      stmts[i]->next = i < 2 ? stmts[i + 1] : nullptr;
      stmts[i]->prev = i > 0 ? stmts[i - 1] : stmts[2];
    }
    stmt_list list{};
    list.first = copy;
    gen_list(&list);
    allocate_registers();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, static_address)) << code.error;
    std::vector<uint8_t> data(0x400);
    const uint32_t src = D + 0x101, dst = D + 0x202;  // neither aligned
    // The source bytes fill 0x100 to 0x1FF, so even the 100-byte copy from 0x101 reads only seeded
    // bytes. Everything else, including the bytes around dst, is zero.
    for (int i = 0; i < 0x100; ++i) data[0x100 + static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
    auto put32 = [&](uint32_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) data[at - D + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The two pointer statics hold dst and src as little-endian words.
    put32(D + 0x10, dst);
    put32(D + 0x14, src);
    rig::run_result got = rig::run(code.code, {}, data);
    std::string listing = rig::disassemble(code.code);
    ASSERT_TRUE(got.ok) << got.error << "\n" << listing;
    ASSERT_NE(listing.find("rep movsd"), std::string::npos) << listing;
    for (int32_t i = 0; i < size; ++i)
      ASSERT_EQ(got.data[dst - D + static_cast<size_t>(i)], data[src - D + static_cast<size_t>(i)])
          << "size " << size << " byte " << i << "\n" << listing;
    // The bytes just after and just before the destination were zero and must stay zero.
    EXPECT_EQ(got.data[dst - D + static_cast<size_t>(size)], 0) << "guard after, size " << size;
    EXPECT_EQ(got.data[dst - D - 1], 0) << "guard before, size " << size;
    auto get32 = [&](uint32_t at) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(got.data[at - D + static_cast<size_t>(i)]) << (8 * i);
      return v;
    };
    // After the copy, *p and *q both begin with the first four source bytes, so both reads expect
    // this word. A register left advanced past the block would read other bytes.
    uint32_t first_src = 0;
    for (int i = 0; i < 4; ++i) first_src |= static_cast<uint32_t>(data[src - D + static_cast<size_t>(i)]) << (8 * i);
    EXPECT_EQ(get32(D + 0x20), first_src) << "read through the destination register again, size " << size << "\n"
                                           << listing;
    EXPECT_EQ(get32(D + 0x24), first_src) << "read through the source register again, size " << size << "\n"
                                           << listing;
    // Frees the nodes built for this size before the next round.
    release_list_nodes(&list);
  }
}

}  // namespace

namespace {

// Aggregates read and written through a pointer that a static holds: the
// address of a parameter (after a register parameter at linkage 1, so that
// the aggregate's own place depends on the row), of a local, or of a
// static. g(c, a, b) stores the pointer, the byte c, and then the aggregate
// read through the pointer into `out`; the two-pointer forms copy *pa into
// *pb (pa, pb the parameters' addresses) or fill *pa with a constant, and
// store b or a whole. The sizes sit on both sides of the copy's changeover
// from moves through a register to REP MOVSD. f, the entry, passes static
// arguments; the registers the caller keeps must come back as seeded.
struct pointer_case {
  int linkage;
  int size;
  const char* form;  // param, local, static: out = *p; copy: *pb = *pa; out = b; fill: *pa = 0x5A...; out = a
};

// Symbols 20 to 23 are ia, ib, sa and out, each of the case's size. f passes ic, ia and ib as g's
// c, a and b.
std::string pointer_program(const pointer_case& c) {
  auto n = [](int v) { return std::to_string(v); };
  const std::string form = c.form;
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n"
                  "typerec num=3 type=13 w2=" + n(c.size) + "\n"
                  "symbol num=1 type=14 sc=9 name=\"g\"\nlinkage sym=1 typerec=2 linkage=" + n(c.linkage) +
                  " frames=1 callinfo=3\n"
                  "symbol num=2 type=14 sc=9 name=\"f\"\nlinkage sym=2 typerec=2 linkage=4 frames=1\n"
                  "symbol num=10 size=1 type=6 sc=2 owner=1 sflags=0x80000000 name=\"c\"\n"
                  "symbol num=11 size=" + n(c.size) + " type=13 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=12 size=" + n(c.size) + " type=13 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=13 size=" + n(c.size) + " type=13 sc=1 owner=1 sflags=0x80000000 name=\"l\"\n";
  const char* statics[] = {"ia", "ib", "sa", "out"};
  int num = 20;
  for (const char* s : statics)
    t += "symbol num=" + n(num++) + " size=" + n(c.size) + " type=13 sc=4 sflags=0x80000000 name=\"" + s + "\"\n";
  t += "symbol num=24 size=4 type=4 sc=4 sflags=0x80000000 name=\"p\"\n"
       "symbol num=25 size=4 type=4 sc=4 sflags=0x80000000 name=\"q\"\n"
       "symbol num=26 size=1 type=6 sc=4 sflags=0x80000000 name=\"ic\"\n"
       "symbol num=27 size=1 type=6 sc=4 sflags=0x80000000 name=\"oc\"\n.stream 3\n";
  t += "entry sym=1\nparam sym=10\nparam sym=11\nparam sym=12\n";
  // p points at parameter a in the param form. In the local form, a is first copied into l and p
  // points at l; in the static form, p points at sa. The copy and fill forms also set q to b's
  // address.
  if (form == "param") t += "addrconst sym=11\nstore sym=24\n";
  if (form == "local") t += "var sym=11\nstore sym=13\naddrconst sym=13\nstore sym=24\n";
  if (form == "static") t += "addrconst sym=22\nstore sym=24\n";
  if (form == "copy" || form == "fill") t += "addrconst sym=11\nstore sym=24\naddrconst sym=12\nstore sym=25\n";
  t += "var sym=10\nstore sym=27\n";
  if (form == "copy") {
    // q is pushed before the value *p, so storeind writes a's bytes into b. out then receives b,
    // which now holds ia's bytes.
    t += "var sym=25\nvar sym=24\nload typerec=3\nstoreind typerec=3\nvar sym=12\nstore sym=23\n";
  } else if (form == "fill") {
    // Fills *p, which is the parameter a, then stores all of a into out.
    t += "var sym=24\nconst value=0x5A type=6 size=1\nfill value=" + n(c.size) + "\nvar sym=11\nstore sym=23\n";
  } else {
    t += "var sym=24\nload typerec=3\nstore sym=23\n";
  }
  t += "ret\nfuncstart sym=1\n";
  // f pushes ic, ia and ib and calls g with three arguments.
  t += "entry sym=2\nvar sym=26\nvar sym=20\nvar sym=21\ncall sym=1 count=3\nret\nfuncstart sym=2\n";
  return t;
}

TEST(FillCopy, AggregatesThroughPointersToParametersLocalsAndStatics) {
  std::vector<pointer_case> cases;
  // 3 linkages × 6 sizes × 5 forms gives 90 cases, and each is compiled at two levels.
  for (int linkage : {1, 4, 6})
    for (int size : {4, 12, 19, 20, 40, 41})
      for (const char* form : {"param", "local", "static", "copy", "fill"}) cases.push_back({linkage, size, form});
  for (const pointer_case& c : cases) {
    const std::string text = pointer_program(c);
    const size_t size = static_cast<size_t>(c.size);
    std::vector<uint8_t> ia(size), ib(size), sa(size);
    for (size_t i = 0; i < size; ++i) {
      // Each static gets its own byte pattern, so out shows which one was read.
      ia[i] = static_cast<uint8_t>(0x11 + 3 * i);
      ib[i] = static_cast<uint8_t>(0x90 + 5 * i);
      sa[i] = static_cast<uint8_t>(0xE1 - 7 * i);
    }
    const std::string form = c.form;
    // The expected out is sa for the static form and 0x5A bytes for fill. Every other form expects
    // ia, since the copy puts a's bytes into b.
    const std::vector<uint8_t> want = form == "static" ? sa : form == "fill" ? std::vector<uint8_t>(size, 0x5A) : ia;
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(c.form) + ", " + std::to_string(c.size) + " bytes, linkage " +
                   std::to_string(c.linkage) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      m.write(unit.statics.at("ia"), ia);
      m.write(unit.statics.at("ib"), ib);
      m.write(unit.statics.at("sa"), sa);
      const uint8_t ic = 0xC7;
      m.write(unit.statics.at("ic"), &ic, 1);
      rig::cpu_regs seed;
      // EBX, ESI and EDI are seeded with marked values, and f must hand them back unchanged.
      seed.ebx = 0xB2B2B2B2;
      seed.esi = 0xE5E5E5E5;
      seed.edi = 0xF6F6F6F6;
      rig::call_result r = rig::call(m, unit, "f", {}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(m.read(unit.statics.at("out"), size), want) << unit.listing;
      EXPECT_EQ(m.read(unit.statics.at("oc"), 1)[0], ic) << unit.listing;
      // g's writes to or through its parameter a must not reach the static ia that was passed as
      // the argument.
      EXPECT_EQ(m.read(unit.statics.at("ia"), size), ia) << "an argument changed\n" << unit.listing;
      EXPECT_EQ(r.regs.ebx, seed.ebx) << unit.listing;
      EXPECT_EQ(r.regs.esi, seed.esi) << unit.listing;
      EXPECT_EQ(r.regs.edi, seed.edi) << unit.listing;
    }
  }
}

}  // namespace
