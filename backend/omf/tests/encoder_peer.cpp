// kqencpeer: every instruction form the encoder emits, judged by GNU as.
//
// Each instruction code is tried with every operand-kind pair, direction,
// size byte and the flags that change its bytes; a form the encoder accepts
// is then encoded with every register in each register operand, every
// memory form (each base, index, scale and displacement width, symbolic or
// not), immediates at the edges of each width and address immediates with
// and without a symbol. Every encoded instruction is written as assembler
// text from what the record means (the result operand, the other operand,
// the operand size), all of them are assembled by `as --32` in one file,
// and the object's bytes and relocations are compared with the encoder's
// bytes and fix-up fields: the same bytes outside the fields, the same
// addend inside an absolute one, and each fix-up where a relocation of its
// width lies (a selector's or a 16:32 pointer's inside the assembler's
// field) and inside the instruction.
//
// A byte difference is a failure unless it is one of the forms listed in
// kAlternatives, each a choice the encoder's tables make where the
// assembler makes another; those must still decode to the same
// instruction (Capstone).
//
// usage: kqencpeer [--every N] [--show N] [--as PROGRAM]
//   --every N  the forms of every N-th combination only (a slice); prints the
//              count and the time
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "omf/encoder.h"
#include "omf/encoding_tables.h"
#include "testrig/insn_builder.h"
#include "testrig/rig.h"

