// Test-side generator of expression IL with its own host model: random
// statement lists over constants, statics, locals, parameters, loads
// through pointers and subscripts, the integer operators and conversions,
// and stores of every width. The model computes each stored value in host
// fixed-width arithmetic from the generator's own description, never from
// the code generator's trees.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbols.h"
#include "testrig/rig.h"

namespace exprgen {

// Only the 0x400 bytes from SOURCE_BASE are filled with random data; statics, pointer targets and
// arrays all lie inside that range.
constexpr uint32_t SOURCE_BASE = rig::DATA_BASE + 0x100;  // statics and arrays read
constexpr uint32_t RESULT_BASE = rig::DATA_BASE + 0x800;  // statics written

inline uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

// Sizes of 4 or more give the full 32-bit mask; mask_of(2) is 0xFFFF.
inline uint32_t mask_of(int size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
// Sign-extends the low size bytes. For v = 0x80 and size 1: sign is 0x80, (0x80 ^ 0x80) - 0x80
// wraps to 0xFFFFFF80.
inline uint32_t sext(uint32_t v, int size) {
  if (size >= 4) return v;
  uint32_t sign = 1u << (8 * size - 1);
  v &= mask_of(size);
  return (v ^ sign) - sign;
}

// A generated node with its model value (truncated to its size).
struct gnode {
  il_node* n;
  uint32_t value;
  std::string text;
};

// The model memory data_ is updated by each generated store as it is built, so it ends up holding
// the memory expected after running the statements in order.
class generator {
 public:
  generator(uint32_t seed, symbol* function, bool range_checks)
      : rng_(seed), function_(function), range_(range_checks), data_(rig::DATA_SIZE, 0) {
    // The constructor seeds the source area first, then snapshots it into initial_, so
    // initial_data is the memory before any store.
    for (uint32_t a = SOURCE_BASE; a < SOURCE_BASE + 0x400; ++a) data_[a - rig::DATA_BASE] = static_cast<uint8_t>(rng_());
    // Six 4-byte statics sit 0x10 apart from SOURCE_BASE, and four arrays sit 0x60 apart from
    // SOURCE_BASE + 0x100; the last array ends at SOURCE_BASE + 0x280, inside the seeded area.
    for (int k = 0; k < 6; ++k) statics_.push_back(make_symbol(7, static_cast<int32_t>(SOURCE_BASE + 0x10 * k), 4));
    for (int k = 0; k < 4; ++k) arrays_.push_back(make_symbol(7, static_cast<int32_t>(SOURCE_BASE + 0x100 + 0x60 * k), 0));
    initial_ = data_;
  }

  // Builds a list of `count` stores; returns its first statement.
  il_node* build(int count) {
    il_node* first = nullptr;
    il_node* last = nullptr;
    // Appends a statement and keeps prev pointing back; after the loop the first statement's prev
    // is set to the last and the last's next to null.
    auto link = [&](il_node* s) {
      if (first == nullptr) first = s;
      else last->next = s;
      s->prev = last;
      last = s;
    };
    // Locals and parameters start from stores of constants.
    for (int k = 0; k < 3; ++k) {
      int size = sizes()[pick(3)];
      // The third slot gets storage class 2 at offset 8; the other two get class 1 at -8 and -16.
      // Each is stored a random constant masked to its size.
      symbol* local = make_symbol(k == 2 ? 2 : 1, k == 2 ? 8 : -8 - 8 * k, size);
      uint32_t v = static_cast<uint32_t>(rng_()) & mask_of(size);
      link(store_var(local, leaf_const(size, 6, v)));
      // The recorded value is what leaf case 2 returns when it reads this slot.
      locals_.push_back({local, v});
    }
    // Two locals hold addresses of statics: an address constant stored.
    for (int k = 0; k < 2; ++k) {
      symbol* target = statics_[pick(static_cast<uint32_t>(statics_.size()))];
      // Pointer slots sit at -40 and -48, clear of the three slots above.
      symbol* local = make_symbol(1, -40 - 8 * k, 4);
      il_node* a = node(il_op::address_constant, 4, 4, {});
      a->sym = target;
      link(store_var(local, {a, static_cast<uint32_t>(target->offset), "&static@" + std::to_string(target->offset)}));
      pointers_.push_back({local, static_cast<uint32_t>(target->offset)});
    }
    for (int i = 0; i < count; ++i) link(random_store());
    // The list's first prev points at its last statement.
    first->prev = last;
    last->next = nullptr;
    return first;
  }

  const std::vector<uint8_t>& initial_data() const { return initial_; }
  const std::vector<uint8_t>& expected_data() const { return data_; }
  const std::string& il_text() const { return text_; }

 private:
  static const int* sizes() {
    static const int s[3] = {1, 2, 4};
    return s;
  }
  // Returns a uniform value in 0..n-1; n must be at least 1.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  symbol* make_symbol(uint8_t storage_class, int32_t offset, int32_t size) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = storage_class;
    s.offset = offset;
    s.size = size;
    s.owner = storage_class <= 2 ? function_ : nullptr;
    return &s;
  }

  // Each operand's uses and refs grow each time it is attached, so a node reused through shared_
  // ends up counted once per parent. need is one more than the largest operand need.
  il_node* node(uint8_t opcode, uint8_t type, int32_t size, std::initializer_list<il_node*> ops) {
    il_node* n = new_node(2);
    n->opcode = opcode;
    n->type = type;
    n->size = size;
    int16_t need = 0;
    for (il_node* o : ops) {
      n->ops[n->nops++] = o;
      ++o->uses;
      ++o->refs;
      if (o->need > need) need = o->need;
    }
    n->need = static_cast<int16_t>(need + 1);
    return n;
  }

  // Little-endian read from the model memory; the address must lie within the data area.
  uint32_t load(uint32_t address, int size) const {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(data_[address - rig::DATA_BASE + i]) << (8 * i);
    return v;
  }
  void store(uint32_t address, int size, uint32_t v) {
    for (int i = 0; i < size; ++i) data_[address - rig::DATA_BASE + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  gnode leaf_const(int size, uint8_t type, uint32_t v) {
    il_node* n = node(il_op::int_constant, type, size, {});
    static const uint32_t special[] = {0, 0xFFFFFFFFu, 1, 0x80, 0x7F, 0x8000, 0x100, 0xFF00};
    (void)special;
    // The IL constant is sign-extended for type 5 and zero-extended otherwise, while the model
    // value is always the masked bits: size 2, v = 0x8001 gives -32767 in the node and 0x8001 in
    // the model.
    n->value = static_cast<int32_t>(type == 5 ? sext(v, size) : v & mask_of(size));
    return {n, v & mask_of(size), std::to_string(n->value)};
  }

  uint32_t random_value() {
    static const uint32_t special[] = {0, 0xFFFFFFFFu, 1, 2, 3, 0x80, 0x7F, 0x8000, 0x100, 0xFF00, 31, 32, 40};
    // One draw in three takes a value from the table, so edge values and shift counts of 31, 32
    // and 40 turn up often.
    return pick(3) == 0 ? special[pick(13)] : static_cast<uint32_t>(rng_());
  }

  il_node* store_var(symbol* target, gnode v) {
    il_node* s = node(il_op::store, v.n->type, v.n->size, {v.n});
    s->sym = target;
    // Setting uses and refs to 1 replaces any count from node().
    s->uses = s->refs = 1;
    text_ += "store " + std::to_string(target->offset) + " <- " + v.text + "\n";
    return s;
  }

  // A value of `size` bytes and type `type`, at most `depth` levels deep.
  gnode value(int size, uint8_t type, int depth) {
    // One time in six a node built earlier in the same statement is reused if its size and type
    // match, turning the tree into a graph; otherwise a new value is built.
    if (!shared_.empty() && pick(6) == 0) {
      gnode g = shared_[pick(static_cast<uint32_t>(shared_.size()))];
      if (g.n->size == size && g.n->type == type) return g;
    }
    // Each condition draws afresh: with depth left, one in four is a leaf, then one in five of the
    // rest a conversion, one in four of what remains a unary form, and the rest a binary
    // operation.
    gnode g = depth <= 0      ? leaf(size, type)
              : pick(4) == 0  ? leaf(size, type)
              : pick(5) == 0  ? conversion(size, type, depth)
              : pick(4) == 0  ? unary(size, type, depth)
                              : operation(size, type, depth);
    // Kept for reuse until random_store clears the list at the next statement.
    if (pick(4) == 0) shared_.push_back(g);
    return g;
  }

  gnode leaf(int size, uint8_t type) {
    switch (pick(6)) {
      case 0: return leaf_const(size, type, random_value());
      case 1: {  // a static variable
        symbol* s = statics_[pick(static_cast<uint32_t>(statics_.size()))];
        il_node* n = node(il_op::variable, type, size, {});
        n->sym = s;
        // The offset ranges over 0..4-size, so the read always stays inside the 4-byte static.
        n->offset = static_cast<int32_t>(pick(4 - std::min(size, 4) + 1));
        return {n, load(static_cast<uint32_t>(s->offset + n->offset), size), "static@" + std::to_string(s->offset + n->offset)};
      }
      case 2: {  // a local or the parameter of the same size
        // Takes the first slot of matching size; when no slot has this size, a constant is used
        // instead.
        for (auto& [sym, v] : locals_)
          if (sym->size == size) {
            il_node* n = node(il_op::variable, type, size, {});
            n->sym = sym;
            return {n, v, "local" + std::to_string(sym->offset)};
          }
        return leaf_const(size, type, random_value());
      }
      case 3: {  // through a pointer: a constant address, a pointer variable, plus a constant or an integer
        symbol* s = statics_[pick(static_cast<uint32_t>(statics_.size()))];
        uint32_t address = static_cast<uint32_t>(s->offset);
        il_node* a;
        std::string text;
        if (pick(2)) {
          a = node(il_op::address_constant, 4, 4, {});
          a->sym = s;
          text = "&static@" + std::to_string(address);
        } else {
          // The pointer slot's target address is what the model reads through, not the slot's own
          // address.
          auto& [local, target] = pointers_[pick(static_cast<uint32_t>(pointers_.size()))];
          a = node(il_op::variable, 4, 4, {});
          a->sym = local;
          address = target;
          text = "ptr" + std::to_string(local->offset);
        }
        // One time in three an address node from earlier in this statement is reused, with its
        // recorded address and text.
        if (!shared_addresses_.empty() && pick(3) == 0) {
          auto& [shared, at, shared_text] = shared_addresses_[pick(static_cast<uint32_t>(shared_addresses_.size()))];
          a = shared;
          address = at;
          text = shared_text;
        } else if (pick(3) == 0) {
          int32_t k = static_cast<int32_t>(pick(8));
          il_node* plus = node(il_op::add_immediate, 4, 4, {a});
          plus->value = k;
          a = plus;
          address += static_cast<uint32_t>(k);
          text = "(" + text + "+" + std::to_string(k) + ")";
          // Half the derived addresses are offered for reuse later in the same statement.
          if (pick(2)) shared_addresses_.push_back({a, address, text});
        } else if (pick(2)) {
          int32_t k = static_cast<int32_t>(pick(8));
          int isize = sizes()[pick(3)];
          gnode i = index_leaf(isize, 5, static_cast<uint32_t>(k));
          // The index leaf's value k is added to the model address unscaled.
          il_node* plus = node(il_op::address_plus_int, 4, 4, {i.n, a});
          a = plus;
          address += static_cast<uint32_t>(k);
          text = "(" + text + "+i" + i.text + ")";
          if (pick(2)) shared_addresses_.push_back({a, address, text});
        }
        il_node* n = node(il_op::load_indirect, type, size, {a});
        // The offset ranges over 0..4-size beyond the computed address, at most 4 + 7 bytes past a
        // static.
        n->offset = static_cast<int32_t>(pick(5 - size));
        return {n, load(address + static_cast<uint32_t>(n->offset), size), "*(" + text + "+" + std::to_string(n->offset) + ")"};
      }
      default: {  // a subscript: array[index] with element size 1-12 and a lower bound
        symbol* arr = arrays_[pick(static_cast<uint32_t>(arrays_.size()))];
        // The element size is at least the load size, so one element holds the value read.
        int32_t esize = static_cast<int32_t>(1 + pick(12));
        if (esize < size) esize = size;
        int32_t lower = static_cast<int32_t>(pick(3)) - 1;
        // Each array region is 0x60 bytes, so 12-byte elements give 8 of them.
        uint32_t count = 0x60 / static_cast<uint32_t>(esize);
        // Indexes stay non-negative: narrow ones are zero-extended.
        uint32_t i = (lower < 0 ? 1 : 0) + pick(count - (lower < 0 ? 1 : 0));
        int index_size = sizes()[pick(3)];
        uint8_t index_type = pick(2) ? 5 : 6;
        uint32_t index_value = static_cast<uint32_t>(static_cast<int32_t>(i) + lower);
        gnode idx = index_leaf(index_size, index_type, index_value);
        il_node* a = node(il_op::address_constant, 4, 4, {});
        a->sym = arr;
        il_node* sub = node(il_op::subscript, 4, 4, {idx.n, a});
        sub->value = esize;
        // A nonzero lower bound is written into the subscript's side words; the model address uses
        // i, the index minus the bound, so the element at the lower bound sits at the array's
        // start.
        if (lower != 0) sub->side_words()->word[3] = lower;
        if (range_ && pick(2)) {
          sub->offset = 1;
          // The bound is lower + count, one past the largest index the generator picks, so a
          // checked load never goes out of range.
          sub->aux = lower + static_cast<int32_t>(count);
        }
        il_node* n = node(il_op::load_indirect, type, size, {sub});
        uint32_t address = static_cast<uint32_t>(arr->offset) + i * static_cast<uint32_t>(esize);
        return {n, load(address, size), "arr@" + std::to_string(arr->offset) + "[" + idx.text + " lb " + std::to_string(lower) + " es " + std::to_string(esize) + "]"};
      }
    }
  }

  gnode index_leaf(int size, uint8_t type, uint32_t v) {
    if (pick(2)) return leaf_const(size, type, v);
    // An index computed at run time: a constant plus zero from a static byte AND 0.
    gnode c = leaf_const(size, type, v);
    gnode z = leaf_const(size, type, 0);
    // The index becomes a run-time OR of the constant with a zero constant, which leaves its value
    // unchanged.
    il_node* n = node(il_op::bit_or, type, size, {z.n, c.n});
    return {n, v & mask_of(size), "(" + c.text + "|0)"};
  }

  gnode conversion(int size, uint8_t type, int depth) {
    int from = sizes()[pick(3)];
    uint8_t from_type = pick(2) ? 5 : 6;
    gnode inner = value(from, from_type, depth - 1);
    il_node* n = node(il_op::convert, type, size, {inner.n});
    // The inner value is widened by its own type, then truncated to the target size: a signed byte
    // 0xF0 becomes 0xFFFFFFF0 at size 4.
    uint32_t v = from_type == 5 ? sext(inner.value, from) : inner.value & mask_of(from);
    return {n, v & mask_of(size), "(conv" + std::to_string(size) + (type == 5 ? "s " : "u ") + inner.text + ")"};
  }

  gnode operation(int size, uint8_t type, int depth) {
    static const uint8_t ops[] = {il_op::add, il_op::multiply, il_op::bit_and, il_op::bit_or, il_op::bit_xor,
                                  il_op::shift_left, il_op::shift_right_arith, il_op::shift_right_logical,
                                  il_op::subtract};
    uint8_t op = ops[pick(9)];
    // Type 1 never gets a multiply.
    if (op == il_op::multiply && type == 1) op = il_op::add;  // products are of types 4, 5 and 6
    bool shift = op == il_op::shift_left || op == il_op::shift_right_arith || op == il_op::shift_right_logical;
    // One in four additions of types other than 5 becomes a sum with a relation's 0 or 1.
    if (op == il_op::add && type != 5 && pick(4) == 0) return carry_sum(size, type, depth);
    gnode a = value(size, type, depth - 1);
    gnode b;
    if (shift) {
      // Counts run from 0 to 40, so counts above 31 are exercised, and the count's own size varies
      // independently of the shifted value.
      uint32_t k = pick(41);
      int count_size = sizes()[pick(3)];
      b = pick(2) ? leaf_const(count_size, 6, k) : index_leaf(count_size, 6, k);
    } else {
      b = value(size, type, depth - 1);
    }
    // Operand 1 is the right-hand operand (the shift count), operand 2 the left.
    il_node* n = node(op, type, size, {b.n, a.n});
    // b's value is already masked to its own size; a's is masked again to size.
    uint32_t x = a.value & mask_of(size), y = b.value, r = 0;
    const char* name = "?";
    switch (op) {
      case il_op::add: r = x + y; name = "+"; break;
      case il_op::multiply: r = x * y; name = "*"; break;
      case il_op::bit_and: r = x & y; name = "&"; break;
      case il_op::bit_or: r = x | y; name = "|"; break;
      case il_op::bit_xor: r = x ^ y; name = "^"; break;
      case il_op::subtract: r = x - y; name = "-"; break;
      default: {
        // The count as the machine compares it: signed at its own width.
        int32_t c = static_cast<int32_t>(sext(y, b.n->size));
        // Above 31 every bit goes out with slot 113 off; with it on the
        // count, constant or not, is taken modulo 32.
        bool over = c > 31 && range_;
        // Example: count 40 with range_ off shifts by 8; with it on, shift left gives 0 and a
        // signed arithmetic shift uses 31. A count byte 0xFF reads as -1, not over, and shifts by
        // 31.
        uint32_t k = static_cast<uint32_t>(c) & 31;
        if (op == il_op::shift_left) { r = over ? 0 : x << k; name = "<<"; }
        if (op == il_op::shift_right_logical) { r = over ? 0 : x >> k; name = ">>>"; }
        // An arithmetic shift of an unsigned node brings in zeros.
        if (op == il_op::shift_right_arith && type != 5) { r = over ? 0 : x >> k; name = ">>"; }
        if (op == il_op::shift_right_arith && type == 5) {
          // The value is sign-extended from its own size before shifting, so the sign bit of a
          // narrow value is brought in.
          r = static_cast<uint32_t>(static_cast<int32_t>(sext(x, size)) >> (over ? 31 : k));
          name = ">>";
        }
      }
    }
    // The result is truncated to the node's size, the same rule every model value follows.
    return {n, r & mask_of(size), "(" + a.text + " " + name + " " + b.text + ")"};
  }

  // The unary operators, the addition of a constant, address minus
  // integer and n - (p REL q) with unsigned p and q.
  gnode unary(int size, uint8_t type, int depth) {
    switch (pick(7)) {
      case 0: case 1: {  // negation, bitwise not
        bool neg = pick(2) == 0;
        gnode x = value(size, type, depth - 1);
        il_node* n = node(neg ? il_op::negate : il_op::bit_not, type, size, {x.n});
        // Both are computed at 32 bits and then masked to size.
        uint32_t r = neg ? 0u - x.value : ~x.value;
        return {n, r & mask_of(size), std::string(neg ? "-" : "~") + x.text};
      }
      case 2: {  // logical not of an operand of any size
        int from = sizes()[pick(3)];
        gnode x = value(from, pick(2) ? 5 : 6, depth - 1);
        il_node* n = node(il_op::logical_not, type, size, {x.n});
        // The operand may differ in size from the result; only its own bytes are tested, and the
        // result is 0 or 1.
        return {n, (x.value & mask_of(from)) == 0 ? 1u : 0u, "!" + x.text};
      }
      case 3: {  // absolute value of a signed operand
        // Types other than 5 leave the switch and fall back to a binary operation.
        if (type != 5) break;
        gnode x = value(size, type, depth - 1);
        il_node* n = node(il_op::absolute, type, size, {x.n});
        // Widening to 64 bits lets the most negative value negate: -0x80000000 gives 0x80000000,
        // and at size 1, 0x80 gives 0x80 after masking.
        int64_t v = static_cast<int32_t>(sext(x.value, size));
        return {n, static_cast<uint32_t>(v < 0 ? -v : v) & mask_of(size), "abs " + x.text};
      }
      case 4: {  // plus a constant
        static const int32_t constants[] = {1, -1, 5, -5, 0, 0x7FFFFFFF, -0x7FFFFFFF - 1, 300, -300, 0x10000};
        int32_t c = constants[pick(10)];
        gnode x = value(size, type, depth - 1);
        il_node* n = node(il_op::add_immediate, type, size, {x.n});
        n->value = c;
        // The constant is added with 32-bit wraparound, then masked to size.
        return {n, (x.value + static_cast<uint32_t>(c)) & mask_of(size), "(" + x.text + " +# " + std::to_string(c) + ")"};
      }
      case 5: {  // address minus an integer of any size
        // Only 4-byte values of type 4 take this form; others fall through to a binary operation.
        if (type != 4 || size != 4) break;
        int isize = sizes()[pick(3)];
        uint8_t itype = pick(2) ? 5 : 6;
        gnode a = value(4, 4, depth - 1);
        gnode i = value(isize, itype, depth - 1);
        il_node* n = node(il_op::address_minus_int, 4, 4, {i.n, a.n});
        // The integer is extended by its own type before the subtraction: a signed byte 0xFF takes
        // 1 from the address.
        uint32_t iv = itype == 5 ? static_cast<uint32_t>(sext(i.value, isize)) : i.value & mask_of(isize);
        return {n, a.value - iv, "(" + a.text + " -a " + i.text + ")"};
      }
      default:
        // Type 5 falls through to a binary operation; other types get the difference form.
        if (type != 5) return borrow_difference(size, type, depth);
    }
    return operation(size, type, depth);
  }

  // n - (p REL q) with unsigned p and q: the relation's 0 or 1 subtracted.
  gnode borrow_difference(int size, uint8_t type, int depth) {
    bool gt = pick(2) == 0;
    int rsize = sizes()[pick(3)];
    gnode l = value(rsize, 6, depth - 1);
    // One time in three both sides are the same node, so a strict relation compares equal values
    // and yields 0.
    gnode r = pick(3) == 0 ? l : value(rsize, 6, depth - 1);
    gnode n = value(size, type, depth - 1);
    il_node* rel = node(gt ? il_op::cmp_gt : il_op::cmp_lt, 5, 4, {r.n, l.n});
    il_node* conv = node(il_op::convert, type, size, {rel});
    il_node* diff = node(il_op::subtract, type, size, {conv, n.n});
    uint32_t x = l.value & mask_of(rsize), y = r.value & mask_of(rsize);
    bool holds = gt ? x > y : x < y;
    // Example: n = 10, l = 3, r = 5 with "greater than" does not hold, so the result is 10.
    return {diff, (n.value - (holds ? 1u : 0u)) & mask_of(size),
            "(" + n.text + " - (" + l.text + (gt ? " >u " : " <u ") + r.text + "))"};
  }

  // n + (p REL q) with unsigned p and q: the relation's 0 or 1 added.
  gnode carry_sum(int size, uint8_t type, int depth) {
    static const uint8_t rels[] = {il_op::cmp_ge, il_op::cmp_gt, il_op::cmp_le, il_op::cmp_lt};
    uint8_t rel_op = rels[pick(4)];
    int rsize = sizes()[pick(3)];
    gnode l = value(rsize, 6, depth - 1);
    gnode r = pick(3) == 0 ? l : value(rsize, 6, depth - 1);
    gnode n = value(size, type, depth - 1);
    // A relation compares operand 2 (the left side) with operand 1.
    il_node* rel = node(rel_op, 5, 4, {r.n, l.n});
    il_node* conv = node(il_op::convert, type, size, {rel});
    il_node* sum = node(il_op::add, type, size, {n.n, conv});
    uint32_t x = l.value & mask_of(rsize), y = r.value & mask_of(rsize);
    // The relation is evaluated on the masked unsigned bits of both sides, at the relation's
    // operand size rather than the result size.
    bool holds = rel_op == il_op::cmp_ge ? x >= y : rel_op == il_op::cmp_gt ? x > y : rel_op == il_op::cmp_le ? x <= y : x < y;
    static const char* names[] = {">=", ">", "<=", "<"};
    return {sum, (n.value + (holds ? 1u : 0u)) & mask_of(size),
            "(" + n.text + " + (" + l.text + " " + names[rel_op - il_op::cmp_ge] + "u " + r.text + "))"};
  }

  il_node* random_store() {
    // Sharing is cleared so no node or address is reused across statements.
    shared_.clear();
    shared_addresses_.clear();
    int size = sizes()[pick(3)];
    static const uint8_t wide_types[] = {5, 6, 4, 1};
    // Four-byte stores pick among types 5, 6, 4 and 1; narrower ones are type 5 or 6.
    uint8_t type = size == 4 ? wide_types[pick(4)] : pick(2) ? 5 : 6;
    gnode v = value(size, type, 3);
    // Now and then a static that other statements read is overwritten, so
    // values loaded earlier must not be taken from their home afterwards.
    uint32_t address = pick(4) == 0 ? static_cast<uint32_t>(statics_[pick(static_cast<uint32_t>(statics_.size()))]->offset)
                                    : RESULT_BASE + 8 * static_cast<uint32_t>(results_++);
    // The value is computed before the model memory changes, so reads within this statement see
    // the old contents, and later statements see the new ones.
    store(address, size, v.value);
    symbol* target = make_symbol(7, static_cast<int32_t>(address), size);
    // Half the stores name the target directly; the rest store through its address constant.
    if (pick(2)) return store_var(target, v);
    il_node* a = node(il_op::address_constant, 4, 4, {});
    a->sym = target;
    il_node* s = node(il_op::store_indirect, type, size, {v.n, a});
    s->uses = s->refs = 1;
    text_ += "storeind @" + std::to_string(address) + " <- " + v.text + "\n";
    return s;
  }

  std::mt19937 rng_;
  symbol* function_;
  bool range_;
  std::vector<uint8_t> data_, initial_;
  std::deque<symbol> symbols_;
  std::vector<symbol*> statics_, arrays_;
  std::vector<std::pair<symbol*, uint32_t>> locals_;
  std::vector<gnode> shared_;
  std::vector<std::pair<symbol*, uint32_t>> pointers_;
  std::vector<std::tuple<il_node*, uint32_t, std::string>> shared_addresses_;
  std::string text_;
  // Counts fresh result slots, giving each its own address.
  int results_ = 0;
};

}  // namespace exprgen
