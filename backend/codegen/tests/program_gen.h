// Random pseudo-register programs for the allocator tests: a seeded
// generator of straight-line lists with spill pressure, fixed-register
// instructions (division, CDQ, shifts by CL, REP MOVSD) and the class-change
// and live-set directives. Every value still held at the end is stored into
// the data area, where the interpreter and Unicorn are compared.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "codegen/insn_list.h"
#include "codegen/preg.h"
#include "driver/symbols.h"
#include "testrig/rig.h"

namespace gen {

constexpr uint32_t RESULT_BASE = rig::DATA_BASE + 0x1000;
constexpr uint32_t STATIC_BASE = rig::DATA_BASE + 0x3000;
constexpr uint32_t TABLE_BASE = rig::DATA_BASE + 0x3800;  // call targets

// Static variables of the programs keep their absolute address in `offset`.
inline uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

class program {
 public:
  explicit program(uint32_t seed) : rng_(seed), data_(rig::DATA_SIZE, 0) {
    std::memset(&callee_, 0, sizeof callee_);
    callee_.storage_class = 9;
    callee_.linkage = 1;  // arguments in EAX, EDX, ECX; keeps EBX, EDI, ESI
    std::memset(&named_callee_, 0, sizeof named_callee_);
    named_callee_.storage_class = 9;
    named_callee_.linkage = 13;  // keeps EBX, EDI, ESI; result in EAX
    std::memset(&end_, 0, sizeof end_);
    for (int k = 0; k < 4; ++k) {
      symbol& s = statics_.emplace_back();
      std::memset(&s, 0, sizeof s);
      s.storage_class = 7;
      s.offset = static_cast<int32_t>(STATIC_BASE + 0x40 * k);
      for (int i = 0; i < 0x40; ++i) data_[STATIC_BASE - rig::DATA_BASE + 0x40 * k + i] = static_cast<uint8_t>(rng_());
    }
  }

