// Statement lists and units: groups the tree builder's statements into
// straight-line lists (ending at a jump or return, or before a label), the
// lists into units, gives the unit's saved temporaries their frame slots, and
// removes expression statements without effect.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"
#include "driver/tree_build_state.h"

namespace {

constexpr int kListChunk = 256;
constexpr int32_t kEffectVisits = 1 << 16;
stmt_list* free_lists = nullptr;

bool ends_list(const il_node* node) { return opcode_attrs(node->opcode).ends_list != 0; }

bool next_begins_list() {
  il_node* next = peek_node();
  return next != nullptr && opcode_attrs(next->opcode).begins_list != 0;
}

// Whether control can pass from `last`, the last node of a list, to the
// node after it: not after a jump that is not conditional (a goto, an
// indirect jump, a switch, a leave), a return or the end of a function.
bool falls_through(const il_node* last) {
  if (last == nullptr) return true;
  if (last->opcode == il_op::ret || last->opcode == il_op::function_start) return false;
  const uint8_t flags = opcode_attrs(last->opcode).flags;
  return (flags & kOpJump) == 0 || (flags & kOpConditional) != 0;
}

bool is_saved_temporary_load(const il_node* node) {
  return node->opcode == il_op::variable && node->side != nullptr && node->side->word[3] != 0 && node->next != nullptr;
}

// Whether the tree has an effect. A tree that needs more than kEffectVisits
// visits (shared subtrees reached along very many paths) counts as having an
// effect. The IL marks volatile storage on symbols alone, so a load through
// a pointer that names no symbol counts as an effect (it may be C's
// *(volatile T *)p), as does one that names volatile storage.
bool tree_has_effect(il_node* node, int32_t* visits_left) {
  if (--*visits_left < 0) return true;  // too many paths through shared subtrees: keep it
  switch (node->opcode) {
    case il_op::call: case il_op::call_indirect:
      return true;
    case il_op::load_indirect:
      if (node->sym == nullptr || load_reads_volatile(node)) return true;
      break;
    case il_op::variable:
      if (node->sym != nullptr && (node->sym->attr_flags & AF_VOLATILE) != 0) return true;
      break;
    default:
      break;
  }
  for (int i = 0; i < node->nops; ++i)
    if (node->ops[i] != nullptr && tree_has_effect(node->ops[i], visits_left)) return true;
  return false;
}

// Collects into `temps` (up to `capacity`; *count may exceed it, which keeps
// the statement) the loads of saved temporaries that releasing the tree
// frees: a node is freed when every one of its owners is (the walk goes
// below a node only at its last arrival, as release_node does), and the
// value a freed load's store saved is released with that store. A load that
// another statement still holds (a check's kept value, a quotient's operand
// shared with its remainder) is not freed, and its store stays.
void collect_freed_temps(il_node* node, std::unordered_map<il_node*, int32_t>& arrivals, il_node** temps,
                         int capacity, int* count) {
  int32_t seen = ++arrivals[node];
  if (seen != std::max<int32_t>(static_cast<int32_t>(node->refs), 1)) return;  // held elsewhere, or walked already
  if (is_saved_temporary_load(node)) {
    if (*count < capacity) temps[*count] = node;
    ++*count;
    // Its store goes too, and releases the value it saved.
    auto* store = reinterpret_cast<il_node*>(node->side->word[3]);
    if (store != nullptr)
      for (int i = 0; i < store->nops; ++i)
        if (store->ops[i] != nullptr) collect_freed_temps(store->ops[i], arrivals, temps, capacity, count);
  }
  for (int i = 0; i < node->nops; ++i)
    if (node->ops[i] != nullptr) collect_freed_temps(node->ops[i], arrivals, temps, capacity, count);
}

// Deletes a statement: the list's first or last statement becomes a no-op,
// any other is unlinked; its tree is released.
void delete_statement(il_node* statement) {
  bool first = statement->prev == nullptr || statement->prev->next != statement;
  bool last = statement->next == nullptr;
  if (first || last) {
    for (int i = 0; i < statement->nops; ++i) {
      if (statement->ops[i] != nullptr) release_node(statement->ops[i], true);
      statement->ops[i] = nullptr;
    }
    statement->nops = 0;
    statement->opcode = il_op::no_operation;
    return;
  }
  statement->prev->next = statement->next;
  statement->next->prev = statement->prev;
  statement->next = statement->prev = nullptr;
  release_node(statement, true);
}

}  // namespace

