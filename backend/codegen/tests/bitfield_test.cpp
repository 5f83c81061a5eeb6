// Bit-field stores and reads run in the rig: every first bit and width,
// signed and unsigned fields, constant and register values, through a
// variable and through a pointer; the field and the bytes around it are
// compared with a host model of the field.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbols.h"
#include "testrig/rig.h"

namespace {

// Installed as kq_exit_hook in SetUp, so a stop raised by the code generator becomes a C++
// exception that the geometry test can catch and inspect. TearDown clears the hook.
[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }

// The assembler's address resolver for statics: a symbol's offset is taken as its absolute
// address. For that reason the fixture places each static at a rig data address directly through
// make_symbol's offset.
uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

// Mask of the low n bits, for example ones(3) = 0x7 and ones(0) = 0. For n of 64 or more it gives
// all ones, because shifting 1ull by 64 is undefined.
uint64_t ones(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

class BitFields : public CodegenTest {
 protected:
  // Every data byte starts as a value from the fixed-seed generator, so a store that touches bytes
  // beside its field shows as a difference. expected_ starts as a copy and afterwards changes only
  // through the host model.
  void SetUp() override {
    CodegenTest::SetUp();
    kq_exit_hook = throw_stop;
    data_.assign(rig::DATA_SIZE, 0);
    for (auto& byte : data_) byte = static_cast<uint8_t>(rng_());
    expected_ = data_;
  }
  void TearDown() override {
    kq_exit_hook = nullptr;
    CodegenTest::TearDown();
  }

  // The symbols live in a deque, so the pointers returned stay valid as more are added. Each
  // symbol is zeroed before its fields are set. For a member, the size carries the field geometry:
  // the first bit in the low 16 bits and the width above them.
  symbol* make_symbol(uint8_t storage_class, int32_t offset, int32_t size, uint32_t flags = 0) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = storage_class;
    s.offset = offset;
    s.size = size;
    s.flags = flags;
    return &s;
  }
  // Each operand gets one more use and one more ref. need is raised to one above any operand whose
  // need reaches it, and is set to 1 if it is still zero. For example, operands needing 1 and 2
  // leave a zero-started node at 3.
  il_node* node(uint8_t opcode, uint8_t type, int32_t size, std::initializer_list<il_node*> ops) {
    il_node* n = new_node(2);
    n->opcode = opcode;
    n->type = type;
    n->size = size;
    for (il_node* o : ops) {
      n->ops[n->nops++] = o;
      ++o->uses;
      ++o->refs;
      if (o->need >= n->need) n->need = static_cast<int16_t>(o->need + 1);
    }
    if (n->need == 0) n->need = 1;
    return n;
  }
  // Appends a statement to the list from first_ to last_ with one use and one ref. The list is
  // left open at both ends until run_and_compare closes it.
  void link(il_node* s) {
    s->uses = s->refs = 1;
    if (first_ == nullptr) first_ = s;
    else last_->next = s;
    s->prev = last_;
    last_ = s;
  }
  // Reads 8 bytes little-endian from an image indexed by rig address minus DATA_BASE. The address
  // must lie at least 8 bytes inside the image.
  uint64_t read64(uint32_t address, const std::vector<uint8_t>& d) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(d[address - rig::DATA_BASE + i]) << (8 * i);
    return v;
  }
  // Writes only to expected_, the model; data_ keeps the bytes the code will start from.
  void write(uint32_t address, int bytes, uint64_t v) {
    for (int i = 0; i < bytes; ++i) expected_[address - rig::DATA_BASE + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Hands out 16-byte slots from DATA_BASE + 0x100, so the third call after a reset returns
  // DATA_BASE + 0x120. The tests reset slots_ for each function.
  uint32_t next_slot() {
    uint32_t a = rig::DATA_BASE + 0x100 + 16 * slots_++;
    return a;
  }

  // A store of `value` into the field (b, w) at a fresh place.
  void field_store(int b, int w, bool is_signed, il_node* value, uint64_t value32, bool through_pointer) {
    uint32_t at = next_slot();
    // The member's geometry is (b, w). The place is an 8-byte static at the slot, so a field
    // anywhere in bits 0 to 39 stays inside it.
    symbol* member = make_symbol(1, 0, b | (w << 16), SYM_MEMBER);
    symbol* place = make_symbol(7, static_cast<int32_t>(at), 8);
    il_node* s;
    if (through_pointer) {
      il_node* a = node(il_op::address_constant, 4, 4, {});
      a->sym = place;
      s = node(il_op::store_indirect, is_signed ? 7 : 8, 4, {value, a});
    } else {
      s = node(il_op::store, is_signed ? 7 : 8, 4, {value});
      s->sym = place;
    }
    s->set_aux(member);
    link(s);
    // A bad geometry is still linked, so the generator sees it, but the model leaves the bytes
    // unchanged.
    if (b < 0 || b > 7 || w < 1 || w > 32) return;  // no model of a field that cannot be
    uint64_t old = read64(at, expected_);
    // The value is cut to w bits and moved to bit b; all other bits keep their old bytes. Example:
    // b 3, w 4, value 0xFF gives field 0x78 and mask 0x78.
    uint64_t field = (value32 & ones(w)) << b;
    uint64_t mask = ones(w) << b;
    write(at, 8, (old & ~mask) | field);
  }

  // A read of the field (b, w) at a fresh place, converted to `size` bytes
  // and stored at a result place.
  void field_read(int b, int w, bool is_signed, int size, bool through_pointer) {
    uint32_t at = next_slot();
    uint32_t result = next_slot();
    symbol* member = make_symbol(1, 0, b | (w << 16), SYM_MEMBER);
    symbol* place = make_symbol(7, static_cast<int32_t>(at), 8);
    il_node* r;
    if (through_pointer) {
      il_node* a = node(il_op::address_constant, 4, 4, {});
      a->sym = place;
      r = node(il_op::load_indirect, is_signed ? 7 : 8, 4, {a});
    } else {
      r = node(il_op::variable, is_signed ? 7 : 8, 4, {});
      r->sym = place;
    }
    r->set_aux(member);
    // The field read is converted to `size` bytes and stored, so the result slot holds the
    // extended field truncated to that size.
    il_node* conv = node(il_op::convert, is_signed ? 5 : 6, size, {r});
    il_node* s = node(il_op::store, is_signed ? 5 : 6, size, {conv});
    s->sym = make_symbol(7, static_cast<int32_t>(result), size);
    link(s);
    if (b < 0 || b > 7 || w < 1 || w > 32) return;
    // The field is extracted and, when signed with its top bit set, extended with ones. Example: w
    // 4 and bits 1010 give ...FFFA; written as 2 bytes this is 0xFFFA.
    uint64_t f = (read64(at, expected_) >> b) & ones(w);
    if (is_signed && w < 64 && (f >> (w - 1)) & 1) f |= ~ones(w);
    write(result, size, f);
  }

  il_node* constant(int32_t v, uint8_t type = 5) {
    il_node* c = node(il_op::int_constant, type, 4, {});
    c->value = v;
    return c;
  }
  // A register value: a static of `size` bytes; returns its value extended
  // to 32 bits by its type.
  il_node* loaded(int size, uint8_t type, uint64_t& value32) {
    uint32_t at = next_slot();
    symbol* s = make_symbol(7, static_cast<int32_t>(at), size);
    il_node* n = node(il_op::variable, type, size, {});
    n->sym = s;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(expected_[at - rig::DATA_BASE + i]) << (8 * i);
    // With type 5 and a size under 4 bytes, the value is sign-extended from its top bit. For
    // example, size 1 with byte 0x80 gives 0xFFFFFF80; type 6 leaves 0x80.
    if (size < 4 && type == 5 && ((v >> (8 * size - 1)) & 1)) v |= ~static_cast<uint32_t>(ones(8 * size));
    value32 = v;
    // Evaluated into a register: the load is shared with a second store.
    return n;
  }

  // At least one statement must be linked first. Closing the list points first_->prev at last_ and
  // ends the next chain. After code generation and register allocation, the code is assembled from
  // function_first and run on data_. The result is "" when every byte matches expected_; otherwise
  // it is the first differing offset plus a disassembly.
  std::string run_and_compare(const std::string& what) {
    first_->prev = last_;
    last_->next = nullptr;
    stmt_list list{};
    list.first = first_;
    gen_list(&list);
    allocate_registers();
    rig::assembly code;
    if (!rig::assemble(function_first, code, static_address)) return what + ": " + code.error;
    rig::run_result got = rig::run(code.code, {}, data_);
    if (!got.ok) return what + ": " + got.error + "\n" + rig::disassemble(code.code);
    for (size_t i = 0; i < expected_.size(); ++i)
      if (got.data[i] != expected_[i]) {
        char buf[96];
        std::snprintf(buf, sizeof buf, ": byte at data + 0x%zx is %02x, expected %02x\n", i, got.data[i], expected_[i]);
        return what + buf + rig::disassemble(code.code);
      }
    return "";
  }

  // The fixed seed makes the data bytes and the random constants repeat from run to run.
  std::mt19937 rng_{7};
  std::vector<uint8_t> data_, expected_;
  std::deque<symbol> symbols_;
  il_node* first_ = nullptr;
  il_node* last_ = nullptr;
  uint32_t slots_ = 0;
};

// One function per geometry. Each has 2 signednesses times 2 access forms, and each of those has 9
// stores and 3 reads, which is 48 statements in 84 slots. data_ takes the model's bytes, which the
// previous run matched, as its new starting image.
TEST_F(BitFields, StoresAndReadsOfEveryPlaceAndWidthMatchTheModel) {
  for (int b = 0; b < 8; ++b) {
    for (int w = 1; w <= 32; ++w) {
      next_function();
      clear_entry_state();
      first_ = last_ = nullptr;
      slots_ = 0;
      data_ = expected_;
      for (bool is_signed : {false, true}) {
        for (bool pointer : {false, true}) {
          int32_t other = static_cast<int32_t>(rng_());
          // Among the constants, 0 clears every field bit and -1 sets every one; the random value
          // covers mixed patterns.
          for (int32_t k : {0, -1, other}) field_store(b, w, is_signed, constant(k), static_cast<uint32_t>(k), pointer);
          for (int size : {1, 2, 4}) {
            for (uint8_t type : {uint8_t{5}, uint8_t{6}}) {
              uint64_t v32 = 0;
              il_node* v = loaded(size, type, v32);
              field_store(b, w, is_signed, v, v32, pointer);
            }
          }
          for (int size : {1, 2, 4}) field_read(b, w, is_signed, size, pointer);
        }
      }
      std::string fault = run_and_compare("b " + std::to_string(b) + " w " + std::to_string(w));
      ASSERT_EQ(fault, "");
    }
  }
}

// The conversion node is shared by the field store and a second store. The second store must
// receive the value the field holds, cut to w bits and extended by the field's signedness.
// Example: w 3 and v32 0x0E give 6, which read back as signed is 0xFFFFFFFE.
TEST_F(BitFields, AConversionKeptInUseGivesTheStoredFieldValue) {
  for (bool is_signed : {false, true}) {
    for (int w : {3, 12, 20, 30}) {
      next_function();
      clear_entry_state();
      first_ = last_ = nullptr;
      slots_ = 0;
      data_ = expected_;
      uint64_t v32 = 0;
      il_node* v = loaded(4, 5, v32);
      il_node* conv = node(il_op::convert, is_signed ? 7 : 8, 4, {v});
      field_store(5, w, is_signed, conv, v32, true);
      uint32_t result = next_slot();
      il_node* other = node(il_op::store, 5, 4, {conv});
      other->sym = make_symbol(7, static_cast<int32_t>(result), 4);
      link(other);
      uint64_t f = v32 & ones(w);
      if (is_signed && ((f >> (w - 1)) & 1)) f |= ~ones(w);
      write(result, 4, f);
      ASSERT_EQ(run_and_compare("w " + std::to_string(w)), "");
    }
  }
}

// Each bad geometry is generated as a store and as a read. gen_list must stop with message 6
// through the thrown kq_stop; if it returns normally, message stays 0 and the expectation fails.
// Nothing is run or modelled.
TEST_F(BitFields, GeometryOutsideAByteOrAWordIsAnInternalError) {
  struct bad { int b, w; };
  for (bad g : {bad{8, 4}, bad{-1, 4}, bad{0, 0}, bad{0, 33}, bad{3, -2}}) {
    for (bool read : {false, true}) {
      next_function();
      clear_entry_state();
      first_ = last_ = nullptr;
      if (read) field_read(g.b, g.w, true, 4, false);
      else field_store(g.b, g.w, false, constant(5), 5, false);
      stmt_list list{};
      last_->next = nullptr;
      list.first = first_;
      int message = 0;
      try {
        gen_list(&list);
      } catch (const kq_stop& stop) {
        message = stop.message;
      }
      EXPECT_EQ(message, 6) << "b " << g.b << " w " << g.w << (read ? " read" : " store");
    }
  }
}

}  // namespace
