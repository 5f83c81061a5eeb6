// The simplification walk: every tree of a function's statement lists is
// rewritten bottom-up through the opcode's simplifier routine, with the
// ancestors of the node being simplified on a stack. Also the statement
// simplifiers (expression statements, stores, jumps on constants) and the
// removal of statements and operands that the other simplifiers share.
#include <cstdlib>
#include <utility>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/simplify.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"
#include "driver/tree_build_state.h"

bool restore_subtraction_flag = false;
ancestor_stack_rec ancestor_stack = {nullptr, 0, 0};

namespace {

constexpr int32_t kAncestorGrowth = 128;
stmt_list* walk_first_list = nullptr;

// Shared subtrees are reached once per path: a statement whose shared nodes
// fan out (a chain of quotient and remainder pairs, say) has exponentially
// many paths. Once a statement has cost this many visits, a shared node is
// left as it is when it is reached again: its first visit has simplified it
// already, and rewrites of shared nodes keep their value.
constexpr int32_t kVisitBudget = 1 << 16;
int32_t statement_visits = 0;

void push_ancestor(il_node* node) {
  if (ancestor_stack.depth >= ancestor_stack.capacity) {
    int32_t grown = ancestor_stack.capacity + kAncestorGrowth;
    auto** nodes = static_cast<il_node**>(std::realloc(ancestor_stack.nodes, sizeof(il_node*) * grown));
    if (nodes == nullptr) {
      ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
      return;
    }
    ancestor_stack.nodes = nodes;
    ancestor_stack.capacity = grown;
  }
  ancestor_stack.nodes[ancestor_stack.depth++] = node;
}

void pop_ancestor() { ancestor_stack.nodes[--ancestor_stack.depth] = nullptr; }

bool is_volatile(const symbol* sym) { return sym != nullptr && (sym->attr_flags & AF_VOLATILE) != 0; }

// Unlinks a statement from its list, keeping the list's first node and the
// first node's link to the last.
void unlink_statement(il_node* n) {
  il_node* pred = n->prev;
  il_node* succ = n->next;
  bool first = pred == nullptr || pred->next != n;
  if (first) {
    for (stmt_list* list = walk_first_list; list != nullptr; list = list->next) {
      if (list->first != n) continue;
      list->first = succ;
      if (succ != nullptr) succ->prev = pred == n ? succ : pred;
      break;
    }
  } else {
    pred->next = succ;
    if (succ != nullptr) {
      succ->prev = pred;
    } else {
      for (stmt_list* list = walk_first_list; list != nullptr; list = list->next)
        if (list->first != nullptr && list->first->prev == n) list->first->prev = pred;
    }
  }
  n->next = n->prev = nullptr;
}

}  // namespace

void add_use(il_node* node) {
  ++node->uses;
  ++node->refs;
}

int16_t operand_need(const il_node* node) {
  int16_t most = 0;
  for (int i = 0; i < node->nops; ++i)
    if (node->ops[i] != nullptr && node->ops[i]->need > most) most = node->ops[i]->need;
  return static_cast<int16_t>(most + 1);
}

void recompute_need(il_node* node) { node->need = operand_need(node); }

il_node* new_made_node(int operand_count) {
  il_node* node = new_node(operand_count);
  node->uses = node->refs = 1;
  return node;
}

il_node* unshare(il_node* node) {
  if (node->uses <= 1) return node;
  il_node* copy = new_node(node->nops);
  copy_node(copy, node);
  copy->uses = copy->refs = 1;
  copy->next = copy->prev = nullptr;
  for (int i = 0; i < copy->nops; ++i)
    if (copy->ops[i] != nullptr) add_use(copy->ops[i]);
  --node->uses;
  --node->refs;
  return copy;
}

