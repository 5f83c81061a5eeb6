// Test-side assembler: encodes an instruction chain, binds labels, pads
// alignments, resolves relative targets, symbol addresses and selectors. Short jumps are used when the target label is
// already bound and within reach (backward jumps); forward jumps stay near.
#include <cstring>
#include <map>

#include "driver/symbols.h"
#include "omf/encoder.h"
#include "testrig/rig.h"

namespace rig {

namespace {

struct pending_fix {
  uint32_t at;       // offset of the field in the code
  uint8_t field;
  const symbol* target;
  uint32_t next_insn;  // offset just past the instruction
  uint32_t flags;      // the instruction's flags
};

struct short_ctx {
  const std::map<const symbol*, uint32_t>* labels;
  uint32_t here;
};

bool choose_short(const insn& jump, void* user) {
  auto* ctx = static_cast<short_ctx*>(user);
  // Jumps of 16-bit code are short: the near form would be read with a
  // 16-bit displacement there.
  if (jump.flags & 0x800) return true;
  auto it = ctx->labels->find(jump.node);
  if (it == ctx->labels->end()) return false;
  int64_t rel = static_cast<int64_t>(it->second) - (ctx->here + 2);
  return rel >= -128 && rel <= 127;
}

void put32(std::vector<uint8_t>& code, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) code[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& code, uint32_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(code[at + i]) << (8 * i);
  return v;
}

}  // namespace

bool assemble(const insn* first, assembly& out, uint32_t (*symbol_address)(const symbol*)) {
  std::function<uint32_t(const symbol*)> place;
  if (symbol_address != nullptr) place = symbol_address;
  return assemble(first, out, place);
}

bool assemble(const insn* first, assembly& out,
              const std::function<uint32_t(const symbol*)>& symbol_address) {
  out.code.clear();
  out.error.clear();
  out.labels.clear();
  std::map<const symbol*, uint32_t>& labels = out.labels;
  std::vector<pending_fix> fixes;
  short_ctx ctx{&labels, 0};
  encoder_env env;
  env.short_jump = choose_short;
  env.user = &ctx;
  for (const insn* i = first; i != nullptr; i = i->next) {
    if (i->code == IC_LABEL || ((i->code == IC_PROC_START || i->code == IC_OFFSET_MARK) && i->node != nullptr)) {
      labels[i->node] = static_cast<uint32_t>(out.code.size());
      continue;
    }
    if (i->code == IC_ALIGN && i->imm > 1) {
      uint32_t at = out.origin + static_cast<uint32_t>(out.code.size());
      uint32_t boundary = static_cast<uint32_t>(i->imm);
      out.code.insert(out.code.end(), (boundary - at % boundary) % boundary, 0x90);
      continue;
    }
    ctx.here = static_cast<uint32_t>(out.code.size());
    encoded_insn enc;
    int rc = encode_insn(*i, env, enc);
    if (rc != 0) {
      out.error = "instruction code " + std::to_string(i->code) + " does not encode (message " +
                  std::to_string(rc) + ")";
      return false;
    }
    // An address field the object's fix-up would fill past the instruction
    // (an offset's 4 bytes over a word or byte immediate, which a linker
    // writes into the next instruction) is refused, as no link gives it.
    for (int f = 0; f < enc.fixup_count; ++f) {
      const code_fixup& x = enc.fixups[f];
      bool selector = (i->flags & 0x200) != 0 || (x.target == nullptr && (i->flags & 0x02) == 0);
      int width = x.field == FIX_REL8 ? 1 : x.field == FIX_FAR_PTR ? 6 : x.field == FIX_IMM16 && selector ? 2 : 4;
      if (x.offset + width > enc.length) {
        out.error = "instruction code " + std::to_string(i->code) + ": an address fix-up of " + std::to_string(width) +
                    " bytes at byte " + std::to_string(x.offset) + " passes the instruction's " +
                    std::to_string(enc.length) + " bytes";
        return false;
      }
    }
    uint32_t start = static_cast<uint32_t>(out.code.size());
    out.code.insert(out.code.end(), enc.bytes, enc.bytes + enc.length);
    for (int f = 0; f < enc.fixup_count; ++f)
      fixes.push_back({start + enc.fixups[f].offset, enc.fixups[f].field, enc.fixups[f].target,
                       start + enc.length, i->flags});
  }
  auto place = [&](const symbol* s) -> uint32_t {
    auto label = labels.find(s);
    if (label != labels.end()) return out.origin + label->second;
    return symbol_address && s != nullptr ? symbol_address(s) : 0;
  };
  for (const pending_fix& f : fixes) {
    if (f.field == FIX_REL32 || f.field == FIX_REL8) {
      auto it = labels.find(f.target);
      int64_t target;
      if (it != labels.end()) {
        target = it->second;
      } else if (f.field == FIX_REL32 && f.target != nullptr && symbol_address) {
        // A call or jump to a symbol outside this code: its placed address.
        target = static_cast<int64_t>(symbol_address(f.target)) - out.origin;
      } else {
        out.error = "jump to an unbound label";
        return false;
      }
      int64_t rel = target - f.next_insn;
      if (f.field == FIX_REL8) {
        if (rel < -128 || rel > 127) {
          out.error = "short jump out of reach";
          return false;
        }
        out.code[f.at] = static_cast<uint8_t>(rel);
      } else {
        put32(out.code, f.at, static_cast<uint32_t>(rel) + get32(out.code, f.at));
      }
    } else if ((f.field == FIX_IMM32 || f.field == FIX_IMM16) && (f.flags & 0x200) != 0) {
      // The selector of the symbol's segment (code for this function's
      // labels and for symbols placed in the code area); without a symbol,
      // the code segment's.
      uint32_t at = f.target != nullptr ? place(f.target) : 0;
      bool code = f.target == nullptr || labels.count(f.target) != 0 || (at >= CODE_BASE && at < DATA_BASE);
      uint16_t sel = code ? CODE_SELECTOR : DATA_SELECTOR;
      out.code[f.at] = static_cast<uint8_t>(sel);
      out.code[f.at + 1] = static_cast<uint8_t>(sel >> 8);
    } else if ((f.field == FIX_IMM32 || f.field == FIX_IMM16) && f.target == nullptr && (f.flags & 0x02) == 0) {
      // An address constant without a symbol is the data segment's selector.
      out.code[f.at] = static_cast<uint8_t>(DATA_SELECTOR);
      out.code[f.at + 1] = 0;
    } else if (f.field == FIX_IMM16) {
      uint32_t v = place(f.target) + (out.code[f.at] | (out.code[f.at + 1] << 8));
      out.code[f.at] = static_cast<uint8_t>(v);
      out.code[f.at + 1] = static_cast<uint8_t>(v >> 8);
    } else if (f.field == FIX_DISP32 || f.field == FIX_IMM32 || f.field == FIX_DATA32) {
      put32(out.code, f.at, get32(out.code, f.at) + place(f.target));
    } else if (f.field == FIX_FAR_PTR) {
      put32(out.code, f.at, get32(out.code, f.at) + place(f.target));
      // A far call's target is code: a label here or a function elsewhere.
      bool code = labels.count(f.target) != 0 ||
                  (f.target != nullptr && (f.target->storage_class == 9 || f.target->storage_class == 10 ||
                                           f.target->storage_class == 11));
      uint16_t sel = code ? CODE_SELECTOR : DATA_SELECTOR;
      out.code[f.at + 4] = static_cast<uint8_t>(sel);
      out.code[f.at + 5] = static_cast<uint8_t>(sel >> 8);
    }
  }
  return true;
}

}  // namespace rig
