// Sweeps the encoder over code x form x size x operand kind. Every encoded
// instruction is decoded by Capstone, which must see exactly the encoded
// length, the expected mnemonic and the expected operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "omf/encoder.h"
#include "testrig/insn_builder.h"
#include "testrig/rig.h"

using namespace tb;

namespace {

// Register names as Capstone prints them, indexed directly by register code, so the order must
// follow the R_ codes. An operand whose code lands on an empty entry is expected to decode with an
// empty name.
const char* const kRegNames[REG_CODE_COUNT] = {
    "",      "eax",   "ebx",   "ecx",   "edx",   "edi",   "esi",   "ebp",   "esp",
    "ax",    "bx",    "cx",    "dx",    "di",    "si",    "bp",    "sp",
    "al",    "bl",    "cl",    "dl",    "",      "",      "",      "",
    "ah",    "bh",    "ch",    "dh",
    "st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)",
    "ss",    "cs",    "ds",    "es",    "fs",    "gs",    "ebp",   "bp",
};

// The three lists are aligned by position, so index i names the matching register at each width.
// In kRegs8, positions 4 to 7 hold the high-byte registers rather than the low bytes of EDI, ESI,
// EBP and ESP.
const uint8_t kRegs32[] = {R_EAX, R_EBX, R_ECX, R_EDX, R_EDI, R_ESI, R_EBP, R_ESP};
const uint8_t kRegs16[] = {R_AX, R_BX, R_CX, R_DX, R_DI, R_SI, R_BP, R_SP};
const uint8_t kRegs8[] = {R_AL, R_BL, R_CL, R_DL, R_AH, R_BH, R_CH, R_DH};

// Any size other than 1 or 2 falls through to the 32-bit list.
const uint8_t* regs_of(int size) { return size == 1 ? kRegs8 : size == 2 ? kRegs16 : kRegs32; }

// Builds 593 addressing forms. One absolute form is followed by 72 per base: bare base, 7
// displacements, and 4 index registers times 4 scales, each with no displacement and three
// displacements. The last 16 are index-only forms.
std::vector<op> memory_operands() {
  std::vector<op> m;
  m.push_back(abs_mem(0x1234));
  // These values straddle the signed 8-bit displacement boundary: -128 and 127 fit in one byte,
  // while 128 and -129 do not.
  const int32_t disps[] = {0, 4, -128, 127, 128, -129, 0x12345};
  // ESP is left out of the index set; EBP is included alongside ordinary registers.
  const uint8_t idx[] = {R_EAX, R_ECX, R_EBP, R_EDI};
  for (uint8_t b : kRegs32) {
    m.push_back(mem(OK_BASE, b));
    for (int32_t d : disps) m.push_back(mem(OK_BASE_DISP, b, 0, 1, d));
    for (uint8_t i : idx) {
      for (uint8_t sc : {1, 2, 4, 8}) {
        // The OK_BI2 and OK_BI2_DISP kinds are each exercised with only one base (EDX and ESI
        // respectively), while every other base uses OK_BI and OK_BI_DISP.
        m.push_back(mem(b == R_EDX ? OK_BI2 : OK_BI, b, i, sc));
        for (int32_t d : {0, 8, -200}) m.push_back(mem(b == R_ESI ? OK_BI2_DISP : OK_BI_DISP, b, i, sc, d));
      }
    }
  }
  // Index-only forms all share displacement 0x40 and have no base register.
  for (uint8_t i : idx)
    for (uint8_t sc : {1, 2, 4, 8}) m.push_back(mem(OK_INDEX_DISP, 0, i, sc, 0x40));
  return m;
}

// One sweep case: the instruction to encode, the mnemonic Capstone must print, and a label that
// prefixes any failure message.
struct case_t {
  insn in;
  std::string mnemonic;
  int imm_bits = 32;   // width the immediates are compared in
  int mem_size = 0;    // expected memory operand size (0: not compared)
  std::string what;
};

// Builds the operand Capstone should report for o. The base and index are chosen by comparing
// kinds with `>=` and `<=`, so this relies on the declared order of the OK_ memory kinds. Without
// an index, scale is expected as 1. Displacement is expected only for the listed kinds, so OK_BASE
// expects 0.
rig::decoded_operand expected(const op& o, const case_t& c) {
  rig::decoded_operand e;
  if (o.kind == OK_REG) {
    e.type = 'r';
    e.reg = kRegNames[o.reg];
  } else if (o.kind == OK_IMM) {
    e.type = 'i';
    e.imm = o.value;
  } else {
    e.type = 'm';
    if (o.kind >= OK_BASE && o.kind <= OK_BI2_SYM) e.base = kRegNames[o.reg];
    if (o.kind >= OK_BI) e.index = kRegNames[o.index];
    e.scale = o.kind >= OK_BI ? o.scale : 1;
    bool disp = o.kind == OK_ABS_MEM || o.kind == OK_BASE_DISP || o.kind == OK_BI_DISP ||
                o.kind == OK_BI2_DISP || o.kind == OK_INDEX_DISP;
    e.disp = disp ? o.value : 0;
    e.size = c.mem_size;
  }
  return e;
}

// Formats an operand for failure text; base ebx, index eax, scale 4, displacement 8 and size 4
// prints as [ebx+eax*4+8]/4.
std::string show(const rig::decoded_operand& o) {
  if (o.type == 'r') return o.reg;
  if (o.type == 'i') return std::to_string(o.imm);
  return "[" + o.base + "+" + o.index + "*" + std::to_string(o.scale) + "+" + std::to_string(o.disp) +
         "]/" + std::to_string(o.size);
}

// Keeps only the low bits so sign or zero extension by the decoder does not matter. For example,
// -1 at 8 bits becomes 255, which equals a decoded 255.
int64_t masked(int64_t v, int bits) { return bits >= 64 ? v : v & ((int64_t{1} << bits) - 1); }

// Declared ahead because check needs it for the operand-order retry.
std::string compare(const case_t& c, const std::vector<op>& ops, const rig::decoded& d);

// Returns an empty string when Capstone agrees, else what differs.
std::string check(const case_t& c, const std::vector<op>& ops) {
  encoded_insn e;
  encoder_env env;
  // Each case encodes with a fresh default encoder_env, so no state carries between cases.
  int rc = encode_insn(c.in, env, e);
  if (rc != 0) return "encoder refused (" + std::to_string(rc) + ")";
  // Frame finishing's estimate never falls short of the encoding.
  if (estimate_size(c.in) < e.length)
    return "estimate " + std::to_string(estimate_size(c.in)) + " below length " + std::to_string(e.length);
  rig::decoded d = rig::decode(e.bytes, e.length);
  if (!d.ok) return "undecodable";
  // A length mismatch means the bytes hold a different or partial instruction, even if the
  // mnemonic happened to match.
  if (d.size != e.length) return "length " + std::to_string(e.length) + " but decoded " + std::to_string(d.size) + ": " + d.text;
  // Exchanging a register with itself may decode as nop; that case is accepted without comparing
  // operands.
  if (c.mnemonic == "xchg" && d.mnemonic == "nop" && ops.size() == 2 && ops[0].reg == ops[1].reg) return "";
  if (d.mnemonic != c.mnemonic) return "decoded as " + d.text;
  // The count is checked before compare, which indexes d.operands by position.
  if (d.operands.size() != ops.size()) return "operand count: " + d.text;
  // TEST and XCHG are symmetric: either operand order is the instruction.
  if ((c.mnemonic == "test" || c.mnemonic == "xchg") && ops.size() == 2) {
    // The original order is tried first. If the swapped order also fails, the message from the
    // original order is the one reported.
    std::string direct = compare(c, ops, d);
    if (direct.empty()) return direct;
    std::vector<op> swapped = {ops[1], ops[0]};
    return compare(c, swapped, d).empty() ? "" : direct;
  }
  return compare(c, ops, d);
}

// Compares each expected operand with the decoded one in order and stops at the first mismatch.
// Immediates compare in c.imm_bits bits and displacements in 32 bits. Memory size is checked only
// when the case sets mem_size.
std::string compare(const case_t& c, const std::vector<op>& ops, const rig::decoded& d) {
  for (size_t i = 0; i < ops.size(); ++i) {
    rig::decoded_operand want = expected(ops[i], c);
    const rig::decoded_operand& got = d.operands[i];
    bool same = want.type == got.type;
    if (same && want.type == 'r') same = want.reg == got.reg;
    if (same && want.type == 'i') same = masked(want.imm, c.imm_bits) == masked(got.imm, c.imm_bits);
    if (same && want.type == 'm')
      same = want.base == got.base && want.index == got.index && want.scale == got.scale &&
             masked(want.disp, 32) == masked(got.disp, 32) && (want.size == 0 || want.size == got.size);
    if (!same) return "operand " + std::to_string(i) + " want " + show(want) + " got " + show(got) + ": " + d.text;
  }
  return "";
}

// Runs cases without stopping at the first mismatch. Every case is counted, but only the first 40
// failure messages are kept. report turns them into non-fatal gtest failures.
struct sweep {
  int cases = 0;
  std::vector<std::string> failures;
  void run(const case_t& c, std::vector<op> ops) {
    ++cases;
    std::string why = check(c, ops);
    if (!why.empty() && failures.size() < 40) failures.push_back(c.what + ": " + why);
  }
  void report() {
    for (const std::string& f : failures) ADD_FAILURE() << f;
  }
};

// Sizes other than 1 and 2 are labelled 32.
std::string size_name(int size) { return size == 1 ? "8" : size == 2 ? "16" : "32"; }

// Each of ten codes runs at three widths. Per width this covers 64 reg,reg cases, 72 reg,imm cases
// and 5 cases per memory operand, 93030 cases in all.
TEST(EncoderSweep, TwoOperandArithmeticAndMov) {
  const struct { uint8_t code; const char* name; } codes[] = {
      {IC_ADC, "adc"}, {IC_ADD, "add"}, {IC_AND, "and"}, {IC_CMP, "cmp"}, {IC_OR, "or"},
      {IC_SBB, "sbb"}, {IC_SUB, "sub"}, {IC_XOR, "xor"}, {IC_TEST, "test"}, {IC_MOV, "mov"}};
  // The values cross the 8-bit and 32-bit signed boundaries. Because the comparison uses size*8
  // bits, 1000 at 8-bit width is checked as its low byte.
  const int32_t imms[] = {0, 1, -1, 127, -128, 128, -129, 1000, 0x7fffffff};
  std::vector<op> mems = memory_operands();
  sweep s;
  for (auto [code, name] : codes) {
    for (int size : {4, 2, 1}) {
      const uint8_t* regs = regs_of(size);
      // The reg,mem forms pass 0 as the size byte for 32-bit operands, while the mem,imm forms
      // pass 4.
      uint8_t size_byte = size == 4 ? 0 : size;
      std::string tag = std::string(name) + size_name(size);
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
          s.run({make(code, reg(regs[i]), reg(regs[j])), name, 32, 0, tag + " reg,reg"},
                {reg(regs[i]), reg(regs[j])});
      for (int i = 0; i < 8; ++i)
        for (int32_t v : imms)
          s.run({make(code, reg(regs[i]), imm(v)), name, size * 8, 0, tag + " reg,imm " + std::to_string(v)},
                {reg(regs[i]), imm(v)});
      for (const op& m : mems) {
        // The fourth argument of make is 0 when the register is the destination and 1 when memory
        // is, as the expected operand order shows.
        s.run({make(code, reg(regs[2]), m, 0, size_byte), name, 32, size, tag + " reg,mem"}, {reg(regs[2]), m});
        s.run({make(code, reg(regs[1]), m, 1, size_byte), name, 32, size, tag + " mem,reg"}, {m, reg(regs[1])});
        for (int32_t v : {5, -3, 1000})
          s.run({make(code, imm(v), m, 1, size == 4 ? 4 : size), name, size * 8, size, tag + " mem,imm"},
                {m, imm(v)});
      }
    }
  }
  s.report();
  // The lower bound catches a sweep that silently shrinks, for example if memory_operands returned
  // fewer forms.
  EXPECT_GT(s.cases, 10000);
}

TEST(EncoderSweep, ShiftsAndSingleOperandGroups) {
  const struct { uint8_t code; const char* name; } shifts[] = {
      {IC_RCL, "rcl"}, {IC_RCR, "rcr"}, {IC_ROL, "rol"}, {IC_ROR, "ror"},
      {IC_SHL, "shl"}, {IC_SAR, "sar"}, {IC_SHR, "shr"}};
  const struct { uint8_t code; const char* name; } groups[] = {
      {IC_DIV, "div"}, {IC_IDIV, "idiv"}, {IC_MUL, "mul"}, {IC_NEG, "neg"}, {IC_NOT, "not"},
      {IC_INC, "inc"}, {IC_DEC, "dec"}, {IC_IMUL, "imul"}};
  std::vector<op> mems = memory_operands();
  sweep s;
  for (int size : {4, 2, 1}) {
    const uint8_t* regs = regs_of(size);
    // The size byte here is 4 for 32-bit, unlike the 0 used in the arithmetic test.
    uint8_t size_byte = size == 4 ? 4 : size;
    for (auto [code, name] : shifts) {
      std::string tag = std::string(name) + size_name(size);
      // The first 40 memory forms: the absolute form plus 39 EAX-based forms.
      std::vector<op> targets(mems.begin(), mems.begin() + 40);
      for (int i = 0; i < 8; ++i) targets.push_back(reg(regs[i]));
      for (const op& t : targets) {
        bool is_reg = t.kind == OK_REG;
        // Register targets pass size 0 and leave the memory size uncompared.
        uint8_t sz = is_reg ? 0 : size_byte;
        int msize = is_reg ? 0 : size;
        // A count of 1 is swept alongside larger counts because x86 has a separate shorter
        // shift-by-one opcode.
        for (int32_t count : {1, 5, 31}) {
          if (is_reg)
            s.run({make(code, t, imm(count)), name, 8, msize, tag + " imm"}, {t, imm(count)});
          else
            s.run({make(code, imm(count), t, 1, sz), name, 8, msize, tag + " mem imm"}, {t, imm(count)});
        }
        if (is_reg)
          s.run({make(code, t, reg(R_CL)), name, 8, msize, tag + " cl"}, {t, reg(R_CL)});
        else
          s.run({make(code, reg(R_CL), t, 1, sz), name, 8, msize, tag + " mem cl"}, {t, reg(R_CL)});
      }
    }
    for (auto [code, name] : groups) {
      std::string tag = std::string(name) + size_name(size);
      for (int i = 0; i < 8; ++i) s.run({make(code, reg(regs[i]), none()), name, 32, 0, tag + " reg"}, {reg(regs[i])});
      // Every seventh memory form keeps the group sweep small while still touching every base.
      for (size_t k = 0; k < mems.size(); k += 7)
        s.run({make(code, none(), mems[k], 0, size_byte), name, 32, size, tag + " mem"}, {mems[k]});
    }
  }
  // Walks IC_SETA through IC_SETS, assuming the SETcc codes are contiguous. Only the "set" prefix
  // is checked, since this file pairs no condition name with each code.
  for (uint8_t code = IC_SETA; code <= IC_SETS; ++code) {
    rig::decoded probe;
    for (int i = 0; i < 8; ++i) {
      insn in = make(code, reg(kRegs8[i]), none());
      encoded_insn e;
      encoder_env env;
      ASSERT_EQ(encode_insn(in, env, e), 0);
      probe = rig::decode(e.bytes, e.length);
      ASSERT_TRUE(probe.ok);
      EXPECT_EQ(probe.size, e.length);
      EXPECT_EQ(probe.mnemonic.substr(0, 3), "set");
      ASSERT_EQ(probe.operands.size(), 1u);
      EXPECT_EQ(probe.operands[0].reg, kRegNames[kRegs8[i]]);
    }
  }
  s.report();
}

TEST(EncoderSweep, MultiRegisterForms) {
  std::vector<op> mems = memory_operands();
  sweep s;
  for (int size : {4, 2}) {
    const uint8_t* regs = regs_of(size);
    // Memory-operand size byte: 0 for 32-bit destinations and 2 for 16-bit ones.
    uint8_t sb = size == 4 ? 0 : 2;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        s.run({make(IC_IMUL, reg(regs[i]), reg(regs[j])), "imul", 32, 0, "imul r,r"}, {reg(regs[i]), reg(regs[j])});
        s.run({make(IC_XCHG, reg(regs[i]), reg(regs[j])), "xchg", 32, 0, "xchg r,r"}, {reg(regs[i]), reg(regs[j])});
        // Skips position 0 at both ends, so the 8-bit exchanges never involve AL.
        if (regs[i] != R_EAX && regs[j] != R_EAX && regs[i] != R_AX && regs[j] != R_AX)
          s.run({make(IC_XCHG, reg(kRegs8[i]), reg(kRegs8[j])), "xchg", 32, 0, "xchg r8"}, {reg(kRegs8[i]), reg(kRegs8[j])});
        // The sixth argument of make is the shift count, which Capstone shows as a third,
        // immediate operand.
        s.run({make(IC_SHLD, reg(regs[i]), reg(regs[j]), 0, 0, 7), "shld", 8, 0, "shld imm"},
              {reg(regs[i]), reg(regs[j]), imm(7)});
        // With no immediate given, the double shift is expected to use CL as its third operand.
        s.run({make(IC_SHRD, reg(regs[i]), reg(regs[j])), "shrd", 8, 0, "shrd cl"},
              {reg(regs[i]), reg(regs[j]), reg(R_CL)});
        s.run({make(IC_IMUL, reg(regs[i]), reg(regs[j]), 0, 0, 1000), "imul", size * 8, 0, "imul r,r,imm"},
              {reg(regs[i]), reg(regs[j]), imm(1000)});
      }
      // The two-operand immediate multiply decodes as three operands with the register repeated.
      // -5 fits in a signed byte and 300 does not.
      s.run({make(IC_IMUL, reg(regs[i]), imm(-5)), "imul", size * 8, 0, "imul r,imm8"},
            {reg(regs[i]), reg(regs[i]), imm(-5)});
      s.run({make(IC_IMUL, reg(regs[i]), imm(300)), "imul", size * 8, 0, "imul r,imm"},
            {reg(regs[i]), reg(regs[i]), imm(300)});
      s.run({make(IC_PUSH, none(), reg(regs[i])), "push", 32, 0, "push r"}, {reg(regs[i])});
      s.run({make(IC_POP, reg(regs[i]), none()), "pop", 32, 0, "pop r"}, {reg(regs[i])});
      // Every third memory form is used here.
      for (size_t k = 0; k < mems.size(); k += 3) {
        const op& m = mems[k];
        s.run({make(IC_IMUL, reg(regs[i]), m, 0, sb), "imul", 32, size, "imul r,m"}, {reg(regs[i]), m});
        // The exchange with memory is expected with the memory operand first; check also accepts
        // the swapped order.
        s.run({make(IC_XCHG, reg(regs[i]), m, 0, sb), "xchg", 32, size, "xchg r,m"}, {m, reg(regs[i])});
        // LEA uses mem_size 0 because it reads no memory, so no operand size is compared.
        s.run({make(IC_LEA, reg(regs[i]), m, 0, sb), "lea", 32, 0, "lea"}, {reg(regs[i]), m});
        s.run({make(IC_MOVZX, reg(regs[i]), m, 0, 1), "movzx", 32, 1, "movzx r,m8"}, {reg(regs[i]), m});
        // These forms are swept only with 32-bit destinations.
        if (size == 4) {
          s.run({make(IC_MOVSX, reg(regs[i]), m, 0, 2), "movsx", 32, 2, "movsx r,m16"}, {reg(regs[i]), m});
          s.run({make(IC_PUSH, none(), m), "push", 32, 4, "push m"}, {m});
          s.run({make(IC_POP, none(), m), "pop", 32, 4, "pop m"}, {m});
          s.run({make(IC_SHLD, reg(regs[i]), m, 1, 0, 3), "shld", 8, 4, "shld m,r,imm"}, {m, reg(regs[i]), imm(3)});
        }
      }
      for (int j = 0; j < 8; ++j) {
        s.run({make(IC_MOVSX, reg(regs[i]), reg(kRegs8[j])), "movsx", 32, 0, "movsx r,r8"}, {reg(regs[i]), reg(kRegs8[j])});
        if (size == 4)
          s.run({make(IC_MOVZX, reg(regs[i]), reg(kRegs16[j])), "movzx", 32, 0, "movzx r,r16"}, {reg(regs[i]), reg(kRegs16[j])});
      }
    }
  }
  s.report();
}

