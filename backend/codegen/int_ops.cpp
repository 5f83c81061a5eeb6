// Binary-operation templates and the integer operators: addition,
// multiplication, AND, OR, XOR and the shifts. The operator routines
// describe both operands, and a template picked by the two operand kinds
// from a table emits the shortest sequence for that pair of forms.
#include <cstdlib>
#include <initializer_list>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"

namespace {

struct binop_ctx {
  int32_t first_uses;
  int32_t second_uses;
  int32_t size;
  int32_t first_earlier;
  uint8_t code;
  uint8_t want_reg;
  int16_t line;
  addr_desc first;
  addr_desc second;
};

using tpl_fn = preg* (*)(binop_ctx&);

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

// A read the optimizer counts as an effect: through a pointer without a
// symbol (its target may be volatile storage), or of a volatile symbol.
bool observable_read(const il_node* n) {
  if (n->opcode == il_op::load_indirect) return n->sym == nullptr || (n->sym->attr_flags & AF_VOLATILE) != 0;
  if (n->opcode == il_op::variable) return n->sym != nullptr && (n->sym->attr_flags & AF_VOLATILE) != 0;
  return false;
}

preg* new_result(const binop_ctx& c) {
  uint8_t cls = class_for_size(c.size);
  return new_preg(cls == SC_NONE ? SC_32 : cls);
}

// --- Generic templates ---

// MOV r, first; OP r, second (either may be indexed, constant or static).
preg* tpl_load_first(binop_ctx& c) {
  preg* r = new_result(c);
  emit_from_desc(IC_MOV, r, c.first);
  emit_from_desc(c.code, r, c.second);
  return r;
}

// MOV r, second; OP r, first.
preg* tpl_load_second(binop_ctx& c) {
  preg* r = new_result(c);
  emit_from_desc(IC_MOV, r, c.second);
  emit_from_desc(c.code, r, c.first);
  return r;
}

// The second operand is a register: in place when it dies here.
preg* tpl_reuse_second(binop_ctx& c) {
  if (c.second_uses == 1) {
    emit_from_desc(c.code, c.second.base, c.first);
    return c.second.base;
  }
  preg* r = new_result(c);
  emit_from_desc(IC_MOV, r, c.first);
  emit(c.code, 0, OK_REG, r, OK_REG, nullptr, c.second.base, 0);
  return r;
}

preg* tpl_reuse_first(binop_ctx& c) {
  if (c.first_uses == 1) {
    emit_from_desc(c.code, c.first.base, c.second);
    return c.first.base;
  }
  preg* r = new_result(c);
  emit_from_desc(IC_MOV, r, c.second);
  emit(c.code, 0, OK_REG, r, OK_REG, nullptr, c.first.base, 0);
  return r;
}

// Both registers dying: which one to keep (true: the first).
bool keep_first(binop_ctx& c) {
  preg* a = c.first.base;
  preg* b = c.second.base;
  if (a->constraint == c.want_reg && b->constraint != c.want_reg) {
    c.first_earlier = 0;
  } else if (a->constraint != c.want_reg) {
    c.first_earlier = 1;
  }
  return c.first_earlier == 0;
}

preg* tpl_reg_reg(binop_ctx& c) {
  preg* a = c.first.base;
  preg* b = c.second.base;
  if (c.first_uses == 1 && c.second_uses == 1 && a != b) {
    bool first = keep_first(c);
    preg* kept = first ? a : b;
    emit(c.code, 0, OK_REG, kept, OK_REG, nullptr, first ? b : a, 0);
    return kept;
  }
  if (c.first_uses == 1 || (a == b && c.first_uses == 2)) {
    emit(c.code, 0, OK_REG, a, OK_REG, nullptr, b, 0);
    return a;
  }
  if (c.second_uses == 1) {
    emit(c.code, 0, OK_REG, b, OK_REG, nullptr, a, 0);
    return b;
  }
  preg* r = new_result(c);
  emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, a, 0);
  emit(c.code, 0, OK_REG, r, OK_REG, nullptr, b, 0);
  return r;
}

