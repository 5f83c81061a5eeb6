// Compare code: the relation and condition tables, the compare record and
// its form table, the choice of a compare strategy by operand type and size
// (bit-field and mask tests, three-byte, two-part, string and far-pointer
// compares), and the 0 or 1 value of a relation, made without jumps.
#include <cstdlib>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int module, int message, uint32_t line) {
  ErrSet(module, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

void attach(const addr_desc& d) {
  if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
}

uint8_t size_field(int32_t size) { return static_cast<uint8_t>(size > 8 ? 10 : size); }

preg* new_sized(int32_t size) {
  uint8_t c = class_for_size(size);
  return new_preg(c == SC_NONE ? SC_32 : c);
}

bool is_const_kind(uint8_t kind) { return kind == OK_IMM || kind == OK_ADDR; }

// Whether a value's register may be rewritten in place by its last user:
// not a fixed or static pseudo-register, not a register variable's value.
bool writable(const preg* r, const il_node* n) {
  return (r->preg_flags & (PF_FIXED | PF_STATIC)) == 0 && n->opcode != il_op::register_value;
}

void op_imm(uint8_t code, preg* r, int32_t v) { emit(code, 0, OK_REG, r, OK_IMM, nullptr, nullptr, v); }
void op_reg(uint8_t code, preg* r, preg* s) { emit(code, 0, OK_REG, r, OK_REG, nullptr, s, 0); }
void op_one(uint8_t code, preg* r) { emit(code, 0, OK_REG, r, OK_NONE, nullptr, nullptr, 0); }
void zero_test(preg* r) { emit(IC_OR, 0, OK_REG, r, OK_REG, nullptr, r, 0); }

// A relation's row: its inverse, its mirror (operands exchanged) and the
// entries of its direct condition (flags of left minus right) and swapped
// condition (right minus left) in a half of the condition tables; -1 is E,
// -2 is NE.
struct relation_row {
  uint8_t inverse;
  uint8_t mirror;
  int8_t direct;
  int8_t swapped;
};
constexpr relation_row kRelations[6] = {
    /* eq */ {23, 18, -1, -1},
    /* ge */ {22, 21, 3, 2},
    /* gt */ {21, 22, 1, 0},
    /* le */ {20, 19, 2, 3},
    /* lt */ {19, 20, 0, 1},
    /* ne */ {18, 23, -2, -2},
};

// Set codes follow the jump codes in the same order.
constexpr uint8_t kSetFromJump = IC_SETA - IC_JA;
static_assert(IC_SETE - IC_JE == kSetFromJump && IC_SETNE - IC_JNE == kSetFromJump &&
              IC_SETLE - IC_JLE == kSetFromJump);

}  // namespace