TEST(EncoderSweep, X87MemoryAndRegisterForms) {
  const struct { uint8_t code; const char* name; bool integer; } sized[] = {
      {IC_FADD, "fadd", false}, {IC_FCOM, "fcom", false}, {IC_FCOMP, "fcomp", false},
      {IC_FDIV, "fdiv", false}, {IC_FDIVR, "fdivr", false}, {IC_FMUL, "fmul", false},
      {IC_FSUB, "fsub", false}, {IC_FSUBR, "fsubr", false}, {IC_FLD, "fld", false},
      {IC_FST, "fst", false}, {IC_FSTP, "fstp", false}, {IC_FIADD, "fiadd", true},
      {IC_FICOM, "ficom", true}, {IC_FICOMP, "ficomp", true}, {IC_FIDIV, "fidiv", true},
      {IC_FIDIVR, "fidivr", true}, {IC_FILD, "fild", true}, {IC_FIMUL, "fimul", true},
      {IC_FIST, "fist", true}, {IC_FISTP, "fistp", true}, {IC_FISUB, "fisub", true},
      {IC_FISUBR, "fisubr", true}};
  std::vector<op> mems = memory_operands();
  sweep s;
  for (auto [code, name, integer] : sized) {
    // Float forms use 4 and 8 bytes and integer forms 2 and 4. FILD and FISTP add 8 bytes, and FLD
    // and FSTP add the 10-byte extended form.
    std::vector<int> sizes = integer ? std::vector<int>{2, 4} : std::vector<int>{4, 8};
    if (code == IC_FILD || code == IC_FISTP) sizes.push_back(8);
    if (code == IC_FLD || code == IC_FSTP) sizes.push_back(10);
    for (int size : sizes)
      for (size_t k = 0; k < mems.size(); k += 5)
        s.run({make(code, none(), mems[k], 0, size), name, 32, size, std::string(name) + " m" + std::to_string(size)},
              {mems[k]});
  }
  const struct { uint8_t code; const char* name; } others[] = {
      {IC_FLDCW, "fldcw"}, {IC_FNSTCW, "fnstcw"}, {IC_FNSTENV, "fnstenv"}, {IC_FLDENV, "fldenv"},
      {IC_FRSTOR, "frstor"}, {IC_FNSAVE, "fnsave"}, {IC_FNSTSW, "fnstsw"}};
  // Control, environment and status forms use every eleventh memory form and do not compare memory
  // size.
  for (auto [code, name] : others)
    for (size_t k = 0; k < mems.size(); k += 11) s.run({make(code, none(), mems[k]), name, 32, 0, name}, {mems[k]});
  // Register forms with ST(0) as the result (not reversed); the decoder
  // names only ST(i).
  const struct { uint8_t code; const char* name; } st0[] = {
      {IC_FADD, "fadd"}, {IC_FMUL, "fmul"}, {IC_FSUB, "fsub"}, {IC_FSUBR, "fsubr"},
      {IC_FDIV, "fdiv"}, {IC_FDIVR, "fdivr"}};
  for (auto [code, name] : st0)
    for (int i = 0; i < 8; ++i)
      s.run({make(code, reg(R_ST0), reg(R_ST0 + i)), name, 32, 0, std::string(name) + " st0,sti"},
            {reg(R_ST0 + i)});
  // Reversed and popping forms: ST(i) is the result.
  const struct { uint8_t code; const char* name; } sti[] = {
      {IC_FADD, "fadd"}, {IC_FMUL, "fmul"}, {IC_FADDP, "faddp"}, {IC_FMULP, "fmulp"}};
  // The count starts at 1 so ST(0) is never paired with itself.
  for (auto [code, name] : sti) {
    for (int i = 1; i < 8; ++i) {
      std::vector<op> shown = {reg(R_ST0 + i), reg(R_ST0)};
      if (code == IC_FADDP || code == IC_FMULP) shown.pop_back();  // shown as "faddp st(i)"
      s.run({make(code, reg(R_ST0 + i), reg(R_ST0)), name, 32, 0, std::string(name) + " sti,st0"}, shown);
    }
  }
  const struct { uint8_t code; const char* name; } single[] = {
      {IC_FLD, "fld"}, {IC_FST, "fst"}, {IC_FSTP, "fstp"}, {IC_FXCH, "fxch"}, {IC_FCOM, "fcom"},
      {IC_FCOMP, "fcomp"}, {IC_FUCOM, "fucom"}, {IC_FUCOMP, "fucomp"}, {IC_FFREE, "ffree"}};
  for (auto [code, name] : single)
    for (int i = 1; i < 8; ++i)
      s.run({make(code, none(), reg(R_ST0 + i)), name, 32, 0, std::string(name) + " sti"}, {reg(R_ST0 + i)});
  s.report();
}

