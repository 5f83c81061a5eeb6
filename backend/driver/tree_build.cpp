// The tree builder: takes the node records one at a time in postfix order
// and builds expression trees on an operand stack, following the builder
// rule of each opcode's attribute row. A node without a value (or a call
// whose value is unused) ends the step as a statement.
//
// Every pop and every argument slot is checked against the stack: a record
// sequence that pops more than it pushed, or names an argument beyond the
// argument stack, is message 6, never a read outside the stack.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"
#include "driver/tree_build_state.h"

uint16_t builder_line = 0;
builder_state builder;

namespace {

constexpr int kStackGrowth = 256;
constexpr int kArgGrowth = 32;
constexpr int kMaxArgSlots = 0x8000;
constexpr int kMaxNeed = 200;

[[noreturn]] void bad_tree() { il_fatal(KQEXPR, 6, __LINE__, builder_line); }

void push(il_node* node) {
  if (builder.top + 1 >= builder.capacity) {
    int32_t grown = builder.capacity + kStackGrowth;
    if (grown > il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
    auto** stack = static_cast<il_node**>(std::realloc(builder.stack, sizeof(il_node*) * grown));
    if (stack == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    builder.stack = stack;
    builder.capacity = grown;
  }
  builder.stack[++builder.top] = node;
}

il_node* pop() {
  if (builder.top < 0) bad_tree();
  il_node* node = builder.stack[builder.top--];
  if (builder.reported > builder.top + 1) builder.reported = builder.top + 1;
  return node;
}

// The entry `depth` below the top (0 = the top).
il_node*& entry(int32_t depth) {
  if (depth < 0 || depth > builder.top) bad_tree();
  return builder.stack[builder.top - depth];
}

void add_use(il_node* node) {
  ++node->uses;
  ++node->refs;
}

int16_t need_of(const il_node* node) {
  int16_t most = 0;
  for (int i = 0; i < node->nops; ++i)
    if (node->ops[i] != nullptr && node->ops[i]->need > most) most = node->ops[i]->need;
  return static_cast<int16_t>(most + 1);
}

il_node* take_node() {
  il_node* node;
  if (builder.lookahead_valid) {
    node = builder.lookahead;
    builder.lookahead_valid = false;
    builder.lookahead = nullptr;
  } else {
    node = read_record();
  }
  if (node != nullptr) {
    builder.last_taken = node->opcode;
    if (node->opcode == il_op::option && node->rec_class == il_class::option) set_option(node);
  }
  return node;
}

// Pops `count` operands into the node: the first popped is operand 1.
void pop_operands(il_node* node, int count) {
  if (count < 0 || static_cast<uint32_t>(count) > node->capacity) bad_tree();
  node->nops = 0;
  for (int i = 0; i < count; ++i) {
    il_node* operand = pop();
    add_use(operand);
    node->ops[i] = operand;
    node->nops = static_cast<uint16_t>(i + 1);
  }
}

void general_rule(il_node* node) {
  const opcode_attrs_row& attrs = opcode_attrs(node->opcode);
  pop_operands(node, attrs.arity);
  node->need = need_of(node);
  if (node->type == 0 && node->nops > 0) {
    if (node->opcode == il_op::subscript) {
      node->type = 4;
      node->size = 4;
    } else {
      node->type = node->ops[0]->type;
      node->size = node->ops[0]->size;
    }
  }
  if (attrs.result == 1) push(node);
}

void clear_leaf_mark() {
  if (function_being_read != nullptr) function_being_read->stream_flags &= ~SF_LEAF;
}

const char* callee_name(const symbol* sym) {
  return sym->stream_name != nullptr ? sym->stream_name : sym->name;
}

// Takes the call's operands from the operand stack when every one of them
// was pushed after the last argument given by number (or none is pending):
// a call nested in an outer call's argument list whose own arguments are
// on the stack. Otherwise operand k is the last pending argument numbered
// k - 1, which the call consumes; the arguments an outer call was given
// before the nested call stay pending for it.
void call_operands(il_node* call, int count) {
  if (count > 0xFFFF) bad_tree();  // more operands than a node can count
  const int32_t n = builder.pending_args;
  if (n == 0 || builder.top - builder.args[n - 1].depth >= count) {
    pop_operands(call, count);
    return;
  }
  if (static_cast<uint32_t>(count) > call->capacity) bad_tree();
  call->nops = 0;
  for (int k = 0; k < count; ++k) {
    int32_t i = n - 1;
    while (i >= 0 && (builder.args[i].value == nullptr || builder.args[i].number != k)) --i;
    if (i < 0) bad_tree();  // no argument of this number
    il_node* operand = builder.args[i].value;
    builder.args[i].value = nullptr;
    add_use(operand);
    call->ops[k] = operand;
    call->nops = static_cast<uint16_t>(k + 1);
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i)
    if (builder.args[i].value != nullptr) builder.args[kept++] = builder.args[i];
  builder.pending_args = kept;
}

// What a callee may reach of the function being read: the frame objects
// whose address its code takes, and whether it calls or takes the address
// of a nested function (which reads the frames around it by name).
void note_reach(const il_node* node) {
  symbol* s = node->sym;
  if (s == nullptr) return;
  switch (node->opcode) {
    case il_op::call:
      if (s->frame_words > 1 && function_being_read != nullptr) function_being_read->flags |= SYM_USES_NESTED;
      return;
    case il_op::data_address:
    case il_op::address_constant:
    case il_op::address_of: {
      if (s->type == 14) {
        if (s->frame_words > 1 && function_being_read != nullptr) function_being_read->flags |= SYM_USES_NESTED;
        return;
      }
      int guard = 0;
      while ((s->flags & SYM_MEMBER) != 0 && s->owner != nullptr && ++guard < 64) s = s->owner;
      if (s->storage_class == 1 || s->storage_class == 2) s->flags |= SYM_ADDRESS_USED;
      return;
    }
    default:
      return;
  }
}

// Rule 1: calls. Returns true when the call is a statement.
bool call_rule(il_node* call) {
  ++builder.list_calls;
  symbol* fn = function_being_read;
  symbol* callee = call->opcode == il_op::call ? call->sym : nullptr;
  if (callee != nullptr) {
    if (fn != nullptr && (callee->function_flags & (1u << 7)) != 0) fn->function_flags |= 1u << 4;
    if (callee != fn) clear_leaf_mark();
    const char* name = callee_name(callee);
    if (callee->linkage == 18 && name != nullptr && std::strcmp(name, "__alloca") == 0) {
      call->opcode = il_op::stack_alloc;
      if (fn != nullptr) fn->usage_flags |= 1u << 7;
      clear_leaf_mark();
      call_operands(call, 1);
      call->need = need_of(call);
      push(call);
      return false;
    }
  } else {
    clear_leaf_mark();
  }
  call_operands(call, call->nops + opcode_attrs(call->opcode).arity);
  call->need = need_of(call);
  if (call->type == 23) {
    il_node* partner = new_node(0);
    partner->opcode = il_op::pair_second_half;
    partner->rec_class = call->rec_class;
    partner->line = call->line;
    call->type = partner->type = 11;
    call->size /= 2;
    partner->size = call->size;
    partner->need = 1;
    call->prev = partner;
    partner->prev = call;
    push(partner);
  }
  // Argument wrappers: each is replaced by its operand and chained in side word 2.
  side_record* side = call->side_words();
  side->word[2] = 0;
  il_node* chain_last = nullptr;
  for (int i = 0; i < call->nops; ++i) {
    il_node* wrapper = call->ops[i];
    if (wrapper->opcode != il_op::argument_wrapper || wrapper->nops < 1 || wrapper->ops[0] == nullptr) continue;
    call->ops[i] = wrapper->ops[0];
    if (chain_last == nullptr) side->word[2] = reinterpret_cast<intptr_t>(wrapper);
    else chain_last->next = wrapper;
    chain_last = wrapper;
  }
  // A call of 16-bit code (linkages 7, 8, 9): the function is entered
  // through the thunk prolog, which reserves room for the largest argument
  // block, counted in 2-byte units.
  uint8_t linkage = callee != nullptr ? callee->linkage : call->aux_byte;
  if (fn != nullptr && (linkage == 7 || linkage == 8 || linkage == 9)) {
    int32_t bytes16 = 0;
    for (int i = callee != nullptr ? 0 : 1; i < call->nops; ++i)
      if (call->ops[i] != nullptr && call->ops[i]->size > 0) bytes16 += (call->ops[i]->size + 1) & ~1;
    if (bytes16 > 0xFFFF) bad_tree();
    if (bytes16 > fn->arg16_bytes) fn->arg16_bytes = static_cast<uint16_t>(bytes16);
    fn->function_flags |= 1u << 12;
  }
  bool has_value;
  if (callee != nullptr) has_value = callee->type_rec != nullptr ? callee->type_rec->type != 16 : call->type != 16;
  else has_value = call->type != 16;
  if (has_value) push(call);
  return !has_value;
}

// A store of `value` into a new temporary (its frame slot is given when
// the unit is read) and, in *load, the load that reads it back; the store
// is on the deferred list and not yet chained.
il_node* save_value(il_node* value, il_node** load) {
  il_node* store = new_node(1);
  store->opcode = il_op::store;
  store->rec_class = il_class::symbol_ref;
  store->line = builder_line;
  il_node* stored = value;
  if (value->type == 7 || value->type == 8) {
    il_node* conv = new_node(1);
    conv->opcode = il_op::convert;
    conv->rec_class = il_class::option;
    conv->type = value->type == 7 ? 5 : 6;
    conv->size = 4;
    conv->value = 4;
    conv->line = builder_line;
    conv->ops[0] = value;
    conv->nops = 1;
    add_use(value);
    conv->need = static_cast<int16_t>(value->need + 1);
    stored = conv;
    store->type = conv->type;
    store->size = 4;
  } else {
    store->type = value->type;
    store->size = value->size;
  }
  store->ops[0] = stored;
  store->nops = 1;
  add_use(stored);
  store->need = static_cast<int16_t>(stored->need + 1);
  store->uses = store->refs = 1;

  il_node* read = new_node(0);
  copy_node(read, store);
  read->opcode = il_op::variable;
  read->nops = 0;
  read->ops[0] = nullptr;
  read->uses = read->refs = 0;
  read->need = 1;
  read->next = read->prev = nullptr;
  read->side_words()->word[3] = reinterpret_cast<intptr_t>(store);
  store->side_words()->word[3] = reinterpret_cast<intptr_t>(read);
  read->next = reinterpret_cast<il_node*>(defer_temporary(store));
  *load = read;
  return store;
}

// Rules 2 and 3: saves `count` stack entries in temporaries; returns the
// chain of stores made.
il_node* save_entries(int32_t count, int32_t distance, il_node** last) {
  if (count < 0 || count >= 256 || distance < 0) il_fatal(KQEXPR, 6, __LINE__, builder_line);
  il_node* first_store = nullptr;
  il_node* previous = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    int32_t d = distance + 2 * k;
    il_node* saved = entry(d);
    // The saved value is used again by a later statement, after code that
    // may change the variable it was read from (a call, a store): the
    // register that holds it must not be reloaded from the variable.
    il_node* read = saved;
    while (read->opcode == il_op::convert && read->nops > 0 && read->ops[0] != nullptr) read = read->ops[0];
    if (read->opcode == il_op::variable) read->flags |= 0x01;
    il_node* load = nullptr;
    il_node* store = save_value(saved, &load);
    push(load);
    std::swap(entry(0), entry(d + 1));
    if (previous != nullptr) {
      previous->next = store;
      store->prev = previous;
    } else {
      first_store = store;
    }
    previous = store;
  }
  *last = previous;
  return first_store;
}

// Rule 11 for a relation: a logical not is an int (rule 21) whatever type
// its record names, but the relation compares at its right operand's size
// and signedness, so an int not beside a narrower or unsigned operand would
// read that operand wider than it is, or compare it with the wrong
// signedness. The not takes the other operand's type and size instead: its
// value, 0 or 1, is the same in every integer type. A not that has another
// use (a saved copy) keeps its int and is converted for the relation, as is
// the read of the temporary a saved copy of a not went to.
bool saved_logical_not(const il_node* x) {
  if (x->opcode != il_op::variable || x->next == nullptr || x->side == nullptr || x->side->word[3] == 0) return false;
  const auto* store = reinterpret_cast<const il_node*>(x->side->word[3]);
  return store->side != nullptr && store->side->word[3] == reinterpret_cast<intptr_t>(x) && store->nops >= 1 && store->ops[0] != nullptr && store->ops[0]->opcode == il_op::logical_not;
}

void match_logical_not_operand() {
  for (int32_t side = 0; side < 2; ++side) {
    il_node* x = entry(side);
    const il_node* other = entry(1 - side);
    const bool not_node = x->opcode == il_op::logical_not;
    if ((!not_node && !saved_logical_not(x)) || other->opcode == il_op::logical_not || saved_logical_not(other))
      continue;
    if ((other->type != 5 && other->type != 6) || (other->size != 1 && other->size != 2 && other->size != 4)) continue;
    if (x->type == other->type && x->size == other->size) return;
    if (not_node && x->uses == 0) {
      x->type = other->type;
      x->size = other->size;
      return;
    }
    il_node* conv = new_node(1);
    conv->opcode = il_op::convert;
    conv->rec_class = il_class::typed_value;
    conv->type = other->type;
    conv->size = other->size;
    conv->line = builder_line;
    conv->ops[0] = x;
    conv->nops = 1;
    add_use(x);
    conv->need = static_cast<int16_t>(x->need + 1);
    entry(side) = conv;
    return;
  }
}

// Rules 12 and 13: a displacement of a class-13 record moves into an
// add-immediate over the address.
void displacement_rule(il_node* node, int32_t depth) {
  if (node->rec_class != il_class::member_ref || node->offset == 0) return;
  il_node*& slot = entry(depth);
  il_node* address = slot;
  il_node* add = new_node(1);
  add->opcode = il_op::add_immediate;
  add->rec_class = il_class::value;
  add->line = node->line;
  add->ops[0] = address;
  add->nops = 1;
  add_use(address);
  add->value = node->offset;
  add->type = address->type;
  add->size = address->size;
  add->need = static_cast<int16_t>(address->need + 1);
  slot = add;
  node->offset = 0;
}

// Rule 8: the top entry becomes a pending argument of that number.
void set_argument(il_node* node) {
  int32_t slot = node->offset;
  if (slot < 0 || slot >= kMaxArgSlots) bad_tree();
  if (builder.pending_args >= builder.arg_capacity) {
    int32_t grown = builder.arg_capacity + kArgGrowth;
    if (grown > il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
    auto* args = static_cast<pending_argument*>(std::realloc(builder.args, sizeof(pending_argument) * grown));
    if (args == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    builder.args = args;
    builder.arg_capacity = grown;
  }
  il_node* value = pop();
  builder.args[builder.pending_args++] = pending_argument{value, slot, builder.top};
}

void divide_with_remainder(il_node* node) {
  node->opcode = il_op::divide;
  pop_operands(node, 2);
  node->need = need_of(node);
  if (node->type == 0) {
    node->type = node->ops[0]->type;
    node->size = node->ops[0]->size;
  }
  il_node* quotient = new_node(2);
  copy_node(quotient, node);
  node->opcode = il_op::remainder;
  quotient->opcode = il_op::divide;
  node->next = quotient;
  quotient->next = node;
  add_use(node->ops[0]);
  add_use(node->ops[1]);
  push(node);
  push(quotient);
}

bool ends_or_next_begins(const il_node* statement) {
  if (opcode_attrs(statement->opcode).ends_list) return true;
  il_node* next = peek_node();
  return next != nullptr && opcode_attrs(next->opcode).begins_list;
}

// Frees a value that only the builder's stacks hold (no reference counted);
// a value that a statement also holds is left to that statement.
void release_unheld(il_node* value) {
  if (value == nullptr || value->refs != 0) return;
  if (value->opcode == il_op::variable && value->next != nullptr && value->side != nullptr && value->side->word[3] != 0) {
    // A saved temporary's load (only these have a deferred-list cell in
    // `next` while a unit is read): its store keeps the temporary.
    auto* store = reinterpret_cast<il_node*>(value->side->word[3]);
    if (store->side != nullptr && store->side->word[3] == reinterpret_cast<intptr_t>(value)) store->side->word[3] = 0;
    value->side->word[3] = 0;
    value->next = nullptr;
  }
  value->refs = value->uses = 1;
  release_node(value, true);
}

void release_stack_values() {
  while (builder.top >= 0) release_unheld(builder.stack[builder.top--]);
  builder.reported = 0;
}

// Values left on the stack at the end of a list: the report (once for each
// value: not again at a later list end while it waits), and the run goes
// on. Inside a function each value is stored into a temporary where it was
// computed (the stores come before the list's last statement, in the order
// the values were pushed) and a load of the temporary takes its place on
// the stack, so that a later list reads the value and shares no node with
// this one. Outside a function there is no frame to keep them: they are
// discarded. Returns the chain of stores (null when none).
il_node* keep_leftover_values(il_node** last) {
  if (builder.top + 1 > builder.reported) ErrSet(KQEXPR, 6, SEV_ERROR, __LINE__, builder_line);
  builder.reported = builder.top + 1;
  *last = nullptr;
  if (!builder.in_function) {
    release_stack_values();
    return nullptr;
  }
  il_node* first = nullptr;
  for (int32_t i = 0; i <= builder.top; ++i) {
    const il_node* value = builder.stack[i];
    // A load of a temporary saved in this unit (a copy, or a value kept at
    // an earlier list end) is kept as it is.
    if (value->opcode == il_op::variable && value->next != nullptr && value->side != nullptr &&
        value->side->word[3] != 0)
      continue;
    il_node* load = nullptr;
    il_node* store = save_value(builder.stack[i], &load);
    builder.stack[i] = load;
    if (*last != nullptr) {
      (*last)->next = store;
      store->prev = *last;
    } else {
      first = store;
    }
    *last = store;
  }
  return first;
}

void release_pending_arguments() {
  for (int32_t i = 0; i < builder.pending_args; ++i) release_unheld(builder.args[i].value);
  builder.pending_args = 0;
}

}  // namespace

void release_unit_values() {
  release_stack_values();
  release_pending_arguments();
}

void release_builder_leftovers() {
  release_unit_values();
  if (builder.lookahead_valid) release_unheld(builder.lookahead);
  drop_lookahead();
}

il_node* peek_node() {
  if (!builder.lookahead_valid) {
    builder.lookahead = read_record();
    builder.lookahead_valid = builder.lookahead != nullptr;
  }
  return builder.lookahead_valid ? builder.lookahead : nullptr;
}

void drop_lookahead() {
  builder.lookahead = nullptr;
  builder.lookahead_valid = false;
}

il_node* read_statement(il_node** last) {
  *last = nullptr;
  for (bool taken = false;; taken = true) {
    builder.current = nullptr;
    // A node taken without making a statement (a value, a mark, an empty
    // save, a numbered argument) does not carry the list on past a label:
    // a label never stands inside a list. Values left on the operand stack
    // there are left at the list's end: inside a function they are kept in
    // temporaries, whose stores end the list. Otherwise a list already
    // begun ends before the label (numbered arguments wait for their call
    // across it, as across any list end).
    if (taken) {
      il_node* next = peek_node();
      if (next != nullptr && opcode_attrs(next->opcode).begins_list) {
        if (builder.top >= 0 && builder.in_function) {
          il_node* saves_last = nullptr;
          il_node* saves = keep_leftover_values(&saves_last);
          if (saves != nullptr) {
            *last = saves_last;
            return saves;
          }
        }
        if (builder.list_first != nullptr && (builder.top < 0 || builder.in_function)) return nullptr;
      }
    }
    il_node* node = take_node();
    builder.current = node;
    if (node == nullptr) {
      builder.input_ended = true;
      return nullptr;
    }
    if (node->opcode == il_op::function_entry) builder.in_function = true;
    node->line = builder_line;
    note_reach(node);
    const opcode_attrs_row& attrs = opcode_attrs(node->opcode);
    bool statement = false;
    switch (attrs.rule) {
      case 0: case 19: case 22: case 23:
        general_rule(node);
        statement = attrs.result == 0;
        break;
      case 1:
        statement = call_rule(node);
        break;
      case 2:
      case 3: {
        int32_t count = node->opcode == il_op::duplicate ? 1 : node->offset;
        int32_t distance = node->opcode == il_op::duplicate ? 0 : node->value;
        release_node(node, false);
        builder.current = nullptr;
        il_node* stores = save_entries(count, distance, last);
        if (stores != nullptr) return stores;
        continue;
      }
      case 4: {
        std::swap(entry(0), entry(1));
        release_node(node, false);
        continue;
      }
      case 5:
        divide_with_remainder(node);
        continue;
      case 7:
        builder.current = nullptr;
        builder.lookahead = node;
        builder.lookahead_valid = true;
        return nullptr;
      case 8:
        set_argument(node);
        release_node(node, false);
        builder.current = nullptr;
        continue;
      case 9:
        if (entry(0)->type == 4 && entry(1)->type == 4) {
          node->type = 5;
          node->size = 4;
        }
        general_rule(node);
        break;
      case 10:
        if (node->type == 0) {
          node->type = entry(1)->type;
          node->size = entry(1)->size;
        }
        general_rule(node);
        break;
      case 11: case 21:
        node->type = 5;
        node->size = 4;
        if ((opcode_attrs(node->opcode).flags & kOpComparison) != 0) match_logical_not_operand();
        general_rule(node);
        break;
      case 12:
        displacement_rule(node, 0);
        general_rule(node);
        break;
      case 13:
        displacement_rule(node, 1);
        general_rule(node);
        statement = true;
        break;
      case 14: {
        symbol* fn = function_being_read;
        int count = fn != nullptr && fn->type_rec != nullptr && fn->type_rec->type == 23 ? 2 : 1;
        pop_operands(node, count);
        node->need = need_of(node);
        node->type = count == 2 ? 23 : node->ops[0]->type;
        node->size = node->ops[0]->size;
        statement = true;
        break;
      }
      case 15:
        if (node->sym != nullptr) node->sym->stream_flags |= SF_MARKED;
        release_node(node, false);
        continue;
      case 16:
        if (function_being_read != nullptr) function_being_read->usage_flags |= 1u << 7;
        clear_leaf_mark();
        general_rule(node);
        break;
      case 17: {
        il_node* b = entry(0);
        if (node->value == 4) {
          node->ops[0] = b;
          node->nops = 1;
          add_use(b);
        } else {
          il_node* a = entry(1);
          pop();
          node->ops[0] = b;
          node->ops[1] = a;
          node->nops = 2;
          add_use(a);
          add_use(b);
        }
        node->need = need_of(node);
        statement = true;
        break;
      }
      case 20:
        builder_line = static_cast<uint16_t>(node->offset);
        node->line = builder_line;
        general_rule(node);
        statement = true;
        break;
      default:  // 6, 18 and above 23: no operands
        if (attrs.result == 1) {
          node->need = 1;
          push(node);
        } else {
          statement = true;
        }
        break;
    }
    if (!statement) {
      builder.current = nullptr;
      continue;
    }
    if (node->need > kMaxNeed) il_fatal(KQEXPR, 6, __LINE__, builder_line);
    // The statement stays the node being taken while the look-ahead is read:
    // a fault there frees it with the rest of what is being built.
    il_node* saves = nullptr;
    il_node* saves_last = nullptr;
    if (builder.top >= 0 && ends_or_next_begins(node)) saves = keep_leftover_values(&saves_last);
    if (node->opcode == il_op::function_start) builder.in_function = false;
    builder.current = nullptr;
    node->uses = node->refs = 1;
    *last = node;
    if (saves == nullptr) return node;
    saves_last->next = node;
    node->prev = saves_last;
    return saves;
  }
}

void* defer_temporary(il_node* store) {
  if (builder.cell_class == nullptr) builder.cell_class = size_class(sizeof(deferred_cell));
  auto* cell = take_record<deferred_cell>(builder.cell_class);
  cell->store = store;
  cell->next = nullptr;
  if (builder.deferred_tail != nullptr) builder.deferred_tail->next = cell;
  else builder.deferred = cell;
  builder.deferred_tail = cell;
  return cell;
}

void undefer_temporary(void* cell_pointer) {
  auto* cell = static_cast<deferred_cell*>(cell_pointer);
  for (deferred_cell** link = &builder.deferred; *link != nullptr; link = &(*link)->next) {
    if (*link == cell) {
      *link = cell->next;
      if (builder.deferred_tail == cell) {
        builder.deferred_tail = nullptr;
        for (deferred_cell* c = builder.deferred; c != nullptr; c = c->next) builder.deferred_tail = c;
      }
      give_record(builder.cell_class, cell);
      return;
    }
  }
}

void tree_builder_abandon() {
  release_stack_values();
  release_pending_arguments();
  if (builder.lookahead_valid) release_unheld(builder.lookahead);
  drop_lookahead();
  // The node being taken holds the operands attached so far (nops counts them).
  release_unheld(builder.current);
  builder.current = nullptr;
  for (il_node* node = builder.list_first; node != nullptr;) {
    il_node* after = node->next;
    node->next = nullptr;
    release_node(node, true);
    node = after;
  }
  builder.list_first = nullptr;
  for (stmt_list* list = builder.unit_first; list != nullptr; list = list->next) release_list_nodes(list);
  builder.unit_first = nullptr;
}

void tree_builder_reset() {
  std::free(builder.stack);
  std::free(builder.args);
  builder = builder_state{};
  builder_line = 0;
  forget_list_records();
}
