// Fresh back-end state for code-generation tests: arena, symbols, options,
// register model and instruction list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "codegen/insn_list.h"
#include "codegen/preg.h"
#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbols.h"
#include "kq/kq.h"

class CodegenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_backend_state();
    regs_init(3);
    emit_init("", "");
    std::memset(&function_, 0, sizeof function_);
    function_.storage_class = 9;
    current_function = &function_;
    regs_begin_function(&function_);
  }
  void TearDown() override {
    release_function_records();
    regs_end_function();
    current_function = nullptr;
  }

  // Starts a fresh function (records released, frame empty).
  void next_function() {
    release_function_records();
    regs_end_function();
    std::memset(&function_, 0, sizeof function_);
    function_.storage_class = 9;
    regs_begin_function(&function_);
  }

  // The current list's instructions in order.
  static std::vector<insn*> list() {
    std::vector<insn*> out;
    for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next)
      out.push_back(i);
    return out;
  }
  static std::vector<int> codes() {
    std::vector<int> out;
    for (insn* i : list()) out.push_back(i->code);
    return out;
  }

 public:
  // An operator node over its operands: each operand gains a use and a
  // reference, the node's register need is one above its greatest.
  static il_node* node(uint8_t opcode, uint8_t type, int32_t size, std::initializer_list<il_node*> ops) {
    il_node* n = new_node(2);
    n->opcode = opcode;
    n->type = type;
    n->size = size;
    n->need = 1;
    for (il_node* o : ops) {
      n->ops[n->nops++] = o;
      ++o->uses;
      ++o->refs;
      if (o->need >= n->need) n->need = static_cast<int16_t>(o->need + 1);
    }
    return n;
  }

  // Links statements into one list (each used once; the first's prev is the
  // last, as the walk expects); returns the first.
  static il_node* link_statements(std::initializer_list<il_node*> statements) {
    il_node* first = nullptr;
    il_node* last = nullptr;
    for (il_node* s : statements) {
      s->uses = s->refs = 1;
      if (first == nullptr) first = s;
      else last->next = s;
      s->prev = last;
      last = s;
    }
    first->prev = last;
    last->next = nullptr;
    return first;
  }

 protected:
  symbol function_;
};