stmt_list* new_stmt_list() {
  if (free_lists == nullptr) {
    auto* chunk = static_cast<stmt_list*>(arena_alloc(static_cast<int32_t>(sizeof(stmt_list) * kListChunk)));
    for (int i = kListChunk - 1; i >= 0; --i) {
      chunk[i].next = free_lists;
      free_lists = &chunk[i];
    }
  }
  stmt_list* list = free_lists;
  free_lists = list->next;
  std::memset(static_cast<void*>(list), 0, sizeof(stmt_list));
  return list;
}

void give_stmt_list(stmt_list* list) {
  list->next = free_lists;
  free_lists = list;
}

bool load_reads_volatile(const il_node* load) {
  auto is_volatile = [](const symbol* s) { return s != nullptr && (s->attr_flags & AF_VOLATILE) != 0; };
  if (is_volatile(load->sym)) return true;
  // Records of these classes keep the symbol they name in `aux` (a member
  // that the node's symbol, its aggregate, encloses).
  switch (load->rec_class) {
    case il_class::member_ref: case il_class::typed_ref: case il_class::symbol_ref:
    case il_class::symbol_ref_byte: case il_class::member_address:
      break;
    default:
      return false;
  }
  const symbol* s = load->aux_ptr<symbol>();
  for (int guard = 0; s != nullptr && guard < 64; ++guard) {
    if (is_volatile(s)) return true;
    if ((s->flags & SYM_MEMBER) == 0) break;
    s = s->owner;
  }
  return false;
}

il_node* prune_list(il_node* first) {
  if (first == nullptr) return first;
  constexpr int kTempCapacity = 64;
  il_node* temps[kTempCapacity];
  il_node* node = first;
  while (node != nullptr) {
    il_node* after = node->next;
    int count = 0;
    int32_t visits_left = kEffectVisits;
    bool discard = node->opcode == il_op::expression_statement && node->nops >= 1 && node->ops[0] != nullptr &&
                   !tree_has_effect(node->ops[0], &visits_left);
    if (discard) {
      std::unordered_map<il_node*, int32_t> arrivals;
      collect_freed_temps(node->ops[0], arrivals, temps, kTempCapacity, &count);
      discard = count <= kTempCapacity;
    }
    if (discard) {
      // Unlink every load from its store first: deleting a store releases
      // the value it saved, which can free another of the loads.
      il_node* stores[kTempCapacity];
      for (int i = 0; i < count; ++i) {
        il_node* load = temps[i];
        auto* store = reinterpret_cast<il_node*>(load->side->word[3]);
        undefer_temporary(load->next);
        load->next = nullptr;
        load->side->word[3] = 0;
        if (store != nullptr) store->side_words()->word[3] = 0;
        stores[i] = store;
      }
      for (int i = 0; i < count; ++i) {
        if (stores[i] == nullptr) continue;
        if (stores[i] == after) after = stores[i]->next;
        delete_statement(stores[i]);
      }
      delete_statement(node);
    }
    node = after;
  }
  return first;
}

stmt_list* read_list() {
  il_node* last = nullptr;
  il_node* first = read_statement(&last);
  if (first == nullptr) return nullptr;
  builder.list_first = first;
  stmt_list* list = new_stmt_list();
  while (!ends_list(last) && !next_begins_list()) {
    il_node* more_last = nullptr;
    il_node* more = read_statement(&more_last);
    if (more == nullptr) break;
    last->next = more;
    more->prev = last;
    last = more_last;
  }
  first->prev = last;
  last->next = nullptr;
  builder.list_first = nullptr;
  list->first = prune_list(first);
  return list;
}