preg* tpl_invalid(binop_ctx& c) {
  ErrSet(KQMLOCAL, 7, SEV_SEVERE, __LINE__, static_cast<uint16_t>(c.line));
  std::abort();
}

// --- Addition ---

preg* add_const(binop_ctx& c, preg* reg, int32_t uses, const addr_desc& k) {
  if (uses == 1) {
    emit_from_desc(IC_ADD, reg, k);
    return reg;
  }
  preg* r = new_result(c);
  if (c.size == 1) {
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, reg, 0);
    emit_from_desc(IC_ADD, r, k);
    return r;
  }
  if (k.kind == OK_IMM) emit(IC_LEA, 0, OK_REG, r, OK_BASE_DISP, nullptr, reg, k.disp);
  else emit(IC_LEA, 0, OK_REG, r, OK_BASE_SYM, k.sym, reg, k.disp);
  return r;
}

preg* tpl_add_reg_const(binop_ctx& c) { return add_const(c, c.first.base, c.first_uses, c.second); }
preg* tpl_add_const_reg(binop_ctx& c) { return add_const(c, c.second.base, c.second_uses, c.first); }

preg* tpl_add_reg_reg(binop_ctx& c) {
  preg* a = c.first.base;
  preg* b = c.second.base;
  bool in_place = (c.first_uses == 1 && c.second_uses == 1 && a != b) || c.first_uses == 1 ||
                  (a == b && c.first_uses == 2) || c.second_uses == 1;
  if (in_place) return tpl_reg_reg(c);
  if (c.size == 1) {
    preg* r = new_result(c);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, a, 0);
    emit(IC_ADD, 0, OK_REG, r, OK_REG, nullptr, b, 0);
    return r;
  }
  if (a == b) {
    preg* t = c.first_uses < 3 ? a : new_result(c);
    emit(IC_LEA, 0, OK_REG, t, OK_INDEX_DISP, nullptr, nullptr, 0);
    set_index(a, 2);
    return t;
  }
  preg* r = new_result(c);
  emit(IC_LEA, 0, OK_REG, r, OK_BI2, nullptr, a, 0);
  set_index(b, 1);
  return r;
}

// --- Multiplication ---

preg* imul_const(binop_ctx& c, preg* reg, int32_t uses, int32_t k) {
  if (uses == 1) {
    emit(c.code, 0, OK_REG, reg, OK_IMM, nullptr, nullptr, k);
    return reg;
  }
  preg* r = new_result(c);
  emit(c.code, 0, OK_REG, r, OK_REG, nullptr, reg, 0);
  function_last->imm2 = k;
  return r;
}

preg* tpl_imul_reg_imm(binop_ctx& c) { return imul_const(c, c.first.base, c.first_uses, c.second.disp); }
preg* tpl_imul_imm_reg(binop_ctx& c) { return imul_const(c, c.second.base, c.second_uses, c.first.disp); }

// The one-operand byte IMUL: accumulator (constrained to AL) times source.
preg* mul8(binop_ctx& c, preg* acc, const addr_desc& other) {
  acc = preg_constrain(acc, R_EAX);
  switch (other.kind) {
    case OK_REG: emit(IC_IMUL, 1, OK_NONE, nullptr, OK_REG, nullptr, other.base, 0); break;
    case OK_IMM: case OK_ADDR: {
      preg* t = new_preg(SC_8);
      emit_from_desc(IC_MOV, t, other);
      emit(IC_IMUL, 1, OK_NONE, nullptr, OK_REG, nullptr, t, 0);
      break;
    }
    default:
      emit(IC_IMUL, 1, OK_NONE, nullptr, other.kind, other.sym, other.base, other.disp);
      if (other.kind >= OK_BI && other.index != nullptr) set_index(other.index, other.scale);
  }
  function_last->size = 1;
  // IMUL writes the accumulator: its first change when it still equals its home.
  add_implicit(function_last, 0, acc);
  return acc;
}