stmt_list* simplify_lists(stmt_list* first) {
  walk_first_list = first;
  for (stmt_list* list = first; list != nullptr;) {
    stmt_list* after = list->next;
    simplify_list(list);
    if (list->first == nullptr) {
      if (list == walk_first_list) {
        walk_first_list = after;
        if (builder.unit_first == list) builder.unit_first = after;
        if (after != nullptr) after->prev = list->prev == list ? after : list->prev;
      } else {
        list->prev->next = after;
        if (after != nullptr) after->prev = list->prev;
        else walk_first_list->prev = list->prev;
      }
      give_stmt_list(list);
    }
    list = after;
  }
  stmt_list* result = walk_first_list;
  walk_first_list = nullptr;
  return result;
}

void simplify_list(stmt_list* list) {
  il_node* p = list->first;
  while (p != nullptr) {
    il_node* pred = p->prev;
    bool was_first = p == list->first;
    current_user_line = p->line;
    statement_visits = 0;
    il_node* r = p->opcode == il_op::line_marker ? p : simplify_tree(p);
    if (restore_subtraction_flag && r != nullptr) {
      restore_subtractions(r);
      restore_subtraction_flag = false;
    }
    if (r != nullptr) {
      p = r->next;
      continue;
    }
    // The statement has gone; its simplifier unlinked it already.
    p = was_first ? list->first : pred->next;
  }
}

il_node* simplify_tree(il_node* n) {
  if (++statement_visits > kVisitBudget && n->uses > 1) return n;
  for (int i = 0; i < n->nops; ++i) {
    if (n->ops[i] == nullptr) continue;
    push_ancestor(n);
    il_node* operand = simplify_tree(n->ops[i]);
    pop_ancestor();
    n->ops[i] = operand;
  }
  recompute_need(n);
  simplify_fn fn = opcode_table[n->opcode].simplify;
  return fn != nullptr ? fn(n) : n;
}

il_node* restore_subtractions(il_node* n) {
  for (int i = 0; i < n->nops; ++i)
    if (n->ops[i] != nullptr) n->ops[i] = restore_subtractions(n->ops[i]);
  if (n->opcode == il_op::subtract) {
    recompute_need(n);
  } else if (n->opcode == il_op::add && n->nops == 2) {
    il_node* a = n->ops[0];
    il_node* b = n->ops[1];
    if (a->opcode == il_op::negate && a->uses == 1 && a->nops == 1) {
      n->ops[0] = a->ops[0];
      a->nops = 0;
      release_node(a, false);
      recompute_need(n);
      n->opcode = il_op::subtract;
    } else if (b->opcode == il_op::negate && b->uses == 1 && b->nops == 1) {
      n->ops[0] = b->ops[0];
      n->ops[1] = a;
      b->nops = 0;
      release_node(b, false);
      recompute_need(n);
      n->opcode = il_op::subtract;
    }
  }
  return n;
}

namespace {

// Visits left for one has_side_effects question; a tree that takes more
// (shared subtrees reached along very many paths) is taken to have effects.
int32_t effect_visits_left = 0;

bool has_side_effects_bounded(const il_node* n) {
  if (--effect_visits_left < 0) return true;
  switch (n->opcode) {
    case il_op::load_indirect:
      // The IL marks volatile storage on symbols alone: a load through a
      // pointer that names no symbol may read volatile storage (C's
      // *(volatile T *)p), and one that names a volatile member or
      // aggregate does.
      if (n->sym == nullptr || load_reads_volatile(n)) return true;
      break;
    case il_op::store_indirect:
      return true;
    case il_op::variable:
      if (is_volatile(n->sym)) return true;
      break;
    case il_op::store:
      if ((n->flags & 0x80) != 0) return true;
      if (n->sym != nullptr && (n->sym->attr_flags & ((1u << 25) | AF_VOLATILE | AF_ADDRESS_TAKEN)) != 0)
        return true;
      break;
    case il_op::call: case il_op::call_indirect: case il_op::pair_second_half:
      return true;
    default:
      break;
  }
  for (int i = 0; i < n->nops; ++i)
    if (n->ops[i] != nullptr && has_side_effects_bounded(n->ops[i])) return true;
  return false;
}

}  // namespace

