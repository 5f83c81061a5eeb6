// Compares of aggregates above 4 bytes and of 16:32 pointers, written as IL
// text, compiled by KQ's compile loop and run in the rig, as 0/1 values, as
// jumps and as values compared with 0. The host model: aggregates order as
// unsigned pieces taken from the lowest address (dwords, then a word, then
// a byte), the first piece that differs deciding; 16:32 pointers are equal
// when offset and selector are, and every relation but eq reads as "not
// equal".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/stmt_lists.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

std::string n(int64_t v) { return std::to_string(v); }

const char* const kRelations[6] = {"eq", "ge", "gt", "le", "lt", "ne"};

bool holds(int rel, int order) {  // order: -1, 0, 1 of left against right
  switch (rel) {
    case 0: return order == 0;
    case 1: return order >= 0;
    case 2: return order > 0;
    case 3: return order <= 0;
    case 4: return order < 0;
    default: return order != 0;
  }
}

int aggregate_order(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r) {
  size_t size = l.size();
  size_t at = 0;
  auto piece = [&](size_t bytes) {
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < bytes; ++i) {
      a |= static_cast<uint64_t>(l[at + i]) << (8 * i);
      b |= static_cast<uint64_t>(r[at + i]) << (8 * i);
    }
    at += bytes;
    return a < b ? -1 : a > b ? 1 : 0;
  };
  while (size - at >= 4)
    if (int o = piece(4)) return o;
  if (size - at >= 2)
    if (int o = piece(2)) return o;
  if (size - at == 1) return piece(1);
  return 0;
}

// Functions "v": each relation's value; "f", "t": each relation through a
// jump if false and a jump if true; "z": the relation's value compared
// with 0 ((left REL right) == 0).
std::string relation_bodies(const std::string& left, const std::string& right, int& label) {
  std::string t;
  for (int rel = 0; rel < 6; ++rel) {
    auto res = [rel](int form) { return n(10 + 4 * rel + form); };
    t += left + right + kRelations[rel] + " type=5 size=4\nstore sym=" + res(0) + "\n";
    int skip = label++, over = label++;
    t += "const value=0 type=5 size=4\nstore sym=" + res(1) + "\n" + left + right + kRelations[rel] +
         " type=5 size=4\njz label=" + n(skip) + "\nconst value=1 type=5 size=4\nstore sym=" + res(1) +
         "\nlabel label=" + n(skip) + "\n";
    t += "const value=1 type=5 size=4\nstore sym=" + res(2) + "\n" + left + right + kRelations[rel] +
         " type=5 size=4\njnz label=" + n(over) + "\nconst value=0 type=5 size=4\nstore sym=" + res(2) +
         "\nlabel label=" + n(over) + "\n";
    t += left + right + kRelations[rel] + " type=5 size=4\nconst value=0 type=5 size=4\neq type=5 size=4\nstore sym=" +
         res(3) + "\n";
  }
  return t;
}

std::string result_symbols() {
  std::string t;
  for (int rel = 0; rel < 6; ++rel)
    for (int j = 0; j < 4; ++j)
      t += "symbol num=" + n(10 + 4 * rel + j) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"" + "vftz"[j] +
           std::string(kRelations[rel]) + "\"\n";
  return t;
}

void expect_results(rig::emulator& m, const rig::compiled_unit& unit, const std::string& fn, int order,
                    bool far, const std::string& what) {
  for (int rel = 0; rel < 6; ++rel) {
    bool want = far ? (rel == 0 ? order == 0 : order != 0) : holds(rel, order);
    for (char form : {'v', 'f', 't', 'z'}) {
      uint32_t got = m.read32(unit.statics.at(form + std::string(kRelations[rel])));
      EXPECT_EQ(got, want != (form == 'z') ? 1u : 0u) << kRelations[rel] << " form " << form << ", " << what << "\n"
                                                      << unit.function(fn)->listing;
    }
  }
}

