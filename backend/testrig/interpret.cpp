// The pre-allocation interpreter.
#include "testrig/interpret.h"

#include <cstring>

#include "codegen/preg.h"

namespace rig {

namespace {

// Holds the result by reference, so every register value and data byte written by `step` lands
// directly in the returned interpretation; `place` resolves symbol addresses.
struct machine {
  interpretation& out;
  uint32_t (*place)(const symbol*);
  machine(interpretation& o, uint32_t (*p)(const symbol*)) : out(o), place(p) {}
  // A null symbol or no resolver gives 0, so a symbolic operand falls back to its bare
  // displacement.
  uint32_t symbol_at(const symbol* s) { return s != nullptr && place != nullptr ? place(s) : 0; }

  // `std::map::operator[]` creates a zero entry on first use, so a pseudo-register read before any
  // write reads 0 and still appears in `out.values`.
  uint32_t& value(const preg* p) { return out.values[p]; }

  // The whole access must fit inside the data area: a 4-byte access at `DATA_BASE + DATA_SIZE - 2`
  // fails.
  bool address_ok(uint32_t a, int size) {
    return a >= DATA_BASE && a + size <= DATA_BASE + DATA_SIZE;
  }
  // Little-endian: byte i is shifted left by 8*i, so bytes 0x78, 0x56 give 0x5678 for size 2.
  uint32_t load(uint32_t a, int size) {
    if (!address_ok(a, size)) throw std::string("load outside the data area");
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(out.data[a - DATA_BASE + i]) << (8 * i);
    return v;
  }
  void store(uint32_t a, uint32_t v, int size) {
    if (!address_ok(a, size)) throw std::string("store outside the data area");
    for (int i = 0; i < size; ++i) out.data[a - DATA_BASE + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  // Starts from the displacement in `imm` and adds the symbol for kinds flagged `OKP_SYMBOL`. Base
  // and scaled index are added by kind range, so these tests depend on the order of the
  // operand-kind constants.
  uint32_t address(const insn& in) {
    uint32_t a = static_cast<uint32_t>(in.imm);
    if (in.skind < OPERAND_KIND_COUNT && (operand_kind_props[in.skind] & OKP_SYMBOL)) a += symbol_at(in.node);
    if (in.skind == OK_ABS_MEM) return a;
    if (in.skind >= OK_BASE && in.skind <= OK_BI2_SYM && in.base != nullptr) a += value(in.base);
    if (in.skind >= OK_BI && in.index != nullptr) a += value(in.index) * (in.scale == 0 ? 1 : in.scale);
    // For the plain `OK_BASE`, `OK_BI` and `OK_BI2` kinds, the `imm` added at the start is taken
    // back out, so they address base (+ scaled index) alone.
    if (in.skind == OK_BASE || in.skind == OK_BI || in.skind == OK_BI2) a -= static_cast<uint32_t>(in.imm);
    return a;
  }

  static uint32_t fit(uint32_t v, int size) {
    return size == 1 ? (v & 0xFF) : size == 2 ? (v & 0xFFFF) : v;
  }
  // A byte or word write keeps the untouched upper bits: old 0x12345678, v 0xAB, size 1 gives
  // 0x123456AB.
  static uint32_t merge(uint32_t old, uint32_t v, int size) {
    if (size == 4) return v;
    uint32_t mask = size == 1 ? 0xFF : 0xFFFF;
    return (old & ~mask) | (v & mask);
  }

  // The source value (register, immediate or memory) of a two-operand insn.
  uint32_t source(const insn& in, int size) {
    // A register source is read from `in.base`. Memory kinds load `size` bytes, and any other kind
    // ends the run.
    switch (in.skind) {
      case OK_IMM: return static_cast<uint32_t>(in.imm);
      case OK_ADDR: return static_cast<uint32_t>(in.imm) + symbol_at(in.node);
      case OK_REG: return value(in.base);
      default:
        if (operand_kind_props[in.skind] & OKP_MEMORY) return load(address(in), size);
        throw std::string("unsupported source kind");
    }
  }

  void step(const insn& in) {
    // Any size other than 1 or 2, including 0, is treated as a dword.
    int size = in.size == 1 ? 1 : in.size == 2 ? 2 : 4;
    preg* const* slot = in.implicit != nullptr ? in.implicit->slot : nullptr;
    auto slot_value = [&](int i) -> uint32_t& {
      if (slot == nullptr || slot[i] == nullptr) throw std::string("missing implicit operand");
      return value(slot[i]);
    };
    switch (in.code) {
      // These codes carry no data effect and leave every value unchanged.
      case IC_LABEL: case IC_NOP: case IC_MARKER: case IC_LIVE_SET: case IC_REP: case IC_REG_PREFS:
      case IC_DIRECTIVE_165: case IC_DIRECTIVE_166:
        return;
      case IC_MOV:
        // `dir` 1 reverses the move: the destination field (register, or `dest_value`) is written
        // into the source operand, either register `base` or memory.
        if (in.dir == 1) {
          uint32_t v = in.dkind == OK_REG ? value(in.dest) : static_cast<uint32_t>(in.dest_value);
          if (in.skind == OK_REG) value(in.base) = merge(value(in.base), v, size);
          else store(address(in), fit(v, size), size);
        } else {
          value(in.dest) = merge(value(in.dest), source(in, size), size);
        }
        return;
      case IC_ADD: case IC_SUB: case IC_AND: case IC_OR: case IC_XOR: case IC_IMUL: case IC_IMUL_DIRECTIVE: {
        uint32_t a = value(in.dest);
        uint32_t b = in.imm2 != 0 ? source(in, size) : source(in, size);
        uint32_t r;
        switch (in.code) {
          case IC_ADD: r = a + b; break;
          case IC_SUB: r = a - b; break;
          case IC_AND: r = a & b; break;
          case IC_OR: r = a | b; break;
          case IC_XOR: r = a ^ b; break;
          // With a nonzero `imm2`, IMUL is the three-operand form, source times `imm2`, and the
          // old destination value is ignored: b = 6, imm2 = 7 gives 42.
          default: r = in.imm2 != 0 ? b * static_cast<uint32_t>(in.imm2) : a * b; break;
        }
        value(in.dest) = merge(a, r, size);
        return;
      }
      case IC_INC: value(in.dest) = merge(value(in.dest), value(in.dest) + 1, size); return;
      case IC_DEC: value(in.dest) = merge(value(in.dest), value(in.dest) - 1, size); return;
      case IC_NEG: value(in.dest) = merge(value(in.dest), 0u - value(in.dest), size); return;
      case IC_NOT: value(in.dest) = merge(value(in.dest), ~value(in.dest), size); return;
      case IC_SHL: case IC_SHR: case IC_SAR: {
        // The count is masked to 5 bits, so 33 shifts by 1. The result replaces all 32 bits
        // without `merge`.
        uint32_t count = (in.skind == OK_IMM ? static_cast<uint32_t>(in.imm) : value(in.base)) & 31;
        uint32_t a = value(in.dest);
        uint32_t r = in.code == IC_SHL ? a << count
                     : in.code == IC_SHR ? a >> count
                                         : static_cast<uint32_t>(static_cast<int32_t>(a) >> count);
        value(in.dest) = r;
        return;
      }
      // Displacement plus base plus scaled index, with no symbol added and no memory read.
      case IC_LEA: {
        uint32_t a = static_cast<uint32_t>(in.imm);
        if (in.skind >= OK_BASE && in.skind <= OK_BI2_SYM && in.base != nullptr) a += value(in.base);
        if (in.skind >= OK_BI && in.index != nullptr) a += value(in.index) * in.scale;
        value(in.dest) = a;
        return;
      }
      case IC_MOVSX: case IC_MOVZX: {
        uint32_t v = in.skind == OK_REG ? value(in.base) : load(address(in), in.size == 2 ? 2 : 1);
        // The width is a word when `size` is 2 or the source register is 16-bit, otherwise a byte.
        // MOVSX turns byte 0x80 into 0xFFFFFF80.
        bool word = in.size == 2 || (in.skind == OK_REG && in.base->reg_class == SC_16);
        if (in.code == IC_MOVSX)
          value(in.dest) = word ? static_cast<uint32_t>(static_cast<int16_t>(v)) : static_cast<uint32_t>(static_cast<int8_t>(v));
        else
          value(in.dest) = word ? (v & 0xFFFF) : (v & 0xFF);
        return;
      }
      case IC_CDQ:
        // Slot 1 becomes the sign of slot 0 spread over 32 bits: all ones for a negative value,
        // else 0.
        slot_value(1) = static_cast<int32_t>(slot_value(0)) < 0 ? 0xFFFFFFFFu : 0;
        return;
      case IC_DIV: case IC_IDIV: {
        uint32_t d = source(in, 4);
        if (in.skind == OK_NONE || in.skind == 0) d = value(in.dest);
        if (d == 0) throw std::string("division by zero");
        // Only slot 0 is the dividend; slot 1 is written, not read. The quotient goes to slot 0
        // and the remainder to slot 1, both truncated toward zero: -7 / 2 gives -3, remainder -1.
        uint32_t a = slot_value(0);
        if (in.code == IC_DIV) {
          slot_value(0) = a / d;
          slot_value(1) = a % d;
        } else {
          int32_t sa = static_cast<int32_t>(a), sd = static_cast<int32_t>(d);
          if (sa == INT32_MIN && sd == -1) throw std::string("division overflow");
          slot_value(0) = static_cast<uint32_t>(sa / sd);
          slot_value(1) = static_cast<uint32_t>(sa % sd);
        }
        return;
      }
      case IC_MOVSD: case IC_STOSD: {
        // REP is recognised only as the immediately preceding instruction. Its count comes from
        // slot 0; a count of 0 runs no iteration.
        bool rep = in.prev != nullptr && in.prev->code == IC_REP;
        uint32_t count = rep ? slot_value(0) : 1;
        for (uint32_t i = 0; i < count; ++i) {
          if (in.code == IC_MOVSD) {
            // Slot 2 is the source and slot 1 the destination, and each pointer advances by 4 per
            // dword.
            store(slot_value(1), load(slot_value(2), 4), 4);
            slot_value(1) += 4;
            slot_value(2) += 4;
          } else {
            store(slot_value(2), slot_value(0), 4);
            slot_value(2) += 4;
          }
        }
        if (rep) slot_value(in.code == IC_MOVSD ? 0 : 1) = 0;
        return;
      }
      case IC_CALL: case IC_CALLF:
        // The rig's callees return the sum of their register arguments.
        slot_value(0) = (slot != nullptr && slot[2] ? value(slot[2]) : 0) +
                        (slot != nullptr && slot[3] ? value(slot[3]) : 0) +
                        (slot != nullptr && slot[4] ? value(slot[4]) : 0);
        return;
      case IC_XCHG: {
        uint32_t t = value(in.dest);
        value(in.dest) = value(in.base);
        value(in.base) = t;
        return;
      }
      case IC_CLASS_CHANGE: {
        // The low two bits of `imm` name the target class. Bit 8 sign-extends and bit 4
        // zero-extends; with neither set, the value is copied as is.
        uint8_t c = in.imm & 3;
        uint32_t v = value(in.base);
        if (in.imm & 8) v = c == SC_8 ? static_cast<uint32_t>(static_cast<int8_t>(v)) : c == SC_16 ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
        else if (in.imm & 4) v = c == SC_8 ? (v & 0xFF) : c == SC_16 ? (v & 0xFFFF) : v;
        value(in.dest) = v;
        return;
      }
      default:
        // An unknown code throws, and `interpret` reports it as the error.
        throw std::string("instruction code ") + std::to_string(in.code) + " not interpreted";
    }
  }
};

}  // namespace

interpretation interpret(const insn* first, const std::vector<uint8_t>& data,
                         uint32_t (*symbol_address)(const symbol*)) {
  interpretation out;
  out.data.assign(DATA_SIZE, 0);
  // The data area starts as zeros; seed bytes beyond `DATA_SIZE` are ignored.
  if (!data.empty()) std::memcpy(out.data.data(), data.data(), std::min<size_t>(data.size(), DATA_SIZE));
  machine m(out, symbol_address);
  try {
    for (const insn* in = first; in != nullptr; in = in->next) {
      // Only unconditional jumps to labels are followed, by scanning forward for the label bound
      // to the same symbol. The loop then resumes after that label.
      if (in->code == IC_JMP && in->skind == OK_LABEL) {
        const insn* target = in->next;
        while (target != nullptr && !(target->code == IC_LABEL && target->node == in->node)) target = target->next;
        if (target == nullptr) throw std::string("jump to a label not ahead");
        in = target;
        continue;
      }
      m.step(*in);
    }
    // `ok` is set only when the chain ends without a throw. After an error, `values` and `data`
    // keep the state reached at the failing instruction.
    out.ok = true;
  } catch (const std::string& e) {
    out.error = e;
  }
  return out;
}

}  // namespace rig