preg* load_byte(const addr_desc& d) {
  preg* t = new_preg(SC_8);
  emit_from_desc(IC_MOV, t, d);
  return t;
}

preg* tpl_mul8_reg_reg(binop_ctx& c) {
  preg* a = c.first.base;
  preg* b = c.second.base;
  if (c.first_uses == 1 && c.second_uses == 1 && a != b) {
    bool first = a->constraint == R_EAX && b->constraint == R_EAX ? true
                 : a->constraint != R_EAX                          ? false
                                                                   : c.first_earlier == 0;
    return first ? mul8(c, a, c.second) : mul8(c, b, c.first);
  }
  if (c.first_uses == 1 || (a == b && c.first_uses == 2)) return mul8(c, a, c.second);
  if (c.second_uses == 1) return mul8(c, b, c.first);
  return mul8(c, load_byte(c.second), c.first);
}

preg* tpl_mul8_mem_reg(binop_ctx& c) {
  if (c.second_uses == 1) return mul8(c, c.second.base, c.first);
  return mul8(c, load_byte(c.first), c.second);
}

preg* tpl_mul8_reg_mem(binop_ctx& c) {
  if (c.first_uses == 1) return mul8(c, c.first.base, c.second);
  return mul8(c, load_byte(c.second), c.first);
}

preg* tpl_mul8_mem_mem(binop_ctx& c) { return mul8(c, load_byte(c.first), c.second); }

// Register times constant in bytes: the 16-bit immediate IMUL.
preg* mul8_const(binop_ctx& c, preg* a, int32_t uses, int32_t k) {
  uint8_t cls = a->reg_class;
  preg* r;
  if (uses == 1) {
    class_change_in_place(cls, SC_16, 0, a);
    emit(IC_IMUL_DIRECTIVE, 0, OK_REG, a, OK_IMM, nullptr, nullptr, k);
    r = a;
  } else {
    class_change_in_place(cls, SC_16, 0, a);
    r = new_preg(SC_16);
    emit(IC_IMUL_DIRECTIVE, 0, OK_REG, r, OK_REG, nullptr, a, 0);
    function_last->imm2 = k;
    class_change_in_place(SC_16, cls, 0, a);
  }
  class_change_in_place(SC_16, SC_8, 0, r);
  (void)c;
  return r;
}

preg* tpl_mul8_reg_imm(binop_ctx& c) { return mul8_const(c, c.first.base, c.first_uses, c.second.disp); }
preg* tpl_mul8_imm_reg(binop_ctx& c) { return mul8_const(c, c.second.base, c.second_uses, c.first.disp); }

// --- The tables, as data ---
// Two constants, which the optimizer folds beforehand, still get code: in
// bytes through the one-operand IMUL.

// Operand-kind groups: C constants (1, 2), S static (3), L label (4),
// R register (5), M based memory (6-8), X indexed memory (9-16).
enum group : uint8_t { G_C1, G_C2, G_S, G_L, G_R, G_M, G_X, G_COUNT };
constexpr group kGroupOfKind[OPERAND_KIND_COUNT] = {G_L, G_C1, G_C2, G_S, G_L, G_R, G_M, G_M, G_M,
                                                    G_X, G_X,  G_X,  G_X, G_X, G_X, G_X, G_X};

using group_table = tpl_fn[G_COUNT][G_COUNT];

