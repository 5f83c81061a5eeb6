// Capstone side of the rig: decode 32-bit instructions with details.
#include <capstone/capstone.h>

#include "testrig/rig.h"

namespace rig {

namespace {

// Wraps one Capstone handle opened for x86 in the given mode with operand details on, and closes
// it when the wrapper is destroyed.
struct handle {
  csh h = 0;
  explicit handle(cs_mode mode = CS_MODE_32) {
    if (cs_open(CS_ARCH_X86, mode, &h) == CS_ERR_OK) cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~handle() { cs_close(&h); }
};

csh engine() {
  // The 32-bit handle shared by decode and register_name is opened on the first call and lives
  // until program exit.
  static handle one;
  return one.h;
}

}  // namespace

decoded decode(const uint8_t* bytes, size_t size) {
  decoded d;
  cs_insn* insn = nullptr;
  // Only one instruction is decoded, at address 0, so any relative target in its text is an offset
  // from bytes; n is 0 when the bytes do not form an instruction, and d then keeps ok false.
  size_t n = cs_disasm(engine(), bytes, size, 0, 1, &insn);
  if (n == 0) return d;
  d.ok = true;
  d.size = insn[0].size;
  d.id = insn[0].id;
  d.text = insn[0].mnemonic;
  // The operand text is joined with a space only when there is one, so "ret" stays bare while a
  // move reads "mov eax, 1".
  if (insn[0].op_str[0] != 0) d.text += std::string(" ") + insn[0].op_str;
  if (insn[0].detail != nullptr) {
    const cs_detail* det = insn[0].detail;
    d.eflags = det->x86.eflags;
    d.regs_read.assign(det->regs_read, det->regs_read + det->regs_read_count);
    d.regs_write.assign(det->regs_write, det->regs_write + det->regs_write_count);
    for (int i = 0; i < det->x86.op_count; ++i) {
      const cs_x86_op& op = det->x86.operands[i];
      decoded_operand o;
      o.size = op.size;
      if (op.type == X86_OP_REG) {
        o.type = 'r';
        o.reg = register_name(op.reg);
      } else if (op.type == X86_OP_IMM) {
        o.type = 'i';
        o.imm = op.imm;
      } else if (op.type == X86_OP_MEM) {
        o.type = 'm';
        if (op.mem.base != X86_REG_INVALID) o.base = register_name(op.mem.base);
        if (op.mem.index != X86_REG_INVALID) o.index = register_name(op.mem.index);
        o.scale = op.mem.scale;
        o.disp = op.mem.disp;
      }
      d.operands.push_back(o);
    }
  }
  d.mnemonic = insn[0].mnemonic;
  cs_free(insn, n);
  return d;
}

std::string register_name(unsigned capstone_reg) {
  const char* name = cs_reg_name(engine(), capstone_reg);
  return name != nullptr ? name : "";
}

decoded decode(const std::vector<uint8_t>& bytes) { return decode(bytes.data(), bytes.size()); }

std::string disassemble16(const std::vector<uint8_t>& bytes) {
  // A separate 16-bit handle, opened on first use; like disassemble, the loop stops at the first
  // undecodable bytes after writing "(bad)".
  static handle sixteen(CS_MODE_16);
  std::string text;
  size_t at = 0;
  while (at < bytes.size()) {
    cs_insn* insn = nullptr;
    size_t n = cs_disasm(sixteen.h, bytes.data() + at, bytes.size() - at, 0, 1, &insn);
    if (n == 0) {
      text += "(bad)\n";
      break;
    }
    text += insn[0].mnemonic;
    if (insn[0].op_str[0] != 0) text += std::string(" ") + insn[0].op_str;
    text += "\n";
    at += insn[0].size;
    cs_free(insn, n);
  }
  return text;
}

std::string disassemble(const std::vector<uint8_t>& bytes) {
  std::string text;
  size_t at = 0;
  while (at < bytes.size()) {
    decoded d = decode(bytes.data() + at, bytes.size() - at);
    if (!d.ok) {
      text += "(bad)\n";
      break;
    }
    text += d.text + "\n";
    // Each step moves past exactly the bytes the instruction used.
    at += d.size;
  }
  return text;
}

}  // namespace rig
