// The instruction list of the current function and its operations.
//
// Records come from their size class and are zero when handed out. A
// function's records are linked both ways; the last record of one list
// links on (next) to the first of the following list, so that one chain
// runs from chain_head through every instruction not yet released.
#include "codegen/insn_list.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "codegen/codegen.h"
#include "codegen/insn_props.h"
#include "codegen/preg.h"
#include "codegen/registers.h"
#include "common/common.h"
#include "driver/il_records.h"
#include "driver/symbols.h"

// First record of the chain that runs through every list not yet released.
// release_function_records puts the whole chain on the free list at once.
insn* chain_head = nullptr;
insn* function_first = nullptr;
insn* function_last = nullptr;
// Last record of the previous list, set by reset_insn_list. When the next list gets its first
// record, this record's next is pointed at it so the chain stays unbroken.
insn* link_insn = nullptr;
// Slot mask of the code of the record most recently appended or inserted through note_properties.
uint16_t last_slot_mask = 0;
// Count of records in the current list whose code is in the x87 class; reset_insn_list sets it
// back to zero.
int32_t x87_count = 0;
// Implicit-operand records of the current function, chained through link in creation order so
// release_function_records can hand them all back.
implicit_operands* implicit_first = nullptr;
implicit_operands* implicit_last = nullptr;

