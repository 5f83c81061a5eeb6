// insn_props against the processor: for every instruction code that
// encodes, the flag effects and the implicit register reads and writes
// agree with what Capstone reports for the encoded instruction.
#include <gtest/gtest.h>

#include <capstone/x86.h>

#include <optional>
#include <string>
#include <vector>

#include "codegen/insn_props.h"
#include "omf/encoder.h"
#include "testrig/insn_builder.h"
#include "testrig/rig.h"

using namespace tb;

namespace {

// One encodable instance of `code`, or none for directives and codes that
// never reach the encoder.
std::optional<insn> representative(uint8_t code) {
  symbol* L = fake_symbol(5);
  // Directives, data and prefixes are not instructions of their own.
  if ((insn_props[code].kind & IP_KIND_DIRECTIVE) || (code >= IC_REP && code <= IC_REPE))
    return std::nullopt;
  std::vector<insn> candidates;
  switch (code) {
    case IC_IMUL:  // the one-operand form, which has the implicit operands
      candidates = {make(code, none(), reg(R_ECX))};
      break;
    case IC_SHLD: case IC_SHRD:  // the count is always the second immediate
      candidates = {make(code, reg(R_ECX), reg(R_EDX), 0, 0, 3)};
      break;
    default:
      candidates = {
          make(code, none(), none()),
          make(code, reg(R_ECX), reg(R_EDX)),
          make(code, reg(R_CL), none()),
          make(code, none(), label(L)),
          make(code, reg(R_ECX), imm(5)),
          make(code, none(), imm(5)),
          make(code, reg(R_ST0 + 1), reg(R_ST0)),
          make(code, none(), reg(R_ST0 + 1)),
          make(code, reg(R_ECX), mem(OK_BASE, R_EBX), 0, 1),
          make(code, none(), mem(OK_BASE, R_EBX), 0, 4),
      };
  }
  for (const insn& c : candidates) {
    encoded_insn e;
    encoder_env env;
    if (encode_insn(c, env, e) == 0 && e.length > 0) return c;
  }
  return std::nullopt;
}

uint8_t family_bit(const std::string& name) {
  static const char* const kNames[8][4] = {
      {"eax", "ax", "al", "ah"}, {"ebx", "bx", "bl", "bh"}, {"ecx", "cx", "cl", "ch"},
      {"edx", "dx", "dl", "dh"}, {"edi", "di", "", ""},     {"esi", "si", "", ""},
      {"ebp", "bp", "", ""},     {"esp", "sp", "", ""}};
  for (int f = 0; f < 8; ++f)
    for (const char* n : kNames[f])
      if (*n != 0 && name == n) return static_cast<uint8_t>(1u << f);
  return 0;
}

uint8_t families(const std::vector<uint16_t>& regs) {
  uint8_t bits = 0;
  for (uint16_t r : regs) bits |= family_bit(rig::register_name(r));
  return bits;
}

struct capstone_flag {
  uint64_t test, modify, reset, set, undefined, prior;
};
const capstone_flag kCapstoneFlags[4] = {
    {X86_EFLAGS_TEST_ZF, X86_EFLAGS_MODIFY_ZF, X86_EFLAGS_RESET_ZF, X86_EFLAGS_SET_ZF,
     X86_EFLAGS_UNDEFINED_ZF, X86_EFLAGS_PRIOR_ZF},
    {X86_EFLAGS_TEST_SF, X86_EFLAGS_MODIFY_SF, X86_EFLAGS_RESET_SF, X86_EFLAGS_SET_SF,
     X86_EFLAGS_UNDEFINED_SF, X86_EFLAGS_PRIOR_SF},
    {X86_EFLAGS_TEST_OF, X86_EFLAGS_MODIFY_OF, X86_EFLAGS_RESET_OF, X86_EFLAGS_SET_OF,
     X86_EFLAGS_UNDEFINED_OF, X86_EFLAGS_PRIOR_OF},
    {X86_EFLAGS_TEST_CF, X86_EFLAGS_MODIFY_CF, X86_EFLAGS_RESET_CF, X86_EFLAGS_SET_CF,
     X86_EFLAGS_UNDEFINED_CF, X86_EFLAGS_PRIOR_CF},
};
const char* const kFlagNames[4] = {"ZF", "SF", "OF", "CF"};

bool in_list(std::initializer_list<int> codes, int code) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// Where Capstone 4's tables fall short of the processor's definition. Each
// such code is still compared, against the shortfall stated here.
//  - The carry read of ADC and SBB, the OF read of INTO and the flags read
//    by PUSHFD are not flag-test bits; EFLAGS is listed as an implicit read
//    instead. The carry read of CMC, RCL and RCR is not given at all.
//  - Far calls, ENTER, INT, INT3, INTO, IRETD and RETF move the stack
//    pointer (ENTER also EBP), but the implicit ESP/EBP use is left out
//    (a far call lists only the read).
//  - CDQ and CWD are listed as writing the accumulator, which they only read.
const std::initializer_list<int> kFlagReadAsEflags = {IC_ADC, IC_SBB, IC_INTO, IC_PUSHFD};
const std::initializer_list<int> kCarryReadUnlisted = {IC_CMC, IC_RCL, IC_RCR};
const std::initializer_list<int> kStackUseUnlisted = {IC_CALLF, IC_ENTER, IC_INT, IC_INT3,
                                                      IC_INTO, IC_IRETD, IC_RETF};
const std::initializer_list<int> kAccumulatorWriteListed = {IC_CDQ, IC_CWD};

bool lists_eflags(const std::vector<uint16_t>& regs) {
  for (uint16_t r : regs)
    if (r == X86_REG_EFLAGS) return true;
  return false;
}

TEST(InsnProps, AgreeWithCapstoneForEveryEncodableCode) {
  int checked = 0;
  for (int code = 0; code < INSN_CODE_COUNT; ++code) {
    const insn_prop& p = insn_props[code];
    std::optional<insn> in = representative(static_cast<uint8_t>(code));
    bool x87 = code >= IC_FABS && code <= IC_F2XM1;
    bool prefix = code >= IC_REP && code <= IC_REPE;
    if ((!in && !prefix) || x87) {
      // No effect on the integer flags: directives, prefixes, data, codes
      // that never reach the encoder, and the x87 instructions (whose
      // condition codes live in the x87 status word).
      for (int f = 0; f < 4; ++f) EXPECT_EQ(p.flag_effects[f], FX_NONE) << "code " << code;
    }
    if (!in) continue;
    encoded_insn e;
    encoder_env env;
    ASSERT_EQ(encode_insn(*in, env, e), 0);
    rig::decoded d = rig::decode(e.bytes, e.length);
    ASSERT_TRUE(d.ok) << "code " << code;
    ASSERT_EQ(d.size, e.length) << "code " << code;
    SCOPED_TRACE("code " + std::to_string(code) + " (" + d.text + ")");
    ++checked;
    for (int f = 0; f < 4 && !x87; ++f) {
      const capstone_flag& cf = kCapstoneFlags[f];
      bool reads = p.flag_effects[f] & FX_READ;
      bool writes = p.flag_effects[f] & (FX_SET | FX_CLEARED | FX_DEFINED | FX_UNDEFINED | FX_RESTORED);
      bool cs_reads = d.eflags & cf.test;
      bool cs_writes = d.eflags & (cf.modify | cf.reset | cf.set | cf.undefined);
      if (in_list(kFlagReadAsEflags, code) && reads && !cs_reads) {
        EXPECT_TRUE(lists_eflags(d.regs_read)) << kFlagNames[f] << " read";
      } else if (in_list(kCarryReadUnlisted, code) && f == FLAG_CF) {
        EXPECT_TRUE(reads);
      } else {
        EXPECT_EQ(reads, cs_reads) << kFlagNames[f] << " read";
      }
      EXPECT_EQ(writes, cs_writes) << kFlagNames[f] << " written";
      if (p.flag_effects[f] == FX_CLEARED) {
        EXPECT_TRUE(d.eflags & cf.reset) << kFlagNames[f] << " cleared";
      }
      if (p.flag_effects[f] == FX_DEFINED) {
        EXPECT_TRUE(d.eflags & cf.set) << kFlagNames[f] << " set";
      }
    }
    uint8_t reads = p.implicit_reads, writes = p.implicit_writes;
    uint8_t cs_reads = families(d.regs_read), cs_writes = families(d.regs_write);
    if (in_list(kStackUseUnlisted, code)) {
      EXPECT_EQ(cs_reads & ~reads, 0) << "implicit reads";
      EXPECT_EQ(cs_writes & ~writes, 0) << "implicit writes";
      uint8_t stack = IR_ESP | IR_EBP;
      reads &= ~stack, writes &= ~stack, cs_reads &= ~stack, cs_writes &= ~stack;
    }
    if (in_list(kAccumulatorWriteListed, code)) writes |= IR_EAX;
    EXPECT_EQ(reads, cs_reads) << "implicit reads";
    EXPECT_EQ(writes, cs_writes) << "implicit writes";
  }
  EXPECT_GT(checked, 150);
}

// The columns the allocators read, for codes the Parts name explicitly.
TEST(InsnProps, NamedColumns) {
  EXPECT_EQ(insn_props[IC_FLD].cls, IP_CLS_X87);
  EXPECT_EQ(insn_props[IC_X87_LAYOUT].cls & IP_CLS_X87, IP_CLS_X87);
  EXPECT_EQ(insn_props[IC_FLDCW].cls & IP_CLS_X87, 0);
  EXPECT_TRUE(insn_props[IC_FLDCW].cls & IP_CLS_INTEGER);
  EXPECT_FALSE(insn_props[IC_FNSTSW].cls & IP_CLS_INTEGER);
  EXPECT_FALSE(insn_props[IC_SS_PREFIX].cls & IP_CLS_INTEGER);
  EXPECT_TRUE(insn_props[IC_LIVE_SET].cls & IP_CLS_INTEGER);
  EXPECT_FALSE(insn_props[IC_LABEL].cls & IP_CLS_INTEGER);
  EXPECT_TRUE(insn_props[IC_XCHG].cls & IP_CLS_COMMUTATIVE);
  EXPECT_FALSE(insn_props[IC_SUB].cls & IP_CLS_COMMUTATIVE);
  EXPECT_TRUE(insn_props[IC_SHLD].cls & IP_CLS_IMM2);
  EXPECT_TRUE(insn_props[IC_RET].immediate & IP_IMM_FORM);
  EXPECT_FALSE(insn_props[IC_LEA].immediate & IP_IMM_FORM);
  EXPECT_TRUE(insn_props[IC_FLDZ].operand & IP_OPND_X87_PUSH);
  EXPECT_TRUE(insn_props[IC_FUCOMPP].operand & IP_OPND_X87_POP);
  EXPECT_TRUE(insn_props[IC_MOV].operand & IP_OPND_WRITES_FIRST);
  EXPECT_FALSE(insn_props[IC_CMP].operand & IP_OPND_WRITES_FIRST);
  EXPECT_TRUE(insn_props[IC_JMP].kind & IP_KIND_JUMP);
  EXPECT_TRUE(insn_props[IC_CALLF].kind & IP_KIND_CALL);
  EXPECT_TRUE(insn_props[IC_SS_PREFIX].kind & IP_KIND_DIRECTIVE);
  EXPECT_EQ(insn_props[IC_CALL].slot_mask, 0xFFFF);
  EXPECT_EQ(insn_props[IC_CDQ].slot_mask, 0x2);
  EXPECT_EQ(insn_props[IC_IDIV].slot_mask, 0x3);
  EXPECT_EQ(insn_props[IC_STOSD].slot_mask, 0x7);
  const struct { uint8_t code; int8_t length; } lengths[] = {
      {IC_ALIGN, 4}, {IC_DQ, 8}, {IC_DT, 10}, {IC_LABEL, -4}, {IC_DD, 0}, {IC_MARKER, 0},
      {IC_CLASS_CHANGE, 0}, {IC_JA, 2}, {IC_SETS, 2}, {IC_STOSW, 2}, {IC_MOVZX, 2}, {IC_MOV, 1},
      {IC_FADD, 1}, {IC_FLDZ, 2}};
  for (auto l : lengths) EXPECT_EQ(insn_props[l.code].opcode_length, l.length) << int(l.code);
  for (int c = 0; c < INSN_CODE_COUNT; ++c) {
    uint8_t inv = insn_props[c].inverse;
    if (inv != 0) {
      EXPECT_EQ(insn_props[inv].inverse, c);
      EXPECT_TRUE(insn_props[c].immediate & IP_IMM_INVERSE);
    }
    EXPECT_EQ(insn_props[c].usage & 1, c >= 30 && c <= 103 ? 1 : 0);
  }
  EXPECT_EQ(insn_props[IC_JG].inverse, IC_JLE);
  EXPECT_EQ(insn_props[IC_SETP].inverse, IC_SETNP);
  EXPECT_EQ(insn_props[IC_FSUBRP].inverse, IC_FSUBP);
}

}  // namespace