// Rows: the first operand's group; columns: the second's.
#define LF tpl_load_first
#define LS tpl_load_second
#define RF tpl_reuse_first
#define RS tpl_reuse_second
#define RR tpl_reg_reg
#define IV tpl_invalid
constexpr group_table kLogic = {
    //        C1  C2  S   L   R   M   X
    /* C1 */ {LF, LS, LS, IV, RS, LS, LS},
    /* C2 */ {LF, LF, LS, IV, RS, LS, LS},
    /* S  */ {LF, LF, LF, IV, RS, LF, LF},
    /* L  */ {IV, IV, IV, IV, IV, IV, IV},
    /* R  */ {RF, RF, RF, IV, RR, RF, RF},
    /* M  */ {LF, LF, LF, IV, RS, LF, LF},
    /* X  */ {LF, LF, LF, IV, RS, LF, LF},
};
#define AR tpl_add_reg_const
#define AC tpl_add_const_reg
#define AA tpl_add_reg_reg
constexpr group_table kAdd = {
    /* C1 */ {LF, LS, LS, IV, AC, LS, LS},
    /* C2 */ {LF, LF, LS, IV, AC, LS, LS},
    /* S  */ {LF, LF, LF, IV, RS, LF, LF},
    /* L  */ {IV, IV, IV, IV, IV, IV, IV},
    /* R  */ {AR, AR, RF, IV, AA, RF, RF},
    /* M  */ {LF, LF, LF, IV, RS, LF, LF},
    /* X  */ {LF, LF, LF, IV, RS, LF, LF},
};
#define MR tpl_imul_reg_imm
#define MC tpl_imul_imm_reg
constexpr group_table kImul = {
    /* C1 */ {LF, LS, LS, IV, MC, LS, LS},
    /* C2 */ {LF, LF, LS, IV, RS, LS, LS},
    /* S  */ {LF, LF, LF, IV, RS, LF, LF},
    /* L  */ {IV, IV, IV, IV, IV, IV, IV},
    /* R  */ {MR, RF, RF, IV, RR, RF, RF},
    /* M  */ {LF, LF, LF, IV, RS, LF, LF},
    /* X  */ {LF, LF, LF, IV, RS, LF, LF},
};
#define BB tpl_mul8_mem_mem
#define BR tpl_mul8_mem_reg
#define RB tpl_mul8_reg_mem
constexpr group_table kMul8 = {
    /* C1 */ {BB, BB, BB, IV, tpl_mul8_imm_reg, BB, BB},
    /* C2 */ {BB, BB, BB, IV, BR, BB, BB},
    /* S  */ {BB, BB, BB, IV, BR, BB, BB},
    /* L  */ {IV, IV, IV, IV, IV, IV, IV},
    /* R  */ {tpl_mul8_reg_imm, RB, RB, IV, tpl_mul8_reg_reg, RB, RB},
    /* M  */ {BB, BB, BB, IV, BR, BB, BB},
    /* X  */ {BB, BB, BB, IV, BR, BB, BB},
};
#undef LF
#undef LS
#undef RF
#undef RS
#undef RR
#undef IV
#undef AR
#undef AC
#undef AA
#undef MR
#undef MC
#undef BB
#undef BR
#undef RB

// The use count given to an operand in a fixed register: above any count
// that lets a template write the operand's register.
constexpr int32_t kPinnedUses = 1 << 20;

tpl_fn pick(const group_table& t, const binop_ctx& c) {
  if (c.first.kind == 0 || c.first.kind >= OPERAND_KIND_COUNT || c.second.kind == 0 ||
      c.second.kind >= OPERAND_KIND_COUNT)
    return tpl_invalid;
  return t[kGroupOfKind[c.first.kind]][kGroupOfKind[c.second.kind]];
}

// Describes both operands (greater register need first, the first on a
// tie) and fills the context.
binop_ctx describe(il_node* node, uint8_t code) {
  binop_ctx c{};
  il_node* a = node->ops[0];
  il_node* b = node->ops[1];
  if (b->need > a->need) {
    operand_desc(b, c.second);
    operand_desc(a, c.first);
  } else {
    operand_desc(a, c.first);
    operand_desc(b, c.second);
  }
  c.first_uses = a->uses;
  c.second_uses = b->uses;
  // A fixed register (ESP holding a dynamic allocation's address, the frame
  // base) is never the operation's destination: it counts as still read.
  auto pinned = [](const addr_desc& d) {
    return d.kind == OK_REG && d.base != nullptr && (d.base->preg_flags & (PF_FIXED | PF_STATIC)) != 0;
  };
  if (pinned(c.first)) c.first_uses = kPinnedUses;
  if (pinned(c.second)) c.second_uses = kPinnedUses;
  c.size = node->size;
  c.first_earlier = a->seq <= b->seq ? 1 : 0;
  c.code = code;
  c.want_reg = node->pref_reg;
  c.line = static_cast<int16_t>(node->line);
  return c;
}