namespace {

// Size classes are looked up on first use and again after insn_list_reset clears them.
size_class_rec* insn_class = nullptr;
size_class_rec* implicit_class = nullptr;

// Source-file names: entries point into 30000-byte chunks; a chunk takes
// entries up to kNameChunkLimit bytes into it.
constexpr int32_t kNameChunkSize = 30000;
// A new chunk is taken when the 4-aligned offset plus the entry would pass this limit. Example:
// used 7490 gives at 7492; a 10-byte name needs 13, and 7505 > 7499, so the name starts a new
// chunk.
constexpr int32_t kNameChunkLimit = 7499;
const char** name_table = nullptr;
int32_t name_capacity_index = -1;
int32_t name_highest = 0;
char* name_chunk = nullptr;
int32_t name_chunk_used = 0;

// The two pseudo-registers of the frame base and ESP; stack-address marks are never spread onto
// them.
bool is_fixed(const preg* p) {
  return p == fixed_pregs[FP_FRAME] || p == fixed_pregs[FP_ESP];
}
bool marked(const preg* p) { return p != nullptr && (p->preg_flags & PF_STACK_ADDRESS); }

// Records may come back dirty from the free list, so each is zeroed before use.
insn* take_insn() {
  if (insn_class == nullptr) insn_class = size_class(sizeof(insn));
  insn* in = take_record<insn>(insn_class);
  std::memset(in, 0, sizeof *in);
  return in;
}

// On an empty list the record becomes function_first, the chain head if there is none, and the
// successor of link_insn. Each appended record is stamped with the current line entry.
void link_at_end(insn* in) {
  in->prev = function_last;
  in->next = nullptr;
  if (function_last != nullptr) {
    function_last->next = in;
  } else {
    function_first = in;
    if (chain_head == nullptr) chain_head = in;
    if (link_insn != nullptr) link_insn->next = in;
  }
  function_last = in;
  in->line_entry = current_line_entry;
}

// A null `after` inserts at the front of the current list. An inserted record takes its line entry
// from its neighbour rather than the current one.
void link_after(insn* after, insn* in) {
  if (after != nullptr) {
    in->prev = after;
    in->next = after->next;
    // The record after function_last is the first of another list, whose prev must stay null, so
    // it is left untouched.
    if (after->next != nullptr && after != function_last) after->next->prev = in;
    after->next = in;
    in->line_entry = after->line_entry;
    if (after == function_last) function_last = in;
  } else {
    in->prev = nullptr;
    in->next = function_first;
    if (function_first != nullptr) function_first->prev = in;
    // Equal also when both are null, so the first record ever made becomes the chain head.
    if (chain_head == function_first) chain_head = in;
    if (function_first == nullptr) function_last = in;
    function_first = in;
    if (link_insn != nullptr) link_insn->next = in;
    in->line_entry = in->next != nullptr ? in->next->line_entry : current_line_entry;
  }
}

// Stores the operand fields and raises the use count of each pseudo-register the record names: the
// destination for register kinds and the base for register-based source kinds.
void store_operands(insn* in, uint8_t code, uint8_t dir, uint8_t dkind, const operand_value& dest,
                    uint8_t skind, symbol* node, preg* base, int32_t imm) {
  in->code = code;
  in->dir = dir;
  in->dkind = dkind;
  in->skind = skind;
  in->node = node;
  in->base = base;
  in->imm = imm;
  in->dest_value = dest.value;
  in->dest_sym = dest.sym;
  if (dkind >= OK_REG) {
    in->dest = dest.p;
    if (dest.p != nullptr) ++dest.p->use_count;
  }
  if (skind < OPERAND_KIND_COUNT && (operand_kind_props[skind] & OKP_REGISTER) && base != nullptr)
    ++base->use_count;
}

// Step 3: the first instruction that changes a value attached to its home.
void note_first_definition(insn* in) {
  // Only codes that write their first operand count. The written register is the destination when
  // dir is 0 and the source when dir is 1.
  if (!(insn_props[in->code].operand & IP_OPND_WRITES_FIRST)) return;
  preg* p = nullptr;
  if (in->dir == 0 && in->dkind == OK_REG) p = in->dest;
  else if (in->dir == 1 && in->skind == OK_REG) p = in->base;
  // Only the first qualifying write is recorded, and only for a value that is at home, used and
  // has a home.
  if (p == nullptr || !(p->preg_flags & PF_AT_HOME) || p->first_modifier != nullptr ||
      p->use_count == 0 || p->home == nullptr)
    return;
  // x87 values keep their at-home mark even after being changed.
  if (p->reg_class != SC_X87) p->preg_flags &= ~PF_AT_HOME;
  p->first_modifier = in;
}

// Step 4: bookkeeping of every appended or inserted record.
void note_properties(insn* in) {
  const insn_prop& props = insn_props[in->code];
  last_slot_mask = props.slot_mask;
  if (props.cls & IP_CLS_X87) ++x87_count;
  // Usage bit 1 of the code sets bit 1 of the current function's flags.
  if ((props.usage & 1) && current_function != nullptr) current_function->function_flags |= 1;
}

// Step 1 for LEA and register moves: marks registers that hold stack addresses.
// Returns true when the record needs the SS segment override.
bool stack_address_step(uint8_t code, uint8_t dir, uint8_t dkind, preg* dest, uint8_t skind,
                        symbol* node, preg* base) {
  // With option 122 off, no register is marked and no SS override is produced.
  if (options[122] == 0) return false;
  if (code == IC_LEA) {
    bool local = node != nullptr && (node->storage_class == 1 || node->storage_class == 2);
    bool frame_base = (operand_kind_props[skind] & OKP_REGISTER) && is_fixed(base);
    // LEA of a storage-class 1 or 2 symbol, or through the frame base, ESP or a marked register,
    // marks its destination.
    if (dest != nullptr && (local || frame_base || marked(base))) {
      dest->preg_flags |= PF_STACK_ADDRESS;
      return false;
    }
  }
  // A register-to-register record carries the mark from the register read to the register written,
  // as chosen by dir, never onto a fixed one.
  if (dkind == OK_REG && skind == OK_REG && dest != nullptr && base != nullptr) {
    if (dir == 0 && marked(base) && !is_fixed(dest)) dest->preg_flags |= PF_STACK_ADDRESS;
    if (dir == 1 && marked(dest) && !is_fixed(base)) base->preg_flags |= PF_STACK_ADDRESS;
  }
  // A memory operand based on a marked register other than the fixed ones needs the SS override.
  return code != IC_LEA && (operand_kind_props[skind] & OKP_MEMORY) && base != nullptr &&
         !is_fixed(base) && marked(base);
}

}  // namespace

void emit(uint8_t code, uint8_t dir, uint8_t dkind, operand_value dest, uint8_t skind, symbol* node,
          preg* base, int32_t imm) {
  // The marking step runs before the record exists and gets the destination register only for
  // register kinds. The override is stored after store_operands, since take_insn has zeroed the
  // record.
  bool needs_ss = stack_address_step(code, dir, dkind, dkind >= OK_REG ? dest.p : nullptr, skind,
                                     node, base);
  insn* in = take_insn();
  link_at_end(in);
  store_operands(in, code, dir, dkind, dest, skind, node, base, imm);
  if (needs_ss) in->seg_override = R_SS;
  note_first_definition(in);
  note_properties(in);
  // A destination value that asks for it sets the operand size from its class.
  if (dkind == OK_REG && (dest.p->preg_flags & PF_SIZE_FROM_CLASS))
    in->size = dest.p->reg_class < 5 ? class_byte_size[dest.p->reg_class] : 4;
}

