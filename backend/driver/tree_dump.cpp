// Text dump of trees and statement lists (tests and the benchmark).
#include "driver/tree_dump.h"

#include "driver/il_nodes.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"

namespace {

void dump_node(const il_node* node, std::string& out) {
  out += '(';
  out += opcode_table[node->opcode].mnemonic;
  out += ':' + std::to_string(node->type) + '/' + std::to_string(node->size);
  if (node->sym != nullptr && node->sym->storage_class != 92)
    out += node->sym->number != 0 ? " @" + std::to_string(node->sym->number) : " @t";
  if (node->value != 0) out += " =" + std::to_string(node->value);
  // Typed operators of class 6 carry a copy of their record's size in
  // `offset`; it means something there only for memory accesses and subscripts.
  bool size_copy = node->rec_class == il_class::typed_value && node->opcode != il_op::load_indirect &&
                   node->opcode != il_op::subscript && node->opcode != il_op::store_indirect;
  if (node->offset != 0 && !size_copy)
    out += " +" + std::to_string(node->offset);
  if (node->uses > 1) out += " *" + std::to_string(node->uses);
  for (int i = 0; i < node->nops; ++i) {
    out += ' ';
    if (node->ops[i] == nullptr) out += "()";
    else dump_node(node->ops[i], out);
  }
  out += ')';
}

}  // namespace

std::string dump_tree(const il_node* node) {
  std::string out;
  dump_node(node, out);
  return out;
}

std::string dump_lists(const stmt_list* first) {
  std::string out;
  for (const stmt_list* list = first; list != nullptr; list = list->next) {
    out += "list calls=" + std::to_string(list->call_count) + '\n';
    for (const il_node* node = list->first; node != nullptr; node = node->next) {
      out += "  ";
      dump_node(node, out);
      out += '\n';
    }
  }
  return out;
}
