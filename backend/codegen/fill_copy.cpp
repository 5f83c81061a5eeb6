// Memory fill and block copy, inline: short blocks as rows of moves, long
// ones with REP STOSD or REP MOVSD after byte and word moves that bring the
// destination to a 4-byte boundary when its address is known modulo 4.
#include <cstdlib>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

namespace {

// Reports a severe KQSTORE2 error carrying both the internal and the user line, then aborts, so
// callers never get control back.
[[noreturn]] void fail(uint32_t line, uint16_t user_line) {
  ErrSet(KQSTORE2, 6, SEV_SEVERE, line, user_line);
  std::abort();
}

// Takes away one use of a node; a null node or a count already at zero is left alone, so the count
// never goes negative.
void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

// Only indexed kinds (OK_BI and above) carry an index; call this right after the emit that uses
// the descriptor.
void attach_index(const addr_desc& d) {
  if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
}

// MOV [p + at], r (register store, direction 1).
void store_reg(preg* r, preg* p, int32_t at) { emit(IC_MOV, 1, OK_REG, r, OK_BASE_DISP, nullptr, p, at); }

// MOV size [p + at], value (immediate store).
void store_imm(int32_t value, uint8_t size, preg* p, int32_t at) {
  emit(IC_MOV, 1, OK_IMM, value, OK_BASE_DISP, nullptr, p, at);
  function_last->size = size;
}

// A fresh 32-bit pseudo register pinned to the given hardware register, for string instructions
// that need EAX, ECX, EDI or ESI.
preg* fixed_new(uint8_t reg) { return preg_constrain(new_preg(SC_32), reg); }

// Emits the prefix and the string instruction as two instructions, so afterwards function_last is
// the string instruction that callers hang implicit operands on.
void rep(uint8_t code) {
  emit(IC_REP, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  emit(code, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
}

// A fill with a constant byte: the patterns are immediates.
void fill_constant(il_node* node) {
  il_node* v_node = node->ops[0];
  il_node* p_node = node->ops[1];
  int32_t c = node->value;
  uint32_t b = static_cast<uint32_t>(v_node->value) & 0xFF;
  // Repeats the byte across a word and a dword; for example b = 0xAB gives d2 = 0xABAB and d4 =
  // 0xABABABAB.
  int32_t d1 = static_cast<int32_t>(b), d2 = static_cast<int32_t>(b * 0x0101u), d4 = static_cast<int32_t>(b * 0x01010101u);
  drop_use(v_node);
  preg* p = evaluate(p_node);
  drop_use(p_node);
  int32_t n = align_prefix(p_node, 0);
  // r is taken before n is clamped, so when c < n it goes negative: for c = 2 and n = 3, r = -1
  // gives w = 0 and t = -1, and no dword or tail store is made.
  int32_t r = c - n;
  int32_t w = r / 4, t = r % 4;
  if (n > c) n = c;
  if (n == 1) {
    store_imm(d1, 1, p, 0);
  } else if (n == 2) {
    store_imm(d2, 2, p, 0);
  } else if (n == 3) {
    store_imm(d1, 1, p, 0);
    store_imm(d2, 2, p, 1);
  }
  int32_t o;
  // Short fills store rows of dword immediates, and o marks where the tail starts.
  if (c <= 11) {
    for (int32_t i = n; i < n + 4 * w; i += 4) store_imm(d4, 4, p, i);
    o = n + 4 * (w > 0 ? w : 0);
  } else {
    // STOSD advances EDI by 4 per dword, so the tail that follows is written at [EDI + 0].
    p = preg_constrain(p, R_EDI);
    if (n > 0) emit(IC_ADD, 0, OK_REG, p, OK_IMM, nullptr, nullptr, n);
    preg* a = fixed_new(R_EAX);
    emit(IC_MOV, 0, OK_REG, a, OK_IMM, nullptr, nullptr, d4);
    preg* count = fixed_new(R_ECX);
    emit(IC_MOV, 0, OK_REG, count, OK_IMM, nullptr, nullptr, w);
    rep(IC_STOSD);
    add_implicit(function_last, 0, a);
    add_implicit(function_last, 1, count);
    add_implicit(function_last, 2, p);
    o = 0;
  }
  if (t == 1) {
    store_imm(d1, 1, p, o);
  } else if (t == 2) {
    store_imm(d2, 2, p, o);
  } else if (t == 3) {
    store_imm(d2, 2, p, o);
    store_imm(d1, 1, p, o + 2);
  }
  // Restores the pointer if its node is still used. For example c = 20 with n = 3 gives w = 4 and
  // t = 1, and EDI is moved back by 19.
  if (c >= 12 && p_node->uses > 0) emit(IC_SUB, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 4 * w + n);
}

// The descriptor d moved by h bytes (kinds without a displacement get one).
addr_desc at(const addr_desc& d, int32_t h) {
  addr_desc m = d;
  if (h != 0 || d.kind == OK_BASE || d.kind == OK_BI || d.kind == OK_BI2) add_displacement(m, h, KQSTORE2);
  return m;
}

void load(preg* r, const addr_desc& d, int32_t h) { emit_from_desc(IC_MOV, r, at(d, h)); }

void store(preg* r, const addr_desc& d, int32_t h) {
  addr_desc m = at(d, h);
  emit(IC_MOV, 1, OK_REG, r, m.kind, m.sym, m.base, m.disp);
  attach_index(m);
}

// The address a string instruction runs from: the descriptor's own base
// register when it is a plain [base] (or [base + 0]), else a register
// loaded by LEA.
// `give_back` tells whether the register must get its value back.
preg* string_address(const addr_desc& d, uint8_t reg, bool& give_back) {
  // A string instruction advances its address register by the bytes it moves, so a reused base
  // must be put back if the owner is absent or still has other uses.
  give_back = false;
  preg* p;
  bool plain = d.kind == OK_BASE || (d.kind == OK_BASE_DISP && d.disp == 0 && d.sym == nullptr);
  if (plain && (d.base->preg_flags & (PF_FIXED | PF_STATIC)) == 0) {
    p = d.base;
    give_back = d.base_owner == nullptr || d.base_owner->uses > 1;
  } else {
    p = new_preg(SC_32);
    emit(IC_LEA, 0, OK_REG, p, d.kind, d.sym, d.base, d.disp);
    attach_index(d);
  }
  // If constraining produced a different register, the base itself is not advanced, so nothing
  // needs putting back.
  preg* q = preg_constrain(p, reg);
  if (q != p) give_back = false;
  return q;
}

// Implicit operand slots are 0 for the count, 1 for the destination and 2 for the source; the
// count is left out for a single MOVS.
void string_move(preg* count, preg* dst, preg* src) {
  insn* in = function_last;
  if (count != nullptr) add_implicit(in, 0, count);
  add_implicit(in, 1, dst);
  add_implicit(in, 2, src);
}

void movs(uint8_t code, preg* dst, preg* src) {
  emit(code, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  string_move(nullptr, dst, src);
}

}  // namespace

// Returns how many bytes lie before the next 4-byte boundary when the address is known modulo 4 (a
// symbol in one of the listed storage classes, or an integer constant), and 0 otherwise.
int32_t align_prefix(il_node* node, int32_t add) {
  int32_t x;
  switch (node->opcode) {
    case il_op::store:
    case il_op::address_constant: {
      symbol* s = node->sym;
      if (s == nullptr) return 0;
      uint8_t sc = s->storage_class;
      if (sc != 1 && sc != 2 && sc != 7 && sc != 65) return 0;
      // Unsigned sums wrap instead of overflowing.
      x = static_cast<int32_t>(static_cast<uint32_t>(s->offset) + static_cast<uint32_t>(add) +
                               static_cast<uint32_t>(node->offset));
      break;
    }
    case il_op::int_constant:
      x = static_cast<int32_t>(static_cast<uint32_t>(node->value) + static_cast<uint32_t>(add));
      break;
    default:
      return 0;
  }
  // Negating modulo 4 gives the distance to the boundary: x = 5 gives 3, and x = 8 gives 0.
  return static_cast<int32_t>((0u - static_cast<uint32_t>(x)) & 3u);
}

int gen_fill(il_node* node) {
  il_node* v_node = node->ops[0];
  il_node* p_node = node->ops[1];
  // Constant values take the immediate-pattern path.
  if (v_node->opcode == il_op::int_constant) {
    fill_constant(node);
    return 0;
  }
  int32_t c = node->value;
  preg* v = evaluate(v_node);
  drop_use(v_node);
  uint8_t k = v->reg_class;
  // The value is narrowed to a byte in place; its old class k is restored at the end if it is
  // still used.
  if (k != SC_8) class_change_in_place(k, SC_8, 0, v);
  preg* p = evaluate(p_node);
  drop_use(p_node);
  if (c <= 11) {
    for (int32_t i = 0; i < c; ++i) store_reg(v, p, i);
  } else {
    int32_t n = align_prefix(p_node, 0);
    if (n > c) n = c;
    // Four extra bytes are stored one by one so the dword at [p + n] holds the byte four times,
    // which then becomes the STOSD pattern.
    int32_t r = c - n - 4;
    int32_t w = r / 4, t = r % 4;
    // Example: c = 20 and n = 1 give w = 3 and t = 3, so bytes 0 to 4, dwords at 5 to 16, a word
    // at 17 and a byte at 19.
    for (int32_t i = 0; i <= n + 3; ++i) store_reg(v, p, i);
    preg* a = fixed_new(R_EAX);
    emit(IC_MOV, 0, OK_REG, a, OK_BASE_DISP, nullptr, p, n);
    preg* e = fixed_new(R_EDI);
    emit(IC_LEA, 0, OK_REG, e, OK_BASE_DISP, nullptr, p, n + 4);
    preg* count = fixed_new(R_ECX);
    emit(IC_MOV, 0, OK_REG, count, OK_IMM, nullptr, nullptr, w);
    rep(IC_STOSD);
    add_implicit(function_last, 0, a);
    add_implicit(function_last, 1, count);
    add_implicit(function_last, 2, e);
    // The tail reuses the pattern in EAX narrowed to a word or byte, at offsets from the advanced
    // EDI.
    if (t == 1) {
      class_change_in_place(SC_32, SC_8, 0, a);
      store_reg(a, e, 0);
    } else if (t >= 2) {
      class_change_in_place(SC_32, SC_16, 0, a);
      store_reg(a, e, 0);
      if (t == 3) {
        class_change_in_place(SC_16, SC_8, 0, a);
        store_reg(a, e, 2);
      }
    }
  }
  if (v_node->uses > 0 && k != SC_8) {
    class_change_in_place(SC_8, k, 0, v);
    v->preg_flags |= PF_BYTE;
  }
  return 0;
}

void copy_block(il_node* store_node) {
  int32_t s = store_node->size;
  // The alignment is worked out for the destination, either from the symbol of a store or from the
  // address operand plus the node's offset.
  int32_t a = store_node->opcode == il_op::store ? align_prefix(store_node, 0)
                                                 : align_prefix(store_node->ops[1], store_node->offset);
  int32_t r = s - a;
  int32_t w = r / 4, t = r % 4;
  if (s < a) a = s;
  il_node* value = store_node->ops[0];
  addr_desc dst;
  if (store_node->opcode == il_op::store) {
    dst.kind = symbol_address(store_node->sym, &dst.base, &dst.disp);
    dst.sym = store_node->sym;
    dst.disp += store_node->offset;
  } else {
    operand_desc(store_node, dst);
  }
  addr_desc src;
  operand_desc(value, src);
  // Both sides must be addresses in memory; a register, an immediate or a bare address is a severe
  // error.
  auto is_memory = [](const addr_desc& d) { return d.kind != OK_REG && d.kind != OK_IMM && d.kind != OK_ADDR; };
  if (!is_memory(dst) || !is_memory(src)) fail(__LINE__, store_node->line);
  // Under 20 bytes after the prefix, the copy is unrolled through registers. Example: s = 11 and a
  // = 2 give a word at 0, dwords at 2 and 6, and a byte at 10.
  if (w < 5) {
    preg* b = nullptr;
    preg* h16 = nullptr;
    // The byte and word registers are made on first use and then shared by the prefix and the
    // tail.
    auto byte_at = [&](int32_t h) {
      if (b == nullptr) b = new_preg(SC_8);
      load(b, src, h);
      store(b, dst, h);
    };
    auto word_at = [&](int32_t h) {
      if (h16 == nullptr) h16 = new_preg(SC_16);
      load(h16, src, h);
      store(h16, dst, h);
    };
    if (a == 1) {
      byte_at(0);
    } else if (a == 2) {
      word_at(0);
    } else if (a == 3) {
      byte_at(0);
      word_at(1);
    }
    if (w > 0) {
      preg* d = new_preg(SC_32);
      for (int32_t h = a; h < a + 4 * w; h += 4) {
        load(d, src, h);
        store(d, dst, h);
      }
    }
    // Tail offsets count back from the end of the block s.
    if (t == 1) {
      byte_at(s - 1);
    } else if (t == 2) {
      word_at(s - 2);
    } else if (t == 3) {
      word_at(s - 3);
      byte_at(s - 1);
    }
  } else {
    bool src_back = false, dst_back = false;
    preg* si = string_address(src, R_ESI, src_back);
    preg* di = string_address(dst, R_EDI, dst_back);
    // For a = 3 a byte then a word are moved, which brings EDI to the boundary before MOVSD.
    if (a == 1 || a == 3) movs(IC_MOVSB, di, si);
    if (a == 2 || a == 3) movs(IC_MOVSW, di, si);
    preg* count = fixed_new(R_ECX);
    emit(IC_MOV, 0, OK_REG, count, OK_IMM, nullptr, nullptr, w);
    rep(IC_MOVSD);
    string_move(count, di, si);
    if (t == 2 || t == 3) movs(IC_MOVSW, di, si);
    if (t == 1 || t == 3) movs(IC_MOVSB, di, si);
    // ESI and EDI each advanced by exactly s, so subtracting s gives back the original addresses.
    if (src_back) emit(IC_SUB, 0, OK_REG, si, OK_IMM, nullptr, nullptr, s);
    if (dst_back) emit(IC_SUB, 0, OK_REG, di, OK_IMM, nullptr, nullptr, s);
  }
  // Uses and owners are released only after every instruction that reads the descriptors has been
  // emitted.
  drop_use(value);
  release_owners(src);
  release_owners(dst);
}
