// Floating-point shapes that IL text does not reach, built as IL nodes or as
// instruction lists over x87 pseudo-registers: each is generated where it
// starts as nodes, allocated, encoded and run under Unicorn, and every value
// it stores compared with the host's arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/regalloc.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "testrig/rig.h"

namespace {

uint32_t x87_static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

class X87Shapes : public CodegenTest {
 public:
  // A 4-byte static at DATA_BASE + offset (or `size` bytes).
  symbol* at(uint32_t offset, int32_t size = 4, uint8_t type = 5) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = 7;
    s.offset = static_cast<int32_t>(rig::DATA_BASE + offset);
    s.size = size;
    s.type = type;
    return &s;
  }
  il_node* var(symbol* s, uint8_t type = 5, int32_t size = 4) {
    il_node* v = node(il_op::variable, type, size, {});
    v->sym = s;
    return v;
  }
  il_node* store(symbol* s, il_node* v) {
    il_node* st = node(il_op::store, v->type, v->size, {v});
    st->sym = s;
    return st;
  }
  // Generates the statements as one list and allocates it.
  void generate(const std::vector<il_node*>& statements) {
    next_function();
    clear_entry_state();
    il_node* last = nullptr;
    for (il_node* st : statements) {
      st->uses = st->refs = 1;
      if (last != nullptr) last->next = st;
      st->prev = last;
      last = st;
    }
    statements.front()->prev = last;
    stmt_list list{};
    list.first = statements.front();
    gen_list(&list);
  }
  // Allocates, encodes and runs the list over `data` (the data area's start).
  rig::run_result run(std::vector<uint8_t> data, std::string& listing) {
    allocate_registers();
    rig::assembly code;
    EXPECT_TRUE(rig::assemble(function_first, code, x87_static_address)) << code.error;
    listing = rig::disassemble(code.code);
    return rig::run(code.code, {}, data);
  }

  std::deque<symbol> symbols_;
};

void put(std::vector<uint8_t>& data, uint32_t offset, const void* bytes, size_t size) {
  if (data.size() < offset + size) data.resize(offset + size);
  std::memcpy(&data[offset], bytes, size);
}
template <typename T>
T get(const std::vector<uint8_t>& data, uint32_t offset) {
  T v;
  std::memcpy(&v, &data[offset], sizeof v);
  return v;
}

// A 4-byte load through a pointer that the conversion to double reads first
// and an integer store reads after: the load is made once into a register,
// and the conversion takes it from there.
TEST_F(X87Shapes, ASharedIntegerLoadConvertedToDoubleKeepsItsOtherUser) {
  for (int32_t w : {0, 7, -7, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)}) {
    SCOPED_TRACE(w);
    symbol *p = at(0x10, 4, 4), *d = at(0x18, 8, 11), *i = at(0x20), *cell = at(0x40);
    il_node* load = node(il_op::load_indirect, 5, 4, {var(p, 4)});
    generate({store(d, node(il_op::convert, 11, 8, {load})), store(i, load)});
    std::vector<uint8_t> data(0x80, 0);
    uint32_t cell_address = rig::DATA_BASE + 0x40;
    put(data, 0x10, &cell_address, 4);
    put(data, 0x40, &w, 4);
    (void)cell;
    std::string listing;
    rig::run_result r = run(data, listing);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
    EXPECT_EQ(get<double>(r.data, 0x18), static_cast<double>(w)) << listing;
    EXPECT_EQ(get<int32_t>(r.data, 0x20), w) << listing;
  }
}

// Instruction lists over x87 pseudo-registers, written as the floating-point
// templates write them; doubles at DATA_BASE + 8k.
preg* fld_mem(uint32_t offset) {
  preg* p = new_preg(SC_X87);
  emit(IC_FLD, 0, OK_REG, p, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE + offset));
  function_last->size = 8;
  return p;
}
void fst_mem(preg* p, uint32_t offset) {
  emit(IC_FST, 1, OK_REG, p, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE + offset));
  function_last->size = 8;
}
preg* fld_copy(preg* s) {
  preg* d = new_preg(SC_X87);
  emit(IC_FLD, 0, OK_REG, d, OK_REG, nullptr, s, 0);
  return d;
}
void fop(uint8_t code, preg* d, preg* s) { emit(code, 0, OK_REG, d, OK_REG, nullptr, s, 0); }
void fchs(preg* d) { emit(IC_FCHS, 0, OK_REG, d, OK_NONE, nullptr, nullptr, 0); }