// Skips the stack-address step, so no SS override is set. dir is 0, and the source is a register
// only when one is given.
void emit_simple(uint8_t code, uint8_t dkind, operand_value dest, symbol* node, preg* source,
                 int32_t imm) {
  insn* in = take_insn();
  link_at_end(in);
  store_operands(in, code, 0, dkind, dest, source != nullptr ? OK_REG : OK_NONE, node, source, imm);
  note_first_definition(in);
  note_properties(in);
}

insn* insert_insn_after(insn* after, uint8_t code, uint8_t dir, uint8_t dkind, operand_value dest,
                        uint8_t skind, symbol* node, preg* base, int32_t imm) {
  insn* in = take_insn();
  link_after(after, in);
  store_operands(in, code, dir, dkind, dest, skind, node, base, imm);
  note_first_definition(in);
  note_properties(in);
  return in;
}

// For code made after register allocation: machine registers are stored directly. Use counts,
// first-definition and property bookkeeping are skipped, and the line entry comes from link_after.
insn* insert_allocated_after(insn* after, uint8_t code, uint8_t dir, uint8_t dkind, uint8_t dest_reg,
                             uint8_t skind, symbol* node, uint8_t src_reg, int32_t imm) {
  insn* in = take_insn();
  link_after(after, in);
  in->code = code;
  in->dir = dir;
  in->dkind = dkind;
  in->dest_reg = dest_reg;
  in->skind = skind;
  in->node = node;
  in->src_reg = src_reg;
  in->imm = imm;
  return in;
}

void emit_label(symbol* label) {
  // emit_simple leaves skind as OK_NONE because no source is given, so the label kind is set
  // afterwards.
  emit_simple(IC_LABEL, OK_NONE, nullptr, label, nullptr, 0);
  function_last->skind = OK_LABEL;
  if (current_function != nullptr) label->named_segment = current_function->named_segment;
}

insn* insert_label_after(insn* after, symbol* label) {
  insn* in = insert_insn_after(after, IC_LABEL, 0, OK_NONE, nullptr, OK_LABEL, label, nullptr, 0);
  if (current_function != nullptr) label->named_segment = current_function->named_segment;
  return in;
}

// Adds the index to the most recently appended record, so it must directly follow the emit of that
// record.
void set_index(preg* index, uint8_t scale) {
  insn* last = function_last;
  ++index->use_count;
  last->index = index;
  last->scale = scale;
  if (options[122] == 0) return;
  if (last->code == IC_LEA) {
    // LEA with a marked index at scale 1 marks its destination. Any other record using a marked
    // index gets SS unless its base is already marked.
    if (marked(index) && scale == 1 && last->dest != nullptr) last->dest->preg_flags |= PF_STACK_ADDRESS;
  } else if (!is_fixed(index) && marked(index) && !marked(last->base)) {
    last->seg_override = R_SS;
  }
}

// Returns the record's prev, which is null for the first record of a list.
insn* remove_insn(insn* in) {
  insn* before = in->prev;
  // The record that links to `in` in the chain: its prev, or for the first
  // record of a list the last record of the list before it.
  insn* chain_before = before;
  // The first record of a list has a null prev; its chain predecessor is link_insn when that still
  // points at it, or else is found by walking the whole chain from its head.
  if (chain_before == nullptr && chain_head != in) {
    if (in == function_first && link_insn != nullptr && link_insn->next == in) {
      chain_before = link_insn;
    } else {
      for (insn* w = chain_head; w != nullptr; w = w->next)
        if (w->next == in) {
          chain_before = w;
          break;
        }
    }
  }
  if (chain_before != nullptr) chain_before->next = in->next;
  if (chain_head == in) chain_head = in->next;
  // A prev is rewritten only when it points at the removed record, so a following list's first
  // record keeps its null prev.
  if (in->next != nullptr && in->next->prev == in) in->next->prev = before;
  if (in == function_first) function_first = in == function_last ? nullptr : in->next;
  if (in == function_last) function_last = before;
  // If the link itself is removed, its chain predecessor becomes the link.
  if (in == link_insn) link_insn = chain_before;
  give_record(insn_class, in);
  return before;
}

