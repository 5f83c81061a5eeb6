// Relations built as IL nodes in operand forms the text form cannot reach
// (a shared register, indexed memory, a constant kept on the left) and with
// 1-, 2- and 4-byte values: each list is generated, allocated, encoded and
// run under Unicorn, and every value and every jump-if-false and
// jump-if-true result compared with the host's comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbols.h"
#include "testrig/rig.h"

namespace {

// Symbols made by sym() hold an absolute data address in their offset, so the assembler takes that
// offset as the static's address.
uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

// All offsets below are into the 0x400-byte data block written before each call. The results start
// at kResults, one 4-byte slot each: 6 relations times 5 slots is 120 bytes, ending at 0x278.
constexpr uint32_t D = rig::DATA_BASE;
constexpr uint32_t kLeft = 0x10, kRight = 0x20, kZero = 0x30, kIndex = 0x40, kLeftArray = 0x100,
                   kRightArray = 0x180, kOther = 0x1F0, kResults = 0x200;

// Reduces both words to `size` bytes, sign-extends them when signed, and compares them as int64.
// For example, with size 1, left 0x80 and right 0x7F, cmp_lt is true signed (-128 < 127) and false
// unsigned (128 < 127).
bool host_relation(uint8_t rel, uint32_t left, uint32_t right, int size, bool is_signed) {
  int bits = 8 * size;
  // The mask keeps the low `size` bytes: 0xFF, 0xFFFF or 0xFFFFFFFF.
  uint64_t mask = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
  auto read = [&](uint32_t v) {
    uint64_t x = v & mask;
    // If the sign bit of the masked value is set, every bit above the mask is filled with ones.
    if (is_signed && (x >> (bits - 1)) != 0) x |= ~mask;
    return static_cast<int64_t>(x);
  };
  int64_t l = read(left), r = read(right);
  if (!is_signed) {
    l = static_cast<int64_t>(left & mask);
    r = static_cast<int64_t>(right & mask);
  }
  switch (rel) {
    case il_op::cmp_eq: return l == r;
    case il_op::cmp_ge: return l >= r;
    case il_op::cmp_gt: return l > r;
    case il_op::cmp_le: return l <= r;
    case il_op::cmp_lt: return l < r;
    // cmp_ne is the only other relation the tests pass here.
    default: return l != r;
  }
}

// MEM reads the static directly. REG and SHARED add the zero static to it, so the value comes from
// an expression. SHARED reuses one such node across every compare. CONST is an immediate, and
// INDEXED loads through a subscript.
enum form { MEM, REG, SHARED, CONST, INDEXED };
const char* const kFormNames[] = {"memory", "register", "shared register", "constant", "indexed memory"};

// The tests build IL nodes directly through node(). The symbols live in a deque because
// emplace_back there leaves earlier elements in place, so the symbol pointers held by nodes stay
// valid.
class CompareNodes : public CodegenTest {
 public:
  symbol* sym(uint8_t storage_class, uint32_t offset, int32_t size) {
    symbol& s = symbols_.emplace_back();
    // Every field that is not set below starts at zero.
    std::memset(&s, 0, sizeof s);
    s.storage_class = storage_class;
    s.offset = static_cast<int32_t>(offset);
    s.size = size;
    return &s;
  }
  il_node* var(symbol* s, uint8_t type, int32_t size) {
    il_node* n = node(il_op::variable, type, size, {});
    n->sym = s;
    return n;
  }
  il_node* constant(int32_t v, uint8_t type, int32_t size) {
    il_node* n = node(il_op::int_constant, type, size, {});
    n->value = v;
    return n;
  }
  il_node* store(symbol* s, il_node* v, int32_t size) {
    il_node* n = node(il_op::store, 5, size, {v});
    n->sym = s;
    return n;
  }
  il_node* label_node(symbol* l) {
    il_node* n = node(il_op::label, 0, 0, {});
    n->sym = l;
    return n;
  }
  // The jump's single operand is the condition, and its symbol is the label it targets.
  il_node* jump(uint8_t opcode, il_node* x, symbol* l) {
    il_node* n = node(opcode, 0, 0, {x});
    n->sym = l;
    return n;
  }