std::vector<uint8_t> doubles(const std::vector<double>& values) {
  std::vector<uint8_t> data(0x200, 0);
  for (size_t k = 0; k < values.size(); ++k) put(data, static_cast<uint32_t>(8 * k), &values[k], 8);
  return data;
}

// A copy (FLD of a register) of a value S that is off the stack while seven
// values fill all slots but one: S is loaded as the copy itself, not loaded
// and then copied, which would push a ninth value. S is dropped (it still
// equals its home) or spilled (it has none), and is used again after.
TEST_F(X87Shapes, ACopyOfAValueOffTheStackWithOneSlotFreeIsLoadedAsTheCopy) {
  symbol* home = at(0, 8, 11);
  for (bool at_home : {true, false}) {
    SCOPED_TRACE(at_home ? "S dropped and reloaded from its home" : "S spilled");
    next_function();
    const std::vector<double> in = {1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};
    preg* s = fld_mem(0);
    if (at_home) {
      s->preg_flags |= PF_AT_HOME | 0x20000;
      s->home = home;
    }
    std::vector<preg*> a;
    for (uint32_t k = 1; k <= 8; ++k) a.push_back(fld_mem(8 * k));  // the eighth evicts S
    // Seven values left, each read before S is, so that S is the one
    // whose next use is farthest when the eighth needs room.
    fop(IC_FADD, a[6], a[7]);
    for (size_t k = 0; k < 6; ++k) fop(IC_FADD, a[6], a[k]);
    preg* d = fld_copy(s);  // S is read again below
    fst_mem(d, 0x100);
    fst_mem(s, 0x108);
    for (uint32_t k = 0; k < 7; ++k) fst_mem(a[k], 0x110 + 8 * k);
    std::string listing;
    rig::run_result r = run(doubles(in), listing);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
    EXPECT_EQ(get<double>(r.data, 0x100), 1.5) << listing;
    EXPECT_EQ(get<double>(r.data, 0x108), 1.5) << listing;
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(get<double>(r.data, 0x110 + 8 * k), in[k + 1]) << listing;
    EXPECT_EQ(get<double>(r.data, 0x140), 44.0) << listing;
  }
}

// A store of D, which lies below the top and is read again later, followed
// by an x87 instruction that reads the top value, D, both or neither: D is
// brought to the top or a copy of it is stored; every value stays right.
TEST_F(X87Shapes, AStoreOfAValueBelowTheTopKeepsEveryValue) {
  const char* nexts[] = {"top and D", "top", "D", "neither"};
  for (int next = 0; next < 4; ++next) {
    SCOPED_TRACE(std::string("next instruction reads ") + nexts[next]);
    next_function();
    preg* d = fld_mem(0);
    preg* e = fld_mem(8);
    preg* t = fld_mem(16);
    fst_mem(d, 0x100);
    switch (next) {
      case 0: fop(IC_FADD, t, d); break;
      case 1: fchs(t); break;
      case 2: fchs(d); break;
      default: fchs(e);
    }
    fst_mem(t, 0x108);
    fst_mem(d, 0x110);
    fst_mem(e, 0x118);
    std::string listing;
    rig::run_result r = run(doubles({2.5, 4.0, 8.0}), listing);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
    const double want[4][3] = {{10.5, 2.5, 4.0}, {-8.0, 2.5, 4.0}, {8.0, -2.5, 4.0}, {8.0, 2.5, -4.0}};
    EXPECT_EQ(get<double>(r.data, 0x100), 2.5) << listing;
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(get<double>(r.data, 0x108 + 8 * k), want[next][k]) << listing;
  }
}

