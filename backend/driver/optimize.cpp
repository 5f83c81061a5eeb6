// The optimizer's entry for one function: the register parameters of
// linkage 1, expressed in the trees as a read of the incoming register
// (opcode 122) stored into the parameter's variable, with a register
// binding (opcode 124) for code generation; then the simplification walk.
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/common.h"
#include "common/il_fault.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/opcodes.h"
#include "driver/simplify.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"

uint8_t register_param_summary = 0;

namespace {

// The argument registers of linkage 1 (EAX, EDX, ECX) and its floating
// argument registers (ST(0) to ST(3)).
constexpr int32_t kIntArgRegs[3] = {1, 4, 3};
constexpr int32_t kFloatArgRegs[4] = {29, 30, 31, 32};

bool integer_candidate(uint8_t type) {
  switch (type) {
    case 1: case 2: case 4: case 5: case 6: case 14: case 16: case 17: case 18: case 21: case 22:
      return true;
    default:
      return false;
  }
}

bool aggregate(uint8_t type) {
  return type == 3 || type == 9 || type == 10 || type == 13 || type == 35 || type == 37;
}

// Links `node` into `list` right after `after`.
void link_after(stmt_list* list, il_node* after, il_node* node) {
  node->prev = after;
  node->next = after->next;
  if (after->next != nullptr) after->next->prev = node;
  else list->first->prev = node;  // the list's last statement
  after->next = node;
}

il_node* make(uint8_t opcode, symbol* s, int16_t need) {
  il_node* n = new_node(1);
  n->opcode = opcode;
  n->sym = s;
  n->uses = 1;
  n->refs = 1;
  n->need = need;
  return n;
}

// The binding entry of (S, R) in the list's table: the entry for R when it
// already names S, else the first with R or the first free one, which then
// names S. Its pseudo-register is made by code generation on first use.
void bind(stmt_list* list, symbol* s, int32_t r, bool floating) {
  register_binding* table = floating ? list->x87_bindings : list->int_bindings;
  int count = floating ? 8 : 6;
  for (int i = 0; i < count; ++i) {
    register_binding& e = table[i];
    if (e.reg == r || e.reg == 0) {
      if (!(e.reg == r && e.variable == s)) e.preg = nullptr;
      e.variable = s;
      e.reg = r;
      return;
    }
  }
}

}  // namespace

il_node* insert_register_param(stmt_list* list, il_node* after, il_node* declaration, int32_t r) {
  symbol* s = declaration->sym;
  bool floating = declaration->type == 11;
  bind(list, s, r, floating);
  il_node* v = make(il_op::register_value, s, 1);
  v->form = 6;
  v->aux = declaration->aux;
  v->type = declaration->type;
  v->size = declaration->size;
  v->offset = r;
  il_node* t = make(il_op::store, s, 2);
  t->form = 6;
  t->set_aux(s);
  t->type = declaration->type;
  t->size = declaration->size;
  t->ops[0] = v;
  t->nops = 1;
  t->line = v->line = declaration->line;
  if (floating) {
    v->flags2 |= 0x08;  // the x87 binding is used up by this read
    link_after(list, after, t);
    return t;
  }
  il_node* b = make(il_op::register_binding, s, 1);
  b->offset = r;
  b->line = declaration->line;
  link_after(list, after, b);
  link_after(list, b, t);
  return t;
}

void add_float_binding(il_node* entry, symbol* s, stmt_list* list, int32_t r) {
  il_node* group = nullptr;
  for (il_node* n = entry->next; n != nullptr; n = n->next) {
    if (n->opcode == il_op::register_binding) {
      if (n->offset >= 29 && n->offset <= 36) {
        group = n;
        break;
      }
      continue;
    }
    if (!(opcode_attrs(n->opcode).flags & kOpDebug)) break;
  }
  auto member = [&]() {
    il_node* n = make(il_op::register_binding, s, 1);
    n->offset = r;
    n->side_words();
    return n;
  };
  if (group == nullptr) {
    link_after(list, entry, member());
    return;
  }
  il_node* last = group;
  for (il_node* g = group;; g = g->ops[0]) {
    if (g->sym == s && g->offset == r) return;
    last = g;
    if (g->nops < 1 || g->ops[0] == nullptr) break;
  }
  il_node* added = member();
  last->ops[0] = added;
  last->nops = 1;
  for (il_node* g = group; g != added; g = g->ops[0]) ++g->need;
}

