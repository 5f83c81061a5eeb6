// IL nodes: the node record, its pool, release and copy, the type codes and
// the per-opcode attribute table that the tree builder, the optimizer and
// the code generators consult.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/il_classes.h"
#include "driver/opcodes.h"

struct symbol;


// Side record: four pointer-sized words. Word 3 holds an additional record
// value or, for a saved temporary, the partner node; word 2 of a call heads
// its argument-wrapper chain; words 0 and 1 hold values of classes 38 and 40.
// For a three-way branch words 0, 1 and 3 hold the label symbols
// of `value`, `offset` and the record's third label (the numbers stay in
// `value`, `offset`; the third number is kept in `aux`).
struct side_record {
  intptr_t word[4];
};

// One operation of the intermediate language. Pooled nodes have room for
// two operands; a node that needs more is a heap record with room for n.
struct il_node {
  il_node* next;
  il_node* prev;
  symbol* sym;
  uint32_t result;
  int32_t size;
  uint8_t flags;
  uint8_t flags2;
  side_record* side;
  uint16_t seq;
  uint16_t line;
  uint16_t nops;
  uint16_t uses;
  uint16_t refs;
  int16_t need;
  uint8_t opcode;
  uint8_t aux_byte;
  uint8_t type;
  uint8_t rec_class;  // record class that made the node
  uint8_t form;
  uint8_t pref_reg;
  int32_t value;
  int32_t offset;
  intptr_t aux;  // a symbol, a copied text, a debug block or a third value
  uint32_t capacity;  // operand slots available (2 for pooled nodes)
  il_node* ops[];  // operand 1 is ops[0]: two slots pooled, n on the heap

  template <class T> T* aux_ptr() const { return reinterpret_cast<T*>(aux); }
  void set_aux(const void* p) { aux = reinterpret_cast<intptr_t>(p); }
  side_record* side_words();  // the side record, taken (zeroed) on first use
};

constexpr int kPooledOperands = 2;
constexpr int kNodeChunk = 256;
// Bytes of a node with room for `operand_count` operands.
constexpr size_t node_bytes(int operand_count) {
  return sizeof(il_node) + static_cast<size_t>(operand_count < 2 ? 2 : operand_count) * sizeof(il_node*);
}

il_node* new_node(int operand_count);
void release_node(il_node* node, bool deep);
void copy_node(il_node* to, const il_node* from);
side_record* new_side_record();
void give_side_record(side_record* side);

// Count of nodes currently handed out (pool and heap), for leak checks.
int32_t live_node_count();
void nodes_reset();  // forgets the pool (tests; after arena_reset)

// Attribute flags of `opcode_attrs` byte 5.
enum : uint8_t {
  kOpCommutative = 0x01,
  kOpAssociative = 0x02,
  kOpComparison = 0x04,
  kOpConditional = 0x08,
  kOpNoCode = 0x10,
  kOpJump = 0x20,
  kOpEndsStraightLine = 0x40,
  kOpDebug = 0x80,
};

// Handler signatures of the opcode-indexed tables.
using simplify_fn = il_node* (*)(il_node*);
using codegen_fn = int (*)(il_node*);

// One row of the opcode table. The attribute bytes are the read-only
// `opcode_attrs` row; the routines are filled by the stages that own them.
struct opcode_attrs_row {
  uint8_t arity;        // operands taken from the operand stack
  uint8_t result;       // 1 value, 0 statement, 2 never reaches the general rule
  uint8_t rule;         // tree-builder rule
  uint8_t ends_list;    // 1: a statement list ends after this node
  uint8_t begins_list;  // 1: this node begins a statement list
  uint8_t flags;        // kOp* bits
};

// One row of the opcode table, expanded from opcodes.def.
struct opcode_info {
  uint8_t value;          // the opcode itself (the row's index)
  const char* mnemonic;   // name in the IL text form
  opcode_attrs_row attrs;
  simplify_fn simplify;   // the optimizer's routine, or null
  uint8_t default_class;  // record class the IL text form writes by default
};

extern const opcode_info opcode_table[kOpcodeCount];
inline const opcode_attrs_row& opcode_attrs(int opcode) { return opcode_table[opcode].attrs; }

// Opcode by mnemonic, or -1.
int opcode_by_name(const char* name);