int finish(il_node* node, binop_ctx& c, preg* r) {
  release_owners(c.first);
  release_owners(c.second);
  drop_use(node->ops[0]);
  drop_use(node->ops[1]);
  set_node_result(node, r);
  return static_cast<int>(node->result);
}

int release_only(il_node* node) {
  for (int i = 0; i < node->nops && i < 2; ++i) drop_use(node->ops[i]);
  return 0;
}

bool is_int_type(int type) { return type == 1 || type == 4 || type == 5 || type == 6; }

}  // namespace

preg* class_change_copy(uint8_t old_class, uint8_t new_class, uint8_t type, preg* source) {
  preg* p = new_preg(new_class);
  uint8_t ext = type == 5 ? 8 : type == 6 ? 4 : 0;
  emit(IC_CLASS_CHANGE, 0, OK_REG, p, OK_REG, nullptr, source, old_class | ext);
  return p;
}

preg* class_change_in_place(uint8_t old_class, uint8_t new_class, uint8_t type, preg* p) {
  uint8_t ext = type == 5 ? 8 : type == 6 ? 4 : 0;
  emit(IC_CLASS_CHANGE, 0, OK_REG, p, OK_REG, nullptr, p, old_class | ext);
  p->reg_class = new_class;
  if (new_class == SC_8) p->preg_flags |= PF_BYTE;
  else p->preg_flags &= ~PF_BYTE;
  return p;
}

namespace {

bool is_register_free(const addr_desc& d) { return d.kind == OK_IMM || d.kind == OK_ADDR; }

// n + (a REL b) for an unsigned integer relation: the compare leaves the
// relation in the carry flag, and ADC r, 0 or SBB r, -1 adds it. Only a
// relation that one CMP decides qualifies, as for the borrow form of
// subtraction: values of 1, 2 or 4 bytes. A relation of floating values is
// an x87 compare; wider and 3-byte values are compared piece by piece.
bool carry_fold(il_node* node) {
  if (node->type == 5) return false;
  il_node* conv = node->ops[1];
  if (conv->opcode != il_op::convert || conv->result != 0 || conv->uses != 1 || conv->nops < 1) return false;
  il_node* rel = conv->ops[0];
  uint8_t op = rel->opcode;
  if ((op != il_op::cmp_ge && op != il_op::cmp_gt && op != il_op::cmp_le && op != il_op::cmp_lt) ||
      rel->result != 0 || rel->uses != 1 || rel->nops < 2 || rel->ops[0]->type == 5 || rel->ops[0]->type == 11 ||
      rel->ops[1]->type == 11)
    return false;
  for (const il_node* side : {rel->ops[0], rel->ops[1]})
    if (side->size != 1 && side->size != 2 && side->size != 4) return false;
  il_node* x = node->ops[0];
  preg* xr = evaluate(x);
  bool swapped = op == il_op::cmp_ge || op == il_op::cmp_lt;
  il_node* p_node = swapped ? rel->ops[1] : rel->ops[0];
  il_node* q_node = swapped ? rel->ops[0] : rel->ops[1];
  addr_desc p, q;
  if (q_node->need > p_node->need) {
    operand_desc(q_node, q);
    operand_desc(p_node, p);
  } else {
    operand_desc(p_node, p);
    operand_desc(q_node, q);
  }
  auto index_of = [](const addr_desc& d) {
    if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
  };
  uint8_t size = static_cast<uint8_t>(q_node->size > 8 ? 10 : q_node->size);
  if (q.kind == OK_REG && !is_register_free(p)) {
    emit(IC_CMP, 1, OK_REG, q.base, p.kind, p.sym, p.base, p.disp);
    index_of(p);
  } else if (p.kind == OK_REG) {
    emit_from_desc(IC_CMP, p.base, q);
  } else if (is_register_free(p)) {
    uint8_t cls = class_for_size(p_node->size);
    preg* t = new_preg(cls == SC_NONE ? SC_32 : cls);
    emit_from_desc(IC_MOV, t, p);
    emit_from_desc(IC_CMP, t, q);
  } else {
    uint8_t cls = class_for_size(q_node->size);
    preg* t = new_preg(cls == SC_NONE ? SC_32 : cls);
    emit_from_desc(IC_MOV, t, q);
    emit(IC_CMP, 1, OK_REG, t, p.kind, p.sym, p.base, p.disp);
    index_of(p);
  }
  function_last->size = size;
  preg* r = xr;
  if (x->uses > 1) {
    r = new_preg(xr->reg_class);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, xr, 0);
  }
  if (op == il_op::cmp_gt || op == il_op::cmp_lt) emit(IC_ADC, 0, OK_REG, r, OK_IMM, nullptr, nullptr, 0);
  else emit(IC_SBB, 0, OK_REG, r, OK_IMM, nullptr, nullptr, -1);
  release_owners(p);
  release_owners(q);
  for (il_node* n : {p_node, q_node, rel, x, conv}) drop_use(n);
  set_node_result(node, r);
  return true;
}

}  // namespace