// A value loaded from its home, dropped while eight others fill the stack,
// then stored: at the home's own width the home's bytes are copied exactly
// (a signalling NaN stays one, -0.0 keeps its sign); at another width the
// value is reloaded and converted. The value is stored again after the
// others have left.
TEST_F(X87Shapes, AStoreOfAValueDroppedToItsHomeCopiesTheHome) {
  struct width_case {
    uint8_t load, store;  // bytes
  };
  const width_case widths[] = {{4, 4}, {8, 8}, {10, 10}, {4, 8}, {8, 4}};
  const uint64_t patterns[] = {0x3FF8000000000000ull, 0x8000000000000000ull, 0x7FF0000000000001ull,
                               0x0000000000000001ull};
  for (const width_case& w : widths) {
    for (uint64_t bits : patterns) {
      SCOPED_TRACE("home of " + std::to_string(w.load) + " bytes stored in " + std::to_string(w.store) +
                   ", pattern " + std::to_string(bits));
      next_function();
      // The home: a double's pattern, or the float / extended value of it.
      std::vector<uint8_t> data(0x200, 0);
      double as_double;
      std::memcpy(&as_double, &bits, 8);
      uint8_t home_bytes[10] = {};
      if (w.load == 4) {
        uint32_t f = static_cast<uint32_t>(bits >> 32) | static_cast<uint32_t>(bits & 1);  // sign, exponent, a low bit
        std::memcpy(home_bytes, &f, 4);
      } else if (w.load == 8) {
        std::memcpy(home_bytes, &bits, 8);
      } else {
        long double e = as_double;
        std::memcpy(home_bytes, &e, 10);
        if (bits == 0x7FF0000000000001ull) {  // an extended signalling NaN
          const uint8_t snan[10] = {1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F};
          std::memcpy(home_bytes, snan, 10);
        }
      }
      put(data, 0, home_bytes, w.load);
      for (uint32_t k = 1; k <= 8; ++k) {
        double v = static_cast<double>(k);
        put(data, 0x10 + 8 * k, &v, 8);
      }
      symbol* home = at(0, w.load, 11);
      preg* d = new_preg(SC_X87);
      emit(IC_FLD, 0, OK_REG, d, OK_ABS_MEM, home, nullptr, 0);
      function_last->size = w.load;
      d->preg_flags |= PF_AT_HOME | (w.load == 4 ? 0x10000u : w.load == 8 ? 0x20000u : 0u);
      d->home = home;
      std::vector<preg*> a;
      for (uint32_t k = 1; k <= 8; ++k) a.push_back(fld_mem(0x10 + 8 * k));  // the eighth drops D
      for (size_t k = 1; k < 8; ++k) fop(IC_FADD, a[0], a[k]);
      emit(IC_FST, 1, OK_REG, d, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE + 0x100));
      function_last->size = w.store;
      fst_mem(a[0], 0x110);
      emit(IC_FST, 1, OK_REG, d, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE + 0x120));
      function_last->size = w.store;
      std::string listing;
      rig::run_result r = run(data, listing);
      ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
      EXPECT_EQ(get<double>(r.data, 0x110), 36.0) << listing;
      if (w.load == w.store) {
        for (uint32_t at_ : {0x100u, 0x120u})
          EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + at_, r.data.begin() + at_ + w.store),
                    std::vector<uint8_t>(home_bytes, home_bytes + w.store))
              << listing;
      } else if (bits != 0x7FF0000000000001ull) {
        // Converted: the host's conversion of the home's value.
        float f;
        std::memcpy(&f, home_bytes, 4);
        double dv;
        std::memcpy(&dv, home_bytes, 8);
        for (uint32_t at_ : {0x100u, 0x120u}) {
          if (w.store == 8) EXPECT_EQ(get<double>(r.data, at_), static_cast<double>(f)) << listing;
          else EXPECT_EQ(get<float>(r.data, at_), static_cast<float>(dv)) << listing;
        }
      }
    }
  }
}

// The same for a value loaded by FILD from an integer home: its home holds
// other bits than the value, so the dropped value is reloaded and stored
// as a float, never copied.
TEST_F(X87Shapes, AStoreOfAValueDroppedToAnIntegerHomeConvertsIt) {
  for (int32_t i : {7, -123456789, 0x7FFFFFFF}) {
    SCOPED_TRACE(i);
    next_function();
    std::vector<uint8_t> data(0x200, 0);
    put(data, 0, &i, 4);
    for (uint32_t k = 1; k <= 8; ++k) {
      double v = static_cast<double>(k);
      put(data, 0x10 + 8 * k, &v, 8);
    }
    symbol* home = at(0, 4, 5);
    preg* d = new_preg(SC_X87);
    emit(IC_FILD, 0, OK_REG, d, OK_ABS_MEM, home, nullptr, 0);
    function_last->size = 4;
    d->preg_flags |= PF_AT_HOME;
    d->home = home;
    std::vector<preg*> a;
    for (uint32_t k = 1; k <= 8; ++k) a.push_back(fld_mem(0x10 + 8 * k));
    for (size_t k = 1; k < 8; ++k) fop(IC_FADD, a[0], a[k]);
    emit(IC_FST, 1, OK_REG, d, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE + 0x100));
    function_last->size = 4;
    fst_mem(a[0], 0x110);
    std::string listing;
    rig::run_result r = run(data, listing);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
    EXPECT_EQ(get<float>(r.data, 0x100), static_cast<float>(i)) << listing;
    EXPECT_EQ(get<double>(r.data, 0x110), 36.0) << listing;
  }
}

}  // namespace