// The reversed subtract and divide forms are named inconsistently across
// disassemblers, so they are checked against the processor's opcode map.
TEST(EncoderSweep, X87ReversedArithmeticOpcodes) {
  // Each row gives the expected first opcode byte and the second byte for ST(0). The register
  // number is added to the second byte, so IC_FSUBR with ST(3) must encode as DC E3.
  const struct { uint8_t code; uint8_t first; uint8_t second; } rows[] = {
      {IC_FSUB, 0xDC, 0xE8}, {IC_FSUBR, 0xDC, 0xE0}, {IC_FDIV, 0xDC, 0xF8}, {IC_FDIVR, 0xDC, 0xF0},
      {IC_FSUBP, 0xDE, 0xE8}, {IC_FSUBRP, 0xDE, 0xE0}, {IC_FDIVP, 0xDE, 0xF8}, {IC_FDIVRP, 0xDE, 0xF0},
      {IC_FADDP, 0xDE, 0xC0}, {IC_FMULP, 0xDE, 0xC8}};
  for (auto r : rows) {
    for (int i = 1; i < 8; ++i) {
      encoded_insn e;
      encoder_env env;
      ASSERT_EQ(encode_insn(make(r.code, reg(R_ST0 + i), reg(R_ST0)), env, e), 0) << int(r.code);
      ASSERT_EQ(e.length, 2);
      EXPECT_EQ(e.bytes[0], r.first) << int(r.code);
      EXPECT_EQ(e.bytes[1], r.second + i) << int(r.code);
      // Only the decoded length is checked, since mnemonics for these forms differ between
      // disassemblers.
      EXPECT_EQ(rig::decode(e.bytes, 2).size, 2u);
    }
  }
}

}  // namespace