TEST(AggregateCompares, OrderAndEqualityFollowThePiecesFromTheLowestAddress) {
  std::mt19937 rng(17);
  for (int size : {5, 6, 7, 8, 9, 10, 11, 12, 16}) {
    std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\n";
    t += "symbol num=1 size=" + n(size) + " type=13 sc=4 sflags=0x80000000 name=\"a\"\n";
    t += "symbol num=2 size=" + n(size) + " type=13 sc=4 sflags=0x80000000 name=\"b\"\n";
    t += result_symbols();
    t += "symbol num=100 type=14 sc=9 name=\"f\"\nlinkage sym=100 typerec=1 linkage=4 frames=1\n";
    t += ".stream 3\nentry sym=100\n";
    int label = 1;
    t += relation_bodies("var sym=1\n", "var sym=2\n", label);
    t += "ret\nfuncstart sym=100\n";
    rig::compiled_unit unit = rig::compile(t);
    ASSERT_TRUE(unit.ok) << unit.error;
    rig::emulator m;
    rig::load(m, unit);
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<uint8_t> a(static_cast<size_t>(size)), b;
      for (uint8_t& x : a) x = static_cast<uint8_t>(rng());
      b = a;
      if (trial % 6 != 0) {
        // Differ at one byte, the others equal: every piece in turn decides.
        size_t at = static_cast<size_t>(trial) % a.size();
        b[at] = static_cast<uint8_t>(b[at] + 1 + rng() % 255);
        if (trial % 5 == 0) b[a.size() - 1] ^= 0x80;
      }
      if (trial % 2) std::swap(a, b);
      m.write(unit.statics.at("a"), a);
      m.write(unit.statics.at("b"), b);
      rig::call_result res = rig::call(m, unit, "f", {});
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      expect_results(m, unit, "f", aggregate_order(a, b), false, "size " + n(size) + " trial " + n(trial));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// 16:32 pointers: memory against memory, against a null constant on
// either side, against the 16:32 form of a flat data address, and the
// pointer an external call returns (the offset in EAX, the selector in DX
// with garbage above it) against each of those; an address constant (a
// 4-byte node: only as the left operand, the right one's type deciding)
// against null and against memory.
TEST(FarPointerCompares, EqualityOfOffsetAndSelector) {
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=35 w2=6\n";
  t += "symbol num=1 size=6 type=35 sc=4 sflags=0x80000000 name=\"p\"\n";
  t += "symbol num=2 size=6 type=35 sc=4 sflags=0x80000000 name=\"q\"\n";
  t += "symbol num=3 size=4 type=4 sc=4 sflags=0x80000000 name=\"flat\"\n";
  t += "symbol num=4 size=16 type=13 sc=4 sflags=0x80000000 name=\"st\"\n";
  t += "symbol num=5 type=14 sc=10 name=\"k\"\nlinkage sym=5 typerec=2 linkage=4 frames=1\n";
  t += result_symbols();
  // Each operand's value: p, q, k() (which returns q), the null constant,
  // the converted flat address, the address of st.
  const std::string text_of[] = {"var sym=1\n", "var sym=2\n", "call sym=5 count=0\n",
                                 "const value=0 type=5 size=4\nconv type=35 size=6\n",
                                 "var sym=3\nconv type=35 size=6\n", "addrconst sym=4\n"};
  enum { P, Q, K, NUL, CONV, ADDR };
  struct fn {
    const char* name;
    int left, right;
  };
  const fn fns[] = {
      {"mem_mem", P, Q},   {"mem_null", P, NUL},  {"null_mem", NUL, P},  {"mem_conv", P, CONV},
      {"conv_mem", CONV, P}, {"call_null", K, NUL}, {"null_call", NUL, K}, {"call_mem", K, P},
      {"mem_call", P, K},  {"call_conv", K, CONV}, {"conv_call", CONV, K}, {"call_call", K, K},
      {"addr_null", ADDR, NUL}, {"addr_mem", ADDR, P},
  };
  for (size_t i = 0; i < std::size(fns); ++i)
    t += "symbol num=" + n(100 + i) + " type=14 sc=9 name=\"" + fns[i].name + "\"\nlinkage sym=" + n(100 + i) +
         " typerec=1 linkage=4 frames=1\n";
  t += ".stream 3\n";
  int label = 1;
  for (size_t i = 0; i < std::size(fns); ++i)
    t += "entry sym=" + n(100 + i) + "\n" + relation_bodies(text_of[fns[i].left], text_of[fns[i].right], label) +
         "ret\nfuncstart sym=" + n(100 + i) + "\n";
  rig::emulator m;
  uint32_t q_address = 0;
  rig::compile_setup setup;
  setup.externals["k"] = m.stub([&q_address](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    std::vector<uint8_t> q = e.read(q_address, 6);
    r.eax = static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16) | static_cast<uint32_t>(q[3]) << 24;
    r.edx = 0xDEAD0000u | static_cast<uint32_t>(q[4] | q[5] << 8);
    e.set_regs(r);
  });
  rig::compiled_unit unit = rig::compile(t, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << t;
  q_address = unit.statics.at("q");
  rig::load(m, unit);
  struct far {
    uint32_t offset;
    uint16_t selector;
  };
  const uint16_t data_selector = rig::DATA_SELECTOR;
  const far st{unit.statics.at("st"), data_selector};
  const far samples[] = {{0, 0}, {0, data_selector}, {0x1234, 0}, {0x1234, data_selector},
                         {0x1234, 0x18}, {0x80000000u, data_selector}, {0xFFFFFFFFu, 0xFFFF},
                         {0x10000, 0}, st};
  auto put = [&](const char* name, far v) {
    uint8_t bytes[6];
    std::memcpy(bytes, &v.offset, 4);
    std::memcpy(bytes + 4, &v.selector, 2);
    m.write(unit.statics.at(name), bytes, 6);
  };
  for (const far& p : samples) {
    for (const far& q : samples) {
      for (uint32_t flat : {0u, 0x1234u, 0x80000000u}) {
        put("p", p);
        put("q", q);
        m.write32(unit.statics.at("flat"), flat);
        const far value[] = {p, q, q, {0, 0}, {flat, data_selector}, st};
        for (const fn& f : fns) {
          rig::call_result res = rig::call(m, unit, f.name, {});
          ASSERT_TRUE(res.ok) << res.error << "\n" << unit.function(f.name)->listing;
          far left = value[f.left], right = value[f.right];
          int order = left.offset == right.offset && left.selector == right.selector ? 0 : 1;
          expect_results(m, unit, f.name, order, true,
                         std::string(f.name) + " p " + n(p.offset) + ":" + n(p.selector) + " q " + n(q.offset) +
                             ":" + n(q.selector) + " flat " + n(flat));
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace

namespace {

// One aggregate read through a pointer, shared by two relations (the
// normaliser made that shape when it inverted a shared aggregate relation
// compared with 0): each relation reads it as memory, for two-part and
// string compares alike. Built as trees, generated and allocated as the
// compile loop does, run under Unicorn against the host's memcmp.
class SharedAggregateOperand : public CodegenTest {
 protected:
  symbol* sym(int32_t address, int32_t size) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = 7;
    s.offset = address;
    s.size = size;
    return &s;
  }
  il_node* var(symbol* s, uint8_t type, int32_t size, int32_t offset) {
    il_node* v = node(il_op::variable, type, size, {});
    v->sym = s;
    v->offset = offset;
    return v;
  }
  il_node* store(symbol* s, il_node* value) {
    il_node* st = node(il_op::store, 5, 4, {value});
    st->sym = s;
    return st;
  }
  std::deque<symbol> symbols_;
};

uint32_t aggregate_static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

TEST_F(SharedAggregateOperand, EachRelationReadsItAsMemory) {
  constexpr uint32_t D = rig::DATA_BASE;
  constexpr uint32_t P = 0, SA = 0x10, SB = 0x30, R1 = 0x50, R2 = 0x54;
  std::mt19937 rng(71);
  for (int size : {5, 6, 7, 8, 11, 12}) {
    next_function();
    symbol* p = sym(static_cast<int32_t>(D + P), 4);
    symbol* sa = sym(static_cast<int32_t>(D + SA), 32);
    symbol* sb = sym(static_cast<int32_t>(D + SB), 32);
    symbol* r1 = sym(static_cast<int32_t>(D + R1), 4);
    symbol* r2 = sym(static_cast<int32_t>(D + R2), 4);
    // r1 = sb[11..] != p->[16..]; r2 = sa[2..] == p->[16..]
    il_node* shared = node(il_op::load_indirect, 13, size, {var(p, 4, 4, 0)});
    shared->offset = 16;
    il_node* ne = node(il_op::cmp_ne, 5, 4, {shared, var(sb, 13, size, 11)});
    il_node* eq = node(il_op::cmp_eq, 5, 4, {var(sa, 13, size, 2), shared});
    stmt_list list{};
    list.first = link_statements({store(r1, ne), store(r2, eq)});
    gen_list(&list);
    allocate_registers();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, aggregate_static_address)) << code.error;
    std::string listing = rig::disassemble(code.code);
    reset_insn_list();
    clear_entry_state();
    for (int trial = 0; trial < 8; ++trial) {
      std::vector<uint8_t> data(0x58);
      for (size_t i = P + 4; i < R1; ++i) data[i] = static_cast<uint8_t>(rng() % 3);  // often equal
      uint32_t target = D + ((trial & 1) ? SA : SB);
      for (int i = 0; i < 4; ++i) data[P + static_cast<size_t>(i)] = static_cast<uint8_t>(target >> (8 * i));
      const uint8_t* b = &data[target - D + 16];
      if (trial & 2) std::memmove(&data[SB + 11], b, static_cast<size_t>(size));
      if (trial & 4) std::memmove(&data[SA + 2], &data[target - D + 16], static_cast<size_t>(size));
      b = &data[target - D + 16];
      uint32_t want1 = std::memcmp(&data[SB + 11], b, static_cast<size_t>(size)) != 0 ? 1 : 0;
      uint32_t want2 = std::memcmp(&data[SA + 2], b, static_cast<size_t>(size)) == 0 ? 1 : 0;
      rig::run_result got = rig::run(code.code, {}, data);
      ASSERT_TRUE(got.ok) << got.error << "\n" << listing;
      auto word = [&](uint32_t at) {
        return static_cast<uint32_t>(got.data[at] | got.data[at + 1] << 8 | got.data[at + 2] << 16 |
                                     static_cast<uint32_t>(got.data[at + 3]) << 24);
      };
      EXPECT_EQ(word(R1), want1) << "size " << size << " trial " << trial << "\n" << listing;
      EXPECT_EQ(word(R2), want2) << "size " << size << " trial " << trial << "\n" << listing;
    }
  }
}

}  // namespace

namespace {

// The reported programs: x = y = ((sb[11..11+n) REL gp(k)->[16..16+n)) CMP 0),
// an n-byte relation (two-part or string compare) whose right operand lies
// at the address a call returns, compared with 0, duplicated and stored
// twice.
TEST(AggregateCompares, ARelationOnACallsAddressComparedWithZeroIsStoredTwice) {
  const std::string head = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
typerec num=5 type=4 w2=4
symbol num=4 type=14 sc=9 name="f"
linkage sym=4 typerec=3 linkage=4 frames=1
symbol num=159 size=4 type=5 sc=2 owner=4 sflags=0x80000000
symbol num=9 type=14 sc=9 name="gp"
linkage sym=9 typerec=5 linkage=4 frames=1
symbol num=124 size=4 type=5 sc=2 owner=9 sflags=0x80000000
symbol num=110 size=32 type=13 sc=4 sflags=0x80000000 name="sa"
symbol num=111 size=32 type=13 sc=4 sflags=0x80000000 name="sb"
symbol num=161 size=4 type=6 sc=4 sflags=0x80000000 name="x"
symbol num=162 size=4 type=5 sc=4 sflags=0x80000000 name="y"
)";
  const std::string gp = R"(entry sym=9
param sym=124
var sym=124
const value=1 type=5 size=4
and type=5 size=4
jz label=1
addrconst sym=110
setresult type=4 size=4
goto label=2
label label=1
addrconst sym=111
setresult type=4 size=4
label label=2
ret
funcstart sym=9
)";
  std::vector<uint8_t> sa(32), sb(32);
  for (size_t i = 0; i < 32; ++i) sa[i] = sb[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < 8; ++i) sa[16 + i] = sb[11 + i];  // sb[11..) equals sa[16..)
  for (int size : {5, 8}) {
    for (int rel = 0; rel < 6; ++rel) {
      for (const char* outer : {"eq", "ne"}) {
        SCOPED_TRACE(n(size) + " bytes, " + kRelations[rel] + " then " + outer + " 0");
        std::string t = head + "typerec num=28 type=13 w2=" + n(size) + "\n.stream 3\n" + gp +
                        "entry sym=4\nparam sym=159\naddrconst sym=111\nload typerec=28 offset=11\nvar sym=159\n"
                        "call sym=9 count=1\nload typerec=28 offset=16\n" + kRelations[rel] +
                        " type=5 size=4\nconst value=0 type=5 size=4\n" + outer +
                        " type=5 size=4\ndup\nconv type=6 size=4\nstore sym=161\nstore sym=162\nret\n"
                        "funcstart sym=4\n";
        rig::compiled_unit unit = rig::compile(t);
        ASSERT_TRUE(unit.ok) << unit.error;
        rig::emulator m;
        rig::load(m, unit);
        m.write(unit.statics.at("sa"), sa);
        m.write(unit.statics.at("sb"), sb);
        for (uint32_t k : {3u, 4u}) {  // gp(3) is sa, gp(4) sb
          const std::vector<uint8_t>& q = k & 1 ? sa : sb;
          std::vector<uint8_t> left(&sb[11], &sb[11 + size]), right(&q[16], &q[16 + size]);
          bool holds_rel = holds(rel, aggregate_order(left, right));
          uint32_t want = (std::string(outer) == "eq" ? !holds_rel : holds_rel) ? 1 : 0;
          rig::call_result r = rig::call(m, unit, "f", {k});
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          EXPECT_EQ(m.read32(unit.statics.at("x")), want) << "gp(" << k << ")\n" << unit.listing;
          EXPECT_EQ(m.read32(unit.statics.at("y")), want) << "gp(" << k << ")\n" << unit.listing;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The reported program: f1(d, (r[i+18..+5) != r[(j&7)+19..+5)) doubled,
// c % (i+1)), the relation's addresses used again after the division has
// taken EDX. The addresses must reach the second evaluation on both paths
// of the two-part compare (the first dwords differing skips its byte part);
// the stack is filled with garbage so that a register reloaded from a slot
// never stored reads a wild address.
TEST(AggregateCompares, ATwoPartRelationsAddressesSurviveItsSkippedPart) {
  const std::string t = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=25 type=13 w2=5
symbol num=2 type=14 sc=9 name="f0"
linkage sym=2 typerec=1 linkage=4 frames=1 callinfo=0
symbol num=3 type=14 sc=9 name="f1"
linkage sym=3 typerec=1 linkage=15 frames=1 callinfo=3
symbol num=174 size=10 type=11 sc=2 owner=3 sflags=0x80000000
symbol num=175 size=2 type=6 sc=2 owner=3 sflags=0x80000000
symbol num=176 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=105 size=2 type=6 sc=4 sflags=0x80000000 name="c"
symbol num=107 size=8 type=11 sc=4 sflags=0x80000000 name="d"
symbol num=155 size=32 type=13 sc=4 sflags=0x80000000 name="r"
symbol num=156 size=4 type=5 sc=4 sflags=0x80000000 name="j"
symbol num=157 size=4 type=5 sc=4 sflags=0x80000000 name="twice"
symbol num=158 size=4 type=5 sc=4 sflags=0x80000000 name="rem"
symbol num=164 size=1 type=6 sc=1 owner=2 sflags=0x80000000
.stream 3
entry sym=2
const value=3 type=5 size=4
conv type=6 size=1
store sym=164
var class=36 sym=107 offset=0
conv type=11 size=10
addrconst sym=155
var class=19 sym=164 w3=0
conv type=5 size=4
const value=7 type=5 size=4
and type=5 size=4
addradd type=4 size=4
load typerec=25 offset=18
addrconst sym=155
var sym=156
const value=7 type=5 size=4
and type=5 size=4
addradd type=4 size=4
load class=14 typerec=25 offset=19 w3=0
ne type=5 size=4
const value=0 type=5 size=4
ne type=5 size=4
dup
add class=4 type=5
conv type=6 size=2
var sym=105
conv type=5 size=4
conv type=5 size=1
var sym=164
conv type=5 size=4
const value=63 type=5 size=4
and type=5 size=4
const value=1 type=5 size=4
add type=5 size=4
conv type=5 size=1
rem type=5 size=1
conv type=5 size=4
call sym=3 count=3
exprstmt
const value=1 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=2
entry sym=3
param sym=174
param sym=175
param sym=176
var sym=175
conv type=5 size=4
store sym=157
var sym=176
store sym=158
const value=1 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=3
)";
  rig::compiled_unit unit = rig::compile(t);
  ASSERT_TRUE(unit.ok) << unit.error;
  rig::emulator m;
  rig::load(m, unit);
  std::vector<uint8_t> r(32);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i + 1);  // no two windows alike
  m.write(unit.statics.at("r"), r);
  m.write(unit.statics.at("c"), std::vector<uint8_t>{0xD9, 0x00});  // (signed char)0xD9 % 4 == -3
  const std::vector<uint8_t> garbage(0x8000, 0xCC);
  // j == 2: the same five bytes (both parts run); otherwise the first dwords differ.
  for (uint32_t j : {2u, 5u, 0u, 7u}) {
    SCOPED_TRACE("j " + n(j));
    m.write(rig::MACHINE_STACK_TOP - 0x8000, garbage);
    m.write32(unit.statics.at("j"), j);
    rig::call_result res = rig::call(m, unit, "f0", {});
    ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
    EXPECT_EQ(m.read32(unit.statics.at("twice")), j == 2 ? 0u : 2u) << unit.listing;
    EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("rem"))), -3) << unit.listing;
  }
}

}  // namespace

namespace aggregate_branch {

// The reported program (kqoracle seed 437910): a nested function branches
// on a ten-byte compare (REPE CMPSD, then CMPSW) of an aggregate read
// through gp(a) and one of sb, and returns its outer function's a where
// they differ, 1 where they are equal. The outer frame base is read after
// the branch; the compare's string registers take ESI, so the frame base
// must be where the first JNE, which skips the CMPSW, leaves it.
TEST(AggregateCompares, ABranchOnATwoPartRelationKeepsWhatTheCodeAfterItReads) {
  const std::string t = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=5 type=4 w2=4
typerec num=30 type=13 w2=10
symbol num=4 type=14 sc=9 name="f"
linkage sym=4 typerec=1 linkage=4 frames=1 callinfo=3
symbol num=208 size=4 type=5 sc=2 owner=4 sflags=0x80000000
symbol num=209 size=4 type=5 sc=2 owner=4 sflags=0x80000000
symbol num=215 size=4 type=5 sc=1 owner=4 sflags=0x80000000
symbol num=9 type=14 sc=9 name="gp"
linkage sym=9 typerec=5 linkage=4 frames=1 callinfo=1
symbol num=129 size=4 type=5 sc=2 owner=9 sflags=0x80000000
symbol num=27 type=14 sc=9 owner=4 name="fn"
linkage sym=27 typerec=1 linkage=4 frames=2 callinfo=1
symbol num=258 size=4 type=5 sc=2 owner=27 sflags=0x80000000
symbol num=110 size=32 type=13 sc=4 sflags=0x80000000 name="sa"
symbol num=111 size=32 type=13 sc=4 sflags=0x80000000 name="sb"
symbol num=102 size=4 type=5 sc=4 sflags=0x80000000 name="out"
.stream 3
entry sym=9
param sym=129
var sym=129
const value=1 type=5 size=4
and type=5 size=4
jz label=1
addrconst sym=110
setresult type=4 size=4
goto label=2
label label=1
addrconst sym=111
setresult type=4 size=4
label label=2
ret
funcstart sym=9
entry sym=27
param sym=258
display class=28 lo8=1
display class=26 lo16=2
var sym=208
call sym=9 count=1
load typerec=30 offset=18
addrconst sym=111
load class=14 typerec=30 offset=19 w3=0
ne type=5 size=4
jz label=10010
var sym=258
call sym=9 count=1
exprstmt
var sym=208
setresult type=5 size=4
goto label=10009
label label=10010
const value=1 type=5 size=4
setresult type=5 size=4
label label=10009
ret
funcstart sym=27
entry sym=4
param sym=208
param sym=209
var sym=209
call sym=27 count=1
store sym=102
const value=1 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=4
)";
  std::vector<uint8_t> sb(32);
  for (size_t i = 0; i < sb.size(); ++i) sb[i] = static_cast<uint8_t>(i + 1);
  struct row {
    const char* what;
    int differs_at;  // byte of sa's window that differs from sb's, -1 none
    uint32_t want;
  };
  const row rows[] = {{"equal", -1, 1}, {"the first dword differs", 1, 0x101}, {"the last word differs", 9, 0x101}};
  for (int level : {0, 2}) {
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(t, setup);
    ASSERT_TRUE(unit.ok) << unit.error;
    rig::emulator m;
    rig::load(m, unit);
    m.write(unit.statics.at("sb"), sb);
    const std::vector<uint8_t> garbage(0x8000, 0xCC);
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + ", level " + n(level));
      std::vector<uint8_t> sa(32, 0xEE);
      std::memcpy(&sa[18], &sb[19], 10);
      if (r.differs_at >= 0) sa[18 + static_cast<size_t>(r.differs_at)] ^= 0x40;
      m.write(unit.statics.at("sa"), sa);
      m.write(rig::MACHINE_STACK_TOP - 0x8000, garbage);
      rig::call_result res = rig::call(m, unit, "f", {0x101, 7});  // gp(a) is sa for an odd a
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("out")), r.want) << unit.listing;
    }
  }
}

}  // namespace aggregate_branch