int gen_add(il_node* node) {
  if (!is_int_type(node->type)) return release_only(node);
  if (carry_fold(node)) return static_cast<int>(node->result);
  binop_ctx c = describe(node, IC_ADD);
  return finish(node, c, pick(kAdd, c)(c));
}

int gen_logic(il_node* node) {
  uint8_t code = node->opcode == il_op::bit_and ? IC_AND : node->opcode == il_op::bit_or ? IC_OR : IC_XOR;
  binop_ctx c = describe(node, code);
  if (c.size != 1 && c.first.kind == OK_IMM && code != IC_XOR) {
    uint32_t k = static_cast<uint32_t>(c.first.disp);
    int byte = -1;  // 0 the low byte, 1 bits 8-15
    if (code == IC_OR && (k & 0xFFFF0000u) == 0 && ((k & 0xFF) != 0) != ((k & 0xFF00) != 0))
      byte = (k & 0xFF) != 0 ? 0 : 1;
    if (code == IC_AND) {
      bool low = (k | 0xFFu) == 0xFFFFFFFFu;
      bool high = (k | 0xFF00u) == 0xFFFFFFFFu;
      if (low != high) byte = low ? 0 : 1;
    }
    if (byte >= 0) {
      preg* t;
      if (c.second.kind == OK_REG && c.second_uses == 1) {
        t = c.second.base;
      } else if (c.second.kind == OK_REG) {
        t = new_preg(c.second.base->reg_class);
        emit(IC_MOV, 0, OK_REG, t, OK_REG, nullptr, c.second.base, 0);
      } else {
        t = new_result(c);
        emit_from_desc(IC_MOV, t, c.second, static_cast<uint8_t>(c.size));
      }
      uint8_t k_class = t->reg_class;
      if (byte == 0) emit(IC_CLASS_CHANGE, 0, OK_REG, t, OK_REG, nullptr, t, k_class);
      t->reg_class = SC_8;
      t->preg_flags |= PF_BYTE;
      int32_t imm = byte == 0 ? static_cast<int32_t>(k & 0xFF) : static_cast<int32_t>(k & 0xFF00);
      emit(code, 1, OK_IMM, imm, OK_REG, nullptr, t, 0);
      if (byte == 0) {
        function_last->size = 1;
        emit(IC_CLASS_CHANGE, 0, OK_REG, t, OK_REG, nullptr, t, SC_8);
      } else {
        function_last->flags |= INSN_HIGH_BYTE;
      }
      t->reg_class = k_class;
      if (k_class != SC_8) t->preg_flags &= ~PF_BYTE;
      return finish(node, c, t);
    }
  }
  return finish(node, c, pick(kLogic, c)(c));
}