// Returns the prev of the record passed first, read after the swap.
insn* swap_insns(insn* first_arg, insn* b) {
  insn* a = first_arg;
  if (a == b) return a->prev;
  // When b directly precedes a, the two are exchanged so that the adjacent case below can rely on
  // a coming first.
  if (b->next == a && b != function_last) std::swap(a, b);  // a is the earlier one when adjacent
  insn* a_prev = a->prev;
  insn* a_next = a->next;
  insn* b_prev = b->prev;
  insn* b_next = b->next;
  bool a_last = a == function_last, b_last = b == function_last;
  bool a_first = a == function_first, b_first = b == function_first;
  if (a_next == b) {
    a->prev = b;
    a->next = b_next;
    b->prev = a_prev;
    b->next = a;
  } else {
    a->prev = b_prev;
    a->next = b_next;
    b->prev = a_prev;
    b->next = a_next;
    if (b_prev != nullptr) b_prev->next = a;
    if (a_next != nullptr) a_next->prev = b;
  }
  if (a_prev != nullptr) a_prev->next = b;
  // Not done when b ends the list, so the next list's first record keeps its null prev.
  if (b_next != nullptr && !b_last) b_next->prev = a;
  if (a_last) function_last = b;
  if (b_last) function_last = a;
  if (a_first) function_first = b;
  if (b_first) function_first = a;
  if (chain_head == a) chain_head = b;
  else if (chain_head == b) chain_head = a;
  // If either record was first in the list, the previous list's last record is linked on to the
  // new first record.
  if (link_insn != nullptr && (a_first || b_first)) link_insn->next = function_first;
  return first_arg->prev;
}

// Folds ADD/SUB-immediate records of the same destination register, found directly before and
// after, into this one, skipping one marker on each side and never reading past the list's end.
// Example: SUB ESP,8 with ADD ESP,4 before it gives s=-1 and sign=1, so imm becomes 8-4=4. A sum
// of zero removes the record and returns its prev; otherwise the record is returned.
insn* merge_stack_adjustments(insn* in) {
  int32_t s = in->code == IC_SUB ? -1 : 1;
  auto matches = [in](const insn* n) {
    return n != nullptr && (n->code == IC_ADD || n->code == IC_SUB) && n->dkind == OK_REG &&
           n->skind == OK_IMM && n->dir == 0 && n->dest_reg == in->dest_reg;
  };
  auto fold = [&](insn* n) {
    int32_t sign = n->code == IC_SUB ? -1 : 1;
    in->imm += s * sign * n->imm;
    remove_insn(n);
  };
  insn* back = in->prev;
  if (back != nullptr && back->code == IC_MARKER) back = back->prev;
  while (matches(back)) {
    insn* earlier = back->prev;
    fold(back);
    back = earlier;
  }
  insn* ahead = in->next;
  if (ahead != nullptr && in != function_last && ahead->code == IC_MARKER) ahead = ahead->next;
  while (in != function_last && matches(ahead)) {
    insn* later = ahead == function_last ? nullptr : ahead->next;
    fold(ahead);
    ahead = later;
  }
  if (in->imm == 0) return remove_insn(in);
  return in;
}

// Attaches a zeroed record to the instruction and appends it to the function's chain of
// implicit-operand records.
implicit_operands* new_operand(insn* in) {
  if (implicit_class == nullptr) implicit_class = size_class(sizeof(implicit_operands));
  auto* rec = take_record<implicit_operands>(implicit_class);
  std::memset(rec, 0, sizeof *rec);
  in->implicit = rec;
  if (implicit_last != nullptr) implicit_last->link = rec;
  else implicit_first = rec;
  implicit_last = rec;
  return rec;
}

// Remembers the finished list's last record so the next list links on from it. The records
// themselves stay in the chain.
void reset_insn_list() {
  if (function_last != nullptr) link_insn = function_last;
  function_first = function_last = nullptr;
  x87_count = 0;
}

