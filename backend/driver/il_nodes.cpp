// IL node allocation, release and copy. Nodes with up to two operands are cut
// 256 at a time from an arena block and recycled through a free list linked by
// `next`; a node with more operands is a zeroed heap record, kept in a set
// until it is released so that a run ended early (a severe message) gives
// back the ones still in its trees and lists when the state is reset.
#include "driver/il_nodes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_classes.h"

namespace {

il_node* node_pool = nullptr;       // free pooled nodes, linked through next
size_class_rec* side_class = nullptr;
int32_t nodes_out = 0;
std::unordered_set<il_node*> heap_nodes;  // nodes of more than two operands not yet released

constexpr size_t kPooledBytes = node_bytes(kPooledOperands);

void refill_pool() {
  auto* chunk = static_cast<char*>(arena_alloc(static_cast<int32_t>(kPooledBytes * kNodeChunk)));
  il_node* head = nullptr;
  for (int i = kNodeChunk - 1; i >= 0; --i) {
    auto* node = reinterpret_cast<il_node*>(chunk + kPooledBytes * i);
    node->next = head;
    head = node;
  }
  node_pool = head;
}

}  // namespace

il_node* new_node(int operand_count) {
  il_node* node;
  if (operand_count <= kPooledOperands) {
    if (node_pool == nullptr) refill_pool();
    node = node_pool;
    node_pool = node->next;
    std::memset(node, 0, kPooledBytes);
    node->capacity = kPooledOperands;
  } else {
    node = static_cast<il_node*>(std::calloc(1, node_bytes(operand_count)));
    if (node == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    node->capacity = static_cast<uint32_t>(operand_count);
    heap_nodes.insert(node);
  }
  ++nodes_out;
  return node;
}

side_record* new_side_record() {
  if (side_class == nullptr) side_class = size_class(sizeof(side_record));
  auto* side = take_record<side_record>(side_class);
  std::memset(side, 0, sizeof(side_record));
  return side;
}

void give_side_record(side_record* side) {
  if (side != nullptr) give_record(side_class, side);
}

side_record* il_node::side_words() {
  if (side == nullptr) side = new_side_record();
  return side;
}

static void free_node(il_node* node) {
  // A label records the node that defines it; a label never keeps a node
  // that goes back to the pool, where the next record would take it.
  if ((node->rec_class == il_class::label_ref || node->rec_class == il_class::label_ref_indirect) &&
      node->sym != nullptr && node->sym->defining_node == node)
    node->sym->defining_node = nullptr;
  if ((node->opcode == il_op::divide || node->opcode == il_op::remainder) && node->next != nullptr &&
      (node->next->opcode == il_op::divide || node->next->opcode == il_op::remainder) && node->next->next == node) {
    node->next->next = nullptr;
    node->next = nullptr;
  }
  give_side_record(node->side);
  --nodes_out;
  if (node->capacity <= kPooledOperands) {
    std::memset(node, 0, kPooledBytes);
    node->next = node_pool;
    node_pool = node;
  } else {
    heap_nodes.erase(node);
    std::free(node);
  }
}

void release_node(il_node* node, bool deep) {
  if (node == nullptr) return;
  if (opcode_attrs(node->opcode).rule == 1 && node->side != nullptr) {
    auto* wrapper = reinterpret_cast<il_node*>(node->side->word[2]);
    node->side->word[2] = 0;
    while (wrapper != nullptr) {
      il_node* after = wrapper->next;
      wrapper->next = nullptr;
      release_node(wrapper, false);
      wrapper = after;
    }
  }
  if (deep && node->refs == 1) {
    for (int i = 0; i < node->nops; ++i)
      if (node->ops[i] != nullptr) release_node(node->ops[i], true);
  }
  if (node->uses > 0) --node->uses;
  if (node->refs > 0) --node->refs;
  if (node->refs == 0 || ((node->flags2 & 0x20) != 0 && node->refs == 1)) free_node(node);
}

void copy_node(il_node* to, const il_node* from) {
  side_record* old_side = to->side;
  uint32_t capacity = to->capacity;
  int operands = from->nops < capacity ? from->nops : capacity;
  std::memcpy(static_cast<void*>(to), from, sizeof(il_node));
  to->capacity = capacity;
  for (int i = 0; i < operands; ++i) to->ops[i] = from->ops[i];
  to->nops = static_cast<uint16_t>(operands);
  give_side_record(old_side);
  to->side = nullptr;
  if (from->side != nullptr) {
    to->side = new_side_record();
    *to->side = *from->side;
  }
}

int32_t live_node_count() { return nodes_out; }

int node_opcode(const il_node* node) { return node->opcode; }
symbol* node_symbol(const il_node* node) { return node->sym; }
int32_t node_line(const il_node* node) { return node->line; }

void records_init() {
  if (side_class == nullptr) side_class = size_class(sizeof(side_record));
}

void nodes_reset() {
  // Pooled nodes went with the arena; heap nodes a run did not release
  // (it ended on a severe message) are freed here.
  for (il_node* node : heap_nodes) std::free(node);
  heap_nodes.clear();
  node_pool = nullptr;
  side_class = nullptr;
  nodes_out = 0;
}