int gen_mul(il_node* node) {
  if (node->type != 4 && node->type != 5 && node->type != 6) return release_only(node);
  bool zero_first = node->ops[0]->opcode == il_op::int_constant && node->ops[0]->value == 0;
  bool zero = zero_first || (node->ops[1]->opcode == il_op::int_constant && node->ops[1]->value == 0);
  // The optimizer keeps x * 0 only when x has an effect: a read it counts
  // as one (through a pointer without a symbol, or of volatile storage) is
  // still made, although its value does not matter.
  if (zero) {
    il_node* other = node->ops[zero_first ? 1 : 0];
    if (other->result == 0 && observable_read(other)) evaluate(other);
  }
  binop_ctx c = describe(node, IC_IMUL);
  if (zero) {
    preg* r = new_result(c);
    emit(IC_MOV, 0, OK_REG, r, OK_IMM, nullptr, nullptr, 0);
    return finish(node, c, r);
  }
  if (c.size == 1) return finish(node, c, pick(kMul8, c)(c));
  if (c.first.kind == OK_IMM || c.second.kind == OK_IMM) c.code = IC_IMUL_DIRECTIVE;
  return finish(node, c, pick(kImul, c)(c));
}

namespace {

// Whether a count expression is known to be below 32 as the range code
// judges it, so that the code may be left out. A right shift by 26 or more:
// a logical one (an arithmetic one of an unsigned node is made as one) of a
// 32-bit value reaches 63 by 26, 31 by 27 and more (a narrower value is
// shifted out whole); an arithmetic one of a signed value gives -32..31,
// whose negative values the check, comparing a signed count signed, would
// pass to the processor's masking as well.
bool count_below_32(const il_node* n) {
  auto constant = [](const il_node* x) { return x->opcode == il_op::int_constant; };
  switch (n->opcode) {
    case il_op::remainder: return constant(n->ops[0]) && n->ops[0]->value <= 32 && n->ops[0]->value >= 0;
    case il_op::cmp_eq: case il_op::cmp_ge: case il_op::cmp_gt:
    case il_op::cmp_le: case il_op::cmp_lt: case il_op::cmp_ne: return true;
    case il_op::bit_and: return constant(n->ops[0]) && n->ops[0]->value <= 31 && n->ops[0]->value >= 0;
    case il_op::shift_right_arith:
      if (n->type == 5) return constant(n->ops[0]) && n->ops[0]->value >= 26 && n->ops[0]->value <= 31;
      [[fallthrough]];
    case il_op::shift_right_logical:
      return constant(n->ops[0]) && n->ops[0]->value >= (n->size >= 4 ? 27 : 26) && n->ops[0]->value <= 31;
    default: return false;
  }
}

preg* own_value(il_node* value, il_node* count) {
  preg* v = evaluate(value);
  if (value->uses == 1 || (value == count && value->uses == 2)) return v;
  preg* t = new_preg(v->reg_class);
  emit(IC_MOV, 0, OK_REG, t, OK_REG, nullptr, v, 0);
  return t;
}

}  // namespace

