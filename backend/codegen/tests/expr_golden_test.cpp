// Golden listings of worked cases that pin an instruction choice: indexed
// addressing, in-place logic, shift counts, bit-field stores and 16:32
// stores, allocated and decoded by Capstone. UPDATE_GOLDEN=1 rewrites the
// file; review the diff by hand.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbols.h"
#include "testrig/rig.h"

namespace {

// Passed to rig::assemble to resolve each symbol's address; the symbol's offset is used as the
// absolute address, so statics here are built with offsets of the form DATA_BASE plus a
// displacement.
uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

class ExprGolden : public CodegenTest {
 protected:
  // Zeroes the whole symbol before setting fields, so unset members are zero. Symbols with storage
  // class 2 or below get the fixture's function as owner. The deque keeps each returned pointer
  // valid as more symbols are added.
  symbol* sym(uint8_t storage_class, int32_t offset, int32_t size, uint32_t flags = 0) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = storage_class;
    s.offset = offset;
    s.size = size;
    s.flags = flags;
    s.owner = storage_class <= 2 ? &function_ : nullptr;
    return &s;
  }
  // Defaults to a 4-byte node of type 5, the form used throughout the worked cases.
  il_node* var(symbol* s, uint8_t type = 5, int32_t size = 4) {
    il_node* n = node(il_op::variable, type, size, {});
    n->sym = s;
    return n;
  }
  il_node* addr(symbol* s) {
    il_node* n = node(il_op::address_constant, 4, 4, {});
    n->sym = s;
    return n;
  }
  il_node* constant(int32_t v, int32_t size = 4) {
    il_node* n = node(il_op::int_constant, 5, size, {});
    n->value = v;
    return n;
  }
  // The value node is the store's only operand; the target is carried in sym, not as an operand.
  il_node* store(symbol* s, il_node* v, uint8_t type = 5, int32_t size = 4) {
    il_node* n = node(il_op::store, type, size, {v});
    n->sym = s;
    return n;
  }
  // Generates, allocates and decodes one case's statements.
  std::string listing(std::initializer_list<il_node*> statements) {
    // Resets function and entry state before each case, so registers and statements from one case
    // cannot leak into the next.
    next_function();
    clear_entry_state();
    il_node* first = link_statements(statements);
    stmt_list list{};
    list.first = first;
    gen_list(&list);
    allocate_registers();
    rig::assembly code;
    // An assembly failure becomes a line in the listing instead of a test failure, so it shows up
    // in the golden diff.
    if (!rig::assemble(function_first, code, static_address)) return "error: " + code.error + "\n";
    return rig::disassemble(code.code);
  }

  std::deque<symbol> symbols_;
};

