// Operand addressing: turns IL nodes into operand descriptors, folding
// constant offsets, symbol addresses, subscripts and address additions into
// the 386 addressing modes, and the routines of the address and load opcodes.
#include <cstdlib>
#include <utility>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

namespace {

// Reports a severe error through ErrSet under the given module and message, with the failing
// source line and the current user line (negative values become 0), then aborts. Callers rely on
// it never returning; the OK_REG case in add_displacement has no break after it.
[[noreturn]] void fail(int module, int message, uint32_t line) {
  ErrSet(module, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

// A register marked fixed or static must never be overwritten by an ADD that folds a sum into it.
// A null register counts as neither.
bool fixed_or_static(const preg* p) { return p != nullptr && (p->preg_flags & (PF_FIXED | PF_STATIC)) != 0; }
// True when no IL node owns the register, or its owner has at most one use left. In that case
// overwriting the register loses no value that another consumer still needs.
bool owner_free(const il_node* owner) { return owner == nullptr || owner->uses <= 1; }

// ADD index, base may leave the sum in the index register: not when the
// base is the frame base, whose sum with the index would be a stack address
// without the stack-address mark (option slot 122; an LEA from the frame
// base makes a marked one).
bool index_takes_base(const addr_desc& d) {
  // All three tests must hold: the index register may be written, the base is not the frame base,
  // and the index's owner needs the value no longer.
  return !fixed_or_static(d.index) && d.base != fixed_pregs[FP_FRAME] && owner_free(d.index_owner);
}

void drop_use(il_node* n) {
  // A node already at zero uses stays at zero. A null node is ignored, so callers can pass an
  // empty owner slot.
  if (n != nullptr && n->uses > 0) --n->uses;
}

// The descriptor's owners take over the use of X when X's result is in it.
void settle(il_node* x, addr_desc& d) {
  // The base slot is checked before the index slot, so a register serving as both is owned through
  // the base. If neither slot takes X, X's use is consumed at once.
  preg* r = result_preg(x);
  if (r != nullptr && r == d.base && d.base_owner == nullptr) d.base_owner = x;
  else if (r != nullptr && r == d.index && d.index_owner == nullptr) d.index_owner = x;
  else drop_use(x);
}

void attach_index(const addr_desc& d) {
  // The index and its scale are set on the instruction just emitted, and only for kinds from OK_BI
  // upward that carry an index. Each emit of such a descriptor must be followed by this call.
  if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
}

void materialise(addr_desc& d, bool value) {
  // Computes the whole address into a fresh 32-bit register with LEA and resets the descriptor to
  // that register. With value set it becomes a value (OK_REG); otherwise it becomes memory based
  // on the register (OK_BASE). Callers that need a base-plus-index form set the kind and index
  // afterwards.
  preg* t = new_preg(SC_32);
  emit(IC_LEA, 0, OK_REG, t, d.kind, d.sym, d.base, d.disp);
  attach_index(d);
  // The owners are released only after the LEA and attach_index, because both still read the base
  // and index registers.
  release_owners(d);
  d = addr_desc{};
  d.base = t;
  d.kind = value ? OK_REG : OK_BASE;
}

// Starts from an empty descriptor, so no stale index, symbol, displacement or owner survives.
void on_register(addr_desc& d, preg* r, uint8_t kind) {
  d = addr_desc{};
  d.base = r;
  d.kind = kind;
}

// The memory of a node's address operand: kind 6 on its result, else its
// memory descriptor.
void address_of_operand(il_node* op, addr_desc& d) {
  // A node already evaluated is used through its result register. Only unevaluated address nodes
  // are folded further by memory_desc.
  if (op->result != 0) on_register(d, result_preg(op), OK_BASE);
  else memory_desc(op, d);
}

// ops[0] is the integer and ops[1] the address. An integer that is an unevaluated, single-use
// multiply by a positive constant becomes a scaled subscript. For example, address + 12*i goes to
// subscript_desc with size 12, and since 12 is not a hardware scale it is done with an IMUL.
void address_plus_int(il_node* node, addr_desc& d) {
  il_node* integer = node->ops[0];
  il_node* address = node->ops[1];
  if (integer->opcode == il_op::multiply && integer->uses == 1 && integer->result == 0 &&
      integer->ops[0]->opcode == il_op::int_constant && integer->ops[0]->value > 0) {
    subscript_desc(node, integer->ops[1], integer->ops[0]->value, d);
    // The multiply and its constant are never evaluated, so their uses are dropped here;
    // subscript_desc consumes the use of the multiplied operand itself.
    drop_use(integer);
    drop_use(integer->ops[0]);
  } else {
    // The integer is evaluated before the address is described only when its need count is higher;
    // on a tie the address goes first.
    bool integer_first = integer->need > address->need;
    if (integer_first) evaluate(integer);
    address_of_operand(address, d);
    settle(address, d);
    preg* q = evaluate(integer);
    // An index register must be 32 bits wide. A narrower integer is widened by a class change:
    // into a new register when the integer has other uses, so that its narrow value survives,
    // otherwise in place, with the byte flag cleared.
    if (q->reg_class != SC_32) {
      preg* to = integer->uses > 1 ? new_preg(SC_32) : q;
      emit(IC_CLASS_CHANGE, 0, OK_REG, to, OK_REG, nullptr, q, q->reg_class | 8);
      to->reg_class = SC_32;
      to->preg_flags &= ~PF_BYTE;
      q = to;
    }
    // Absolute and symbol addresses take q as their base. Base forms take q as an index with scale
    // 1, so that [ebx+8] plus q becomes base ebx, index q, displacement 8. Index-only forms take q
    // as their base.
    switch (d.kind) {
      case OK_ABS_MEM: case OK_ADDR:
        d.kind = d.sym != nullptr ? OK_BASE_SYM : OK_BASE_DISP;
        d.base = q;
        break;
      case OK_BASE: case OK_BASE_DISP: case OK_BASE_SYM:
        d.kind = static_cast<uint8_t>(d.kind + 3);
        d.index = q;
        d.scale = 1;
        break;
      case OK_INDEX_DISP: case OK_INDEX_SYM:
        d.kind = static_cast<uint8_t>(d.kind - 2);
        d.base = q;
        break;
      case OK_BI: case OK_BI_DISP: case OK_BI_SYM: case OK_BI2: case OK_BI2_DISP: case OK_BI2_SYM:
        // A descriptor that already has a base and an index has no free slot for q, so one
        // register sum is made first. q is added into the base when the base may be written.
        // Otherwise the base is added into q when q has no other use. Otherwise, for the plain BI
        // forms, the base is added into the index and q takes the index slot. Failing all of
        // these, the address so far is computed by LEA and q indexes that.
        if (!fixed_or_static(d.base) && owner_free(d.base_owner)) {
          emit(IC_ADD, 0, OK_REG, d.base, OK_REG, nullptr, q, 0);
          release_owners(d);
        } else if (integer->uses == 1 && !fixed_or_static(d.base)) {
          emit(IC_ADD, 0, OK_REG, q, OK_REG, nullptr, d.base, 0);
          release_owners(d);
          d.base = q;
        } else if (d.kind <= OK_BI_SYM && index_takes_base(d)) {
          emit(IC_ADD, 0, OK_REG, d.index, OK_REG, nullptr, d.base, 0);
          release_owners(d);
          d.base = d.index;
          d.index = q;
        } else {
          // materialise leaves OK_BASE on the LEA result; it becomes OK_BI here, with q as an
          // unscaled index.
          materialise(d, false);
          d.kind = OK_BI;
          d.index = q;
          d.scale = 1;
          break;
        }
        break;
      default:
        // No other kind can describe an address at this point.
        fail(KQADDR, 6, __LINE__);
    }
    // If q is the integer's result, the integer becomes its owner; a widened copy in a new
    // register leaves the integer's use to be dropped here.
    settle(integer, d);
  }
  // An address node with more consumers is computed once into a register and recorded as the
  // node's result. Later uses then read that register instead of folding the node again.
  if (node->uses > 1) {
    materialise(d, false);
    set_node_result(node, d.base);
  }
}

}  // namespace

// Hands back the uses held by the descriptor's owners once an emitted instruction has read their
// registers. Clearing both slots keeps a second call from dropping the uses twice.
void release_owners(addr_desc& d) {
  drop_use(d.base_owner);
  drop_use(d.index_owner);
  d.base_owner = d.index_owner = nullptr;
}

// A form without a displacement moves to its displacement variant (kind + 1) and takes the amount
// as its displacement. Every other form except OK_REG adds the amount to what it has, so [ebx+8]
// plus 4 becomes [ebx+12]. A register value has no memory form, so it is a severe error under the
// caller's module.
void add_displacement(addr_desc& d, int32_t amount, int module) {
  switch (d.kind) {
    case OK_BASE: case OK_BI: case OK_BI2:
      d.kind = static_cast<uint8_t>(d.kind + 1);
      d.disp = amount;
      break;
    case OK_REG:
      fail(module, 6, __LINE__);
    default:
      d.disp += amount;
  }
}

// Classes 1 and 2 are frame slots addressed as a base register plus the symbol's offset. Classes
// 9, 10, 11 and 92 give OK_ADDR, and every other class gives absolute memory through the symbol.
// base and disp are cleared first, so the non-frame kinds return them empty.
uint8_t symbol_address(symbol* sym, preg** base, int32_t* disp) {
  *base = nullptr;
  *disp = 0;
  // A missing symbol is a severe error, never a null address.
  if (sym == nullptr) fail(KQADDR, 6, __LINE__);
  switch (sym->storage_class) {
    case 1: case 2:
      // Frames of enclosing functions are reached through their frame bases.
      if (current_function != nullptr && sym->owner != nullptr && sym->owner != current_function &&
          sym->owner->frame_words != current_function->frame_words) {
        *base = outer_frame_base(sym);
        // A parameter of an enclosing function generated after this one.
        if (sym->storage_class == 2) lay_out_params_ahead(sym->owner);
      } else {
        *base = fixed_pregs[FP_FRAME];
      }
      *disp = sym->offset;
      return OK_BASE_DISP;
    case 9: case 10: case 11: case 92:
      return OK_ADDR;
    default:
      return OK_ABS_MEM;
  }
}

// Opcode 81: the symbol's address plus the node's offset (the record's
// offset, and for a member that a class 13 or 36 record resolved, the
// member's place in its aggregate); a member the node still names adds its
// offset and those of the members enclosing it.
symbol* address_of_symbol(const il_node* node, int32_t* offset) {
  symbol* sym = node->sym;
  *offset = node->offset;
  if (sym == nullptr) fail(KQADDR, 6, __LINE__);
  // The guard stops the walk after 63 owner links, so a cycle among member owners cannot loop
  // forever. For example, node offset 2, a member at 4 inside a member at 8 of a record gives
  // offset 14 and the record's symbol.
  int guard = 0;
  while ((sym->flags & SYM_MEMBER) != 0 && sym->owner != nullptr && ++guard < 64) {
    *offset += sym->offset;
    sym = sym->owner;
  }
  return sym;
}

// Describes the memory an address-valued node points at, so that an instruction can use it as a
// memory operand. Constants become absolute addresses. Symbol addresses become frame slots or
// static memory. Add-immediate, subscript and address-plus-int nodes fold into base, index and
// displacement forms. Anything else is evaluated and used as a base.
void memory_desc(il_node* node, addr_desc& d) {
  d = addr_desc{};
  switch (node->opcode) {
    case il_op::int_constant:
      d.kind = OK_ABS_MEM;
      d.disp = node->value;
      return;
    case il_op::address_of: {
      // The symbol's memory: a frame object's slot, else static memory.
      int32_t offset;
      d.sym = address_of_symbol(node, &offset);
      d.kind = symbol_address(d.sym, &d.base, &d.disp);
      // Outside the frame the symbol alone carries the address; the OK_ADDR classes are also
      // turned into memory through the symbol, with only the node's offset as displacement.
      if (d.kind != OK_BASE_DISP) {
        d.kind = OK_ABS_MEM;
        d.base = nullptr;
        d.disp = 0;
      }
      d.disp += offset;
      return;
    }
    case il_op::data_address:
    case il_op::address_constant: {
      d.kind = symbol_address(node->sym, &d.base, &d.disp);
      d.sym = node->sym;
      // A static address that is already evaluated, or has more than two uses, is used through a
      // register as its base rather than repeated as a symbol operand.
      if ((d.kind == OK_ADDR || d.kind == OK_ABS_MEM) && (node->result != 0 || node->uses > 2)) {
        on_register(d, evaluate(node), OK_BASE);
        return;
      }
      d.disp += node->offset;
      return;
    }
    case il_op::add_immediate: {
      il_node* op = node->ops[0];
      address_of_operand(op, d);
      // The immediate becomes a displacement, so p+8 costs no instruction.
      add_displacement(d, node->value, KQADDR);
      // With more uses, the folded address is computed once by LEA and stored as the node's
      // result. settle comes first so that the LEA's release also gives back op's use.
      if (node->uses > 1) {
        settle(op, d);
        materialise(d, false);
        set_node_result(node, d.base);
      } else {
        settle(op, d);
      }
      return;
    }
    case il_op::subscript:
      // A shared subscript is evaluated into a register, which is then used as the base.
      if (node->uses > 1) {
        on_register(d, evaluate(node), OK_BASE);
        return;
      }
      subscript_desc(node, node->ops[0], node->value, d);
      return;
    case il_op::address_plus_int:
      if (node->result != 0) {
        on_register(d, result_preg(node), OK_BASE);
        return;
      }
      address_plus_int(node, d);
      return;
    default:
      on_register(d, evaluate(node), OK_BASE);
  }
}

// Describes array[index] for elements of the given size. The array's address from ops[1] is
// described first and given a free index slot. The index is then evaluated, widened to 32 bits,
// rebased by the lower bound, range-checked when asked, scaled, and placed in that slot.
void subscript_desc(il_node* node, il_node* index_node, int32_t size, addr_desc& d) {
  il_node* array = node->ops[1];
  address_of_operand(array, d);
  settle(array, d);
  // Absolute and static addresses become index-only forms. Base forms move to the forms that await
  // an index. BI forms first merge base and index into one register, as in address_plus_int. Forms
  // that already await an index, and index-only forms, are computed by LEA.
  switch (d.kind) {
    case OK_ADDR: case OK_ABS_MEM:
      d.kind = d.sym != nullptr ? OK_INDEX_SYM : OK_INDEX_DISP;
      break;
    case OK_BASE: case OK_BASE_DISP: case OK_BASE_SYM:
      d.kind = static_cast<uint8_t>(d.kind + 6);
      break;
    case OK_BI: case OK_BI_DISP: case OK_BI_SYM:
      if (!fixed_or_static(d.base) && owner_free(d.base_owner)) {
        emit(IC_ADD, 0, OK_REG, d.base, OK_REG, nullptr, d.index, 0);
        release_owners(d);
        d.index = nullptr;
        d.kind = static_cast<uint8_t>(d.kind + 3);
      } else if (index_takes_base(d)) {
        emit(IC_ADD, 0, OK_REG, d.index, OK_REG, nullptr, d.base, 0);
        release_owners(d);
        d.base = d.index;
        d.index = nullptr;
        d.kind = static_cast<uint8_t>(d.kind + 3);
      } else {
        materialise(d, false);
        // After materialise the LEA result is the base, and the form awaits an index.
        d.kind = OK_BI2;
      }
      break;
    case OK_BI2: case OK_BI2_DISP: case OK_BI2_SYM: case OK_INDEX_DISP: case OK_INDEX_SYM:
      materialise(d, false);
      d.kind = OK_BI2;
      break;
    default:
      fail(KQADDR, 6, __LINE__);
  }
  // The index value, 32 bits wide.
  preg* q = evaluate(index_node);
  if (q->reg_class != SC_32) {
    preg* to = index_node->uses > 1 ? new_preg(SC_32) : q;
    emit(IC_CLASS_CHANGE, 0, OK_REG, to, OK_REG, nullptr, q, q->reg_class | 4);
    to->reg_class = SC_32;
    to->preg_flags &= ~PF_BYTE;
    q = to;
  }
  bool copied = false;
  // The lower-bound subtraction and the in-place IMUL write the index register. When the index
  // node has other uses, its value is first copied to a fresh register, at most once.
  auto own_copy = [&] {
    if (copied || index_node->uses <= 1) return;
    preg* c = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, c, OK_REG, nullptr, q, 0);
    q = c;
    copied = true;
  };
  // The lower bound comes from word 3 of the node's side record, and is 0 when there is none; a
  // zero bound emits no SUB.
  int32_t lower = node->side != nullptr ? static_cast<int32_t>(node->side->word[3]) : 0;
  if (lower != 0) {
    own_copy();
    emit(IC_SUB, 0, OK_REG, q, OK_IMM, nullptr, nullptr, lower);
  }
  // When offset is 1, the rebased index is range-checked against upper minus lower with unsigned
  // jumps. An index below the lower bound wraps to a large value and fails too: index 0 with lower
  // bound 1 becomes 0xFFFFFFFF.
  if (node->offset == 1) {
    int32_t upper = static_cast<int32_t>(node->aux);
    emit(IC_CMP, 0, OK_REG, q, OK_IMM, nullptr, nullptr, upper - lower);
    symbol* routine = node->sym;
    // A routine of type 15 is jumped to directly on failure by JAE. Any other case branches around
    // the CALL or the INT 5 trap with JB to a fresh label.
    if (routine != nullptr && routine->type == 15) {
      emit(IC_JAE, 0, OK_NONE, nullptr, OK_LABEL, routine, nullptr, 0);
      function_last->flags |= INSN_X87_EMPTY;
    } else {
      symbol* in_range = label_symbol(0, 17);
      emit(IC_JB, 0, OK_NONE, nullptr, OK_LABEL, in_range, nullptr, 0);
      // The routine's CALL takes the x87 values off the stack on its path.
      if (routine != nullptr) function_last->flags |= INSN_X87_EMPTY;
      // A failed check traps through the bound-range vector when there is
      // no check routine.
      if (routine != nullptr) emit(IC_CALL, 1, OK_NONE, nullptr, OK_LABEL, routine, nullptr, 0);
      else emit(IC_INT, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, 5);
      emit_label(in_range);
    }
  }
  // Any other size multiplies the index, 0 too: elements of no size all
  // lie at the array's address.
  uint8_t scale = 1;
  // Sizes 1, 2, 4 and 8 are hardware scales. Other sizes are multiplied out: into a new register,
  // with the size in imm2, when the index is shared and was not copied, otherwise in place.
  if (size == 1 || size == 2 || size == 4 || size == 8) {
    scale = static_cast<uint8_t>(size);
  } else {
    if (index_node->uses > 1 && !copied) {
      preg* t = new_preg(SC_32);
      emit(IC_IMUL_DIRECTIVE, 0, OK_REG, t, OK_REG, nullptr, q, 0);
      function_last->imm2 = size;
      q = t;
    } else {
      emit(IC_IMUL_DIRECTIVE, 0, OK_REG, q, OK_IMM, nullptr, nullptr, size);
    }
  }
  // An unscaled q needs no index slot when there is no base. Forms that await an index take q as
  // an unscaled index (kind - 3). Index-only forms become base forms with q as their base. A
  // scaled q always goes in the index slot with the kind unchanged; for example, ints at a static
  // symbol give OK_INDEX_SYM with scale 4.
  if (scale == 1) {
    if (d.kind >= OK_BI2 && d.kind <= OK_BI2_SYM) {
      d.kind = static_cast<uint8_t>(d.kind - 3);
      d.index = q;
      d.scale = 1;
    } else {
      d.kind = d.kind == OK_INDEX_SYM ? OK_BASE_SYM : OK_BASE_DISP;
      d.base = q;
      d.scale = 0;
    }
  } else {
    d.index = q;
    d.scale = scale;
  }
  // The index node owns q when q is still its result; otherwise its use is dropped.
  settle(index_node, d);
}

// Describes a node's value as an instruction source: a register, an immediate, a symbol address or
// memory. Address nodes that need a register get one by LEA and record it as their result. Loads
// stay memory operands unless they are shared.
void operand_desc(il_node* node, addr_desc& d) {
  d = addr_desc{};
  if (node->result != 0) {
    on_register(d, result_preg(node), OK_REG);
    return;
  }
  switch (node->opcode) {
    case il_op::int_constant:
      d.kind = OK_IMM;
      d.disp = node->value;
      return;
    case il_op::address_of: {
      // An address constant, or a frame object's address made by LEA.
      int32_t offset;
      d.sym = address_of_symbol(node, &offset);
      d.kind = symbol_address(d.sym, &d.base, &d.disp);
      // A static address is an OK_ADDR immediate with the symbol and offset. A frame address needs
      // an LEA from the frame base.
      if (d.kind != OK_BASE_DISP) {
        d.kind = OK_ADDR;
        d.base = nullptr;
        d.disp = offset;
        return;
      }
      d.disp += offset;
      materialise(d, true);
      set_node_result(node, d.base);
      return;
    }
    case il_op::data_address:
    case il_op::address_constant: {
      d.kind = symbol_address(node->sym, &d.base, &d.disp);
      d.disp += node->offset;
      d.sym = node->sym;
      if (d.kind == OK_ADDR || d.kind == OK_ABS_MEM) {
        d.kind = OK_ADDR;
        return;
      }
      materialise(d, true);
      set_node_result(node, d.base);
      return;
    }
    case il_op::add_immediate:
      // Only node types 1, 4 and 21 are folded here; other add-immediate nodes are evaluated at
      // the end.
      if (node->type == 1 || node->type == 4 || node->type == 21) {
        il_node* op = node->ops[0];
        address_of_operand(op, d);
        add_displacement(d, node->value, KQADDR);
        // An absolute address plus an immediate is itself a constant: a symbol address, or a plain
        // immediate when there is no symbol.
        if (d.kind == OK_ABS_MEM) {
          d.kind = d.sym != nullptr ? OK_ADDR : OK_IMM;
          settle(op, d);
          return;
        }
        if (d.kind == OK_BASE) {
          d.kind = OK_REG;
        } else if (d.kind == OK_BASE_DISP && op->uses == 1 && op->result != 0 && d.base == result_preg(op) &&
                   !fixed_or_static(d.base)) {
          if (d.disp == 1) emit(IC_INC, 0, OK_REG, d.base, OK_NONE, nullptr, nullptr, 0);
          else emit(IC_ADD, 0, OK_REG, d.base, OK_IMM, nullptr, nullptr, d.disp);
          d.kind = OK_REG;
          d.disp = 0;
        } else {
          settle(op, d);
          materialise(d, true);
          set_node_result(node, d.base);
          return;
        }
        // In the OK_BASE and in-place branches the register itself is the value; settle followed
        // by release gives op's use back.
        settle(op, d);
        release_owners(d);
        set_node_result(node, d.base);
        return;
      }
      break;
    case il_op::load_indirect:
    case il_op::store_indirect: {
      if (node->opcode == il_op::load_indirect) {
        indirect_desc(node, d);
      } else {
        il_node* op = node->ops[1];
        address_of_operand(op, d);
        add_displacement(d, node->offset, KQADDR);
        settle(op, d);
      }
      // A load with one use, and every store, stays a memory operand. A shared load of the listed
      // types also stays in memory. Otherwise a shared type-11 load is read once with FLD, sizes
      // over 8 marked as 10 bytes. Any other shared load is read with a MOV whose size is left
      // unset for 4 bytes.
      if (node->uses <= 1 || node->opcode == il_op::store_indirect) return;
      switch (node->type) {
        case 3: case 9: case 10: case 13: case 35: case 37:
          return;
        case 11: {
          preg* t = new_preg(SC_X87);
          emit_from_desc(IC_FLD, t, d, static_cast<uint8_t>(node->size > 8 ? 10 : node->size));
          release_owners(d);
          on_register(d, t, OK_REG);
          set_node_result(node, t);
          return;
        }
        default: {
          preg* t = new_preg(class_for_size(node->size));
          emit_from_desc(IC_MOV, t, d, node->size == 4 ? 0 : static_cast<uint8_t>(node->size));
          release_owners(d);
          on_register(d, t, OK_REG);
          set_node_result(node, t);
          return;
        }
      }
    }
    case il_op::store:
    case il_op::variable: {
      switch (node->type) {
        case 3: case 9: case 10: case 13: case 35: case 37:
          break;
        default:
          // A shared scalar of 1, 2 or 4 bytes, or a shared type-11 variable (not a store), is
          // evaluated once into a register. Otherwise the variable is addressed directly as its
          // frame slot or static symbol plus the node's offset.
          if (node->uses > 1 && node->type != 11 && (node->size == 1 || node->size == 2 || node->size == 4)) {
            on_register(d, evaluate(node), OK_REG);
            return;
          }
          if (node->uses > 1 && node->type == 11 && node->opcode == il_op::variable) {
            on_register(d, evaluate(node), OK_REG);
            return;
          }
      }
      d.kind = symbol_address(node->sym, &d.base, &d.disp);
      d.sym = node->sym;
      d.disp += node->offset;
      return;
    }
    case il_op::subscript: {
      // A shared subscript is evaluated as a whole at the end.
      if (node->uses > 1) break;
      subscript_desc(node, node->ops[0], node->value, d);
      // Gives the element's address as a value: an absolute address becomes an immediate, a bare
      // base register is the value itself, and any other form is computed by LEA.
      if (d.kind == OK_ABS_MEM) {
        d.kind = d.sym != nullptr ? OK_ADDR : OK_IMM;
      } else if (d.kind == OK_BASE) {
        d.kind = OK_REG;
        release_owners(d);
        set_node_result(node, d.base);
      } else {
        materialise(d, true);
        set_node_result(node, d.base);
      }
      return;
    }
    default:
      break;
  }
  on_register(d, evaluate(node), OK_REG);
}

// The memory a load_indirect reads: the address in ops[0] plus the node's offset. A store_indirect
// takes its address from ops[1] instead.
void indirect_desc(il_node* node, addr_desc& d) {
  d = addr_desc{};
  il_node* op = node->ops[0];
  address_of_operand(op, d);
  add_displacement(d, node->offset, KQADDR);
  settle(op, d);
}

// Sorts ascending in place with gaps halved each pass, e.g. 5, 2, 1 for ten values. Two values
// need a single compare and swap. Counts 0 and 1 start with a zero gap and do nothing.
void shell_sort_ints(int32_t* values, int32_t count) {
  if (count == 2) {
    if (values[1] < values[0]) std::swap(values[0], values[1]);
    return;
  }
  for (int32_t gap = count / 2; gap > 0; gap /= 2)
    for (int32_t i = gap; i < count; ++i) {
      int32_t v = values[i];
      int32_t j = i;
      for (; j >= gap && values[j - gap] > v; j -= gap) values[j] = values[j - gap];
      values[j] = v;
    }
}

// Emits code with r as destination and d as source. Immediates, addresses and registers have their
// own source forms; memory forms carry symbol, base and displacement, then the index. A size of 0
// leaves the instruction's size untouched, and sizes above 8 are recorded as 10.
void emit_from_desc(uint8_t code, preg* r, const addr_desc& d, uint8_t size) {
  switch (d.kind) {
    case OK_IMM: emit(code, 0, OK_REG, r, OK_IMM, nullptr, nullptr, d.disp); break;
    case OK_ADDR: emit(code, 0, OK_REG, r, OK_ADDR, d.sym, nullptr, d.disp); break;
    case OK_REG: emit(code, 0, OK_REG, r, OK_REG, nullptr, d.base, 0); break;
    default:
      emit(code, 0, OK_REG, r, d.kind, d.sym, d.base, d.disp);
      attach_index(d);
  }
  if (size != 0) function_last->size = size > 8 ? 10 : size;
}

void emit_to_desc(uint8_t code, uint8_t skind, operand_value value, const addr_desc& d, uint8_t size,
                  int32_t extra_disp) {
  // Works on a copy, so the extra displacement never changes the caller's descriptor; errors from
  // it are reported under KQSTORE1.
  addr_desc m = d;
  if (extra_disp != 0) add_displacement(m, extra_disp, KQSTORE1);
  emit(code, 1, skind, value, m.kind, m.sym, m.base, m.disp);
  // An address-constant source also records its symbol as dest_sym.
  if (skind == OK_ADDR) function_last->dest_sym = value.sym;
  attach_index(m);
  if (size != 0) function_last->size = size > 8 ? 10 : size;
}

// Sizes 5 to 7 map to the 32-bit class. Sizes 3, 0, negative and above 7 give SC_NONE, which
// callers treat as an error or replace with 32 bits.
uint8_t class_for_size(int32_t size) {
  if (size == 1) return SC_8;
  if (size == 2) return SC_16;
  if (size >= 4 && size <= 7) return SC_32;
  return SC_NONE;
}

// --- Node-list routines ---

il_node* prev_code_node(il_node* node) {
  // Walks backwards over nodes whose opcode emits no code, returning null when it finds none.
  for (il_node* n = node->prev; n != nullptr && n->next != nullptr; n = n->prev)
    if (!(opcode_attrs(n->opcode).flags & kOpNoCode)) return n;
  return nullptr;
}

il_node* next_code_node(il_node* node) {
  for (il_node* n = node->next; n != nullptr; n = n->next)
    if (!(opcode_attrs(n->opcode).flags & kOpNoCode)) return n;
  return nullptr;
}

il_node* first_code_node(il_node* node) {
  if (node == nullptr) return nullptr;
  // The node itself counts when it emits code; otherwise the search moves forward.
  if (!(opcode_attrs(node->opcode).flags & kOpNoCode)) return node;
  return next_code_node(node);
}

// --- Code-generation routines ---

int gen_int_constant(il_node* node) {
  // Sizes without a class use 32 bits.
  uint8_t want = class_for_size(node->size);
  if (want == SC_NONE) want = SC_32;
  preg* t;
  // 0 and -1 are built in a 32-bit register with XOR r,r or OR r,-1, then class-changed to the
  // wanted width. Every other value is a MOV into a register of that width. home_offset keeps the
  // constant's value.
  if (node->value == 0 || node->value == -1) {
    t = new_preg(SC_32);
    if (node->value == 0) emit(IC_XOR, 0, OK_REG, t, OK_REG, nullptr, t, 0);
    else emit(IC_OR, 0, OK_REG, t, OK_IMM, nullptr, nullptr, -1);
    if (want != SC_32) {
      emit(IC_CLASS_CHANGE, 0, OK_REG, t, OK_REG, nullptr, t, SC_32);
      t->reg_class = want;
      if (want == SC_8) t->preg_flags |= PF_BYTE;
    }
  } else {
    t = new_preg(want);
    emit(IC_MOV, 0, OK_REG, t, OK_IMM, nullptr, nullptr, node->value);
  }
  t->home_offset = node->value;
  set_node_result(node, t);
  return node->result;
}

int gen_address_constant(il_node* node) {
  preg* base;
  int32_t disp;
  uint8_t kind = symbol_address(node->sym, &base, &disp);
  disp += node->offset;
  preg* t = new_preg(SC_32);
  // A static address is a MOV of the address immediate, and the register is marked as holding that
  // address (symbol and offset as home). A frame slot needs an LEA.
  if (kind == OK_ADDR || kind == OK_ABS_MEM) {
    emit(IC_MOV, 0, OK_REG, t, OK_ADDR, node->sym, nullptr, disp);
    t->preg_flags |= PF_HOME_ADDRESS | PF_AT_HOME;
    t->home = node->sym;
    t->home_offset = disp;
  } else {
    emit(IC_LEA, 0, OK_REG, t, kind, node->sym, base, disp);
  }
  set_node_result(node, t);
  return node->result;
}

int gen_symbol_address(il_node* node) {
  preg* t = new_preg(SC_32);
  preg* base;
  int32_t disp, offset;
  symbol* sym = address_of_symbol(node, &offset);
  // A frame object (an automatic variable, a parameter, also one of an
  // enclosing function) lies at the frame base plus its offset.
  if (symbol_address(sym, &base, &disp) == OK_BASE_DISP)
    emit(IC_LEA, 0, OK_REG, t, OK_BASE_DISP, sym, base, disp + offset);
  else
    emit(IC_LEA, 0, OK_REG, t, OK_ABS_MEM, sym, nullptr, offset);
  set_node_result(node, t);
  return node->result;
}

int gen_variable_load(il_node* node) {
  uint8_t cls = class_for_size(node->size);
  // Only sizes 1, 2 and 4 to 7 can be loaded, and OK_ADDR classes have no memory to read; anything
  // else is a severe error.
  if (cls == SC_NONE) fail(KQADDR, 6, __LINE__);
  addr_desc d;
  d.kind = symbol_address(node->sym, &d.base, &d.disp);
  d.sym = node->sym;
  d.disp += node->offset;
  if (d.kind == OK_ADDR) fail(KQADDR, 6, __LINE__);
  preg* t = new_preg(cls);
  emit_from_desc(IC_MOV, t, d);
  if (!(node->flags & 0x01) && node->uses <= 1) {
    // The register holds the variable's value until it is changed. The home
    // is the variable (slot 0's symbol, unless that is a member). A read
    // with more uses to come (a value the simplifier shares with a later
    // statement) keeps no home: code in between may change the variable.
    symbol* home = node->aux != 0 ? node->aux_ptr<symbol>() : node->sym;
    if (home == nullptr || (home->flags & SYM_MEMBER) != 0) home = node->sym;
    t->preg_flags |= PF_AT_HOME;
    t->home = home;
    t->home_offset = node->offset;
  }
  set_node_result(node, t);
  return node->result;
}

int gen_indirect_load(il_node* node) {
  addr_desc d;
  operand_desc(node, d);
  // operand_desc already stores the result of a shared load, so that result is returned as it is.
  if (node->result != 0) return node->result;
  preg* t;
  // A register descriptor is the value itself; otherwise a MOV of the node's width reads the
  // memory.
  if (d.kind == OK_REG) {
    t = d.base;
  } else {
    uint8_t cls = class_for_size(node->size);
    if (cls == SC_NONE) fail(KQADDR, 6, __LINE__);
    t = new_preg(cls);
    emit_from_desc(IC_MOV, t, d);
    release_owners(d);
  }
  set_node_result(node, t);
  return node->result;
}

// Computes the element's address by LEA from the subscript descriptor.
int gen_subscript(il_node* node) {
  addr_desc d;
  subscript_desc(node, node->ops[0], node->value, d);
  preg* t = new_preg(SC_32);
  emit(IC_LEA, 0, OK_REG, t, d.kind, d.sym, d.base, d.disp);
  attach_index(d);
  release_owners(d);
  set_node_result(node, t);
  return node->result;
}

int gen_address_add(il_node* node) {
  addr_desc d;
  memory_desc(node, d);
  // memory_desc has already stored the result of a shared node.
  if (node->result != 0) return node->result;
  preg* r;
  // An OK_BASE register is already the sum. An OK_BI is combined by one ADD, into the base when it
  // may be written, else into the index when the scale is 1 and the index may take the base. Any
  // other form is computed by LEA.
  if (d.kind == OK_BASE) {
    r = d.base;
  } else if (d.kind == OK_BI && !fixed_or_static(d.base) && owner_free(d.base_owner)) {
    emit(IC_ADD, 0, OK_REG, d.base, OK_REG, nullptr, d.index, 0);
    r = d.base;
  } else if (d.kind == OK_BI && d.scale == 1 && index_takes_base(d)) {
    emit(IC_ADD, 0, OK_REG, d.index, OK_REG, nullptr, d.base, 0);
    r = d.index;
  } else {
    r = new_preg(SC_32);
    emit(IC_LEA, 0, OK_REG, r, d.kind, d.sym, d.base, d.disp);
    attach_index(d);
  }
  release_owners(d);
  set_node_result(node, r);
  return node->result;
}
