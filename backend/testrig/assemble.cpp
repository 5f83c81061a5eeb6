// Test-side assembler: encodes an instruction chain, binds labels and
// resolves relative targets. Short jumps are used when the target label is
// already bound and within reach (backward jumps); forward jumps stay near.
#include <cstring>
#include <map>

#include "omf/encoder.h"
#include "testrig/rig.h"

namespace rig {

namespace {

struct pending_fix {
  uint32_t at;       // offset of the field in the code
  uint8_t field;
  const symbol* target;
  uint32_t next_insn;  // offset just past the instruction
};

struct short_ctx {
  const std::map<const symbol*, uint32_t>* labels;
  uint32_t here;
};

bool choose_short(const insn& jump, void* user) {
  auto* ctx = static_cast<short_ctx*>(user);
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
  out.code.clear();
  out.error.clear();
  std::map<const symbol*, uint32_t> labels;
  std::vector<pending_fix> fixes;
  short_ctx ctx{&labels, 0};
  encoder_env env;
  env.short_jump = choose_short;
  env.user = &ctx;
  for (const insn* i = first; i != nullptr; i = i->next) {
    if (i->code == IC_LABEL) {
      labels[i->node] = static_cast<uint32_t>(out.code.size());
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
    uint32_t start = static_cast<uint32_t>(out.code.size());
    out.code.insert(out.code.end(), enc.bytes, enc.bytes + enc.length);
    for (int f = 0; f < enc.fixup_count; ++f)
      fixes.push_back({start + enc.fixups[f].offset, enc.fixups[f].field, enc.fixups[f].target,
                       start + enc.length});
  }
  for (const pending_fix& f : fixes) {
    if (f.field == FIX_REL32 || f.field == FIX_REL8) {
      auto it = labels.find(f.target);
      if (it == labels.end()) {
        out.error = "jump to an unbound label";
        return false;
      }
      int64_t rel = static_cast<int64_t>(it->second) - f.next_insn;
      if (f.field == FIX_REL8) {
        if (rel < -128 || rel > 127) {
          out.error = "short jump out of reach";
          return false;
        }
        out.code[f.at] = static_cast<uint8_t>(rel);
      } else {
        put32(out.code, f.at, static_cast<uint32_t>(rel) + get32(out.code, f.at));
      }
    } else if (f.field == FIX_DISP32 || f.field == FIX_IMM32 || f.field == FIX_DATA32) {
      // A code label's address, else the caller's placement of the symbol.
      auto label = labels.find(f.target);
      uint32_t base = label != labels.end() ? CODE_BASE + label->second
                      : symbol_address != nullptr && f.target != nullptr ? symbol_address(f.target)
                                                                         : 0;
      put32(out.code, f.at, get32(out.code, f.at) + base);
    }
  }
  return true;
}

}  // namespace rig