  // Generates the statements as one list, allocates and encodes it, and
  // ends the code with RET so that the emulator can call it.
  bool build(const std::vector<il_node*>& statements, std::vector<uint8_t>& code, std::string& error) {
    // Per-function state is reset first, because build runs once for every operand pair in the
    // same fixture.
    next_function();
    clear_entry_state();
    il_node* last = nullptr;
    // Links the statements forward and back, each with one use and one reference.
    for (il_node* s : statements) {
      s->uses = s->refs = 1;
      if (last != nullptr) last->next = s;
      s->prev = last;
      last = s;
    }
    // The head's prev is set to the tail, while the tail's next stays null.
    statements.front()->prev = last;
    last->next = nullptr;
    stmt_list list{};
    list.first = statements.front();
    gen_list(&list);
    allocate_registers();
    rig::assembly a;
    // Statics are placed by static_address, that is, at the absolute addresses given to sym().
    if (!rig::assemble(function_first, a, static_address)) {
      error = a.error;
      return false;
    }
    code = a.code;
    code.push_back(0xC3);
    return true;
  }

  std::deque<symbol> symbols_;
};

// Makes one side's operand each time make() is called. It carries the fixture, the form, the type
// and size, the scalar source, the array, the zero and index statics, and the constant k. `shared`
// holds the single node that the SHARED form hands out.
struct operand_maker {
  CompareNodes* t;
  form f;
  uint8_t type;
  int32_t size;
  symbol* source;
  symbol* array;
  symbol* zero;
  symbol* index;
  uint32_t k;
  il_node* shared = nullptr;
  il_node* make() {
    switch (f) {
      case MEM: return t->var(source, type, size);
      case REG: return t->node(il_op::add, type, size, {t->var(zero, type, size), t->var(source, type, size)});
      case SHARED:
        // The first call builds the register node and later calls return that same node, so
        // several compares read one value.
        if (shared == nullptr) shared = make_register();
        return shared;
      case CONST: return t->constant(static_cast<int32_t>(k), type, size);
      // Element size `size` and index static 1, which the test sets at run time, select the
      // element at array + size. That is where the test puts the operand.
      default: {
        il_node* sub = t->node(il_op::subscript, 4, 4, {t->var(index, 5, 4), address()});
        sub->value = size;
        return t->node(il_op::load_indirect, type, size, {sub});
      }
    }
  }
  il_node* make_register() {
    return t->node(il_op::add, type, size, {t->var(zero, type, size), t->var(source, type, size)});
  }
  il_node* address() {
    il_node* n = t->node(il_op::address_constant, 4, 4, {});
    n->sym = array;
    return n;
  }
};

// Masks the boundary values to `size` bytes and drops repeats, keeping the first order. For size 1
// that gives {0, 1, 0xFF, 0x7F, 0x80}: 0x7FFF and 0x7FFFFFFF mask to 0xFF, and 0x8000 and
// 0x80000000 mask to 0. Size 2 gives 7 values and size 4 gives 9.
std::vector<uint32_t> values_for(int size) {
  std::vector<uint32_t> v = {0, 1, 0xFFFFFFFFu, 0x7F, 0x80, 0x7FFF, 0x8000, 0x7FFFFFFFu, 0x80000000u};
  std::vector<uint32_t> out;
  uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  for (uint32_t x : v) {
    x &= mask;
    bool seen = false;
    for (uint32_t y : out) seen |= y == x;
    if (!seen) out.push_back(x);
  }
  return out;
}

TEST_F(CompareNodes, EveryFormAndValueSizeAgreesWithTheHost) {
  symbol* left_src = sym(7, D + kLeft, 4);
  symbol* right_src = sym(7, D + kRight, 4);
  symbol* zero = sym(7, D + kZero, 4);
  symbol* index = sym(7, D + kIndex, 4);
  symbol* left_array = sym(7, D + kLeftArray, 64);
  symbol* right_array = sym(7, D + kRightArray, 64);
  symbol* other = sym(7, D + kOther, 8);
  const uint8_t relations[] = {il_op::cmp_eq, il_op::cmp_ge, il_op::cmp_gt,
                               il_op::cmp_le, il_op::cmp_lt, il_op::cmp_ne};
  for (int size : {1, 2, 4}) {
    std::vector<uint32_t> values = values_for(size);
    for (uint8_t type : {5, 6}) {
      // Type 5 is checked as signed and type 6 as unsigned.
      bool is_signed = type == 5;
      struct pair {
        form lf, rf;
        uint32_t k;
      };
      std::vector<pair> pairs;
      // Gives 16 pairs of non-constant forms. Then, for each value k, the constant goes on each
      // side of each of the 4 other forms, so it is also tested on the left.
      for (form lf : {MEM, REG, SHARED, INDEXED})
        for (form rf : {MEM, REG, SHARED, INDEXED}) pairs.push_back({lf, rf, 0});
      for (uint32_t k : values)
        for (form other_form : {REG, SHARED, MEM, INDEXED}) {
          pairs.push_back({CONST, other_form, k});
          pairs.push_back({other_form, CONST, k});
        }
      for (const pair& p : pairs) {
        operand_maker lm{this, p.lf, type, size, left_src, left_array, zero, index, p.k};
        operand_maker rm{this, p.rf, type, size, right_src, right_array, zero, index, p.k};
        std::vector<il_node*> list;
        std::vector<symbol*> results;
        // Each slot, whether a value or a jump result, takes the next 4 bytes.
        uint32_t at = kResults;
        struct slot {
          uint8_t rel;
          int value_size;  // 0: a jump result of 4 bytes
          uint32_t address;
        };
        std::vector<slot> slots;
        for (uint8_t rel : relations) {
          for (int v : {1, 2, 4}) {
            // The right operand is listed first and the left second. host_relation is later called
            // with l and r for the same relation.
            il_node* r = node(rel, 5, v, {rm.make(), lm.make()});
            // The relation's value is stored at widths 1, 2 and 4, each as its own slot.
            list.push_back(store(sym(7, D + at, v), r, v));
            slots.push_back({rel, v, at});
            at += 4;
          }
          for (uint8_t j : {il_op::jump_if_false, il_op::jump_if_true}) {
            // A storage-class-92 symbol serves as the label the jump targets.
            symbol* target = sym(92, 0, 0);
            symbol* result = sym(7, D + at, 4);
            bool on_false = j == il_op::jump_if_false;
            il_node* r = node(rel, 5, 4, {rm.make(), lm.make()});
            // First stores the value that is kept if the jump is taken, then jumps, then stores
            // the other value. Either way the slot ends as 1 exactly when the relation holds. For
            // jump_if_false: 0 is stored, and a false relation jumps over the store of 1.
            list.push_back(store(result, constant(on_false ? 0 : 1, 5, 4), 4));
            list.push_back(jump(j, r, target));
            list.push_back(store(result, constant(on_false ? 1 : 0, 5, 4), 4));
            list.push_back(label_node(target));
            slots.push_back({rel, 0, at});
            at += 4;
          }
        }
        // Shared operands keep a user after the compares.
        if (lm.shared != nullptr) list.push_back(store(other, lm.shared, size));
        // Each shared node is stored at its operand size into kOther, which no slot reads.
        if (rm.shared != nullptr) list.push_back(store(other, rm.shared, size));
        std::string context = std::string(is_signed ? "signed " : "unsigned ") + std::to_string(size) +
                              "-byte, left " + kFormNames[p.lf] + ", right " + kFormNames[p.rf] + ", constant " +
                              std::to_string(p.k);
        std::vector<uint8_t> code;
        std::string error;
        ASSERT_TRUE(build(list, code, error)) << context << ": " << error;
        rig::emulator m;
        m.write(rig::CODE_BASE, code);
        // A constant side is checked only with its own k. Every other side runs through all the
        // values, so every pair of values is tried.
        std::vector<uint32_t> lefts = p.lf == CONST ? std::vector<uint32_t>{p.k} : values;
        std::vector<uint32_t> rights = p.rf == CONST ? std::vector<uint32_t>{p.k} : values;
        for (uint32_t l : lefts) {
          for (uint32_t r : rights) {
            // The block is filled with 0xAA, so a slot the code never writes reads as neither 0
            // nor 1.
            std::vector<uint8_t> data(0x400, 0xAA);
            auto put = [&](uint32_t off, uint32_t v) { std::memcpy(&data[off], &v, 4); };
            put(kLeft, l);
            put(kRight, r);
            put(kZero, 0);
            // Index 1 makes the INDEXED form read the words put at kLeftArray + size and
            // kRightArray + size.
            put(kIndex, 1);
            put(kLeftArray + size, l);
            put(kRightArray + size, r);
            m.write(D, data);
            rig::call_result res = m.call(rig::CODE_BASE);
            ASSERT_TRUE(res.ok) << context << ": " << res.error << "\n" << rig::disassemble(code);
            std::vector<uint8_t> got = m.read(D, data.size());
            for (const slot& s : slots) {
              bool want = host_relation(s.rel, l, r, size, is_signed);
              // Jump results always occupy 4 bytes, and value slots are read at their own width
              // into a zeroed word.
              int bytes = s.value_size == 0 ? 4 : s.value_size;
              uint32_t value = 0;
              std::memcpy(&value, &got[s.address], static_cast<size_t>(bytes));
              ASSERT_EQ(value, want ? 1u : 0u)
                  << context << ": relation " << int{s.rel} << " of left 0x" << std::hex << l << " and right 0x" << r
                  << (s.value_size == 0 ? " as a jump" : " as a value of " + std::to_string(s.value_size) + " bytes")
                  << "\n" << rig::disassemble(code);
            }
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// Bit fields and AND masks compared with 0 (the zero-flag tests): values
// of 1, 2 and 4 bytes, jumps on the relation, and jumps on the field's own
// value, against the field's bits and the masked value on the host.
TEST_F(CompareNodes, BitFieldAndMaskTestsAgreeWithTheHost) {
  // x is 8 bytes wide, so each sample is written in full, including bits above 31.
  symbol* x = sym(7, D + kLeft, 8);
  symbol* zero = sym(7, D + kZero, 4);
  struct field {
    int b, w;
  };
  // Each entry is a field's bit offset b and its width w.
  const field fields[] = {{0, 8}, {5, 3}, {3, 9}, {0, 16}, {7, 25}, {0, 32}, {2, 22}, {4, 30}, {1, 1}};
  struct mask_case {
    uint32_t mask;
    int size;
    form f;
  };
  std::vector<mask_case> masks;
  // 9 masks, 3 sizes and 3 forms give 81 cases, and each runs with both types.
  for (uint32_t mask : {0xFFu, 0xFF00u, 0x00FF0000u, 0x80000000u, 0xFFFFFFFFu, 0x0F0Fu, 0x100u, 0x1u, 0x7FFFFF00u})
    for (int size : {1, 2, 4})
      for (form f : {MEM, REG, SHARED}) masks.push_back({mask, size, f});
  // The samples 0x0000000800000000 and 0x00FF000000000000 have bits only at 35 or above. Every
  // field here ends by bit 33 and every mask reads the low 32 bits, so both samples expect a zero
  // field and a zero masked value.
  const uint64_t samples[] = {0, 1, 0xFF, 0x100, 0x8000, 0xFF00FF00FF00FF00ull, 0x00FF000000000000ull, 0x80000000,
                              0xFFFFFFFFFFFFFFFFull, 0x0000000800000000ull, 0x7F, 0x10000, 0x1000000};
  const uint8_t relations[] = {il_op::cmp_eq, il_op::cmp_ne};

  // Builds the list once. Then, for each sample, it writes fresh data, calls the code, and
  // compares every result slot, read at its own width, with want(v, i).
  auto run = [&](const std::vector<il_node*>& list, const std::vector<std::pair<uint32_t, int>>& results,
                 const std::function<uint32_t(uint64_t, size_t)>& want, const std::string& context) {
    std::vector<uint8_t> code;
    std::string error;
    ASSERT_TRUE(build(list, code, error)) << context << ": " << error;
    rig::emulator m;
    m.write(rig::CODE_BASE, code);
    for (uint64_t v : samples) {
      std::vector<uint8_t> data(0x400, 0xAA);
      std::memcpy(&data[kLeft], &v, 8);
      uint32_t z = 0;
      // The zero static feeds the REG and SHARED forms of the mask cases.
      std::memcpy(&data[kZero], &z, 4);
      m.write(D, data);
      rig::call_result res = m.call(rig::CODE_BASE);
      ASSERT_TRUE(res.ok) << context << ": " << res.error << "\n" << rig::disassemble(code);
      std::vector<uint8_t> got = m.read(D, data.size());
      for (size_t i = 0; i < results.size(); ++i) {
        uint32_t value = 0;
        std::memcpy(&value, &got[results[i].first], static_cast<size_t>(results[i].second));
        ASSERT_EQ(value, want(v, i)) << context << ", value 0x" << std::hex << v << ", result " << std::dec << i
                                     << "\n" << rig::disassemble(code);
      }
    }
  };

  for (const field& fd : fields) {
    for (uint8_t type : {7, 8}) {
      // The member symbol packs the bit offset into the low 16 bits of its size and the width into
      // the high 16. For example, {7, 25} becomes 7 | 25 << 16 = 0x190007.
      symbol* member = sym(1, 0, 0);
      member->flags = SYM_MEMBER;
      member->size = fd.b | (fd.w << 16);
      // Each call makes a fresh read of x through the member, converted to a 4-byte type-5 value.
      auto field_read = [&] {
        il_node* f = var(x, type, 4);
        f->set_aux(member);
        return node(il_op::convert, 5, 4, {f});
      };
      std::vector<il_node*> list;
      std::vector<std::pair<uint32_t, int>> results;
      std::vector<bool> on_nonzero;  // the result is 1 when the field is not 0
      uint32_t at = kResults;
      for (uint8_t rel : relations) {
        for (int v : {1, 2, 4}) {
          // The field is compared with the constant 0, so cmp_ne yields 1 when the field is not 0
          // and cmp_eq yields 1 when it is.
          list.push_back(store(sym(7, D + at, v), node(rel, 5, v, {constant(0, 5, 4), field_read()}), v));
          results.push_back({at, v});
          on_nonzero.push_back(rel == il_op::cmp_ne);
          at += 4;
        }
        for (uint8_t j : {il_op::jump_if_false, il_op::jump_if_true}) {
          symbol* target = sym(92, 0, 0);
          symbol* result = sym(7, D + at, 4);
          bool on_false = j == il_op::jump_if_false;
          list.push_back(store(result, constant(on_false ? 0 : 1, 5, 4), 4));
          list.push_back(jump(j, node(rel, 5, 4, {constant(0, 5, 4), field_read()}), target));
          list.push_back(store(result, constant(on_false ? 1 : 0, 5, 4), 4));
          list.push_back(label_node(target));
          results.push_back({at, 4});
          on_nonzero.push_back(rel == il_op::cmp_ne);
          at += 4;
        }
      }
      // Jumps on the field's own value.
      for (uint8_t j : {il_op::jump_if_false, il_op::jump_if_true}) {
        symbol* target = sym(92, 0, 0);
        symbol* result = sym(7, D + at, 4);
        bool on_false = j == il_op::jump_if_false;
        list.push_back(store(result, constant(on_false ? 0 : 1, 5, 4), 4));
        list.push_back(jump(j, field_read(), target));
        list.push_back(store(result, constant(on_false ? 1 : 0, 5, 4), 4));
        list.push_back(label_node(target));
        results.push_back({at, 4});
        // A jump on the field itself treats a nonzero field as true.
        on_nonzero.push_back(true);
        at += 4;
      }
      run(list, results,
          [&](uint64_t v, size_t i) {
            // Takes the field's bits from the sample. For field {5, 3} and v = 0xFF, (0xFF >> 5) &
            // 7 = 7, which is nonzero.
            uint64_t bits = (v >> fd.b) & (fd.w == 64 ? ~0ull : (1ull << fd.w) - 1);
            // The expected result is 1 when the field's nonzero-ness matches what the slot
            // reports.
            return (bits != 0) == on_nonzero[i] ? 1u : 0u;
          },
          "field at bit " + std::to_string(fd.b) + " of width " + std::to_string(fd.w) + ", type " +
              std::to_string(type));
      // The test returns after the first failing case, so later cases do not run.
      if (HasFailure()) return;
    }
  }

  for (const mask_case& mc : masks) {
    for (uint8_t type : {5, 6}) {
      // Only the MEM, REG and SHARED forms are used here, and none of them reads the array or
      // index statics.
      operand_maker bm{this, mc.f, type, mc.size, x, nullptr, zero, nullptr, 0};
      uint32_t size_mask = mc.size == 4 ? 0xFFFFFFFFu : (1u << (8 * mc.size)) - 1;
      std::vector<il_node*> list;
      std::vector<std::pair<uint32_t, int>> results;
      std::vector<bool> on_nonzero;
      uint32_t at = kResults;
      auto masked = [&] {
        return node(il_op::bit_and, type, mc.size,
                    {constant(static_cast<int32_t>(mc.mask & size_mask), type, mc.size), bm.make()});
      };
      for (uint8_t rel : relations) {
        for (int v : {1, 2, 4}) {
          // The constant 0 takes the operand's type and size rather than type 5 at 4 bytes.
          list.push_back(store(sym(7, D + at, v), node(rel, 5, v, {constant(0, type, mc.size), masked()}), v));
          results.push_back({at, v});
          on_nonzero.push_back(rel == il_op::cmp_ne);
          at += 4;
        }
        for (uint8_t j : {il_op::jump_if_false, il_op::jump_if_true}) {
          symbol* target = sym(92, 0, 0);
          symbol* result = sym(7, D + at, 4);
          bool on_false = j == il_op::jump_if_false;
          list.push_back(store(result, constant(on_false ? 0 : 1, 5, 4), 4));
          list.push_back(jump(j, node(rel, 5, 4, {constant(0, type, mc.size), masked()}), target));
          list.push_back(store(result, constant(on_false ? 1 : 0, 5, 4), 4));
          list.push_back(label_node(target));
          results.push_back({at, 4});
          on_nonzero.push_back(rel == il_op::cmp_ne);
          at += 4;
        }
      }
      // A later store keeps a user for the shared operand after the compares.
      if (bm.shared != nullptr) list.push_back(store(sym(7, D + kOther, 4), bm.shared, mc.size));
      run(list, results,
          [&](uint64_t v, size_t i) {
            // The operand is the low mc.size bytes of the sample. For v = 0x8000 at size 1 the
            // operand is 0, so every mask reads 0.
            uint32_t operand = static_cast<uint32_t>(v) & size_mask;
            return ((operand & mc.mask) != 0) == on_nonzero[i] ? 1u : 0u;
          },
          "mask 0x" + std::to_string(mc.mask) + " of a " + std::to_string(mc.size) + "-byte " + kFormNames[mc.f] +
              " operand, type " + std::to_string(type));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