const uint8_t jump_conditions[8] = {IC_JL, IC_JG, IC_JLE, IC_JGE, IC_JB, IC_JA, IC_JBE, IC_JAE};
const uint8_t set_conditions[8] = {IC_SETL, IC_SETG, IC_SETLE, IC_SETGE, IC_SETB, IC_SETA, IC_SETBE, IC_SETAE};
const uint32_t field_masks[5] = {0, 0xFFu, 0xFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

bool is_relation(int code) { return code >= il_op::cmp_eq && code <= il_op::cmp_ne; }

uint8_t relation_inverse(uint8_t relation) { return kRelations[relation - il_op::cmp_eq].inverse; }
uint8_t relation_mirror(uint8_t relation) { return kRelations[relation - il_op::cmp_eq].mirror; }

uint8_t relation_jump(uint8_t relation, bool is_signed, bool swapped) {
  const relation_row& row = kRelations[relation - il_op::cmp_eq];
  int8_t e = swapped ? row.swapped : row.direct;
  if (e == -1) return IC_JE;
  if (e == -2) return IC_JNE;
  return (is_signed ? jump_conditions : jump_conditions + 4)[e];
}

uint8_t set_from_jump(uint8_t jump) { return static_cast<uint8_t>(jump + kSetFromJump); }

uint8_t aggregate_jump(uint8_t relation) {
  switch (relation) {
    case il_op::cmp_eq: return IC_JE;
    case il_op::cmp_ge: return IC_JAE;
    case il_op::cmp_gt: return IC_JA;
    case il_op::cmp_le: return IC_JBE;
    case il_op::cmp_lt: return IC_JB;
    default: return IC_JNE;
  }
}

// ---------------------------------------------------------------------------
// The compare-form routines. Each emits the compare of the record's right
// and left operand and sets `swapped` when the flags describe right minus
// left.

namespace {

// CMP memory m, constant k: the constant in the destination fields.
void cmp_memory_constant(compare_record* c, const addr_desc& m, const addr_desc& k) {
  emit(IC_CMP, 1, k.kind, operand_value(k.disp), m.kind, m.sym, m.base, m.disp);
  if (k.kind == OK_ADDR) function_last->dest_sym = k.sym;
  attach(m);
  function_last->size = size_field(c->size);
}

// CMP memory m, register r (flags m - r).
void cmp_memory_register(const addr_desc& m, preg* r) {
  emit(IC_CMP, 1, OK_REG, r, m.kind, m.sym, m.base, m.disp);
  attach(m);
}

void cmp_const_const(compare_record* c) {
  preg* p = new_sized(c->size);
  emit_from_desc(IC_MOV, p, c->left);
  emit_from_desc(IC_CMP, p, c->right);
}
void cmp_const_mem(compare_record* c) { cmp_memory_constant(c, c->left, c->right); }
void cmp_imm_reg(compare_record* c) {
  if (c->right.kind == OK_IMM && c->right.disp == 0) zero_test(c->left.base);
  else emit_from_desc(IC_CMP, c->left.base, c->right);
}
void cmp_addr_reg(compare_record* c) { emit_from_desc(IC_CMP, c->left.base, c->right); }
void cmp_mem_const(compare_record* c) {
  cmp_memory_constant(c, c->right, c->left);
  c->swapped = 1;
}
void cmp_mem_mem(compare_record* c) {
  preg* p = new_sized(c->size);
  emit_from_desc(IC_MOV, p, c->right);
  cmp_memory_register(c->left, p);
}
void cmp_mem_reg(compare_record* c) {
  cmp_memory_register(c->right, c->left.base);
  c->swapped = 1;
}
void cmp_reg_imm(compare_record* c) {
  if (c->left.kind == OK_IMM && c->left.disp == 0) zero_test(c->right.base);
  else emit_from_desc(IC_CMP, c->right.base, c->left);
  c->swapped = 1;
}
void cmp_reg_addr(compare_record* c) {
  emit_from_desc(IC_CMP, c->right.base, c->left);
  c->swapped = 1;
}
void cmp_reg_mem(compare_record* c) { cmp_memory_register(c->left, c->right.base); }
void cmp_reg_reg(compare_record* c) { emit(IC_CMP, 0, OK_REG, c->left.base, OK_REG, nullptr, c->right.base, 0); }
void cmp_invalid(compare_record* c) {
  ErrSet(KQJUMPS, 7, SEV_SEVERE, __LINE__, static_cast<uint16_t>(c->line));
  std::abort();
}

// The 23 routines by name; the table below names them by operand class.
#define cmp_imm_mem cmp_const_mem
#define cmp_imm_idx cmp_const_mem
#define cmp_addr_mem cmp_const_mem
#define cmp_addr_idx cmp_const_mem
#define cmp_mem_imm cmp_mem_const
#define cmp_idx_imm cmp_mem_const
#define cmp_mem_addr cmp_mem_const
#define cmp_idx_addr cmp_mem_const
#define cmp_mem_idx cmp_mem_mem
#define cmp_idx_mem cmp_mem_mem
#define cmp_idx_idx cmp_mem_mem
#define cmp_idx_reg cmp_mem_reg
#define cmp_reg_idx cmp_reg_mem

// Operand classes: I immediate, A address constant, M memory without an
// index, R register, X indexed memory, L label (and kind 0).
enum form_class : uint8_t { FC_I, FC_A, FC_M, FC_R, FC_X, FC_L, FC_COUNT };
constexpr form_class kFormClass[OPERAND_KIND_COUNT] = {FC_L, FC_I, FC_A, FC_M, FC_L, FC_R, FC_M, FC_M, FC_M,
                                                       FC_X, FC_X, FC_X, FC_X, FC_X, FC_X, FC_X, FC_X};

// Rows: the right operand's class; columns: the left operand's.
constexpr compare_form_fn kByClass[FC_COUNT][FC_COUNT] = {
    //        I                A                M             R             X             L
    /* I */ {cmp_const_const, cmp_const_const, cmp_imm_mem, cmp_imm_reg, cmp_imm_idx, cmp_invalid},
    /* A */ {cmp_const_const, cmp_const_const, cmp_addr_mem, cmp_addr_reg, cmp_addr_idx, cmp_invalid},
    /* M */ {cmp_mem_imm, cmp_mem_addr, cmp_mem_mem, cmp_mem_reg, cmp_mem_idx, cmp_invalid},
    /* R */ {cmp_reg_imm, cmp_reg_addr, cmp_reg_mem, cmp_reg_reg, cmp_reg_idx, cmp_invalid},
    /* X */ {cmp_idx_imm, cmp_idx_addr, cmp_idx_mem, cmp_idx_reg, cmp_idx_idx, cmp_invalid},
    /* L */ {cmp_invalid, cmp_invalid, cmp_invalid, cmp_invalid, cmp_invalid, cmp_invalid},
};

#undef cmp_imm_mem
#undef cmp_imm_idx
#undef cmp_addr_mem
#undef cmp_addr_idx
#undef cmp_mem_imm
#undef cmp_idx_imm
#undef cmp_mem_addr
#undef cmp_idx_addr
#undef cmp_mem_idx
#undef cmp_idx_mem
#undef cmp_idx_idx
#undef cmp_idx_reg
#undef cmp_reg_idx

struct form_table {
  compare_form_fn entry[256];
  constexpr form_table() : entry{} {
    for (int r = 1; r <= 16; ++r)
      for (int l = 1; l <= 16; ++l) entry[(r - 1) * 16 + (l - 1)] = kByClass[kFormClass[r]][kFormClass[l]];
  }
};
constexpr form_table kForms;

}  // namespace

const compare_form_fn* const compare_forms = kForms.entry;

void run_compare_form(compare_record& rec) {
  uint8_t r = rec.right.kind, l = rec.left.kind;
  if (r < 1 || r > 16 || l < 1 || l > 16) cmp_invalid(&rec);
  compare_forms[(r - 1) * 16 + (l - 1)](&rec);
}

compare_record describe_compare(il_node* x) {
  compare_record rec{};
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  rec.size = right->type == 3 ? 4 : right->size;
  rec.line = static_cast<int16_t>(x->line);
  if (left->need > right->need) {
    operand_desc(left, rec.left);
    operand_desc(right, rec.right);
  } else {
    operand_desc(right, rec.right);
    operand_desc(left, rec.left);
  }
  return rec;
}

void finish_compare(il_node* x, compare_record& rec) {
  release_owners(rec.right);
  release_owners(rec.left);
  drop_use(x->ops[0]);
  drop_use(x->ops[1]);
}

// ---------------------------------------------------------------------------
// Tests against the zero flag: a bit field compared with 0, and an AND
// compared with 0.

namespace {

// A bit field's first bit and width from its type record (the node's
// value) or its member symbol (operand slot 0); -1 when neither gives a
// valid field.
struct field_geometry {
  int32_t b = -1, w = -1;
};
field_geometry geometry_of(const il_node* f) {
  field_geometry g;
  if (f->value > 0 && f->value < type_table.capacity && type_table.entries[f->value] != nullptr) {
    const type_record* rec = type_table.entries[f->value];
    g.b = rec->words[0];
    g.w = rec->words[1];
  } else if (f->aux != 0) {
    const symbol* member = f->aux_ptr<symbol>();
    if ((member->flags & SYM_MEMBER) != 0) {
      g.b = static_cast<int16_t>(member->size & 0xFFFF);
      g.w = static_cast<int16_t>((static_cast<uint32_t>(member->size) >> 16) & 0xFFFF);
    }
  }
  // The test reads the field's bytes from its address whatever its first
  // bit, so any field inside 32 bits qualifies (1, 2 or 4 bytes decide).
  if (g.b < 0 || g.w < 1 || g.w > 32 || g.b + g.w > 32) return {};
  return g;
}

int32_t field_bytes(const il_node* f) {
  field_geometry g = geometry_of(f);
  return g.w < 0 ? 0 : (g.b + g.w + 7) / 8;
}

bool is_zero_constant(const il_node* n) {
  return n->opcode == il_op::int_constant && n->result == 0 && n->value == 0;
}

// CMP d, 0 or OR r, r: the flags of a value against zero.
void test_against_zero(const addr_desc& d, int32_t size) {
  if (d.kind == OK_REG) {
    zero_test(d.base);
    return;
  }
  emit(IC_CMP, 1, OK_IMM, operand_value(0), d.kind, d.sym, d.base, d.disp);
  attach(d);
  function_last->size = size_field(size);
}

}  // namespace

bool is_field_conversion(const il_node* conv) {
  if (conv->opcode != il_op::convert || conv->result != 0 || conv->nops < 1) return false;
  const il_node* f = conv->ops[0];
  if (f->result != 0 || (f->opcode != il_op::variable && f->opcode != il_op::load_indirect)) return false;
  if (f->type != 7 && f->type != 8) return false;
  int32_t n = field_bytes(f);
  return n == 1 || n == 2 || n == 4;
}

void field_test(il_node* conv, int module) {
  il_node* f = conv->ops[0];
  field_geometry g = geometry_of(f);
  int32_t n = (g.b + g.w + 7) / 8;
  addr_desc d;
  if (f->opcode == il_op::variable) {
    d.kind = symbol_address(f->sym, &d.base, &d.disp);
    d.sym = f->sym;
    d.disp += f->offset;
    if (d.kind == OK_ADDR) fail(module, 6, __LINE__);
  } else {
    operand_desc(f, d);
    if (d.kind == OK_IMM || d.kind == OK_ADDR) fail(module, 6, __LINE__);
  }
  add_displacement(d, 0, module);  // [base] becomes [base + 0]; a register is an error
  uint32_t all = field_masks[n];
  uint32_t mask = (all >> (8 * n - g.b - g.w)) & (all << g.b);
  emit(IC_TEST, 1, OK_IMM, operand_value(static_cast<int32_t>(mask)), d.kind, d.sym, d.base, d.disp);
  attach(d);
  function_last->size = size_field(n);
  release_owners(d);
  drop_use(f);
}

namespace {

// TEST of an AND's operands (strategy of the mask test); in the branch
// form an all-ones mask becomes OR or CMP with 0.
void mask_test(il_node* and_node, bool branch) {
  il_node* a_node = and_node->ops[0];
  il_node* b_node = and_node->ops[1];
  addr_desc a, b;
  if (b_node->need > a_node->need) {
    operand_desc(b_node, b);
    operand_desc(a_node, a);
  } else {
    operand_desc(a_node, a);
    operand_desc(b_node, b);
  }
  if (a.kind == OK_IMM && is_const_kind(b.kind)) {
    // Two constants: the second is loaded so that TEST has a register.
    preg* p = new_sized(b_node->size);
    emit_from_desc(IC_MOV, p, b);
    b = addr_desc{};
    b.kind = OK_REG;
    b.base = p;
  }
  if (a.kind == OK_IMM && b.kind != OK_ADDR) {
    int32_t c = a.disp;
    int32_t width = b_node->size;
    bool narrowed = false;
    int nonzero = 0, which = -1;
    for (int i = 0; i < 4; ++i)
      if ((static_cast<uint32_t>(c) >> (8 * i)) & 0xFF) {
        ++nonzero;
        which = i;
      }
    uint8_t old_class = 0;
    bool high = false;
    if (width != 1 && nonzero == 1) {
      if (b.kind == OK_REG && which <= 1) {
        old_class = b.base->reg_class;
        if (which == 0) emit(IC_CLASS_CHANGE, 0, OK_REG, b.base, OK_REG, nullptr, b.base, old_class);
        b.base->reg_class = SC_8;
        b.base->preg_flags |= PF_BYTE;
        high = which == 1;
        width = 1;
        narrowed = true;
      } else if (b.kind != OK_REG) {
        add_displacement(b, which, KQJUMPS);
        c >>= 8 * which;
        width = 1;
        narrowed = true;
      }
    }
    uint32_t all = field_masks[width >= 1 && width <= 4 ? width : 4];
    if (branch && !narrowed && (static_cast<uint32_t>(c) & all) == all) {
      test_against_zero(b, width);
    } else {
      emit(IC_TEST, 1, OK_IMM, operand_value(c), b.kind, b.sym, b.base, b.disp);
      attach(b);
      function_last->size = size_field(width);
      if (high) function_last->flags |= INSN_HIGH_BYTE;
    }
    if (narrowed && b.kind == OK_REG) {
      if (!high) emit(IC_CLASS_CHANGE, 0, OK_REG, b.base, OK_REG, nullptr, b.base, SC_8);
      b.base->reg_class = old_class;
      if (old_class != SC_8) b.base->preg_flags &= ~PF_BYTE;
    }
  } else if (b.kind == OK_REG || a.kind == OK_REG) {
    const addr_desc& r = b.kind == OK_REG ? b : a;
    const addr_desc& o = b.kind == OK_REG ? a : b;
    il_node* o_node = b.kind == OK_REG ? a_node : b_node;
    emit(IC_TEST, is_const_kind(o.kind) ? 0 : 1, OK_REG, r.base, o.kind, o.sym, o.base, o.disp);
    attach(o);
    function_last->size = size_field(o_node->size);
  } else {
    preg* p = new_sized(a_node->size);
    emit_from_desc(IC_MOV, p, a);
    emit(IC_TEST, is_const_kind(b.kind) ? 0 : 1, OK_REG, p, b.kind, b.sym, b.base, b.disp);
    attach(b);
    function_last->size = size_field(b_node->size);
  }
  release_owners(a);
  release_owners(b);
  drop_use(a_node);
  drop_use(b_node);
}

}  // namespace

uint8_t zero_flag_test(il_node* x, uint8_t relation, bool branch, int module) {
  if (relation != il_op::cmp_eq && relation != il_op::cmp_ne) return 0;
  if (x->result != 0 || x->nops < 2 || (branch && x->uses != 1)) return 0;
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  if (!is_zero_constant(right)) return 0;
  uint8_t jump = relation == il_op::cmp_eq ? IC_JE : IC_JNE;
  if (left->opcode == il_op::convert && left->result == 0 && (branch ? left->uses <= 1 : left->uses == 1) &&
      is_field_conversion(left)) {
    field_test(left, module);
    drop_use(right);
    drop_use(left);
    return jump;
  }
  if ((right->type == 5 || right->type == 6) && left->opcode == il_op::bit_and && left->result == 0 &&
      left->nops >= 2 && (branch ? left->uses <= 1 : left->uses == 1)) {
    mask_test(left, branch);
    drop_use(right);
    drop_use(left);
    return jump;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Compares of three bytes, of aggregates and of 16:32 pointers.

namespace {

// The 3-byte value of an operand as byte 2 shifted left by 16 plus the
// low word, masked to 24 bits.
preg* load_three_bytes(il_node* n, addr_desc& d, int module) {
  preg* q;
  if (d.kind == OK_IMM) {
    q = new_preg(SC_32);
    op_imm(IC_MOV, q, d.disp);
  } else {
    add_displacement(d, 0, module);
    if (d.kind == OK_ADDR) fail(module, 6, __LINE__);
    q = new_preg(SC_8);
    addr_desc hi = d;
    add_displacement(hi, 2, module);
    emit_from_desc(IC_MOV, q, hi);
    class_change_in_place(SC_8, SC_32, 0, q);
    op_imm(IC_SHL, q, 16);
    class_change_in_place(SC_32, SC_16, 0, q);
    emit_from_desc(IC_MOV, q, d);
    class_change_in_place(SC_16, SC_32, 0, q);
  }
  (void)n;
  return q;
}

}  // namespace

void three_byte_compare(il_node* x, int module) {
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  addr_desc r, l;
  preg *rq, *lq;
  if (left->need >= right->need) {
    operand_desc(left, l);
    if (l.kind == OK_REG) fail(module, 6, __LINE__);
    lq = load_three_bytes(left, l, module);
    operand_desc(right, r);
    if (r.kind == OK_REG) fail(module, 6, __LINE__);
    rq = load_three_bytes(right, r, module);
  } else {
    operand_desc(right, r);
    if (r.kind == OK_REG) fail(module, 6, __LINE__);
    rq = load_three_bytes(right, r, module);
    operand_desc(left, l);
    if (l.kind == OK_REG) fail(module, 6, __LINE__);
    lq = load_three_bytes(left, l, module);
  }
  // Unsigned values are masked to 24 bits; signed ones are moved to the top
  // 24 bits, where the signed conditions order them as 3-byte numbers.
  if (right->type == 5) {
    op_imm(IC_SHL, rq, 8);
    op_imm(IC_SHL, lq, 8);
  } else {
    op_imm(IC_AND, rq, 0xFFFFFF);
    op_imm(IC_AND, lq, 0xFFFFFF);
  }
  op_reg(IC_CMP, lq, rq);
  release_owners(r);
  release_owners(l);
  drop_use(right);
  drop_use(left);
}

namespace {

bool taken_directly(const il_node* n) {
  if (n->opcode == il_op::variable) return true;
  if (n->opcode == il_op::call || n->opcode == il_op::call_indirect) return false;
  // An aggregate read through a pointer stays in memory however many uses
  // it has (its descriptor is memory each time, as for a block copy): the
  // load routine would take its first bytes for an address, or refuse it.
  if (n->opcode == il_op::load_indirect && (n->type == 13 || n->type == 37)) return true;
  return n->uses <= 1 && (n->need <= 1 || n->opcode == il_op::load_indirect);
}

// An aggregate operand as memory: described, or through the register its
// own routine leaves the aggregate's address in.
void take_aggregate(il_node* n, addr_desc& d, int module) {
  if (n->result == 0 && taken_directly(n)) {
    operand_desc(n, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(module, 6, __LINE__);
    return;
  }
  d = addr_desc{};
  d.kind = OK_BASE;
  d.base = evaluate(n);
}

// The aggregate's address in a register of its own (string instructions
// advance it).
preg* aggregate_address(il_node* n, int module) {
  if (n->result == 0 && taken_directly(n)) {
    addr_desc d;
    operand_desc(n, d);
    if (d.kind == OK_REG || d.kind == OK_IMM) fail(module, 6, __LINE__);
    preg* r = new_preg(SC_32);
    emit(IC_LEA, 0, OK_REG, r, d.kind, d.sym, d.base, d.disp);
    attach(d);
    release_owners(d);
    return r;
  }
  preg* r = evaluate(n);
  if (n->uses > 1 || (r->preg_flags & (PF_FIXED | PF_STATIC)) != 0) {
    preg* t = new_preg(SC_32);
    op_reg(IC_MOV, t, r);
    r = t;
  }
  return r;
}

void string_insn(uint8_t code, preg* count, preg* left, preg* right) {
  emit(code, 1, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  implicit_operands* imp = new_operand(function_last);
  if (count != nullptr) {
    imp->slot[0] = count;
    ++count->use_count;
  }
  imp->slot[1] = left;
  ++left->use_count;
  imp->slot[2] = right;
  ++right->use_count;
}

void two_part_compare(il_node* x, int32_t s, part_exit& exit, int module, multi_part& m) {
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  compare_record rec{};
  rec.line = static_cast<int16_t>(x->line);
  bool left_first = left->need >= right->need;
  if (left_first) {
    take_aggregate(left, rec.left, module);
    take_aggregate(right, rec.right, module);
  } else {
    take_aggregate(right, rec.right, module);
    take_aggregate(left, rec.left, module);
  }
  addr_desc& first = left_first ? rec.left : rec.right;
  addr_desc& other = left_first ? rec.right : rec.left;
  addr_desc saved = first;
  preg* q = new_preg(SC_32);
  emit_from_desc(IC_MOV, q, saved);
  first = addr_desc{};
  first.kind = OK_REG;
  first.base = q;
  rec.size = 4;
  run_compare_form(rec);
  m.swapped = rec.swapped != 0;
  exit.between_parts();
  int32_t rest = s - 4;
  class_change_in_place(SC_32, class_for_size(rest), 0, q);
  addr_desc high = saved;
  add_displacement(high, 4, module);
  emit_from_desc(IC_MOV, q, high);
  add_displacement(other, 4, module);
  rec.size = rest;
  rec.swapped = 0;
  run_compare_form(rec);
  release_owners(saved);
  release_owners(other);
  drop_use(right);
  drop_use(left);
  m.live[m.live_count++] = q;
  // The second part's address registers too: a later use of one (a shared
  // address) must find it in its register at the label, not reloaded from a
  // slot whose store the allocator would place inside the skipped part.
  preg* const used[4] = {high.base, high.index, other.base, other.index};
  for (preg* r : used) {
    if (r == nullptr || (r->preg_flags & PF_FIXED)) continue;
    bool listed = false;
    for (int i = 0; i < m.live_count; ++i) listed |= m.live[i] == r;
    if (!listed) m.live[m.live_count++] = r;
  }
}

void string_compare(il_node* x, int32_t s, part_exit& exit, int module, multi_part& m) {
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  preg *ra, *la;
  if (left->need >= right->need) {
    la = aggregate_address(left, module);
    ra = aggregate_address(right, module);
  } else {
    ra = aggregate_address(right, module);
    la = aggregate_address(left, module);
  }
  // The string instructions compare the right operand (ESI) against the
  // left one (EDI).
  m.swapped = true;
  ra = preg_constrain(ra, R_ESI);
  la = preg_constrain(la, R_EDI);
  preg* count = nullptr;
  if (s > 7) {
    count = preg_constrain(new_preg(SC_32), R_ECX);
    op_imm(IC_MOV, count, s / 4);
    emit(IC_REPE, 1, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  }
  string_insn(IC_CMPSD, count, la, ra);
  switch (s % 4) {
    case 1:
      exit.between_parts();
      string_insn(IC_CMPSB, nullptr, la, ra);
      break;
    case 2:
      exit.between_parts();
      string_insn(IC_CMPSW, nullptr, la, ra);
      break;
    case 3:
      exit.between_parts();
      string_insn(IC_CMPSW, nullptr, la, ra);
      exit.between_parts();
      string_insn(IC_CMPSB, nullptr, la, ra);
      break;
    default:
      break;
  }
  drop_use(right);
  drop_use(left);
  if (count != nullptr) m.live[m.live_count++] = count;
  m.live[m.live_count++] = la;
  m.live[m.live_count++] = ra;
}

// One side of a 16:32 pointer compare.
struct far_operand {
  enum { NULL_POINTER, CONVERTED, CALL, DESCRIBED } form = DESCRIBED;
  addr_desc d;          // the offset's operand (a register for a conversion or a call)
  bool code = false;    // a conversion of a code address: the code selector
  preg* selector = nullptr;  // a call's: the register of its selector
  il_node* node = nullptr;
};

far_operand classify_far(il_node* n, int module) {
  far_operand f;
  f.node = n;
  // A conversion other readers share, or of a 16:32 value, is made once,
  // in two registers, as a call's result.
  bool shared_conversion =
      n->opcode == il_op::convert && (n->result != 0 || n->uses > 1 || (n->nops >= 1 && n->ops[0]->type == 35));
  if (n->opcode == il_op::call || n->opcode == il_op::call_indirect || shared_conversion) {
    // The call leaves the offset in the register its node's spare word
    // names and the selector in its result.
    preg* selector = result_preg(n) != nullptr ? result_preg(n) : evaluate(n);
    auto* offset = reinterpret_cast<preg*>(n->aux);
    if (selector == nullptr || offset == nullptr) fail(module, 6, __LINE__);
    f.form = far_operand::CALL;
    f.d.kind = OK_REG;
    f.d.base = offset;
    f.selector = selector;
    return f;
  }
  if (n->opcode == il_op::convert && n->result == 0 && n->nops >= 1) {
    il_node* w = n->ops[0];
    if (w->opcode == il_op::int_constant && w->result == 0 && w->value == 0) {
      f.form = far_operand::NULL_POINTER;
      f.d.kind = OK_IMM;
      drop_use(w);
      return f;
    }
    f.form = far_operand::CONVERTED;
    f.code = far32_selector_flag(w) != 0;
    f.d.kind = OK_REG;
    if (w->opcode == il_op::int_constant && w->result == 0) {
      f.d.base = new_preg(SC_32);
      op_imm(IC_MOV, f.d.base, w->value);
    } else {
      f.d.base = far32_offset(w, n);
      // Its low word receives the selector later: never a register that
      // is not ours to write.
      if ((f.d.base->preg_flags & (PF_FIXED | PF_STATIC)) != 0 || w->opcode == il_op::register_value) {
        preg* copy = new_preg(SC_32);
        op_reg(IC_MOV, copy, f.d.base);
        f.d.base = copy;
      }
    }
    drop_use(w);
    return f;
  }
  operand_desc(n, f.d);
  if (f.d.kind == OK_REG || f.d.kind == OK_IMM) fail(module, 6, __LINE__);
  return f;
}

// The selector half of a far operand in a register: a call's selector
// register, or a conversion's register reloaded with its segment's selector.
void far_selector(far_operand& f, addr_desc& desc) {
  if (f.form == far_operand::NULL_POINTER) {
    desc = addr_desc{};
    desc.kind = OK_IMM;
    return;
  }
  if (f.form == far_operand::CALL) {
    desc = addr_desc{};
    desc.kind = OK_REG;
    desc.base = f.selector;
    return;
  }
  class_change_in_place(SC_32, SC_16, 0, f.d.base);
  emit(IC_MOV, 0, OK_REG, f.d.base, OK_ADDR, nullptr, nullptr, 0);
  if (f.code) function_last->flags |= INSN_SELECTOR;
}

void far_compare(il_node* x, part_exit& exit, int module, multi_part& m) {
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  m.far = true;
  far_operand r, l;
  bool left_first = left->need >= right->need;
  if (left_first) {
    l = classify_far(left, module);
    r = classify_far(right, module);
  } else {
    r = classify_far(right, module);
    l = classify_far(left, module);
  }
  far_operand& first = left_first ? l : r;
  far_operand& second = left_first ? r : l;
  bool first_pointer = first.form != far_operand::DESCRIBED;
  bool second_pointer = second.form != far_operand::DESCRIBED;
  bool null_against_call = (first.form == far_operand::NULL_POINTER && second.form == far_operand::CALL) ||
                           (first.form == far_operand::CALL && second.form == far_operand::NULL_POINTER);
  if (null_against_call) {
    // A call's result against null: its offset ORed with its zero-extended
    // selector. A call result that other users still read keeps its
    // registers: the selector is widened into a copy, which takes the OR.
    far_operand& call = first.form == far_operand::CALL ? first : second;
    if (call.node->uses > 1) {
      preg* s = class_change_copy(SC_16, SC_32, 6, call.selector);
      emit(IC_OR, 0, OK_REG, s, OK_REG, nullptr, call.d.base, 0);
    } else {
      class_change_in_place(SC_16, SC_32, 6, call.selector);
      emit(IC_OR, 1, OK_REG, call.selector, OK_REG, nullptr, call.d.base, 0);
    }
  } else if (first_pointer != second_pointer &&
             (first.form == far_operand::NULL_POINTER || second.form == far_operand::NULL_POINTER)) {
    // A null pointer against memory or an address constant: the offset
    // ORed with the selector. An address constant's selector comes from
    // its fix-up.
    addr_desc& x_desc = first_pointer ? second.d : first.d;
    preg* q = new_preg(SC_32);
    op_reg(IC_XOR, q, q);
    class_change_in_place(SC_32, SC_16, 0, q);
    if (x_desc.kind == OK_ADDR) {
      emit(IC_MOV, 0, OK_REG, q, OK_ADDR, x_desc.sym, nullptr, x_desc.disp);
      function_last->flags |= INSN_SELECTOR;
      class_change_in_place(SC_16, SC_32, 0, q);
      emit(IC_OR, 0, OK_REG, q, OK_ADDR, x_desc.sym, nullptr, x_desc.disp);
    } else {
      add_displacement(x_desc, 0, module);
      addr_desc selector = x_desc;
      add_displacement(selector, 4, module);
      emit_from_desc(IC_MOV, q, selector);
      class_change_in_place(SC_16, SC_32, 0, q);
      emit_from_desc(IC_OR, q, x_desc);
      release_owners(x_desc);
    }
  } else {
    compare_record rec{};
    rec.line = static_cast<int16_t>(x->line);
    rec.size = 4;
    rec.right = r.d;
    rec.left = l.d;
    // The selector a conversion gives: 0 for null, else its segment's.
    auto selector_of = [](const far_operand& f) { return f.form == far_operand::NULL_POINTER ? 0 : f.code ? 1 : 2; };
    bool conversions_only = first.form != far_operand::DESCRIBED && first.form != far_operand::CALL &&
                            second.form != far_operand::DESCRIBED && second.form != far_operand::CALL;
    if (conversions_only && selector_of(first) == selector_of(second)) {
      // Both are converted flat addresses with one selector (or null): the
      // offsets decide.
      run_compare_form(rec);
    } else {
      // The side held in a register: a conversion or a call, or the first
      // one taken, loaded; never null (an immediate) beside a conversion.
      bool hold_first = first_pointer && first.form != far_operand::NULL_POINTER ? true
                        : second_pointer && second.form != far_operand::NULL_POINTER ? false
                                                                                      : true;
      bool right_reg = hold_first ? !left_first : left_first;
      far_operand& held = right_reg ? r : l;
      far_operand& other_f = right_reg ? l : r;
      addr_desc& held_desc = right_reg ? rec.right : rec.left;
      addr_desc& other = right_reg ? rec.left : rec.right;
      addr_desc saved = held.d;
      preg* q = nullptr;
      if (held.form == far_operand::CONVERTED) {
        q = held.d.base;
      } else if (held.form == far_operand::DESCRIBED) {
        q = new_preg(SC_32);
        emit_from_desc(IC_MOV, q, saved);
        held_desc = addr_desc{};
        held_desc.kind = OK_REG;
        held_desc.base = q;
      }
      run_compare_form(rec);
      exit.between_parts();
      if (held.form != far_operand::DESCRIBED) {
        far_selector(held, held_desc);
      } else if (saved.kind == OK_ADDR) {
        class_change_in_place(SC_32, SC_16, 0, q);
        emit(IC_MOV, 0, OK_REG, q, OK_ADDR, saved.sym, nullptr, saved.disp);
        function_last->flags |= INSN_SELECTOR;
      } else {
        class_change_in_place(SC_32, SC_16, 0, q);
        addr_desc selector = saved;
        add_displacement(selector, 4, module);
        emit_from_desc(IC_MOV, q, selector);
      }
      bool other_addr = other_f.form == far_operand::DESCRIBED && other.kind == OK_ADDR;
      if (other_f.form != far_operand::DESCRIBED) far_selector(other_f, other);
      else if (!other_addr) add_displacement(other, 4, module);
      rec.size = 2;
      rec.swapped = 0;
      run_compare_form(rec);
      if (other_addr) function_last->flags |= INSN_SELECTOR;
      release_owners(saved);
      release_owners(other);
      // The selector registers are read after the part exit.
      m.live[m.live_count++] = held.form == far_operand::CALL ? held.selector : q;
      if (other_f.form != far_operand::DESCRIBED && other_f.form != far_operand::NULL_POINTER)
        m.live[m.live_count++] = other_f.form == far_operand::CALL ? other_f.selector : other_f.d.base;
    }
  }
  drop_use(right);
  drop_use(left);
}

}  // namespace

multi_part multi_part_compare(il_node* x, part_exit& exit, int module) {
  multi_part m;
  exit.state = &m;
  il_node* right = x->ops[0];
  int32_t s = right->size;
  if (right->type == 13 || right->type == 37) {
    if (s <= 6) two_part_compare(x, s, exit, module, m);
    else string_compare(x, s, exit, module, m);
  } else if (right->type == 35) {
    far_compare(x, exit, module, m);
  } else {
    fail(module, 6, __LINE__);
  }
  return m;
}

uint8_t multi_part_jump(uint8_t relation, const multi_part& m) {
  if (m.far) return relation == il_op::cmp_eq ? IC_JE : IC_JNE;
  uint8_t j = aggregate_jump(relation);
  return m.swapped ? mirror_jump(j) : j;
}

uint8_t mirror_jump(uint8_t jump) {
  switch (jump) {
    case IC_JA: return IC_JB;
    case IC_JB: return IC_JA;
    case IC_JAE: return IC_JBE;
    case IC_JBE: return IC_JAE;
    case IC_JG: return IC_JL;
    case IC_JL: return IC_JG;
    case IC_JGE: return IC_JLE;
    case IC_JLE: return IC_JGE;
    default: return jump;
  }
}

void emit_live_set(preg* const* regs, int count) {
  emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  implicit_operands* imp = new_operand(function_last);
  for (int i = 0; i < count; ++i) {
    imp->slot[i] = regs[i];
    ++regs[i]->use_count;
  }
}

// ---------------------------------------------------------------------------
// The 0 or 1 value of a condition.

namespace {

uint8_t value_class(int32_t v) {
  uint8_t c = class_for_size(v);
  if (c != SC_8 && c != SC_16 && c != SC_32) fail(KQJCOM, 6, __LINE__);
  return c;
}


// -1 or 0 from the carry, turned into 1 or 0.
preg* carry_value(uint8_t cls) {
  preg* p = new_preg(cls);
  op_reg(IC_SBB, p, p);
  op_one(IC_NEG, p);
  return p;
}

}  // namespace

preg* value_of_condition(uint8_t set_code, int32_t v) {
  uint8_t c = value_class(v);
  if (v != 1 && (set_code == IC_SETB || set_code == IC_SETAE)) {
    // MOV leaves the carry alone; ADC or SBB then adds it.
    preg* p = new_preg(c);
    op_imm(IC_MOV, p, 0);
    if (set_code == IC_SETB) op_imm(IC_ADC, p, 0);
    else op_imm(IC_SBB, p, -1);
    return p;
  }
  if (set_code == IC_SETB) return carry_value(c);
  preg* p = new_preg(SC_8);
  op_one(set_code, p);
  if (v != 1) {
    class_change_in_place(SC_8, c, 0, p);
    op_imm(IC_AND, p, 1);
  }
  return p;
}

namespace {

// Flags of first minus second, for the carry of an unsigned relation. One
// of the two may be a register; a constant is loaded when it comes first.
void compare_in_order(const addr_desc& first, const addr_desc& second, int32_t size) {
  if (first.kind == OK_REG) {
    emit_from_desc(IC_CMP, first.base, second);
  } else if (second.kind == OK_REG && !is_const_kind(first.kind)) {
    emit(IC_CMP, 1, OK_REG, second.base, first.kind, first.sym, first.base, first.disp);
    attach(first);
  } else if (is_const_kind(first.kind)) {
    preg* q = new_sized(size);
    emit_from_desc(IC_MOV, q, first);
    emit_from_desc(IC_CMP, q, second);
    if (!is_const_kind(second.kind) && second.kind != OK_REG) function_last->size = size_field(size);
  } else {
    preg* q = new_sized(size);
    emit_from_desc(IC_MOV, q, second);
    emit(IC_CMP, 1, OK_REG, q, first.kind, first.sym, first.base, first.disp);
    attach(first);
  }
}

// The value of an integer compare of at most 4 bytes: a register against
// zero gets its own sequences (no compare at all for the relations that
// are constant, the sign bit, or the carry of adding all ones), the rest
// a compare and the value of its condition.
preg* integer_compare_value(il_node* node, uint8_t relation, bool is_signed, int32_t v) {
  uint8_t c = value_class(v);
  compare_record rec = describe_compare(node);
  il_node* right = node->ops[0];
  il_node* left = node->ops[1];
  bool zero_right = rec.left.kind == OK_REG && rec.right.kind == OK_IMM && rec.right.disp == 0;
  bool zero_left = !zero_right && rec.right.kind == OK_REG && rec.left.kind == OK_IMM && rec.left.disp == 0;
  bool general = !zero_right && !zero_left;
  // The selected condition describes the register minus zero when one side
  // is a register compared with zero.
  uint8_t k = set_from_jump(relation_jump(relation, is_signed, zero_left));
  preg* reg = zero_right ? rec.left.base : zero_left ? rec.right.base : nullptr;
  il_node* reg_node = zero_right ? left : right;
  int32_t reg_size = reg != nullptr ? class_byte_size[reg->reg_class < 4 ? reg->reg_class : SC_32] : 0;
  preg* p = nullptr;
  if (!general && k == IC_SETAE) {
    p = new_preg(c);
    op_imm(IC_MOV, p, 1);
  } else if (!general && k == IC_SETB) {
    p = new_preg(c);
    op_imm(IC_MOV, p, 0);
  } else if (!general && (k == IC_SETGE || k == IC_SETL) && (reg_size == v || reg_node->uses <= 1)) {
    preg* t = reg;
    if (reg_node->uses > 1 || !writable(reg, reg_node)) {
      t = new_preg(reg->reg_class);
      op_reg(IC_MOV, t, reg);
    }
    if (k == IC_SETGE) op_one(IC_NOT, t);
    op_imm(IC_SHR, t, 8 * reg_size - 1);
    if (reg_size != v) class_change_in_place(t->reg_class, c, 6, t);
    p = t;
  } else if (!general && (k == IC_SETA || k == IC_SETBE || k == IC_SETE || k == IC_SETNE) && reg_node->uses == 1 &&
             v != 1 && writable(reg, reg_node)) {
    // Adding all ones of the register's own width carries exactly when the
    // register is not zero.
    op_imm(IC_ADD, reg, static_cast<int32_t>(field_masks[reg_size]));
    p = new_preg(c);
    op_reg(IC_SBB, p, p);
    op_one(k == IC_SETE || k == IC_SETBE ? IC_INC : IC_NEG, p);
  } else if (k == IC_SETA) {
    // a above b is the carry of b minus a. The selected condition reads
    // left above right, or right above left when it was selected for a
    // right-hand register against a left zero.
    const addr_desc& a = zero_left ? rec.right : rec.left;
    const addr_desc& b = zero_left ? rec.left : rec.right;
    compare_in_order(b, a, rec.size);
    p = carry_value(c);
  } else {
    run_compare_form(rec);
    p = value_of_condition(set_from_jump(relation_jump(relation, is_signed, rec.swapped != 0)), v);
  }
  finish_compare(node, rec);
  return p;
}

}  // namespace

namespace {

// The value form's part exit: JNE to the label placed after the last part.
struct value_exit final : part_exit {
  symbol* label = nullptr;
  void between_parts() override {
    if (label == nullptr) label = label_symbol(0, 17);
    emit(IC_JNE, 1, OK_NONE, nullptr, OK_LABEL, label, nullptr, 0);
  }
};

preg* aggregate_compare_value(il_node* node, uint8_t relation, int module) {
  value_exit exit;
  multi_part m = multi_part_compare(node, exit, module);
  if (exit.label != nullptr) {
    emit_label(exit.label);
    if (m.live_count > 0) emit_live_set(m.live, m.live_count);
  }
  return value_of_condition(set_from_jump(multi_part_jump(relation, m)), 4);
}

}  // namespace

int gen_compare_value(il_node* node) {
  il_node* right = node->ops[0];
  if (right->type == 11) return float_handlers[node->opcode](node);
  uint8_t relation = node->opcode;
  bool is_signed = right->type == 5;
  int32_t v = node->size;
  preg* p = nullptr;
  uint8_t test = zero_flag_test(node, relation, false, KQJCOM);
  if (test != 0) {
    p = value_of_condition(set_from_jump(test), v);
  } else {
    int32_t s = right->size;
    if (s == 3 && right->type != 3) {
      three_byte_compare(node, KQJCOM);
      p = value_of_condition(set_from_jump(relation_jump(relation, is_signed, false)), v);
    } else if ((s >= 1 && s <= 4) || right->type == 3) {
      p = integer_compare_value(node, relation, is_signed, v);
    } else {
      p = aggregate_compare_value(node, relation, KQJCOM);
    }
  }
  set_node_result(node, p);
  return static_cast<int>(node->result);
}
