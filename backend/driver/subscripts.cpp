// Subscripts and pointer accesses: constant parts of an address move into
// the access's displacement, accesses through the address of a named object
// become direct accesses of that object, and subscripts whose element size
// is no 386 scale factor become an explicit multiplication.
#include "driver/il_nodes.h"
#include "driver/simplify.h"
#include "driver/symbols.h"

namespace {

int32_t lower_bound(const il_node* n) { return n->side != nullptr ? static_cast<int32_t>(n->side->word[3]) : 0; }

int32_t add32(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(static_cast<int64_t>(b)));
}

// Takes `inner` out of `outer` (which loses one use): inner gains a use when
// outer stays alive.
void take_from(il_node* outer, il_node* inner) {
  if (outer->uses > 1) {
    add_use(inner);
    release_node(outer, false);
  } else {
    outer->nops = 0;
    release_node(outer, false);
  }
}

// One folding step of the address in slot `slot` of n; true when it applied.
// Rule 4 (an address constant) is left to the caller.
bool fold_address_step(il_node* n, int slot) {
  il_node* p = n->ops[slot];
  if (p->opcode == il_op::add_immediate && p->type == 4 && p->nops == 1) {
    il_node* base = p->ops[0];
    n->offset = add32(n->offset, p->value);
    n->ops[slot] = base;
    take_from(p, base);
    return true;
  }
  if (p->opcode == il_op::subscript && p->nops == 2 && p->ops[0]->opcode == il_op::int_constant && p->offset != 1) {
    il_node* index = p->ops[0];
    il_node* base = p->ops[1];
    n->offset = add32(n->offset, (static_cast<int64_t>(index->value) - lower_bound(p)) * p->value);
    n->ops[slot] = base;
    if (p->uses > 1) {
      add_use(base);
      release_node(p, false);
    } else {
      p->nops = 0;
      release_node(index, false);
      release_node(p, false);
    }
    return true;
  }
  if (p->opcode == il_op::address_plus_int && p->nops == 2 && p->ops[0]->opcode == il_op::int_constant) {
    il_node* c = p->ops[0];
    il_node* base = p->ops[1];
    n->offset = add32(n->offset, c->value);
    n->ops[slot] = base;
    if (p->uses > 1) {
      add_use(base);
      release_node(p, false);
    } else {
      p->nops = 0;
      release_node(c, false);
      release_node(p, false);
    }
    return true;
  }
  return false;
}

// Rule 4: n takes the location of the address constant p.
void take_location(il_node* n, const il_node* p) {
  n->sym = p->sym;
  if (p->sym == nullptr || p->sym->type != 13) {
    n->form = 6;
    n->aux = p->aux;
  }
  n->offset = add32(n->offset, p->offset);
  n->side_words()->word[3] = lower_bound(p);
}

}  // namespace

il_node* simplify_indirect_load(il_node* n) {
  while (n->nops >= 1 && n->ops[0] != nullptr) {
    if (fold_address_step(n, 0)) {
      recompute_need(n);
      continue;
    }
    il_node* p = n->ops[0];
    if (p->opcode != il_op::address_constant) break;
    n->opcode = il_op::variable;
    n->need = 1;
    take_location(n, p);
    // A bit-field read keeps its own type record: it gives the field's
    // first bit and width, which the address constant does not know.
    if (!((n->type == 7 || n->type == 8) && n->value != 0)) n->value = p->value;
    drop_operand1(n);
    return simplify_leaf(n);
  }
  return n;
}

il_node* simplify_indirect_store(il_node* n) {
  while (n->nops >= 2 && n->ops[1] != nullptr) {
    if (fold_address_step(n, 1)) {
      n->need = static_cast<int16_t>(n->ops[0]->need + 1);
      recompute_need(n);
      continue;
    }
    il_node* p = n->ops[1];
    if (p->opcode != il_op::address_constant) break;
    n->opcode = il_op::store;
    take_location(n, p);
    drop_operand2(n);
    n->need = static_cast<int16_t>(n->ops[0]->need + 1);
    return n;
  }
  return n;
}

il_node* simplify_subscript(il_node* n) {
  n = simplify_binop(n);
  if (n->opcode != il_op::subscript || n->offset == 1 || n->nops < 2) return n;
  bool moved = false;
  int64_t displacement = 0;
  uint8_t moved_type = 0;
  int32_t moved_size = 0;
  il_node* index = n->ops[0];
  if (index->opcode == il_op::add_immediate && index->uses == 1 && index->nops == 1) {
    displacement = static_cast<int64_t>(n->value) * index->value;
    il_node* i = index->ops[0];
    moved_type = index->type;
    moved_size = index->size;
    n->ops[0] = i;
    take_from(index, i);
    moved = true;
  }
  il_node* base = n->ops[1];
  if (base->opcode == il_op::add_immediate && base->nops == 1 && n->ops[0]->uses == 1) {
    displacement += base->value;
    il_node* b = base->ops[0];
    moved_type = base->type;
    moved_size = base->size;
    n->ops[1] = b;
    take_from(base, b);
    moved = true;
  }
  recompute_need(n);
  int32_t stride = n->value;
  if (lower_bound(n) == 0 && stride != 1 && stride != 2 && stride != 4 && stride != 8 && n->ops[0]->opcode == il_op::variable) {
    il_node* i = n->ops[0];
    il_node* c = new_made_node(0);
    c->opcode = il_op::int_constant;
    c->value = stride;
    c->type = i->type;
    c->size = 4;
    c->need = 1;
    c->line = n->line;
    il_node* mul = new_made_node(2);
    mul->opcode = il_op::multiply;
    mul->ops[0] = c;
    mul->ops[1] = i;
    mul->nops = 2;
    mul->type = i->type;
    mul->size = i->size;
    mul->need = 2;
    mul->line = n->line;
    n->ops[0] = mul;
    n->opcode = il_op::address_plus_int;
    n->type = 4;
    n->size = 4;
    n->value = 0;
    recompute_need(n);
  }
  if (moved) {
    il_node* s = new_node(2);
    copy_node(s, n);
    s->uses = s->refs = 1;
    s->next = s->prev = nullptr;
    n->opcode = il_op::add_immediate;
    n->type = moved_type;
    n->size = moved_size;
    n->nops = 1;
    n->ops[0] = s;
    n->ops[1] = nullptr;
    n->need = static_cast<int16_t>(s->need + 1);
    n->value = static_cast<int32_t>(static_cast<uint32_t>(displacement));
    n->offset = 0;
    n->side_words()->word[3] = 0;
  }
  return n;
}