// Every label a jump of the unit names (goto, jz, jnz, a three-way branch,
// a run-time check's handler label) must be defined in the unit: a jump to
// a label that no label node places would jump to nowhere in the object.
// The unit is malformed IL: message 6 (severity 16) with the jump's line.
void check_jump_labels(const stmt_list* first) {
  std::vector<const symbol*> defined, named;
  std::vector<uint16_t> lines;
  auto name = [&](const il_node* node, const symbol* label) {
    if (label == nullptr) return;
    named.push_back(label);
    lines.push_back(node->line);
  };
  for (const stmt_list* list = first; list != nullptr; list = list->next) {
    for (const il_node* node = list->first; node != nullptr; node = node->next) {
      switch (node->opcode) {
        case il_op::label:
        case il_op::plain_label:
          if (node->sym != nullptr) defined.push_back(node->sym);
          break;
        case il_op::jump:
        case il_op::jump_if_false:
        case il_op::jump_if_true:
          name(node, node->sym);
          break;
        case il_op::three_way_branch:
          if (node->side != nullptr)
            for (int w : {0, 1, 3}) name(node, reinterpret_cast<const symbol*>(node->side->word[w]));
          break;
        case il_op::runtime_check:
          if (node->sym != nullptr && node->sym->storage_class == 92) name(node, node->sym);
          break;
        default:
          break;
      }
    }
  }
  std::sort(defined.begin(), defined.end());
  for (size_t i = 0; i < named.size(); ++i)
    if (!std::binary_search(defined.begin(), defined.end(), named[i])) il_fatal(KQEXPR, 6, __LINE__, lines[i]);
}

stmt_list* read_unit_lists() {
  if (builder.last_taken == 43 || builder.input_ended) return nullptr;
  stmt_list* first = nullptr;
  stmt_list* last = nullptr;
  for (;;) {
    il_node* ahead = peek_node();
    if (ahead == nullptr || ahead->opcode == il_op::end_of_input) break;
    if (last != nullptr) {
      const il_node* end = last->first->prev;
      // The record closing the types with value 1 ends a unit only between
      // functions: inside one it ends a list, and the function stays one
      // unit (a unit after it would have no entry, no frame of its own).
      if (end->opcode == il_op::function_start ||
          (end->opcode == il_op::debug_54 && end->value == 1 && !builder.in_function))
        break;
    }
    stmt_list* list = read_list();
    if (list == nullptr) break;
    if (last == nullptr) {
      first = list;
      builder.unit_first = list;
    } else {
      last->next = list;
      list->prev = last;
    }
    last = list;
    list->call_count = builder.list_calls;
    builder.list_calls = 0;
    // A goto right after a list end that cannot fall through cannot be
    // reached; after one that can (the record closing the types, opcode 54)
    // it is the next code that runs.
    if (!falls_through(list->first->prev)) {
      for (il_node* jump = peek_node(); jump != nullptr && jump->opcode == il_op::jump; jump = peek_node()) {
        drop_lookahead();
        release_node(jump, false);
      }
    }
  }
  if (first == nullptr) return nullptr;
  first->prev = last;
  last->next = nullptr;

  label_base += highest_unit_label;
  highest_unit_label = 0;
  second_label_base += 1;
  check_jump_labels(first);

  il_node* code = first_code_node(first);
  if (code != nullptr && code->opcode == il_op::function_entry) current_function = code->sym;
  // Saved temporaries live in a function's frame: outside a function there is none.
  if (builder.deferred != nullptr && current_function == nullptr) il_fatal(KQEXPR, 6, __LINE__);

  for (deferred_cell* cell = builder.deferred; cell != nullptr;) {
    deferred_cell* after = cell->next;
    il_node* store = cell->store;
    symbol* temp = new_temp_local(store->type, store->size, current_function);
    auto* load = reinterpret_cast<il_node*>(store->side != nullptr ? store->side->word[3] : 0);
    for (il_node* node : {store, load}) {
      if (node == nullptr) continue;
      node->sym = temp;
      node->set_aux(temp);
      node->form = 6;
    }
    if (load != nullptr) load->next = nullptr;
    give_record(builder.cell_class, cell);
    cell = after;
  }
  builder.deferred = builder.deferred_tail = nullptr;
  // Values left on the stack (reported at the end of their list) and
  // arguments no call took belong to this unit's function.
  release_unit_values();
  // The unit stays known to the builder until the compile loop releases it
  // (release_lists): a fault while it is read, simplified or compiled frees
  // it with the rest of what is being built.
  return first;
}