namespace {

// A parameter that arrives in a register: its declaration and the register.
struct register_param {
  il_node* declaration;
  int32_t reg;
};

// At a further entry point the caller passes the same register arguments:
// each is stored into its parameter there too, with bindings of the entry's
// own statement list.
void bind_at_further_entries(stmt_list* unit, const std::vector<register_param>& params) {
  for (stmt_list* list = unit; list != nullptr; list = next_list(list)) {
    for (il_node* n = list->first; n != nullptr; n = n->next) {
      if (n->opcode != il_op::further_entry) continue;
      il_node* after = n;
      for (const register_param& p : params)
        if (p.declaration->type == 11) add_float_binding(n, p.declaration->sym, list, p.reg);
      while (after->next != nullptr && after->next->opcode == il_op::register_binding) after = after->next;
      for (const register_param& p : params) after = insert_register_param(list, after, p.declaration, p.reg);
    }
  }
}

}  // namespace

void bind_register_params(stmt_list* list) {
  il_node* entry = first_code_node(list);
  if (entry == nullptr) return;
  symbol* f = entry->sym;
  // A variable argument list: the prolog stores the register arguments.
  if ((f->stream_flags & (1u << 5)) && !(f->stream_flags & (1u << 3))) return;
  const int n_int = 3, n_flt = 4;
  int budget = 24, i = 0, j = 0;
  symbol* previous = nullptr;
  std::vector<register_param> in_registers;
  for (il_node* p = entry->next; p != nullptr; p = p->next) {
    if (p->opcode != il_op::parameter) continue;
    symbol* s = p->sym;
    if (s == nullptr) il_fatal(ROOPT, 6, __LINE__, p->line);
    if (previous == nullptr) f->first_record = s;
    else previous->first_record = s;
    previous = s;
    bool full = budget <= 0;
    uint8_t type = p->type;
    if (integer_candidate(type)) {
      if (!full) {
        if (i < n_int) {
          ++register_param_summary;
          in_registers.push_back({p, kIntArgRegs[i]});
          p = insert_register_param(list, p, p, kIntArgRegs[i]);
        }
        budget -= 2;
      }
      ++i;
    } else if (type == 11) {
      if (!full) {
        if (j < n_flt) {
          in_registers.push_back({p, kFloatArgRegs[j]});
          add_float_binding(entry, s, list, kFloatArgRegs[j]);
          p = insert_register_param(list, p, p, kFloatArgRegs[j]);
          budget -= 2;
        } else {
          for (int32_t k = 0; k < p->size && budget > 0; k += 4) budget -= 2;
        }
      }
      ++j;
    } else if (aggregate(type)) {
      // One word per started 4 bytes, as the caller's argument descriptor
      // counts it: counting whole words only would leave budget for a
      // register that the caller, its 12 slots full, never loads.
      if (!full)
        for (int32_t k = 0; k < p->size && budget > 0; k += 4) budget -= 2;
    } else {
      il_fatal(ROOPT, 9, __LINE__, p->line);
    }
  }
  bind_at_further_entries(list, in_registers);
}