namespace {

namespace fs = std::filesystem;
using namespace tb;

// ---- symbols: fake ones, named for the assembler ----

symbol* sym(int n) { return fake_symbol(n); }
// Names a symbol by finding which of sym(1) through sym(7) returns its pointer, e.g. sym(5) is
// written sym_5; any other pointer, null included, comes out as sym_0, so every symbol the text
// names is one of eight fixed names.
std::string sym_name(const symbol* s) {
  for (int n = 1; n < 8; ++n)
    if (s == sym(n)) return "sym_" + std::to_string(n);
  return "sym_0";
}

// ---- what a record means, written as assembler text ----

const char* const kRegNames[REG_CODE_COUNT] = {
    "",      "eax",   "ebx",   "ecx",   "edx",   "edi",   "esi",   "ebp",   "esp",   "ax",    "bx",    "cx",
    "dx",    "di",    "si",    "bp",    "sp",    "al",    "bl",    "cl",    "dl",    "",      "",      "",
    "",      "ah",    "bh",    "ch",    "dh",    "st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
    "st(7)", "ss",    "cs",    "ds",    "es",    "fs",    "gs",    "",      "",
};

// The register tests rely on each class's codes being contiguous: R_AX through R_SP for words, the
// two runs R_AL..R_DL and R_AH..R_DH for bytes, and R_SS..R_GS for segment registers.
bool is_reg16(uint8_t r) { return r >= R_AX && r <= R_SP; }
bool is_reg8(uint8_t r) { return (r >= R_AL && r <= R_DL) || (r >= R_AH && r <= R_DH); }
bool is_seg(uint8_t r) { return r >= R_SS && r <= R_GS; }
// Memory is the absolute kind or any kind from OK_BASE upward, so every based and indexed kind
// must sit at or past OK_BASE in the kind numbering.
bool is_memory(uint8_t k) { return k == OK_ABS_MEM || k >= OK_BASE; }

// Writes a signed value the way GNU as reads it, with the sign before the magnitude: -16 gives
// -0x10 and 255 gives 0xff. Callers that want an address cast to uint32_t first, so -16 then gives
// 0xfffffff0.
std::string hex(int64_t v) {
  char b[32];
  if (v < 0) std::snprintf(b, sizeof b, "-0x%llx", static_cast<unsigned long long>(-v));
  else std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// One operand as the record holds it.
struct operand {
  uint8_t kind = 0, reg = 0, base = 0, index = 0, scale = 1;
  int32_t value = 0;
  symbol* s = nullptr;
};

// Here the destination holds no base, index or scale (base and index 0, scale 1), so a destination
// memory operand can only be written in the absolute form; variants() makes no based memory
// destinations, which matches this.
operand dest_of(const insn& in) { return {in.dkind, in.dest_reg, 0, 0, 1, in.dest_value, in.dest_sym}; }
// The source's register field doubles as its base, so a based memory source takes its base from
// src_reg. A scale of 0 in the record is read as 1, and imm and node supply the value and the
// symbol.
operand source_of(const insn& in) {
  return {in.skind, in.src_reg, in.src_reg, in.index_reg, static_cast<uint8_t>(in.scale ? in.scale : 1), in.imm,
          in.node};
}

// Maps an operand size in bytes to the Intel size keyword. 6 is the fword of a 16:32 pointer and
// 10 the x87 tbyte. 0 or any other size gives no keyword, which LEA and the x87 environment and
// state forms use so that the assembler takes the size from the mnemonic.
const char* ptr_word(int bytes) {
  switch (bytes) {
    case 1: return "byte ptr ";
    case 2: return "word ptr ";
    case 4: return "dword ptr ";
    case 6: return "fword ptr ";
    case 8: return "qword ptr ";
    case 10: return "tbyte ptr ";
    default: return "";
  }
}

// An absolute operand with a symbol is bracketed, e.g. [sym_3+0x20]. Without a symbol it is
// written ds:0x1234; the segment override is what makes GNU as read a bare number as a memory
// address instead of an immediate.
std::string memory_text(const operand& o, int bytes) {
  std::string t = ptr_word(bytes);
  if (o.kind == OK_ABS_MEM) {
    if (o.s != nullptr) return t + "[" + sym_name(o.s) + (o.value ? "+" + hex(o.value) : "") + "]";
    return t + "ds:" + hex(static_cast<uint32_t>(o.value));
  }
  // Which parts a kind has follows from its place in the kind numbering: kinds up to OK_BI2_SYM
  // carry a base and kinds from OK_BI on carry an index. The BI kinds between the two carry both,
  // and the later kinds carry an index only.
  bool has_base = o.kind <= OK_BI2_SYM;
  bool has_index = o.kind >= OK_BI;
  bool symbolic = o.kind == OK_BASE_SYM || o.kind == OK_BI_SYM || o.kind == OK_BI2_SYM || o.kind == OK_INDEX_SYM;
  bool disp = symbolic || o.kind == OK_BASE_DISP || o.kind == OK_BI_DISP || o.kind == OK_BI2_DISP ||
              o.kind == OK_INDEX_DISP;
  std::string in;
  if (has_base) in += kRegNames[o.base];
  if (has_index) in += std::string(in.empty() ? "" : "+") + kRegNames[o.index] + "*" + std::to_string(o.scale);
  if (symbolic) in += "+" + sym_name(o.s);
  // The displacement is written when it is nonzero, when there is no base, or when a symbol
  // precedes it. A negative one brings its own sign, so -128 on EBX gives [ebx-0x80], and a zero
  // one after an index alone gives [ecx*2+0x0].
  if (disp && (o.value != 0 || !has_base || symbolic)) in += (o.value < 0 ? "" : "+") + hex(o.value);
  // [index*scale + disp32] keeps its SIB form: the assembler would
  // otherwise take index*1 as a base.
  return t + "[" + in + "]";
}

// Only an address immediate with a symbol becomes an offset expression, e.g. offset sym_2+0x8. A
// symbol-less address and a plain immediate are both written as the raw number, and so is a label,
// which reaches here through op_text.
std::string immediate_text(const operand& o) {
  if (o.kind == OK_ADDR && o.s != nullptr) return "offset " + sym_name(o.s) + (o.value ? "+" + hex(o.value) : "");
  return hex(o.value);
}

// meaning_of's result. main writes a code16 line between .code16 and .code32, and all_forms builds
// its duplicate key from both fields.
struct meaning {
  std::string text;    // the assembler line (empty: no instruction means this record)
  bool code16 = false; // written in 16-bit code
};

// Built once on first use; a code not listed has no name, and name() in meaning_of returns empty
// for it. IC_CALLF shares call and IC_FNSTSW_AX shares fnstsw; meaning_of tells these apart by
// their operand or by a case of their own.
const std::map<uint8_t, const char*>& mnemonics() {
  static const std::map<uint8_t, const char*> m = {
      {IC_ADC, "adc"}, {IC_ADD, "add"}, {IC_AND, "and"}, {IC_CMP, "cmp"}, {IC_OR, "or"}, {IC_SBB, "sbb"},
      {IC_SUB, "sub"}, {IC_XOR, "xor"}, {IC_TEST, "test"}, {IC_MOV, "mov"}, {IC_XCHG, "xchg"},
      {IC_BOUND, "bound"}, {IC_LSS, "lss"}, {IC_LEA, "lea"}, {IC_MOVSX, "movsx"}, {IC_MOVZX, "movzx"},
      {IC_INC, "inc"}, {IC_DEC, "dec"}, {IC_DIV, "div"}, {IC_IDIV, "idiv"}, {IC_MUL, "mul"}, {IC_NEG, "neg"},
      {IC_NOT, "not"}, {IC_IMUL, "imul"}, {IC_RCL, "rcl"}, {IC_RCR, "rcr"}, {IC_ROL, "rol"}, {IC_ROR, "ror"},
      {IC_SHL, "shl"}, {IC_SAR, "sar"}, {IC_SHR, "shr"}, {IC_SHLD, "shld"}, {IC_SHRD, "shrd"},
      {IC_PUSH, "push"}, {IC_POP, "pop"}, {IC_CALL, "call"}, {IC_JMP, "jmp"}, {IC_CALLF, "call"},
      {IC_CBW, "cbw"}, {IC_CDQ, "cdq"}, {IC_CWD, "cwd"}, {IC_CLC, "clc"}, {IC_CLD, "cld"}, {IC_CLI, "cli"},
      {IC_CMC, "cmc"}, {IC_CMPSB, "cmpsb"}, {IC_CMPSW, "cmpsw"}, {IC_CMPSD, "cmpsd"}, {IC_HLT, "hlt"},
      {IC_INT3, "int3"}, {IC_INTO, "into"}, {IC_IRETD, "iretd"}, {IC_LEAVE, "leave"}, {IC_LODSB, "lodsb"},
      {IC_LODSW, "lodsw"}, {IC_LODSD, "lodsd"}, {IC_MOVSB, "movsb"}, {IC_MOVSW, "movsw"}, {IC_MOVSD, "movsd"},
      {IC_NOP, "nop"}, {IC_POPAD, "popad"}, {IC_POPFD, "popfd"}, {IC_PUSHAD, "pushad"}, {IC_PUSHFD, "pushfd"},
      {IC_REP, "rep"}, {IC_REPNE, "repne"}, {IC_REPE, "repe"}, {IC_SAHF, "sahf"}, {IC_SCASB, "scasb"},
      {IC_SCASD, "scasd"}, {IC_SCASW, "scasw"}, {IC_STC, "stc"}, {IC_STD, "std"}, {IC_STI, "sti"},
      {IC_STOSB, "stosb"}, {IC_STOSW, "stosw"}, {IC_STOSD, "stosd"}, {IC_WAIT, "wait"},
      // x87
      {IC_FABS, "fabs"}, {IC_FADD, "fadd"}, {IC_FADDP, "faddp"}, {IC_FCHS, "fchs"}, {IC_FNCLEX, "fnclex"},
      {IC_FCOM, "fcom"}, {IC_FCOMP, "fcomp"}, {IC_FCOMPP, "fcompp"}, {IC_FCOS, "fcos"}, {IC_FDECSTP, "fdecstp"},
      {IC_FDIV, "fdiv"}, {IC_FDIVP, "fdivp"}, {IC_FDIVR, "fdivr"}, {IC_FDIVRP, "fdivrp"}, {IC_FFREE, "ffree"},
      {IC_FIADD, "fiadd"}, {IC_FICOM, "ficom"}, {IC_FICOMP, "ficomp"}, {IC_FINCSTP, "fincstp"},
      {IC_FIDIV, "fidiv"}, {IC_FIDIVR, "fidivr"}, {IC_FILD, "fild"}, {IC_FIMUL, "fimul"}, {IC_FNINIT, "fninit"},
      {IC_FIST, "fist"}, {IC_FISTP, "fistp"}, {IC_FISUB, "fisub"}, {IC_FISUBR, "fisubr"}, {IC_FLD, "fld"},
      {IC_FLDCW, "fldcw"}, {IC_FLDENV, "fldenv"}, {IC_FLDLG2, "fldlg2"}, {IC_FLDLN2, "fldln2"},
      {IC_FLDL2E, "fldl2e"}, {IC_FLDL2T, "fldl2t"}, {IC_FLDPI, "fldpi"}, {IC_FLDZ, "fldz"}, {IC_FLD1, "fld1"},
      {IC_FMUL, "fmul"}, {IC_FMULP, "fmulp"}, {IC_FNOP, "fnop"}, {IC_FPATAN, "fpatan"}, {IC_FPREM, "fprem"},
      {IC_FPREM1, "fprem1"}, {IC_FPTAN, "fptan"}, {IC_FRNDINT, "frndint"}, {IC_FRSTOR, "frstor"},
      {IC_FNSAVE, "fnsave"}, {IC_FSCALE, "fscale"}, {IC_FSIN, "fsin"}, {IC_FSINCOS, "fsincos"},
      {IC_FSQRT, "fsqrt"}, {IC_FST, "fst"}, {IC_FSTP, "fstp"}, {IC_FNSTCW, "fnstcw"}, {IC_FNSTENV, "fnstenv"},
      {IC_FNSTSW, "fnstsw"}, {IC_FNSTSW_AX, "fnstsw"}, {IC_FSUB, "fsub"}, {IC_FSUBP, "fsubp"},
      {IC_FSUBR, "fsubr"}, {IC_FSUBRP, "fsubrp"}, {IC_FTST, "ftst"}, {IC_FUCOM, "fucom"}, {IC_FUCOMP, "fucomp"},
      {IC_FUCOMPP, "fucompp"}, {IC_FXAM, "fxam"}, {IC_FXCH, "fxch"}, {IC_FXTRACT, "fxtract"},
      {IC_FYL2X, "fyl2x"}, {IC_FYL2XP1, "fyl2xp1"}, {IC_F2XM1, "f2xm1"},
  };
  return m;
}

// Indexed by the code's distance from IC_JA (and kSetcc by its distance from IC_SETA), so each
// order here must follow the order of those codes.
const char* const kJcc[16] = {"ja", "jae", "jb", "jbe", "je", "jg", "jge", "jl",
                              "jle", "jne", "jno", "jns", "jo", "jp", "jnp", "js"};
const char* const kSetcc[16] = {"seta", "setae", "setb", "setbe", "sete", "setg", "setge", "setl",
                                "setle", "setne", "setno", "setns", "seto", "setp", "setnp", "sets"};

// The operand size in bytes: the size byte, else the registers.
int operand_bytes(const insn& in, const operand& d, const operand& s, bool shift) {
  if (in.size == 1) return 1;
  if (in.size == 2) return 2;
  // Any other nonzero size byte, the x87 sizes 8 and 10 included, counts as 4 here; the x87 branch
  // of meaning_of reads the size byte itself.
  if (in.size != 0) return 4;
  // Only register operands count here, so with no size byte and no register the size falls through
  // to 4.
  uint8_t rd = d.kind == OK_REG ? d.reg : 0, rs = s.kind == OK_REG ? s.reg : 0;
  // For a shift the count operand (the one that is not the result) is dropped, so shl eax, cl
  // stays at 4 bytes instead of taking CL's byte size. With dir 0 the count is the source; with
  // dir 1 it is the destination.
  if (shift) (in.dir == 0 ? rs : rd) = 0;
  // Word registers and segment registers mean 2 bytes and are tested before byte registers, so AX
  // paired with CL in a non-shift record gives 2.
  if (is_reg16(rd) || is_reg16(rs) || is_seg(rd) || is_seg(rs)) return 2;
  if (is_reg8(rd) || is_reg8(rs)) return 1;
  return 4;
}

// A general register at the operand size: the member of its family there
// (the encoder refuses a register that has none).
std::string reg_at(uint8_t r, int bytes) {
  // The empty code 0 and every code from R_ST0 on (the x87 and segment registers, in kRegNames'
  // order) are written by their own name; only general registers are moved across sizes.
  if (r == 0 || r >= R_ST0) return kRegNames[r];
  bool high = r >= R_AH && r <= R_DH;
  // The family row's columns are dword, word, low byte and high byte. A high byte register asked
  // for at 1 byte keeps column 3, so AH stays ah, while EAX asked for at 1 byte takes column 2 of
  // its row.
  int column = bytes == 4 ? 0 : bytes == 2 ? 1 : high ? 3 : 2;
  return kRegNames[reg_family[r][column]];
}

// Kinds that are neither register nor memory, labels among them, go through immediate_text.
std::string op_text(const operand& o, int bytes) {
  if (o.kind == OK_REG) return reg_at(o.reg, bytes);
  if (is_memory(o.kind)) return memory_text(o, bytes);
  return immediate_text(o);
}

// The assembler line of an encoded record, from the record's meaning. An
// empty line: no instruction means it (the encoder should have refused it).
meaning meaning_of(const insn& raw, bool short_jump) {
  // The copy lets the direction be set for a one-operand record: with no destination dir becomes
  // 0, and with no source it becomes 1. In both cases result names the empty operand and other the
  // filled one, so the one-operand cases read single, and the two-operand cases below reject such
  // records through their OK_NONE test.
  insn in = raw;
  if (in.dkind == OK_NONE) in.dir = 0;
  else if (in.skind == OK_NONE) in.dir = 1;
  operand d = dest_of(in), s = source_of(in);
  const operand& result = in.dir == 0 ? d : s;
  const operand& other = in.dir == 0 ? s : d;
  // single is whichever operand is present, the destination first.
  const operand& single = d.kind != OK_NONE ? d : s;
  meaning m;
  // A record flagged INSN_NO_OPSIZE is written in 16-bit code, where the default operand size is a
  // word, so word operations need no 0x66 prefix.
  m.code16 = (in.flags & INSN_NO_OPSIZE) != 0;
  const uint8_t code = in.code;
  auto name = [&]() -> std::string {
    auto it = mnemonics().find(code);
    return it == mnemonics().end() ? "" : it->second;
  };
  const bool shift = code == IC_RCL || code == IC_RCR || code == IC_ROL || code == IC_ROR || code == IC_SHL ||
                     code == IC_SAR || code == IC_SHR;
  // Computed once for all branches; the data directives and the jumps do not use it.
  int bytes = operand_bytes(in, d, s, shift);
  // Data directives take the low byte or word of the destination value, e.g. 0x1234 under DB gives
  // .byte 0x34. A DD with a symbol becomes a symbol expression, so the assembler emits a
  // relocation for it.
  if (code == IC_DB) return {".byte " + hex(in.dest_value & 0xFF)};
  if (code == IC_DW) return {".word " + hex(in.dest_value & 0xFFFF)};
  if (code == IC_DD) {
    if ((in.dkind == OK_ADDR || in.dkind == OK_ABS_MEM) && in.dest_sym != nullptr)
      return {".long " + sym_name(in.dest_sym) + (in.dest_value ? "+" + hex(in.dest_value) : "")};
    return {".long " + hex(static_cast<uint32_t>(in.dest_value))};
  }
  if (code >= IC_JA && code <= IC_JS) {
    // A conditional jump means something only with a label operand. Any other operand gives an
    // empty line, which main reports as a record that no instruction means.
    if (single.kind != OK_LABEL) return m;
    // The short form jumps to a local label on the very next line. This makes a two-line text,
    // which main counts when it numbers the lines.
    m.text = std::string(kJcc[code - IC_JA]) + " " + (short_jump ? "1f\n1:" : sym_name(single.s));
    return m;
  }
  if (code >= IC_SETA && code <= IC_SETS) {
    // SETcc writes a single byte, so its operand is always written at 1 byte, whatever the size
    // byte says.
    m.text = std::string(kSetcc[code - IC_SETA]) + " " + op_text(single, 1);
    return m;
  }
  if (code >= IC_FABS && code <= IC_F2XM1) {
    std::string n = name();
    if (n.empty()) return m;
    // FNSTSW AX and FCOMPP take fixed text before any operand is read.
    if (code == IC_FNSTSW_AX) return {"fnstsw ax"};
    if (code == IC_FCOMPP) return {"fcompp"};
    bool dreg = d.kind == OK_REG, sreg = s.kind == OK_REG;
    if (d.kind == OK_NONE && s.kind == OK_NONE) return {n};
    // Codes of one ST(i) operand name the one that is not ST(0).
    const bool one = code == IC_FCOM || code == IC_FCOMP || code == IC_FUCOM || code == IC_FUCOMP ||
                     code == IC_FXCH || code == IC_FFREE || code == IC_FLD || code == IC_FST || code == IC_FSTP;
    if (dreg && sreg && !is_memory(d.kind) && !is_memory(s.kind)) {
      // The codes outside the one-operand set keep the direction order, e.g. FADD with dir 0,
      // destination ST(0) and source ST(2) gives fadd st(0), st(2). A one-operand code given ST(0)
      // twice writes st(0).
      if (one) return {n + " " + kRegNames[d.reg != R_ST0 ? d.reg : s.reg]};
      return {n + " " + kRegNames[result.reg] + ", " + kRegNames[other.reg]};
    }
    // A single register beside an immediate, or beside nothing, is written alone.
    if ((dreg || sreg) && !is_memory(d.kind) && !is_memory(s.kind)) return {n + " " + kRegNames[dreg ? d.reg : s.reg]};
    // The popping arithmetic has no memory form: its table row is the
    // plain one's.
    static const std::map<uint8_t, const char*> kNoPop = {{IC_FADDP, "fadd"}, {IC_FMULP, "fmul"},
                                                          {IC_FSUBP, "fsub"}, {IC_FSUBRP, "fsubr"},
                                                          {IC_FDIVP, "fdiv"}, {IC_FDIVRP, "fdivr"}};
    if (auto np = kNoPop.find(code); np != kNoPop.end()) n = np->second;
    // The memory operand is the source when the source is memory, else the destination, which can
    // only be an absolute one.
    const operand& mem = is_memory(s.kind) ? s : d;
    // A size byte of 0 means a dword, and 2, 8 and 10 give word, qword and tbyte; for example, FLD
    // with size 10 becomes fld tbyte ptr [...].
    int width = in.size == 0 ? 4 : in.size;
    if (code == IC_FLDCW || code == IC_FNSTCW || code == IC_FNSTSW) width = 2;
    // These operate on an environment or save area whose size the mnemonic fixes, so they get no
    // size keyword.
    if (code == IC_FLDENV || code == IC_FNSTENV || code == IC_FRSTOR || code == IC_FNSAVE) width = 0;
    return {n + " " + memory_text(mem, width)};
  }
  std::string n = name();
  // The segment prefix codes are written as bare prefix lines, which GNU as assembles to the
  // prefix byte alone.
  if (code == IC_FS_PREFIX) return {"fs"};
  if (code == IC_SS_PREFIX) return {"ss"};
  // A one-byte instruction is its opcode whatever the operand fields hold.
  if (encoding_table[code].form[FORM_IMM].second == ENC_ONE_BYTE && !n.empty()) return {n};
  switch (code) {
    case IC_ADC: case IC_ADD: case IC_AND: case IC_CMP: case IC_OR: case IC_SBB: case IC_SUB: case IC_XOR:
    case IC_TEST: case IC_MOV:
      if (result.kind == OK_NONE || other.kind == OK_NONE) return m;
      // The {load} pseudo-prefix asks GNU as for the opcode whose ModRM reg field holds the
      // result, so a register pair has one spelling on both sides. TEST is written without it, and
      // its field order is judged by an alternative instead.
      m.text = (result.kind == OK_REG && other.kind == OK_REG && code != IC_TEST ? "{load} " : "") + n + " " +
               op_text(result, bytes) + ", " + op_text(other, bytes);
      return m;
    case IC_XCHG:
      // XCHG is symmetric, so it is written in destination, source order whatever the direction.
      m.text = n + " " + op_text(d, bytes) + ", " + op_text(s, bytes);
      return m;
    case IC_LEA:
      // An address or immediate source is written as a memory operand, e.g. lea eax, [sym_1+0x8]
      // or lea eax, ds:0x1234. A memory source is written without a size keyword.
      if (s.kind == OK_ADDR || s.kind == OK_IMM)
        m.text = "lea " + op_text(result, bytes) + ", " +
                 (s.s != nullptr ? "[" + sym_name(s.s) + (s.value ? "+" + hex(s.value) : "") + "]"
                                 : "ds:" + hex(static_cast<uint32_t>(s.value)));
      else
        m.text = "lea " + op_text(result, bytes) + ", " + memory_text(s, 0);
      return m;
    case IC_BOUND:
      // BOUND reads two bounds, so its memory is twice the operand size (a qword for 4 bytes). LSS
      // reads an offset and a selector, 4 + 2 = 6 bytes, which is the fword.
      m.text = "bound " + op_text(d, bytes) + ", " + memory_text(s, bytes * 2);
      return m;
    case IC_LSS:
      m.text = "lss " + op_text(d, bytes) + ", " + memory_text(s, bytes + 2);
      return m;
    case IC_MOVSX: case IC_MOVZX: {
      // For a register source the width is 1 if it is a byte register, else 2. A memory source is
      // a word only when the size byte is 2 and the result is not a 16-bit register: with size 2,
      // movzx eax reads word ptr while movzx ax reads byte ptr.
      int from = other.kind == OK_REG ? (is_reg8(other.reg) ? 1 : 2) : in.size == 2 && !is_reg16(result.reg) ? 2 : 1;
      // The result register is written by its own name, not resized to the operand size.
      m.text = n + " " + std::string(kRegNames[result.reg]) + ", " + op_text(other, from);
      return m;
    }
    case IC_INC: case IC_DEC: case IC_DIV: case IC_IDIV: case IC_MUL: case IC_NEG: case IC_NOT:
      m.text = n + " " + op_text(single, bytes);
      return m;
    case IC_IMUL:
      // There are four shapes. A second immediate gives the three-operand form with that
      // immediate. An immediate other operand gives the three-operand form with the result
      // repeated, e.g. imul eax, eax, 0x5. A single operand gives the one-operand form, and two
      // operands give the two-operand form.
      if (in.imm2 != 0) {
        m.text = "imul " + op_text(result, bytes) + ", " + op_text(other, bytes) + ", " + hex(in.imm2);
      } else if (other.kind == OK_IMM || other.kind == OK_ADDR) {
        m.text = "imul " + op_text(result, bytes) + ", " + op_text(result, bytes) + ", " + immediate_text(other);
      } else if (d.kind == OK_NONE || s.kind == OK_NONE) {
        m.text = "imul " + op_text(single, bytes);
      } else {
        m.text = "imul " + op_text(result, bytes) + ", " + op_text(other, bytes);
      }
      return m;
    case IC_RCL: case IC_RCR: case IC_ROL: case IC_ROR: case IC_SHL: case IC_SAR: case IC_SHR:
      // A register count is always written as cl, whatever register the record holds. An immediate
      // count keeps its low byte, so 0x101 becomes 0x1.
      m.text = n + " " + op_text(result, bytes) + ", " + (other.kind == OK_REG ? "cl" : hex(other.value & 0xFF));
      return m;
    case IC_SHLD: case IC_SHRD:
      m.text = n + " " + op_text(result, bytes) + ", " + op_text(other, bytes) + ", " +
               (in.imm2 != 0 ? hex(in.imm2 & 0xFF) : "cl");
      return m;
    case IC_PUSH: case IC_POP:
      // Segment pushes and pops are always written in 32-bit code, even when INSN_NO_OPSIZE is
      // set.
      if (single.kind == OK_REG && is_seg(single.reg)) {
        m.text = n + " " + kRegNames[single.reg];
        m.code16 = false;
        return m;
      }
      if (single.kind == OK_IMM || single.kind == OK_ADDR) {
        // Immediate pushes name their width: a word gives pushw and everything else pushd, a size
        // of 1 included. For example, a push of 5 with no size byte gives pushd 0x5.
        int w = bytes == 1 ? 4 : bytes;
        m.text = n + std::string(w == 2 ? "w " : "d ") + immediate_text(single);
        return m;
      }
      m.text = n + " " + op_text(single, bytes);
      return m;
    case IC_CALL: case IC_JMP: case IC_CALLF:
      if (single.kind == OK_LABEL) {
        // A far label (IC_CALLF, or flag 0x8000 on CALL or JMP) is written as a direct far
        // transfer with selector 0, e.g. call 0:sym_4. A short JMP uses the same next-line local
        // label as the conditional jumps.
        if (code == IC_CALLF || (in.flags & 0x8000)) m.text = n + " 0:" + sym_name(single.s);
        else if (code == IC_JMP && short_jump) m.text = "jmp 1f\n1:";
        else m.text = n + " " + sym_name(single.s);
        return m;
      }
      // An indirect transfer through memory reads a dword, or for a far call an fword 16:32
      // pointer.
      m.text = n + " " + (single.kind == OK_REG ? std::string(kRegNames[single.reg])
                                                : memory_text(single, code == IC_CALLF ? 6 : 4));
      return m;
    case IC_RET: case IC_RETF: {
      std::string r = code == IC_RET ? "ret" : "retf";
      // The immediate may stand in either field. With none, or with a zero one, the plain form is
      // written; a nonzero one keeps its low word, so 0x10004 gives ret 0x4.
      const operand* p = s.kind == OK_IMM ? &s : d.kind == OK_IMM ? &d : nullptr;
      m.text = p != nullptr && p->value != 0 ? r + " " + hex(p->value & 0xFFFF) : r;
      return m;
    }
    case IC_IN_IMM: case IC_IN_DX: case IC_OUT_IMM: case IC_OUT_DX: {
      // The accumulator follows the operand size. The DX forms ignore any immediate, and an
      // immediate-port form without an immediate gives empty text.
      const char* acc = bytes == 1 ? "al" : bytes == 2 ? "ax" : "eax";
      const operand* p = s.kind == OK_IMM ? &s : d.kind == OK_IMM ? &d : nullptr;
      std::string port = code == IC_IN_IMM || code == IC_OUT_IMM ? (p ? hex(p->value & 0xFF) : "") : "dx";
      if (port.empty()) return m;
      m.text = code == IC_IN_IMM || code == IC_IN_DX ? std::string("in ") + acc + ", " + port
                                                     : "out " + port + ", " + acc;
      return m;
    }
    case IC_INT: {
      const operand* p = s.kind == OK_IMM ? &s : d.kind == OK_IMM ? &d : nullptr;
      // INT without an immediate has no meaning; the vector is the immediate's low byte.
      if (p == nullptr) return m;
      m.text = "int " + hex(p->value & 0xFF);
      return m;
    }
    case IC_ENTER: {
      const operand* p = s.kind == OK_IMM ? &s : d.kind == OK_IMM ? &d : nullptr;
      // The frame size is the low word of whichever field holds an immediate, or 0 if neither
      // does; the nesting level is the low byte of imm2.
      m.text = "enter " + hex(p != nullptr ? p->value & 0xFFFF : 0) + ", " + hex(in.imm2 & 0xFF);
      return m;
    }
    default:
      // Any other named code means something only when it has no operands.
      if (!n.empty() && d.kind == OK_NONE && s.kind == OK_NONE) return {n};
      return m;
  }
}

// ---- the forms ----

struct form_case {
  // One tested form: the record, whether short jumps were allowed when encoding it, the encoder's
  // output, the assembler text, and the description printed when it fails.
  insn in;
  bool short_jump = false;
  encoded_insn enc;
  meaning mean;
  std::string what;
};

// Prints the record's shape, not its operands' values, since all variants of one combination share
// that shape; flags are written in hex.
std::string describe(const insn& in, bool short_jump) {
  std::ostringstream t;
  t << "code " << int(in.code) << " dir " << int(in.dir) << " dkind " << int(in.dkind) << " skind " << int(in.skind)
    << " size " << int(in.size) << " flags 0x" << std::hex << in.flags << std::dec;
  if (in.imm2) t << " imm2 " << in.imm2;
  if (short_jump) t << " short";
  return t.str();
}

// The first entry of each list is its template's representative, the operand all_forms probes with
// first.
const uint8_t kRegs32[] = {R_EAX, R_EBX, R_ECX, R_EDX, R_EDI, R_ESI, R_EBP, R_ESP};
const uint8_t kRegs16[] = {R_AX, R_BX, R_CX, R_DX, R_DI, R_SI, R_BP, R_SP};
const uint8_t kRegs8[] = {R_AL, R_BL, R_CL, R_DL, R_AH, R_BH, R_CH, R_DH};
const uint8_t kSegs[] = {R_SS, R_CS, R_DS, R_ES, R_FS, R_GS};

// Operand templates: a kind and a class; each has a representative and
// its variants.
enum tmpl : int { T_NONE, T_IMM, T_ADDR, T_ADDR0, T_ABS, T_ABS0, T_LABEL, T_R32, T_R16, T_R8, T_SEG, T_ST,
                  // T_MEM6 through T_MEM16 are eleven values, each standing for the memory kind at
                  // the same distance from OK_BASE (see variants); T_COUNT follows the last of
                  // them.
                  T_MEM6, T_MEM16 = T_MEM6 + 10, T_COUNT };

// Returns every variant of a template, with the representative that all_forms probes first at the
// front. A memory template asked for as a destination gives an empty list, which makes all_forms
// skip that pair.
std::vector<op> variants(int t, bool dest) {
  std::vector<op> v;
  switch (t) {
    case T_NONE: v.push_back(none()); break;
    case T_IMM:
      // Immediates at the edges of the signed and unsigned byte and word ranges, plus one dword
      // value, so every size choice the encoder makes is crossed.
      for (int32_t x : {0, 1, -1, 5, 126, 127, -127, -128, 128, -129, 255, 256, 1000, 0x7FFF, -32768, 0x8000,
                        0x12345678})
        v.push_back(imm(x));
      break;
    // Address and absolute templates come with and without a symbol and with zero and nonzero
    // offsets; T_ADDR0 and T_ABS0 are the symbol-less ones, e.g. the absolute address -16.
    case T_ADDR: v = {addr(sym(1)), addr(sym(2), 8)}; break;
    case T_ADDR0: v = {addr(nullptr), addr(nullptr, 0x1234)}; break;
    case T_ABS: v = {abs_mem(0, sym(3)), abs_mem(0x20, sym(3))}; break;
    case T_ABS0: v = {abs_mem(0x1234), abs_mem(-16)}; break;
    case T_LABEL: v = {label(sym(4))}; break;
    case T_R32: for (uint8_t r : kRegs32) v.push_back(reg(r)); break;
    case T_R16: for (uint8_t r : kRegs16) v.push_back(reg(r)); break;
    case T_R8: for (uint8_t r : kRegs8) v.push_back(reg(r)); break;
    case T_SEG: for (uint8_t r : kSegs) v.push_back(reg(r)); break;
    case T_ST: for (int i = 0; i < 8; ++i) v.push_back(reg(static_cast<uint8_t>(R_ST0 + i))); break;
    default: {
      if (dest) break;
      uint8_t kind = static_cast<uint8_t>(OK_BASE + (t - T_MEM6));
      bool has_base = kind <= OK_BI2_SYM, has_index = kind >= OK_BI;
      bool symbolic = kind == OK_BASE_SYM || kind == OK_BI_SYM || kind == OK_BI2_SYM || kind == OK_INDEX_SYM;
      bool disp = symbolic || kind == OK_BASE_DISP || kind == OK_BI_DISP || kind == OK_BI2_DISP ||
                  kind == OK_INDEX_DISP;
      // Displacements at 0, on each side of the disp8 range (-128 and 127, -129 and 128), at 4,
      // and one value needing 32 bits. Symbolic kinds take only 0 and 8, together with sym_5.
      std::vector<int32_t> disps = disp ? std::vector<int32_t>{0, 4, -128, 127, 128, -129, 0x12345}
                                        : std::vector<int32_t>{0};
      if (symbolic) disps = {0, 8};
      symbol* ss = symbolic ? sym(5) : nullptr;
      std::vector<uint8_t> bases = has_base ? std::vector<uint8_t>(std::begin(kRegs32), std::end(kRegs32))
                                            : std::vector<uint8_t>{0};
      const uint8_t indexes[] = {R_EAX, R_EBX, R_ECX, R_EDX, R_EDI, R_ESI, R_EBP};
      // Every base with the displacements where the forms change (0, and
      // the edges of disp8) and every displacement with EBX.
      for (uint8_t b : bases)
        for (int32_t x : disps)
          if (b == bases.front() || x == disps.front() || (x == 4 && (b == R_EBP || b == R_ESP)))
            v.push_back(mem(kind, b, has_index ? R_ECX : 0, has_index ? 2 : 1, x, ss));
      // Every index register except ESP, which has no index encoding, is tried with base EBP,
      // scale 4 and the widest displacement. Each scale is tried with base ESP and index EDI.
      // Index-only kinds use base 0 in both loops.
      if (has_index) {
        for (uint8_t i : indexes) v.push_back(mem(kind, has_base ? R_EBP : 0, i, 4, disps.back(), ss));
        for (uint8_t sc : {1, 2, 4, 8}) v.push_back(mem(kind, has_base ? R_ESP : 0, R_EDI, sc, disps.front(), ss));
      }
      break;
    }
  }
  return v;
}

// The flags are set after make(), so they replace whatever make() put there.
insn build(uint8_t code, uint8_t dir, const op& d, const op& s, uint8_t size, uint32_t flags, int32_t imm2) {
  insn in = make(code, d, s, dir, size, imm2);
  in.flags = flags;
  return in;
}

// With short_jump set, the environment answers yes to every short-jump question. A form counts as
// encoded only when encode_insn returns 0 and produces at least one byte.
bool encodes(const insn& in, bool short_jump, encoded_insn& e) {
  encoder_env env;
  if (short_jump) env.short_jump = [](const insn&, void*) { return true; };
  return encode_insn(in, env, e) == 0 && e.length > 0;
}

// Every form of every `every`-th accepted combination of code, operand
// kinds, direction, size and flags.
std::vector<form_case> all_forms(long every) {
  // accepted counts the combinations whose representatives encode, across all codes, so --every
  // slices the whole run rather than each code separately.
  long accepted = 0;
  std::vector<form_case> out;
  std::unordered_set<std::string> seen;  // bytes and meaning: judged once
  auto add = [&](const insn& in, bool sj) {
    form_case c;
    c.in = in;
    c.short_jump = sj;
    if (!encodes(in, sj, c.enc)) return;
    c.mean = meaning_of(in, sj);
    // The key joins the bytes, the field kind of each fix-up, the code size and the text. Variants
    // that encode to the same bytes with the same meaning are judged once, while a variant with
    // the same bytes but another text is still kept.
    std::string key(reinterpret_cast<const char*>(c.enc.bytes), c.enc.length);
    for (int f = 0; f < c.enc.fixup_count; ++f) key += static_cast<char>(c.enc.fixups[f].field);
    key += c.mean.code16 ? "|16|" : "|32|";
    key += c.mean.text;
    if (!seen.insert(key).second) return;
    c.what = describe(in, sj);
    out.push_back(c);
  };
  const int dest_templates[] = {T_NONE, T_IMM, T_ADDR, T_ADDR0, T_ABS, T_ABS0, T_LABEL,
                                T_R32,  T_R16, T_R8,   T_SEG,   T_ST};
  // Every code is crossed with all template pairs, directions, sizes and flag values; the probe
  // below lets the encoder decide which combinations exist.
  for (int code = 0; code < INSN_CODE_COUNT; ++code) {
    const uint8_t c8 = static_cast<uint8_t>(code);
    const bool jump = (code >= IC_JA && code <= IC_JS) || code == IC_JMP;
    const bool x87 = code >= IC_FABS && code <= IC_F2XM1;
    const bool third = code == IC_IMUL || code == IC_SHLD || code == IC_SHRD || code == IC_ENTER;
    // x87 codes add the qword and tbyte sizes; the integer codes try 0 (no size byte), 1, 2 and 4.
    const std::vector<uint8_t> sizes = x87 ? std::vector<uint8_t>{0, 2, 4, 8, 10} : std::vector<uint8_t>{0, 1, 2, 4};
    for (int dt : dest_templates) {
      for (int st = T_NONE; st < T_COUNT; ++st) {
        std::vector<op> dv = variants(dt, true), sv = variants(st, false);
        if (dv.empty() || sv.empty()) continue;
        // addressy marks combinations with an address or label operand; only those are tried with
        // the flag values other than 0 and 0x100.
        bool addressy = dt == T_ADDR || dt == T_ADDR0 || st == T_ADDR || st == T_ADDR0 || dt == T_LABEL || st == T_LABEL;
        for (uint8_t dir : {0, 1}) {
          for (uint8_t size : sizes) {
            for (uint32_t flags : {0u, 0x02u, 0x80u, 0x200u, 0x100u, 0x300u, 0x8000u}) {
              if (flags != 0 && flags != 0x100 && !addressy) continue;
              if ((flags & 0x100) &&
                  ((size != 0 && size != 2) || (size == 0 && dt != T_R16 && st != T_R16 && dt != T_SEG && st != T_SEG) ||
                   dt == T_R32 || st == T_R32 || dt == T_R8 || st == T_R8 || dt == T_LABEL || st == T_LABEL ||
                   st >= T_MEM6 || dt == T_ABS || dt == T_ABS0 || st == T_ABS || st == T_ABS0 || code == IC_LEA))
                continue;
              // The 16-bit code of the 16-bit entry (flag 0x100): 2-byte
              // register and immediate operands only (its memory forms are
              // 32-bit ones read with 16-bit addressing, and its 32-bit
              // operations carry a DB 66 of their own).
              for (int32_t imm2 : {0, 7}) {
                // A second immediate of 7 is tried only for the codes with a third operand, and
                // short jumps only for jumps.
                if (imm2 != 0 && !third) continue;
                for (bool sj : {false, true}) {
                  if (sj && !jump) continue;
                  encoded_insn probe;
                  // The combination is tried with both representatives first. If the encoder
                  // refuses that record, none of the combination's variants are tried.
                  if (!encodes(build(c8, dir, dv[0], sv[0], size, flags, imm2), sj, probe)) continue;
                  // Only accepted combinations count toward the slice. With --every 3, the first,
                  // fourth, seventh and so on are expanded, and the others are skipped after their
                  // probe.
                  if (accepted++ % every != 0) continue;
                  // Each operand through all its variants against the other's
                  // first, and every register pair.
                  for (const op& x : dv) add(build(c8, dir, x, sv[0], size, flags, imm2), sj);
                  for (const op& y : sv) add(build(c8, dir, dv[0], y, size, flags, imm2), sj);
                  // Two register templates also get their full cross product on top of the rows
                  // above, e.g. 8 × 8 = 64 records for two dword registers.
                  if (dv[0].kind == OK_REG && sv[0].kind == OK_REG)
                    for (const op& x : dv)
                      for (const op& y : sv) add(build(c8, dir, x, y, size, flags, imm2), sj);
                }
              }
            }
          }
        }
      }
    }
  }
  return out;
}

// ---- the assembler's object ----

struct reloc {
  // One relocation of .text: its offset within the section, the width its type patches (0 for a
  // type not recognised), and whether it is PC-relative.
  uint32_t offset;
  int width;       // bytes
  bool relative;
};

struct elf_view {
  // What main needs from the object: the .text bytes, the offsets of the c<n> and cend labels, and
  // the .text relocations. error is set when the file cannot be read as a 32-bit ELF object with a
  // .text section.
  std::vector<uint8_t> text;
  std::map<std::string, uint32_t> labels;  // c<n> -> offset
  std::vector<reloc> relocs;
  std::string error;
};

template <class T>
T get(const std::vector<uint8_t>& b, size_t at) {
  T v{};
  if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

elf_view read_elf(const std::vector<uint8_t>& f) {
  elf_view v;
  // Checks for the size of an ELF32 header, the first magic bytes and the class byte (1 is
  // 32-bit). It then takes e_shoff, e_shentsize, e_shnum and e_shstrndx from their ELF32 offsets
  // 32, 46, 48 and 50.
  if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[4] != 1) {
    v.error = "not a 32-bit ELF object";
    return v;
  }
  uint32_t shoff = get<uint32_t>(f, 32);
  uint16_t shentsize = get<uint16_t>(f, 46), shnum = get<uint16_t>(f, 48), shstrndx = get<uint16_t>(f, 50);
  // Section header fields are read from offsets 0, 4, 16, 20, 24, 28 and 36: name, type, offset,
  // size, link, info and entry size.
  struct sect {
    uint32_t name, type, offset, size, link, info, entsize;
  };
  std::vector<sect> s(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    size_t at = shoff + static_cast<size_t>(i) * shentsize;
    s[i] = {get<uint32_t>(f, at), get<uint32_t>(f, at + 4), get<uint32_t>(f, at + 16), get<uint32_t>(f, at + 20),
            get<uint32_t>(f, at + 24), get<uint32_t>(f, at + 28), get<uint32_t>(f, at + 36)};
  }
  // Reads a NUL-terminated name from a string table section, stopping at the end of the file.
  auto str = [&](uint32_t table, uint32_t at) {
    std::string out;
    for (size_t k = s[table].offset + at; k < f.size() && f[k] != 0; ++k) out += static_cast<char>(f[k]);
    return out;
  };
  int text = -1;
  for (uint16_t i = 0; i < shnum; ++i)
    if (str(shstrndx, s[i].name) == ".text") text = i;
  if (text < 0) {
    v.error = "no .text";
    return v;
  }
  v.text.assign(f.begin() + s[text].offset, f.begin() + s[text].offset + s[text].size);
  for (uint16_t i = 0; i < shnum; ++i) {
    if (s[i].type == 2) {  // SYMTAB
      // ELF32 symbols are 16 bytes, with the name at 0, the value at 4 and the section index at
      // 14. Only names that begin with c, are longer than one character and are defined in .text
      // are kept, which picks up the c<n> labels and cend.
      for (uint32_t k = 0; k < s[i].size / 16; ++k) {
        size_t at = s[i].offset + k * 16;
        std::string n = str(static_cast<uint16_t>(s[i].link), get<uint32_t>(f, at));
        if (n.size() > 1 && n[0] == 'c' && get<uint16_t>(f, at + 14) == text) v.labels[n] = get<uint32_t>(f, at + 4);
      }
    }
    // A REL section (type 9) whose sh_info names .text holds 8-byte entries: the offset, then an
    // info word whose low byte is the relocation type.
    if (s[i].type == 9 && static_cast<int>(s[i].info) == text) {  // REL for .text
      for (uint32_t k = 0; k < s[i].size / 8; ++k) {
        size_t at = s[i].offset + k * 8;
        uint32_t off = get<uint32_t>(f, at), type = get<uint32_t>(f, at + 4) & 0xFF;
        // R_386_32 1, PC32 2, 16 20, PC16 21, 8 22, PC8 23
        int width = type == 1 || type == 2 ? 4 : type == 20 || type == 21 ? 2 : type == 22 || type == 23 ? 1 : 0;
        // Types outside the list get width 0, which never passes main's width check for a fix-up.
        v.relocs.push_back({off, width, type == 2 || type == 21 || type == 23});
      }
    }
  }
  return v;
}

// ---- the byte differences the encoder's tables choose ----

// How an alternative is judged: both decode to the same instruction, or
// the encoder's bytes without their operand-size prefix are the
// assembler's, or the two decode to one instruction with its two operands
// exchanged (a symmetric one).
enum class judged { same, prefix_dropped, swapped };

// A byte difference the encoder's tables choose: the reason printed in the summary, the test that
// picks the forms it covers, and how the two encodings are then compared.
struct alternative {
  const char* reason;
  std::function<bool(const form_case&)> applies;
  judged how = judged::same;
};

const std::vector<alternative>& alternatives() {
  // Built once. main takes the first alternative whose test applies, so this order decides which
  // reason a form is counted under.
  static const std::vector<alternative> v = {
      {"an immediate of 127 or -128 in the destination fields takes the full form (the imm8 range of the "
       "destination fields is -127..126)",
       [](const form_case& c) {
         // Picks codes with an imm8 form whose destination immediate is 127 or -128.
         return (encoding_attrs[c.in.code] & EA_IMM8) && c.in.dkind == OK_IMM &&
                (c.in.dest_value == 127 || c.in.dest_value == -128);
       }},
      {"the accumulator's short form only when the accumulator stands in the destination fields (a result "
       "held in the source fields takes the ModRM form)",
       [](const form_case& c) {
         // A dir 1 record with an immediate or address in the destination fields and a register of
         // EAX's family in the source fields, for a code that has an accumulator opcode.
         return c.in.dir == 1 && c.in.skind == OK_REG && (c.in.dkind == OK_IMM || c.in.dkind == OK_ADDR) &&
                reg_family[c.in.src_reg][0] == R_EAX && accumulator_opcode(c.in.code) != 0;
       }},
      {"IMUL's second immediate is written at the operand size, never as imm8",
       [](const form_case& c) { return c.in.code == IC_IMUL && c.in.imm2 != 0; }},
      {"a MOV to or from a segment register keeps the operand-size prefix of a 16-bit register or word "
       "memory (the processor moves a word either way)",
       [](const form_case& c) {
         // Any MOV with a segment register on either side; the encoder's leading 0x66 is dropped
         // and the rest compared byte for byte.
         return c.in.code == IC_MOV && ((c.in.dkind == OK_REG && is_seg(c.in.dest_reg)) ||
                                        (c.in.skind == OK_REG && is_seg(c.in.src_reg)));
       },
       judged::prefix_dropped},
      {"TEST of two registers has the source in the r/m field and the destination in the reg field",
       [](const form_case& c) { return c.in.code == IC_TEST && c.in.dkind == OK_REG && c.in.skind == OK_REG; },
       judged::swapped},
      {"XCHG with the accumulator takes the one-byte form only for a source register up to SI (not a byte "
       "register, not BP or SP)",
       [](const form_case& c) { return c.in.code == IC_XCHG && c.in.dkind == OK_REG && c.in.skind == OK_REG; },
       judged::swapped},
      {"an address immediate without a symbol fills its whole field (the fix-up gives its value)",
       [](const form_case& c) {
         // An address operand with no symbol, in either field.
         return (c.in.dkind == OK_ADDR && c.in.dest_sym == nullptr) || (c.in.skind == OK_ADDR && c.in.node == nullptr);
       }},
  };
  return v;
}

// Formats bytes as uppercase hex pairs separated by spaces, e.g. 0F AF C3. Two digits, a space and
// the NUL fill x exactly, and the trailing space is dropped.
std::string hexbytes(const uint8_t* b, size_t n) {
  std::string t;
  char x[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(x, sizeof x, "%02X ", b[i]);
    t += x;
  }
  if (!t.empty()) t.pop_back();
  return t;
}

// Two decodings of one instruction: the same mnemonic and operands, an
// immediate compared at the operand size (an imm8 and an imm32 of one
// value differ only in how they are written).
bool same_instruction(const rig::decoded& x, const rig::decoded& y, int64_t mask) {
  // Displacements are compared on their low 32 bits and immediates under the mask. main passes
  // 0xFFFF when the encoder's first byte is 0x66, so an imm8 of -1 and an imm16 of 0xFFFF compare
  // equal there.
  if (x.mnemonic != y.mnemonic || x.operands.size() != y.operands.size()) return false;
  for (size_t i = 0; i < x.operands.size(); ++i) {
    const rig::decoded_operand &a = x.operands[i], &b = y.operands[i];
    if (a.type != b.type || a.reg != b.reg || a.base != b.base || a.index != b.index || a.scale != b.scale ||
        ((a.disp ^ b.disp) & 0xFFFFFFFF) != 0 || ((a.imm ^ b.imm) & mask) != 0)
      return false;
  }
  return true;
}

// A 16-bit disassembly with each number as the word it is (an imm8 and
// an imm16 of one value read alike).
std::string words16(const std::string& text) {
  // Replaces each 0x or -0x number by its value's low 16 bits, so -0x1 becomes 0xffff and 0x12345
  // becomes 0x2345; everything else is copied as it is.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool neg = text.compare(i, 3, "-0x") == 0;
    if (neg || text.compare(i, 2, "0x") == 0) {
      size_t j = i + (neg ? 3 : 2);
      uint32_t v = 0;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])))
        v = v * 16 + static_cast<uint32_t>(std::stoi(std::string(1, text[j++]), nullptr, 16));
      out += hex(static_cast<int64_t>((neg ? 0u - v : v) & 0xFFFF));
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// "op a, b" as "op b, a".
std::string swap_text(const std::string& t) {
  // For example, "test ax, bx\n" becomes "test bx, ax\n": trailing newlines and spaces are cut
  // from the second operand and one newline is added. Text without a space or a ", " comes back
  // unchanged.
  size_t sp = t.find(' '), comma = t.find(", ");
  if (sp == std::string::npos || comma == std::string::npos) return t;
  std::string tail = t.substr(comma + 2);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == ' ')) tail.pop_back();
  return t.substr(0, sp + 1) + tail + ", " + t.substr(sp + 1, comma - sp - 1) + "\n";
}