bool has_side_effects(const il_node* n) {
  effect_visits_left = kVisitBudget;
  return has_side_effects_bounded(n);
}

int remove_statement(il_node* n, bool is_statement) {
  int status = 2;
  if (n->uses == 1) {
    for (int i = 0; i < n->nops; ++i) {
      if (n->ops[i] == nullptr) continue;
      int r = remove_statement(n->ops[i], false);
      if (r <= 0) status &= ~2;
      if (r >= 0) status |= 1;
      n->ops[i] = nullptr;
    }
    n->nops = 0;
  }
  bool stays = n->opcode == il_op::function_start || (opcode_attrs(n->opcode).flags & kOpDebug) != 0;
  if (is_statement && !stays) unlink_statement(n);
  if (stays) {
    status &= ~2;
  } else {
    status |= 1;
    release_node(n, false);
  }
  return status - 1;
}

void drop_operand2(il_node* n) {
  release_node(n->ops[1], true);
  n->ops[1] = nullptr;
  --n->nops;
}

void drop_operand1(il_node* n) {
  if (n->nops >= 2) {
    std::swap(n->ops[0], n->ops[1]);
    release_node(n->ops[1], true);
    n->ops[1] = nullptr;
  } else {
    release_node(n->ops[0], true);
    n->ops[0] = nullptr;
  }
  --n->nops;
}

il_node* simplify_nothing(il_node* n) { return n; }

il_node* simplify_leaf(il_node* n) {
  if (n->opcode == il_op::int_constant && (n->type == 21 || (n->type == 4 && n->value == 0))) n->type = 5;
  if (n->opcode == il_op::load_indirect) return simplify_indirect_load(n);
  return n;
}

il_node* simplify_jump(il_node* n) {
  if (n->opcode == il_op::jump_if_false || n->opcode == il_op::jump_if_true) return fold_constant_branch(n);
  return n;
}

il_node* simplify_store(il_node* n) {
  if (n->opcode == il_op::store_indirect) n = simplify_indirect_store(n);
  if (n->opcode == il_op::store && !is_volatile(n->sym) && n->nops >= 1) {
    const il_node* v = n->ops[0];
    if (v->opcode == il_op::variable && v->uses == 1 && v->sym == n->sym && v->aux == n->aux && v->value == n->value &&
        v->offset == n->offset && remove_statement(n, true) > 0)
      return nullptr;
  }
  return n;
}

il_node* simplify_expression_statement(il_node* n) {
  if (!has_side_effects(n) && remove_statement(n, true) > 0) return nullptr;
  return n;
}

il_node* fold_constant_branch(il_node* n) {
  if (n->nops < 1 || n->ops[0] == nullptr || n->ops[0]->opcode != il_op::int_constant) return n;
  // The constant read at its size, as the jump would test it.
  const il_node* c = n->ops[0];
  int32_t v = value_at_size(c->value, c->size, false);
  bool taken = (n->opcode == il_op::jump_if_true && v != 0) || (n->opcode == il_op::jump_if_false && v == 0);
  if (!taken) {
    remove_statement(n->ops[0], false);
    n->ops[0] = nullptr;
    n->nops = 0;
    remove_statement(n, true);
    return nullptr;
  }
  n->need = 1;
  n->opcode = il_op::jump;
  drop_operand1(n);
  for (il_node* node = n->next; node != nullptr;) {
    il_node* after = node->next;
    int op = node->opcode;
    if ((opcode_attrs(op).flags & kOpNoCode) == 0 && op != il_op::switch_begin) {
      remove_statement(node, true);
      if (op == il_op::unused_123 && after != nullptr && after->opcode == il_op::register_binding) {
        il_node* binding = after;
        after = binding->next;
        remove_statement(binding, true);
      }
    }
    node = after;
  }
  return n;
}