  void build(int steps, int start_values) {
    for (int i = 0; i < start_values; ++i) define_constant();
    for (int i = 0; i < steps; ++i) step();
    for (size_t i = 0; i < pool_.size(); ++i)
      emit(IC_MOV, 1, OK_REG, pool_[i], OK_ABS_MEM, nullptr, nullptr,
           static_cast<int32_t>(RESULT_BASE + 4 * i));
    if (called_ || named_called_) emit_callees();
  }
  size_t values() const { return pool_.size(); }
  // The data area the program starts from (the statics' contents).
  const std::vector<uint8_t>& initial_data() const { return data_; }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  preg* any() { return pool_[pick(static_cast<uint32_t>(pool_.size()))]; }
  int32_t constant() {
    static const int32_t kValues[] = {0, 1, -1, 7, 100, -300, 0x12345, 0x7fffffff, -0x1000000, 255};
    return pick(2) ? kValues[pick(10)] : static_cast<int32_t>(rng_());
  }
  void fill_slot(implicit_operands* imp, int i, preg* p) {
    imp->slot[i] = p;
    ++p->use_count;
  }
  preg* copy_of(preg* a) {
    preg* t = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, t, OK_REG, nullptr, a, 0);
    return t;
  }
  preg* define_constant() {
    preg* p = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, constant());
    pool_.push_back(p);
    return p;
  }

  void step() {
    switch (pick(15)) {
      case 14: {  // calls with three register arguments and a result
        // Register arguments named by the call (flag 0x40) go to EAX, EDX
        // and EBX, to a callee that destroys EBX as well.
        bool named = pick(3) == 0;
        symbol* callee = named ? &named_callee_ : &callee_;
        preg* target = nullptr;
        preg* table_base = nullptr;
        preg* table_index = nullptr;
        int32_t table = static_cast<int32_t>(TABLE_BASE + 4 * pick(4));
        int calls = 1;
        int how = static_cast<int>(pick(3));
        if (how != 0) {  // through a register holding the callee's address,
          target = new_preg(SC_32);
          emit(IC_MOV, 0, OK_REG, target, OK_ADDR, callee, nullptr, 0);
          calls = 1 + static_cast<int>(pick(2));  // which the second call needs again
        }
        if (how == 2) {  // or through memory [base + index * 4] holding it
          emit(IC_MOV, 1, OK_REG, target, OK_ABS_MEM, nullptr, nullptr, table);
          int32_t k = static_cast<int32_t>(pick(3));
          table_base = new_preg(SC_32);
          emit(IC_MOV, 0, OK_REG, table_base, OK_IMM, nullptr, nullptr, table - 4 * k - 8);
          table_index = new_preg(SC_32);
          emit(IC_MOV, 0, OK_REG, table_index, OK_IMM, nullptr, nullptr, k);
          target = nullptr;
        }
        for (int c = 0; c < calls; ++c) {
          preg* args[3];
          for (preg*& a : args) a = copy_of(any());
          if (named) {
            static const uint8_t kRegs[3] = {R_EAX, R_EDX, R_EBX};
            for (int i = 0; i < 3; ++i) args[i]->constraint = args[i]->requested = kRegs[i];
          }
          preg* result = new_preg(SC_32);
          if (how == 0) {
            emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, callee, nullptr, 0);
          } else if (how == 1) {
            emit(IC_CALL, 0, OK_NONE, callee, OK_REG, nullptr, target, 0);
          } else {
            emit(IC_CALL, 0, OK_NONE, callee, OK_BI_DISP, nullptr, table_base, 8);
            set_index(table_index, 4);
          }
          if (named) function_last->flags |= 0x40;
          implicit_operands* imp = new_operand(function_last);
          fill_slot(imp, 0, result);
          for (int i = 0; i < 3; ++i) fill_slot(imp, 2 + i, args[i]);
          pool_.push_back(result);
        }
        if (how == 2) {
          // The table held a code address, which the interpreter does not
          // know: clear it, and keep the address operands live.
          emit(IC_MOV, 1, OK_IMM, int32_t{0}, OK_ABS_MEM, nullptr, nullptr, table);
          if (pick(2)) pool_.push_back(table_base);
          if (pick(2)) pool_.push_back(table_index);
        }
        (named ? named_called_ : called_) = true;
        break;
      }
      case 12: {  // a static's value, kept in step with its home
        symbol* s = &statics_[pick(4)];
        preg* v = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, v, OK_ABS_MEM, s, nullptr, 0);
        v->home = s;
        v->preg_flags |= PF_AT_HOME;
        pool_.push_back(v);
        break;
      }
      case 13: {  // a static's address, used as the base of loads
        symbol* s = &statics_[pick(4)];
        preg* a = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, a, OK_ADDR, s, nullptr, 0);
        a->home = s;
        a->preg_flags |= PF_AT_HOME | PF_HOME_ADDRESS;
        int loads = 1 + static_cast<int>(pick(3));
        for (int i = 0; i < loads; ++i) {
          preg* t = new_preg(SC_32);
          emit(IC_MOV, 0, OK_REG, t, OK_BASE_DISP, nullptr, a, 4 * static_cast<int32_t>(pick(12)));
          pool_.push_back(t);
        }
        if (pick(2)) pool_.push_back(a);
        break;
      }
      case 0: define_constant(); break;
      case 1: case 2: {
        static const uint8_t kOps[] = {IC_ADD, IC_SUB, IC_AND, IC_OR, IC_XOR};
        preg* t = copy_of(any());
        if (pick(3) == 0) emit(kOps[pick(5)], 0, OK_REG, t, OK_IMM, nullptr, nullptr, constant());
        else emit(kOps[pick(5)], 0, OK_REG, t, OK_REG, nullptr, any(), 0);
        pool_.push_back(t);
        break;
      }
      case 3: {
        preg* t;
        if (pick(2)) {
          t = copy_of(any());
          emit(IC_IMUL, 0, OK_REG, t, OK_REG, nullptr, any(), 0);
        } else {
          t = new_preg(SC_32);
          emit(IC_IMUL, 0, OK_REG, t, OK_REG, nullptr, any(), 0);
          function_last->imm2 = static_cast<int32_t>(pick(1000)) - 500;
          if (function_last->imm2 == 0) function_last->imm2 = 3;
        }
        pool_.push_back(t);
        break;
      }
      case 4: {
        static const uint8_t kShifts[] = {IC_SHL, IC_SHR, IC_SAR};
        preg* t = copy_of(any());
        emit(kShifts[pick(3)], 0, OK_REG, t, OK_IMM, nullptr, nullptr, static_cast<int32_t>(pick(32)));
        pool_.push_back(t);
        break;
      }
      case 5: {  // shift by CL
        static const uint8_t kShifts[] = {IC_SHL, IC_SHR, IC_SAR};
        preg* count = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, count, OK_IMM, nullptr, nullptr, static_cast<int32_t>(pick(32)));
        preg* t = copy_of(any());
        emit(kShifts[pick(3)], 0, OK_REG, t, OK_REG, nullptr, count, 0);
        fill_slot(new_operand(function_last), 0, count);
        pool_.push_back(t);
        pool_.push_back(count);
        break;
      }
      case 6: {  // DIV / IDIV
        preg* q = copy_of(any());
        preg* d = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, d, OK_IMM, nullptr, nullptr, static_cast<int32_t>(pick(1000)) + 1);
        preg* hi = new_preg(SC_32);
        emit(pick(2) ? IC_DIV : IC_IDIV, 0, OK_NONE, nullptr, OK_REG, nullptr, d, 0);
        implicit_operands* imp = new_operand(function_last);
        fill_slot(imp, 0, q);
        fill_slot(imp, 1, hi);
        pool_.push_back(q);
        pool_.push_back(hi);
        break;
      }
      case 7: {  // absolute value: CDQ, XOR, SUB
        preg* t = copy_of(any());
        preg* h = new_preg(SC_32);
        emit_simple(IC_CDQ, OK_NONE, nullptr, nullptr, nullptr, 0);
        implicit_operands* imp = new_operand(function_last);
        fill_slot(imp, 0, t);
        fill_slot(imp, 1, h);
        emit(IC_XOR, 0, OK_REG, t, OK_REG, nullptr, h, 0);
        emit(IC_SUB, 0, OK_REG, t, OK_REG, nullptr, h, 0);
        pool_.push_back(t);
        break;
      }
      case 8: {  // REP MOVSD of a block written just before
        uint32_t from = rig::DATA_BASE + 0x100 + 0x80 * (copies_ % 8);
        uint32_t to = rig::DATA_BASE + 0x800 + 0x80 * (copies_ % 8);
        ++copies_;
        uint32_t words = 1 + pick(6);
        for (uint32_t i = 0; i < words; ++i)
          emit(IC_MOV, 1, OK_REG, any(), OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(from + 4 * i));
        preg* src = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, src, OK_IMM, nullptr, nullptr, static_cast<int32_t>(from));
        preg* dst = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, dst, OK_IMM, nullptr, nullptr, static_cast<int32_t>(to));
        preg* count = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, count, OK_IMM, nullptr, nullptr, static_cast<int32_t>(words));
        emit_simple(IC_REP, OK_NONE, nullptr, nullptr, nullptr, 0);
        emit_simple(IC_MOVSD, OK_NONE, nullptr, nullptr, nullptr, 0);
        implicit_operands* imp = new_operand(function_last);
        fill_slot(imp, 0, count);
        fill_slot(imp, 1, dst);
        fill_slot(imp, 2, src);
        preg* back = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, back, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(to + 4 * (words - 1)));
        pool_.push_back(back);
        pool_.push_back(src);
        pool_.push_back(dst);
        break;
      }
      case 9: {  // a byte value widened in place, or into another value
        bool in_place = pick(2);
        int32_t ext = pick(2) ? 8 : 4;
        if (in_place) {
          preg* b = new_preg(SC_32);
          emit(IC_MOV, 0, OK_REG, b, OK_IMM, nullptr, nullptr, constant() & 0xFF);
          function_last->size = 1;
          emit(IC_ADD, 0, OK_REG, b, OK_IMM, nullptr, nullptr, static_cast<int32_t>(pick(256)));
          function_last->size = 1;
          emit(IC_CLASS_CHANGE, 0, OK_REG, b, OK_REG, nullptr, b, SC_8 | ext);
          if (pick(4) != 0) pool_.push_back(b);  // else it dies at the change
        } else {
          preg* b = new_preg(SC_8);
          emit(IC_MOV, 0, OK_REG, b, OK_IMM, nullptr, nullptr, constant() & 0xFF);
          function_last->size = 1;
          preg* w = new_preg(SC_32);
          emit(IC_CLASS_CHANGE, 0, OK_REG, w, OK_REG, nullptr, b, SC_8 | ext);
          pool_.push_back(w);
        }
        break;
      }
      case 10: {  // live set with a constrained member
        if (pick(3) == 0) {  // or register preferences and costs
          emit_simple(IC_REG_PREFS, OK_NONE, nullptr, nullptr, nullptr, 0);
          implicit_operands* imp = new_operand(function_last);
          for (int i = 0, n = static_cast<int>(pick(3)); i < n; ++i) {
            preg* p = any();
            int r = 1 + static_cast<int>(pick(6));
            bool dup = false;
            for (int j = 1; j <= 6; ++j) dup |= imp->slot[j] == p;
            if (!dup && imp->slot[r] == nullptr) imp->slot[r] = p;
          }
          for (int i = 1; i <= 6; ++i)
            imp->slot[i + 6] = reinterpret_cast<preg*>(static_cast<uintptr_t>(pick(4)));
          break;
        }
        emit_simple(IC_LIVE_SET, OK_NONE, nullptr, nullptr, nullptr, 0);
        implicit_operands* imp = new_operand(function_last);
        int n = 1 + static_cast<int>(pick(3));
        bool used[7] = {};
        for (int i = 0, k = 0; i < n; ++i) {
          preg* p = any();
          bool dup = false;
          for (int j = 0; j < k; ++j) dup |= imp->slot[j] == p;
          if (dup) continue;
          if (p->constraint == 0 && pick(2)) {
            uint8_t r = static_cast<uint8_t>(1 + pick(6));
            if (!used[r]) {
              used[r] = true;
              p->constraint = r;
            }
          } else if (p->constraint != 0) {
            used[p->constraint] = true;
          }
          fill_slot(imp, k++, p);
        }
        break;
      }
      default: {  // exchange two values
        preg* a = copy_of(any());
        preg* b = copy_of(any());
        emit(IC_XCHG, 0, OK_REG, a, OK_REG, nullptr, b, 0);
        pool_.push_back(a);
        pool_.push_back(b);
        break;
      }
    }
  }

  // After the program: a jump over the callees. The first returns
  // EAX + EDX + ECX and destroys the registers its linkage does not keep;
  // the second, called with named register arguments, returns
  // EAX + EDX + EBX and destroys EBX, ECX and EDX.
  void emit_callees() {
    emit(IC_JMP, 0, OK_NONE, nullptr, OK_LABEL, &end_, nullptr, 0);
    auto body = [](uint8_t code, uint8_t d, uint8_t skind, uint8_t s, int32_t imm) {
      insert_allocated_after(function_last, code, 0, OK_REG, d, skind, nullptr, s, imm);
    };
    auto entry = [](symbol* label) {
      emit_simple(IC_LABEL, OK_NONE, nullptr, label, nullptr, 0);
      function_last->skind = OK_LABEL;
    };
    entry(&callee_);
    body(IC_ADD, R_EAX, OK_REG, R_EDX, 0);
    body(IC_ADD, R_EAX, OK_REG, R_ECX, 0);
    body(IC_MOV, R_ECX, OK_IMM, 0, 0x0BADC0DE);
    body(IC_MOV, R_EDX, OK_IMM, 0, 0x0DEFACED);
    insert_allocated_after(function_last, IC_RET, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
    if (named_called_) {
      entry(&named_callee_);
      body(IC_ADD, R_EAX, OK_REG, R_EDX, 0);
      body(IC_ADD, R_EAX, OK_REG, R_EBX, 0);
      body(IC_MOV, R_EBX, OK_IMM, 0, 0x0BADBEEF);
      body(IC_MOV, R_ECX, OK_IMM, 0, 0x0BADC0DE);
      body(IC_MOV, R_EDX, OK_IMM, 0, 0x0DEFACED);
      insert_allocated_after(function_last, IC_RET, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
    }
    entry(&end_);
  }

  symbol callee_;
  symbol named_callee_;
  symbol end_;
  bool called_ = false;
  bool named_called_ = false;
  std::mt19937 rng_;
  std::vector<uint8_t> data_;
  std::deque<symbol> statics_;
  std::vector<preg*> pool_;
  int copies_ = 0;
};

}  // namespace gen