int gen_shift(il_node* node, uint8_t code) {
  il_node* count = node->ops[0];
  il_node* value = node->ops[1];
  bool range = options[113] == 0;
  // The conversion of a byte count is left out where the byte, judged by its
  // own type, is above 31 exactly when the converted count is: a widening,
  // except of a signed byte to an unsigned type narrower than an int (-56
  // made an unsigned short is 65480, above 31, where the byte is below).
  if (count->opcode == il_op::convert && count->result == 0 && count->uses == 1 && count->ops[0]->size == 1 &&
      count->size > 1 && (count->ops[0]->type != 5 || count->type == 5 || count->size >= 4) && code != IC_SAR) {
    drop_use(count);
    count = count->ops[0];
  }
  bool constant = count->opcode == il_op::int_constant && count->result == 0;
  if (!constant && count_below_32(count)) range = false;
  if (!constant) count->pref_reg = R_ECX;
  if (count->need >= value->need && count->result == 0 && !constant) evaluate(count);
  preg* t;
  if (constant) {
    // With slot 113 a constant count is masked as the processor masks a
    // count in CL, which is what folding and a variable count give.
    int32_t k = options[113] != 0 ? count->value & 31 : count->value;
    preg* v = evaluate(value);
    if (k >= 1 && k <= 3 && code == IC_SHL && value->uses > 1) {
      uint8_t cls = v->reg_class;
      if (cls != SC_32) class_change_in_place(cls, SC_32, 0, v);
      t = new_preg(SC_32);
      emit(IC_LEA, 0, OK_REG, t, OK_INDEX_DISP, nullptr, nullptr, 0);
      set_index(v, static_cast<uint8_t>(1 << k));
      if (cls != SC_32) {
        class_change_in_place(SC_32, cls, 0, v);
        class_change_in_place(SC_32, cls, 0, t);
      }
    } else {
      t = own_value(value, count);
      if (k < 0 || k > 31) {
        if (code == IC_SAR) emit(IC_SAR, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 31);
        else emit(IC_XOR, 0, OK_REG, t, OK_REG, nullptr, t, 0);
      } else if (k != 0) {
        emit(code, 0, OK_REG, t, OK_IMM, nullptr, nullptr, k);
      }
    }
  } else {
    // The value comes first unless the count was evaluated first above.
    t = own_value(value, count);
    preg* n = evaluate(count);
    if (code == IC_SAR && count->uses > 1) {
      // The range code changes the count: the other users get a copy. When
      // the count already sits where the shift wants it, the copy serves
      // them and the shift takes the count's own register.
      preg* copy = new_preg(n->reg_class);
      emit(IC_MOV, 0, OK_REG, copy, OK_REG, nullptr, n, 0);
      if (n->requested == R_ECX && count != value && count->opcode != il_op::register_value &&
          (count->flags2 & 0x80) == 0 && (n->preg_flags & (PF_FIXED | PF_STATIC | PF_EXCLUDED)) == 0)
        set_node_result(count, copy);
      else
        n = copy;
    }
    n = preg_constrain(n, R_ECX);
    if (range) {
      // m is built at the width of what it masks: the count for SAR, else the value.
      uint8_t cls = code == IC_SAR ? n->reg_class : t->reg_class;
      preg* m;
      if (cls == SC_8) {
        m = new_preg(SC_8);
      } else {
        m = new_preg(cls);
        emit(IC_XOR, 0, OK_REG, m, OK_REG, nullptr, m, 0);
        class_change_in_place(cls, SC_8, 0, m);
      }
      // The count is judged as the int it widens to: a narrow count of an
      // unsigned type (a skipped conversion leaves the byte) compares
      // unsigned, so 200 in a byte is above 31 as it is once widened.
      bool unsigned_count = n->reg_class != SC_32 && count->type != 5;
      emit(IC_CMP, 0, OK_REG, n, OK_IMM, nullptr, nullptr, 31);
      uint8_t set = code == IC_SAR ? (unsigned_count ? IC_SETBE : IC_SETLE)
                                   : (unsigned_count ? IC_SETA : IC_SETG);
      emit(set, 0, OK_REG, m, OK_NONE, nullptr, nullptr, 0);
      if (cls != SC_8) class_change_in_place(SC_8, cls, 0, m);
      emit(IC_DEC, 0, OK_REG, m, OK_NONE, nullptr, nullptr, 0);
      if (code == IC_SAR) {
        emit(IC_OR, 0, OK_REG, n, OK_REG, nullptr, m, 0);
      } else {
        emit(IC_AND, 0, OK_REG, t, OK_REG, nullptr, m, 0);
      }
    }
    emit(code, 0, OK_REG, t, OK_REG, nullptr, n, 0);
    implicit_operands* imp = new_operand(function_last);
    imp->slot[0] = n;
    ++n->use_count;
    function_last->size = class_byte_size[t->reg_class];
  }
  drop_use(node->ops[0]);
  drop_use(value);
  set_node_result(node, t);
  return static_cast<int>(node->result);
}