namespace {

bool is_param_of(const symbol* s, const symbol* f) {
  int guard = 0;
  while (s != nullptr && (s->flags & SYM_MEMBER) != 0 && s->owner != nullptr && ++guard < 64) s = s->owner;
  return s != nullptr && s->storage_class == 2 && s->owner == f;
}

// Whether a tree of the unit takes the address of one of F's parameters.
bool takes_param_address(stmt_list* unit, const symbol* f) {
  std::unordered_set<const il_node*> seen;
  std::vector<const il_node*> work;
  for (stmt_list* list = unit; list != nullptr; list = next_list(list))
    for (il_node* n = list->first; n != nullptr; n = n->next) work.push_back(n);
  while (!work.empty()) {
    const il_node* n = work.back();
    work.pop_back();
    if (n == nullptr || !seen.insert(n).second) continue;
    if ((n->opcode == il_op::address_constant || n->opcode == il_op::address_of) && is_param_of(n->sym, f)) return true;
    for (int i = 0; i < n->nops; ++i) work.push_back(n->ops[i]);
  }
  return false;
}

// A frame object of F: an automatic variable or a parameter of F, or a
// member of one.
bool frame_object_of(const symbol* s, const symbol* f) {
  int guard = 0;
  while (s != nullptr && (s->flags & SYM_MEMBER) != 0 && s->owner != nullptr && ++guard < 64) s = s->owner;
  return s != nullptr && (s->storage_class == 1 || s->storage_class == 2) && s->owner == f;
}

// Whether a tree of the unit uses the address of one of F's frame objects
// other than as the address a load or a store goes through (directly or
// after address arithmetic): passed, stored, compared or returned, it may
// reach a callee. Each operand is looked at once for each of the two roles
// (a node may be shared).
bool takes_escaping_frame_address(stmt_list* unit, const symbol* f) {
  std::set<std::pair<const il_node*, bool>> seen;
  std::vector<std::pair<const il_node*, bool>> work;  // node, used as an address gone through
  for (stmt_list* list = unit; list != nullptr; list = next_list(list))
    for (il_node* n = list->first; n != nullptr; n = n->next) work.emplace_back(n, false);
  while (!work.empty()) {
    auto [n, through] = work.back();
    work.pop_back();
    if (n == nullptr || !seen.emplace(n, through).second) continue;
    switch (n->opcode) {
      case il_op::address_constant:
      case il_op::address_of:
      case il_op::data_address:
        if (!through && frame_object_of(n->sym, f)) return true;
        break;
      case il_op::load_indirect:
        for (int i = 0; i < n->nops; ++i) work.emplace_back(n->ops[i], i == 0);
        continue;
      case il_op::store_indirect:
      case il_op::fill_memory:
        for (int i = 0; i < n->nops; ++i) work.emplace_back(n->ops[i], i == 1);
        continue;
      case il_op::address_plus_int:
      case il_op::address_minus_int:
      case il_op::subscript:
      case il_op::add:
      case il_op::subtract:
      case il_op::add_immediate:
      case il_op::sub_immediate:
      case il_op::convert:
        // An address worked out from the operands: gone through when it is.
        for (int i = 0; i < n->nops; ++i) work.emplace_back(n->ops[i], through);
        continue;
      default:
        break;
    }
    for (int i = 0; i < n->nops; ++i) work.emplace_back(n->ops[i], false);
  }
  return false;
}

bool sets_result(stmt_list* unit) {
  for (stmt_list* list = unit; list != nullptr; list = next_list(list))
    for (il_node* n = list->first; n != nullptr; n = n->next)
      if (n->opcode == il_op::set_result) return true;
  return false;
}

// Whether a function is nested in F (at any depth): its code reaches F's
// frame through the static links.
bool has_nested_functions(const symbol* f) {
  for (int32_t n = 1; n <= symbol_table.highest && n < symbol_table.capacity; ++n) {
    const symbol* s = symbol_table.entries[n];
    if (s == nullptr || s->type != 14 || s == f) continue;
    int guard = 0;
    for (const symbol* o = s->owner; o != nullptr && ++guard < 64; o = o->owner)
      if (o == f) return true;
  }
  return false;
}

}  // namespace

bool params_reached_indirectly = false;
bool frame_address_escapes = false;
bool function_sets_result = false;

stmt_list* optimize_function(stmt_list* unit) {
  register_param_summary = 0;
  params_reached_indirectly = false;
  frame_address_escapes = false;
  function_sets_result = false;
  if (unit == nullptr) return unit;
  if (unit->first != nullptr) current_user_line = unit->first->line;
  il_node* f = first_code_node(unit);
  symbol* function = f != nullptr && f->opcode == il_op::function_entry ? f->sym : nullptr;
  if (function != nullptr && function->linkage == 1) bind_register_params(unit);
  restore_subtraction_flag = false;
  stmt_list* simplified = simplify_lists(unit);
  if (function != nullptr) {
    const bool nested = has_nested_functions(function);
    params_reached_indirectly = nested || takes_param_address(simplified, function);
    frame_address_escapes = nested || takes_escaping_frame_address(simplified, function);
  }
  function_sets_result = sets_result(simplified);
  return simplified;
}