namespace {

// Unlinks `node` from `list`, keeping the list's ring (the first node's
// `prev` is the last node); a list left empty leaves the unit.
void unlink_from_list(stmt_list* unit, stmt_list* list, il_node* node) {
  il_node* last = list->first->prev;
  if (node == list->first) {
    list->first = node->next;
    if (list->first != nullptr) list->first->prev = last;
  } else {
    node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    else list->first->prev = node->prev;
  }
  node->next = node->prev = nullptr;
  if (list->first != nullptr) return;
  // Never the unit's first list: that one holds the entry.
  list->prev->next = list->next;
  if (list->next != nullptr) list->next->prev = list->prev;
  else unit->prev = list->prev;
  give_stmt_list(list);
}

// Parameter declarations that a list end separates from their function's
// entry (the debug record closing a unit's types, opcode 54, ends a list)
// join the entry's list behind its last declaration, in their order, so
// every walk of the declarations from the entry finds them. Only those
// before the function's first code node and before a display entry move.
void gather_parameters(stmt_list* unit, il_node* entry) {
  il_node* tail = entry;
  for (il_node* node = entry->next; node != nullptr; node = node->next) {
    if (node->opcode == il_op::display_entry) return;
    if (node->opcode == il_op::parameter) tail = node;
    else if ((opcode_attrs(node->opcode).flags & kOpNoCode) == 0) return;
  }
  for (stmt_list* list = unit->next; list != nullptr;) {
    stmt_list* following = list->next;
    for (il_node* node = list->first; node != nullptr;) {
      il_node* after = node->next;
      if (node->opcode == il_op::display_entry || (opcode_attrs(node->opcode).flags & kOpNoCode) == 0) return;
      if (node->opcode == il_op::parameter) {
        bool emptied = node == list->first && after == nullptr;
        unlink_from_list(unit, list, node);
        node->next = tail->next;
        node->prev = tail;
        if (tail->next != nullptr) tail->next->prev = node;
        else unit->first->prev = node;
        tail->next = node;
        tail = node;
        if (emptied) break;
      }
      node = after;
    }
    list = following;
  }
}

}  // namespace

stmt_list* read_unit() {
  if (builder.unit_input_ended) return nullptr;
  stmt_list* unit = read_unit_lists();
  if (unit == nullptr) {
    builder.unit_input_ended = true;
    release_builder_leftovers();
    return nullptr;
  }
  il_node* entry = first_code_node(unit);
  if (entry != nullptr && entry->opcode == il_op::function_entry && entry->sym != nullptr) {
    gather_parameters(unit, entry);
    symbol* previous = nullptr;
    for (il_node* node = entry->next; node != nullptr; node = node->next) {
      if (node->opcode != il_op::parameter || node->sym == nullptr) continue;
      if (previous == nullptr) entry->sym->first_record = node->sym;
      else previous->first_record = node->sym;
      node->sym->first_record = nullptr;
      previous = node->sym;
    }
  }
  return unit;
}

stmt_list* next_list(stmt_list* list) { return list->next; }

il_node* first_code_node(stmt_list* list) {
  for (il_node* node = list->first; node != nullptr; node = node->next)
    if ((opcode_attrs(node->opcode).flags & kOpNoCode) == 0) return node;
  return nullptr;
}

void release_list_nodes(stmt_list* list) {
  for (il_node* node = list->first; node != nullptr;) {
    il_node* after = node->next;
    node->next = node->prev = nullptr;
    release_node(node, true);
    node = after;
  }
  list->first = nullptr;
}

void release_lists(stmt_list* unit) {
  if (unit == builder.unit_first) builder.unit_first = nullptr;
  for (stmt_list* list = unit; list != nullptr;) {
    stmt_list* after = list->next;
    give_stmt_list(list);
    list = after;
  }
}


void forget_list_records() { free_lists = nullptr; }