// Every case's listing is appended to one text, headed by "; title", and the whole text is
// compared with the golden file in one assertion.
TEST_F(ExprGolden, WorkedCases) {
  const int32_t D = static_cast<int32_t>(rig::DATA_BASE);
  symbol* a = sym(7, D + 0x100, 64);
  symbol* i = sym(7, D + 0x10, 4);
  symbol* r = sym(7, D + 0x20, 4);
  symbol* x = sym(7, D + 0x30, 4);
  symbol* local = sym(1, -8, 4);
  std::string out;
  auto add_case = [&](const char* title, std::string text) { out += std::string("; ") + title + "\n" + text + "\n"; };

  {
    il_node* sub = node(il_op::subscript, 4, 4, {var(i), addr(a)});
    // value carries the element size in bytes; the 12-byte case below changes only this.
    sub->value = 4;
    add_case("r = a[i], 4-byte elements: scaled index on the static array",
             listing({store(r, node(il_op::load_indirect, 5, 4, {sub}))}));
  }
  {
    il_node* sub = node(il_op::subscript, 4, 4, {var(i), addr(a)});
    sub->value = 12;
    add_case("r = a[i], 12-byte elements: the index times 12 is the base",
             listing({store(r, node(il_op::load_indirect, 5, 4, {sub}))}));
  }
  {
    il_node* sub = node(il_op::subscript, 4, 4, {var(i), addr(a)});
    sub->value = 4;
    // offset 1 marks the subscript as range-checked and aux is the bound, here 16 elements.
    sub->offset = 1;
    sub->aux = 16;
    add_case("r = a[i] checked against 16 elements without a check routine: INT 5 when out of range",
             listing({store(r, node(il_op::load_indirect, 5, 4, {sub}))}));
  }
  {
    il_node* sum = node(il_op::add, 5, 4, {constant(1), var(x)});
    add_case("r = (x + 1) & local: AND in place on the dying sum",
             listing({store(r, node(il_op::bit_and, 5, 4, {var(local), sum}))}));
  }
  {
    il_node* shift = node(il_op::shift_left, 5, 4, {var(i), var(x)});
    add_case("r = x << i, slot 113 off: counts above 31 clear the value",
             listing({store(r, shift)}));
  }
  {
    il_node* masked = node(il_op::bit_and, 5, 4, {constant(15), var(i)});
    il_node* shift = node(il_op::shift_left, 5, 4, {masked, var(x)});
    add_case("r = x << (i & 15): no range code", listing({store(r, shift)}));
  }
  {
    il_node* xv = var(x);
    il_node* shift = node(il_op::shift_left, 5, 4, {constant(2), xv});
    il_node* sum = node(il_op::add, 5, 4, {xv, shift});
    add_case("r = x + (x << 2), x shared: LEA for the shift", listing({store(r, sum)}));
  }
  {
    // i is already the first shift's count (constrained to ECX) when the
    // same-size conversion asks for it in ECX: the conversion takes i's
    // register and the copy serves the store, so no second move into ECX.
    il_node* iv = var(i);
    il_node* first = node(il_op::shift_left, 5, 4, {iv, var(x)});
    il_node* count = node(il_op::convert, 6, 4, {iv});
    il_node* second = node(il_op::shift_left, 5, 4, {count, var(r)});
    // Slot 113 is set only for this case and cleared right after, so the other shift cases run
    // with it off.
    options[113] = 1;
    add_case("r = x << i; x = r << (unsigned)i; local = i, slot 113 set: i stays in ECX",
             listing({store(r, first), store(x, second), store(local, iv)}));
    options[113] = 0;
  }
  {
    il_node* shift = node(il_op::shift_right_arith, 5, 4, {constant(40), var(x)});
    add_case("r = x >> 40 (arithmetic): SAR by 31", listing({store(r, shift)}));
  }
  {
    // The size packs the bit position in its low 16 bits and the width above them: 2 | (3 << 16)
    // is the 3-bit field at bit 2.
    symbol* member = sym(1, 0, 2 | (3 << 16), SYM_MEMBER);
    auto field = [&](il_node* v) {
      il_node* s = node(il_op::store, 8, 4, {v});
      s->sym = x;
      s->set_aux(member);
      return s;
    };
    add_case("3-bit field at bit 2 = i", listing({field(var(i))}));
    add_case("3-bit field at bit 2 = 0, then = 7", listing({field(constant(0)), field(constant(7))}));
    symbol* wide = sym(1, 0, 4 | (12 << 16), SYM_MEMBER);
    il_node* s = node(il_op::store, 8, 4, {constant(5)});
    s->sym = x;
    s->set_aux(wide);
    add_case("12-bit field at bit 4 = 5", listing({s}));
    // Bits 4 through 33 span five bytes, which is why this case stores across a 32-bit boundary.
    symbol* span = sym(1, 0, 4 | (30 << 16), SYM_MEMBER);
    il_node* s5 = node(il_op::store, 7, 4, {var(i)});
    s5->sym = x;
    s5->set_aux(span);
    add_case("30-bit field at bit 4 = i: five bytes, SHRD by 28", listing({s5}));
  }
  {
    il_node* conv = node(il_op::convert, 35, 6, {var(i, 4)});
    add_case("16:32 value of a flat data address", listing({store(r, conv, 35, 6)}));
  }

  std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/expr_golden.txt";
  // With UPDATE_GOLDEN set, the file is rewritten from this run and no comparison is made, so the
  // test passes whatever the output.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << out;
    return;
  }
  // Binary mode on both write and read keeps line endings byte-for-byte equal.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, want);
}

}  // namespace