// Returns the implicit-operand records and every record of the chain, including those of earlier
// lists still linked, then clears all list pointers.
void release_function_records() {
  if (implicit_class == nullptr) implicit_class = size_class(sizeof(implicit_operands));
  for (implicit_operands* r = implicit_first; r != nullptr;) {
    implicit_operands* next = r->link;
    give_record(implicit_class, r);
    r = next;
  }
  implicit_first = implicit_last = nullptr;
  // The next function carries no line entry until its own first line record.
  current_line_entry = -1;
  // The chain ends at the current list's last record, or at the link when
  // the current list was reset.
  insn* chain_end = function_last != nullptr ? function_last : link_insn;
  if (chain_head != nullptr && chain_end != nullptr) {
    if (insn_class == nullptr) insn_class = size_class(sizeof(insn));
    // The chain is linked through `next`, which is the free-list link: the
    // whole chain goes on the free list in one step.
    std::memcpy(&chain_end->next, &insn_class->free_head, sizeof(void*));
    insn_class->free_head = chain_head;
  }
  chain_head = nullptr;
  function_first = function_last = nullptr;
  link_insn = nullptr;
}

// The name table starts with 30 null entries, so its highest valid index is 29.
void emit_init(const char*, const char*) {
  insn_class = size_class(sizeof(insn));
  implicit_class = size_class(sizeof(implicit_operands));
  chain_head = function_first = function_last = link_insn = nullptr;
  implicit_first = implicit_last = nullptr;
  x87_count = 0;
  std::free(name_table);
  name_table = static_cast<const char**>(std::calloc(30, sizeof(const char*)));
  if (name_table == nullptr) ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
  name_capacity_index = 29;
  name_highest = 0;
  name_chunk = static_cast<char*>(arena_alloc(kNameChunkSize));
  name_chunk_used = 0;
}

// Negative numbers or lengths are ignored. Beyond capacity, the table grows to number*1.5 entries
// with the new ones zeroed. Example: number 40 gives 60 entries and a highest index of 59.
void store_name(int32_t number, const char* text, int32_t length) {
  if (number < 0 || length < 0) return;
  if (name_table == nullptr) {
    name_table = static_cast<const char**>(std::calloc(30, sizeof(const char*)));
    if (name_table == nullptr) ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    name_capacity_index = 29;
  }
  if (number > name_capacity_index) {
    int32_t entries = number + number / 2;
    auto** grown = static_cast<const char**>(std::realloc(name_table, sizeof(const char*) * entries));
    if (grown == nullptr) ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    std::memset(grown + name_capacity_index + 1, 0,
                sizeof(const char*) * (entries - name_capacity_index - 1));
    name_table = grown;
    name_capacity_index = entries - 1;
  }
  // Entries start 4-aligned. Each takes 2 length bytes, the text and a terminating zero.
  int32_t at = (name_chunk_used + 3) & ~3;
  int32_t need = 2 + length + 1;
  // An entry larger than a chunk gets a new chunk of its own size, unless it would be the first
  // entry of the current chunk.
  if (name_chunk == nullptr || (at > 0 && at + need > kNameChunkLimit)) {
    name_chunk = static_cast<char*>(arena_alloc(need > kNameChunkSize ? need : kNameChunkSize));
    at = 0;
  }
  // The 16-bit length sits in the two bytes before the text.
  name_chunk[at] = static_cast<char>(length & 0xFF);
  name_chunk[at + 1] = static_cast<char>((length >> 8) & 0xFF);
  std::memcpy(name_chunk + at + 2, text, static_cast<size_t>(length));
  name_chunk[at + 2 + length] = 0;
  name_table[number] = name_chunk + at + 2;
  name_chunk_used = at + need;
  if (number > name_highest) name_highest = number;
}

// Returns null for a number outside the table or one never stored.
const char* source_file_name(int32_t number) {
  if (name_table == nullptr || number < 0 || number > name_capacity_index) return nullptr;
  return name_table[number];
}

int32_t highest_source_file_name() {
  if (name_table == nullptr) return -1;
  // Scans down from the table's end for the highest stored number. It gives -1 when the table is
  // empty, and does not use name_highest.
  int32_t k = name_capacity_index;
  while (k >= 0 && name_table[k] == nullptr) --k;
  return k;
}

// Clears every pointer without giving records back. The name chunk is dropped without freeing,
// since it came from arena_alloc.
void insn_list_reset() {
  chain_head = function_first = function_last = link_insn = nullptr;
  implicit_first = implicit_last = nullptr;
  last_slot_mask = 0;
  x87_count = 0;
  insn_class = implicit_class = nullptr;
  std::free(name_table);
  name_table = nullptr;
  name_capacity_index = -1;
  name_highest = 0;
  name_chunk = nullptr;
  name_chunk_used = 0;
}