rig::decoded swapped(rig::decoded d) {
  // Only a two-operand decoding is reordered; any other is returned as given.
  if (d.operands.size() == 2) std::swap(d.operands[0], d.operands[1]);
  return d;
}

int fixup_width(const form_case& c, const code_fixup& f) {
  // A fix-up belongs to a selector when flag 0x200 is set, or when it has no target and flag 0x02
  // is not set. The width returned is what main masks and checks against the assembler's
  // relocations.
  bool selector = (c.in.flags & 0x200) || (f.target == nullptr && !(c.in.flags & 0x02));
  switch (f.field) {
    case FIX_REL8: return 1;
    // The far pointer field spans the whole 16:32 pointer, 4 + 2 bytes.
    case FIX_FAR_PTR: return 6;
    // A selector's fix-up fills a word, an offset's a dword (whatever the
    // field the encoder made for it).
    case FIX_IMM16: return selector ? 2 : 4;
    // Every other field is 4 bytes, except that an IMM32 holding a selector is 2. For example, a
    // selector IMM32 fix-up at offset 1 spans bytes 1 and 2.
    default: return selector && f.field == FIX_IMM32 ? 2 : 4;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --every sets the slice (at least 1, so 0 or a non-number means every combination), --show sets
  // how many failures are printed, and --as names the assembler; anything else prints the usage
  // and exits 2.
  long every = 1;
  int show = 30;
  std::string as_program = "as";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--every" && i + 1 < argc) every = std::max(1L, std::atol(argv[++i]));
    else if (a == "--show" && i + 1 < argc) show = std::atoi(argv[++i]);
    else if (a == "--as" && i + 1 < argc) as_program = argv[++i];
    else {
      std::fprintf(stderr, "usage: kqencpeer [--every N] [--show N] [--as PROGRAM]\n");
      return 2;
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  std::vector<form_case> forms = all_forms(every);

  int failures = 0;
  // Every failure is counted, but only the first show of them are printed, each with its
  // description, the reason, the encoder's bytes and the text.
  auto fail = [&](const form_case& c, const std::string& why) {
    if (failures++ < show)
      std::printf("FAIL %s\n  %s\n  encoder: %s\n  means:   %s\n", c.what.c_str(), why.c_str(),
                  hexbytes(c.enc.bytes, c.enc.length).c_str(), c.mean.text.c_str());
  };
  // The assembler text, one labelled line per form; the forms the
  // assembler refuses are failures, and the text is assembled again
  // without them.
  std::vector<size_t> written;
  for (size_t i = 0; i < forms.size(); ++i) {
    // Records with no text fail at once and are never given to the assembler.
    if (forms[i].mean.text.empty()) fail(forms[i], "the encoder accepts a record that no instruction means");
    else written.push_back(i);
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") /
                 ("kqencpeer_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  std::vector<uint8_t> blob;
  for (int round = 0;; ++round) {
    std::string text = ".intel_syntax noprefix\n.code32\n.text\n";
    std::map<int, size_t> line_of;  // assembler line -> form
    int line = 4;
    for (size_t i : written) {
      text += "c" + std::to_string(i) + ":\n";
      ++line;
      if (forms[i].mean.code16) text += ".code16\n", ++line;
      // line_of maps each instruction's line to its form, so an assembler error can be charged to
      // the form that caused it.
      line_of[line] = i;
      text += forms[i].mean.text + "\n";
      line += 1 + static_cast<int>(std::count(forms[i].mean.text.begin(), forms[i].mean.text.end(), '\n'));
      if (forms[i].mean.code16) text += ".code32\n", ++line;
    }
    text += "cend:\n";
    std::ofstream(dir / "forms.s") << text;
    // GNU as runs in 32-bit mode with Intel mnemonics and syntax and registers without a % prefix,
    // and its messages go to as.err.
    std::string cmd = as_program + " --32 -mmnemonic=intel -msyntax=intel -mnaked-reg -o '" +
                      (dir / "forms.o").string() + "' '" + (dir / "forms.s").string() + "' 2> '" +
                      (dir / "as.err").string() + "'";
    int rc = std::system(cmd.c_str());
    std::ifstream err(dir / "as.err");
    std::set<size_t> refused;
    // Error lines are read as forms.s:LINE: Error: .... Lines without Error, such as warnings, and
    // errors on lines that are no form's instruction are ignored; each refused form fails only
    // once.
    for (std::string l; std::getline(err, l);) {
      size_t a = l.find("forms.s:");
      if (a == std::string::npos || l.find("Error") == std::string::npos) continue;
      int n = std::atoi(l.c_str() + a + 8);
      auto it = line_of.find(n);
      if (it == line_of.end()) continue;
      if (refused.insert(it->second).second) fail(forms[it->second], "the assembler refuses it: " + l.substr(l.find("Error")));
    }
    if (rc == 0) {
      std::ifstream obj(dir / "forms.o", std::ios::binary);
      blob.assign(std::istreambuf_iterator<char>(obj), std::istreambuf_iterator<char>());
      break;
    }
    // A run with refused lines is assembled once more without them. A failure with nothing
    // refused, or a second failure, ends the run with exit 1.
    if (refused.empty() || round > 0) {
      std::printf("the assembler failed (exit %d)\n", rc);
      fs::remove_all(dir);
      return 1;
    }
    std::vector<size_t> kept;
    for (size_t i : written)
      if (refused.count(i) == 0) kept.push_back(i);
    written = kept;
  }
  fs::remove_all(dir);
  elf_view elf = read_elf(blob);
  if (!elf.error.empty()) {
    std::printf("%s\n", elf.error.c_str());
    return 1;
  }
  std::map<uint32_t, reloc> relocs;
  // Relocations are indexed by offset; a later one at the same offset replaces an earlier one.
  for (const reloc& r : elf.relocs) relocs[r.offset] = r;
  std::map<std::string, long> allowed;
  for (size_t k = 0; k < written.size(); ++k) {
    const form_case& c = forms[written[k]];
    // The assembler's bytes for a form lie between its label and the next written form's label, or
    // cend after the last form, so the local label of a short jump adds no bytes.
    uint32_t at = elf.labels.at("c" + std::to_string(written[k]));
    uint32_t end = k + 1 < written.size() ? elf.labels.at("c" + std::to_string(written[k + 1])) : elf.labels.at("cend");
    std::vector<uint8_t> peer(elf.text.begin() + at, elf.text.begin() + end);
    // Fields: each encoder fix-up inside the instruction, and where a
    // relocation of the assembler of at least its width lies.
    std::string field_why, reloc_why;
    // Bytes marked here are left out of the byte comparison.
    std::vector<bool> masked(c.enc.length, false);
    for (int f = 0; f < c.enc.fixup_count; ++f) {
      const code_fixup& x = c.enc.fixups[f];
      int width = fixup_width(c, x);
      // A fix-up that runs past the instruction's end fails the form at once, before any byte is
      // compared.
      if (x.offset + width > c.enc.length) {
        field_why = "fix-up at " + std::to_string(x.offset) + " of " + std::to_string(width) +
                    " bytes passes the instruction";
        break;
      }
      if (x.target == nullptr) continue;  // no relocation: an absolute value, compared as bytes
      if (x.field == FIX_REL8) {  // a short jump to the label right after: no relocation, displacement 0
        masked[x.offset] = true;
        continue;
      }
      // The assembler's relocation must start exactly where the encoder's fix-up starts.
      auto r = relocs.find(at + x.offset);
      bool far = x.field == FIX_FAR_PTR;
      // A far pointer needs a 4-byte relocation at its start; any other fix-up needs a relocation
      // at least as wide as itself. A width 0 type never passes.
      if (r == relocs.end() || (!far && r->second.width < width) || (far && r->second.width != 4)) {
        if (reloc_why.empty())
          reloc_why = "fix-up at " + std::to_string(x.offset) + " of " + std::to_string(width) +
                      " bytes where the assembler has " +
                      (r == relocs.end() ? std::string("no relocation") : "one of " + std::to_string(r->second.width));
        continue;
      }
      // A PC-relative relocation's bytes hold an addend counted from the assembler's position,
      // which need not equal the encoder's bytes, so they are masked. An absolute relocation's
      // bytes stay in the comparison, so its addend must match.
      if (r->second.relative)
        for (int b = 0; b < width && x.offset + b < c.enc.length; ++b) masked[x.offset + b] = true;
    }
    // The reverse check: each assembler relocation inside the instruction must start at some
    // encoder fix-up's offset. Only the first mismatch is recorded, and none is looked for once
    // reloc_why is set.
    for (const reloc& r : elf.relocs)
      if (r.offset >= at && r.offset < end && reloc_why.empty()) {
        bool found = false;
        for (int f = 0; f < c.enc.fixup_count; ++f) found |= c.enc.fixups[f].offset == r.offset - at;
        if (!found) reloc_why = "the assembler relocates byte " + std::to_string(r.offset - at) + ", the encoder does not";
      }
    if (!field_why.empty()) {
      fail(c, field_why);
      continue;
    }
    // The form matches only when no relocation was missed, the lengths agree and every unmasked
    // byte is equal.
    bool same = reloc_why.empty() && peer.size() == c.enc.length;
    for (size_t b = 0; same && b < peer.size(); ++b) same = masked[b] || peer[b] == c.enc.bytes[b];
    if (same) continue;
    std::string why;
    // The first alternative whose test applies decides the form, whether it agrees or not; later
    // alternatives are not tried.
    for (const alternative& a : alternatives())
      if (a.applies(c)) {
        rig::decoded x = rig::decode(c.enc.bytes, c.enc.length), y = rig::decode(peer.data(), peer.size());
        bool agree;
        if (a.how == judged::prefix_dropped) {
          // Prefix dropped: the encoder's bytes are one longer, start with 0x66 and are otherwise
          // the assembler's.
          agree = c.enc.length == peer.size() + 1 && c.enc.bytes[0] == 0x66 &&
                  std::equal(peer.begin(), peer.end(), c.enc.bytes + 1);
        } else if (c.mean.code16) {
          std::vector<uint8_t> mine(c.enc.bytes, c.enc.bytes + c.enc.length);
          std::string p = words16(rig::disassemble16(peer)), q = words16(rig::disassemble16(mine));
          agree = p == q || (a.how == judged::swapped && swap_text(p) == q);
        } else if (y.ok && y.mnemonic == "nop" && x.ok && x.mnemonic == "xchg" && x.operands.size() == 2 &&
                   x.operands[0].reg == x.operands[1].reg) {
          agree = true;  // the assembler writes XCHG of the accumulator with itself as NOP
        } else {
          // Otherwise both must decode, the encoder's decoding must span all of its bytes, and the
          // two must be one instruction, or, for a swapped alternative, one instruction with the
          // assembler's operands exchanged.
          agree = x.ok && y.ok && x.size == c.enc.length &&
                  (same_instruction(x, y, c.enc.bytes[0] == 0x66 ? 0xFFFF : 0xFFFFFFFF) ||
                   (a.how == judged::swapped && x.operands.size() == 2 &&
                    same_instruction(x, swapped(y), 0xFFFFFFFF)));
        }
        // An agreeing form is counted under its reason and marked "-" so that it passes; a
        // disagreeing one fails with both decodings.
        if (agree) {
          ++allowed[a.reason];
          why = "-";
        } else {
          why = std::string("listed as an alternative (") + a.reason + ") but decodes as " + x.text + " / " + y.text;
        }
        break;
      }
    if (why == "-") continue;
    // A form that no alternative covers fails with the missed relocation if there is one, else
    // with the assembler's bytes.
    if (why.empty()) why = !reloc_why.empty() ? reloc_why : "the assembler gives " + hexbytes(peer.data(), peer.size());
    fail(c, why);
  }
  // The time covers generating the forms, assembling them and comparing them.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Alternatives are reported by reason, in the map's sorted order, each with the number of forms
  // it allowed.
  for (auto& [reason, count] : allowed) std::printf("alternative encoding (%ld forms): %s\n", count, reason.c_str());
  std::printf("kqencpeer: %zu forms%s, %d failing, %.1f s\n", forms.size(),
              every > 1 ? (" (every " + std::to_string(every) + "th combination)").c_str() : "", failures, secs);
  // Exits 0 only when no form failed; with --every, only the forms of that slice are counted.
  return failures == 0 ? 0 : 1;
}
