// The instruction property table, built at compile time from lists of codes
// so that each property reads as one row of data.
#include "codegen/insn_props.h"

namespace {

// A pointer and length pair over one constexpr code array, so that `in` can search it during
// constant evaluation.
struct code_list {
  const uint8_t* codes;
  int count;
};
// N is deduced from the array's type, so the count always matches the array: list(kImm2) gives
// count 4.
template <int N>
constexpr code_list list(const uint8_t (&codes)[N]) { return {codes, N}; }

// A linear search. A duplicate code in a list does no harm; a code found in no list leaves that
// property bit clear.
constexpr bool in(const code_list& l, int code) {
  for (int i = 0; i < l.count; ++i)
    if (l.codes[i] == code) return true;
  return false;
}

// Codes of each property.
constexpr uint8_t kX87Excluded[] = {61, 86, 88, 89};
// Code 88 lies in the x87 range but is also in kX87Excluded, so this list is what keeps it out of
// both classes; the other excluded codes 61, 86 and 89 fall to the integer class.
constexpr uint8_t kNotInteger[] = {0, 3, 5, 20, 21, 24, 25, 26, 27, 29, 88, 131, 151, 155, 162, 201};
constexpr uint8_t kCommutative[] = {1, 2, 4, 148, 212, 211, 144, 31, 70, 71};
constexpr uint8_t kImm2[] = {106, 164, 177, 178};
constexpr uint8_t kImmForm[] = {1, 2, 4, 15, 106, 107, 110, 138, 148, 149, 156, 159, 160, 171, 172,
                                173, 174, 179, 180, 176, 200, 208, 209, 212, 164, 114, 115, 116,
                                117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130};
constexpr uint8_t kWritesFirst[] = {
    1, 2, 4, 22, 109, 145, 147, 148, 180, 208, 212, 138, 142, 143, 132, 152, 106, 137,
    159, 160, 173, 174, 176, 177, 178, 179, 200, 211, 164, 167,
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199,
    31, 32, 34, 42, 43, 44, 45, 47, 51, 52, 54, 56, 57, 58, 59, 70, 71, 79, 84, 85, 86, 87,
    88, 89, 90, 91, 92, 93, 99};
constexpr uint8_t kX87Push[] = {33, 53, 60, 63, 64, 65, 66, 67, 68, 69};
constexpr uint8_t kX87Pop[] = {32, 34, 38, 39, 43, 45, 49, 57, 71, 91, 93, 96, 97};
// This bit is set independently of kImplicitRegs: codes 7 and 8 get register masks but no
// IP_OPND_IMPLICIT bit, while 161 gets the bit with both masks left at zero.
constexpr uint8_t kImplicit[] = {10, 19, 16, 17, 18, 134, 135, 136, 139, 140, 141, 181, 182, 183,
                                 205, 206, 207, 23, 105, 106, 144, 107, 108, 149, 150, 175, 89,
                                 161, 162, 163, 164, 166};
constexpr uint8_t kDirective[] = {0, 3, 5, 20, 21, 24, 25, 26, 27, 29, 131, 151, 155,
                                  161, 162, 163, 164, 165, 166, 167, 201};
// Codes in neither length list get length 1. A code in both would get 2, because the constructor
// tests this list first.
constexpr uint8_t kOpcodeLength2[] = {
    9, 17, 19, 26, 30, 35, 36, 40, 41, 46, 50, 55, 63, 64, 65, 66, 67, 68, 69, 72, 73, 74, 75,
    76, 77, 80, 81, 82, 83, 89, 94, 97, 98, 100, 101, 102, 103, 106, 114, 115, 116, 117, 118,
    119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 135, 137, 140, 142, 143, 177, 178, 183,
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 206};
constexpr uint8_t kOpcodeLength0[] = {5, 21, 27, 151, 155, 161, 162, 163, 164, 165, 166, 167};

// Inverse pairs.
constexpr uint8_t kInverse[][2] = {
    {114, 117}, {115, 116}, {118, 123}, {119, 122}, {120, 121}, {124, 126}, {125, 129}, {127, 128},
    {184, 187}, {185, 186}, {188, 193}, {189, 192}, {190, 191}, {194, 196}, {195, 199}, {197, 198},
    {42, 44}, {43, 45}, {51, 52}, {58, 59}, {90, 92}, {91, 93}};

// Flag effects that differ from "not affected" (ZF, SF, OF, CF).
struct flag_row {
  // code indexes rows; the other four bytes are FX_* masks that replace the FX_NONE default.
  uint8_t code;
  uint8_t zf, sf, of, cf;
};
// One-letter aliases keep each row readable as a table. The bits combine: R | S marks a flag that
// is read and then set, as CF is for ADC.
constexpr uint8_t S = FX_SET, R = FX_READ, C = FX_CLEARED, D = FX_DEFINED, U = FX_UNDEFINED,
                  T = FX_RESTORED, N = FX_NONE;
// Only the listed codes change from FX_NONE in all four flags. A second row for the same code
// would overwrite the first, since the rows are applied in order.
constexpr flag_row kFlags[] = {
    {1, S, S, S, R | S},      // ADC
    {2, S, S, S, S},          // ADD
    {4, S, S, C, C},          // AND
    {11, N, N, N, C},         // CLC
    {14, N, N, N, R | S},     // CMC
    {15, S, S, S, S},         // CMP
    {16, S, S, S, S}, {17, S, S, S, S}, {18, S, S, S, S},  // CMPS
    {22, S, S, S, N},         // DEC
    {23, U, U, U, U},         // DIV
    {105, U, U, U, U},        // IDIV
    {106, U, U, S, S},        // IMUL
    {109, S, S, S, N},        // INC
    {112, N, N, R, N},        // INTO
    {113, T, T, T, T},        // IRETD
    {114, R, N, N, R},        // JA
    {115, N, N, N, R},        // JAE
    {116, N, N, N, R},        // JB
    {117, R, N, N, R},        // JBE
    {118, R, N, N, N},        // JE
    {119, R, R, R, N},        // JG
    {120, N, R, R, N},        // JGE
    {121, N, R, R, N},        // JL
    {122, R, R, R, N},        // JLE
    {123, R, N, N, N},        // JNE
    {124, N, N, R, N},        // JNO
    {125, N, R, N, N},        // JNS
    {126, N, N, R, N},        // JO
    {129, N, R, N, N},        // JS
    {144, U, U, S, S},        // MUL
    {145, S, S, S, S},        // NEG
    {148, S, S, C, C},        // OR
    {154, T, T, T, T},        // POPFD
    {158, R, R, R, R},        // PUSHFD
    {159, N, N, S | U, R | S},  // RCL: OF defined for a count of 1 only
    {160, N, N, S | U, R | S},  // RCR
    {169, R, N, N, N},        // REPNE
    {170, R, N, N, N},        // REPE
    {173, N, N, S | U, S},    // ROL
    {174, N, N, S | U, S},    // ROR
    {175, S, S, N, S},        // SAHF
    {176, S, S, S | U, S},    // SHL
    {177, S, S, S | U, S},    // SHLD
    {178, S, S, S | U, S},    // SHRD
    {179, S, S, S | U, S},    // SAR
    {180, S, S, S, R | S},    // SBB
    {181, S, S, S, S}, {182, S, S, S, S}, {183, S, S, S, S},  // SCAS
    {184, R, N, N, R},        // SETA
    {185, N, N, N, R},        // SETAE
    {186, N, N, N, R},        // SETB
    {187, R, N, N, R},        // SETBE
    {188, R, N, N, N},        // SETE
    {189, R, R, R, N},        // SETG
    {190, N, R, R, N},        // SETGE
    {191, N, R, R, N},        // SETL
    {192, R, R, R, N},        // SETLE
    {193, R, N, N, N},        // SETNE
    {194, N, N, R, N},        // SETNO
    {195, N, R, N, N},        // SETNS
    {196, N, N, R, N},        // SETO
    {199, N, R, N, N},        // SETS
    {200, S, S, S | U, S},    // SHR
    {202, N, N, N, D},        // STC
    {208, S, S, S, S},        // SUB
    {209, S, S, C, C},        // TEST
    {212, S, S, C, C},        // XOR
};

// Implicit register reads and writes.
struct implicit_row {
  uint8_t code;
  uint8_t reads, writes;
};
// Cx and Dx are spelled out because C and D already name FX_CLEARED and FX_DEFINED in this
// namespace.
constexpr uint8_t A = IR_EAX, B = IR_EBX, Cx = IR_ECX, Dx = IR_EDX, DI = IR_EDI, SI = IR_ESI,
                  BP = IR_EBP, SP = IR_ESP;
// Each mask is an OR of IR_* bits. The DIV row {23, A | Dx, A | Dx} gives 0x09 for both reads and
// writes.
constexpr implicit_row kImplicitRegs[] = {
    {7, SP, SP}, {8, SP, SP},                         // CALL, far CALL
    {9, A, A}, {10, A, Dx}, {19, A, Dx},              // CBW, CDQ, CWD
    {16, SI | DI, SI | DI}, {17, SI | DI, SI | DI}, {18, SI | DI, SI | DI},
    {23, A | Dx, A | Dx}, {105, A | Dx, A | Dx},      // DIV, IDIV
    {28, SP | BP, SP | BP}, {133, SP | BP, SP | BP},  // ENTER, LEAVE
    {89, 0, A},                                       // FNSTSW AX
    {106, A, A | Dx}, {144, A, A | Dx},               // IMUL (one operand), MUL
    {107, 0, A}, {108, Dx, A}, {149, A, 0}, {150, A | Dx, 0},
    {110, SP, SP}, {111, SP, SP}, {112, SP, SP}, {113, SP, SP},
    {134, SI, A | SI}, {135, SI, A | SI}, {136, SI, A | SI},   // LODS
    {139, SI | DI, SI | DI}, {140, SI | DI, SI | DI}, {141, SI | DI, SI | DI},
    {152, SP, SP}, {153, SP, A | B | Cx | Dx | DI | SI | BP | SP}, {154, SP, SP},
    {156, SP, SP}, {157, A | B | Cx | Dx | DI | SI | BP | SP, SP}, {158, SP, SP},
    {171, SP, SP}, {172, SP, SP},
    {175, A, 0},                                      // SAHF
    {181, A | DI, DI}, {182, A | DI, DI}, {183, A | DI, DI},   // SCAS
    {205, A | DI, DI}, {206, A | DI, DI}, {207, A | DI, DI},   // STOS
};

// Slot masks: the implicit_operands slots each code writes.
struct slot_row {
  uint8_t code;
  // The bits are implicit_operands slots: 0x7 covers slots 0 to 2, and 0xFFFF, given to codes 7
  // and 8, covers all sixteen.
  uint16_t mask;
};
constexpr slot_row kSlots[] = {
    {7, 0xFFFF}, {8, 0xFFFF}, {10, 0x2}, {19, 0x2}, {23, 0x3}, {105, 0x3}, {106, 0x1},
    {144, 0x3}, {107, 0x1}, {108, 0x1}, {89, 0x1},
    {16, 0x7}, {17, 0x7}, {18, 0x7}, {139, 0x7}, {140, 0x7}, {141, 0x7},
    {181, 0x7}, {182, 0x7}, {183, 0x7}, {205, 0x7}, {206, 0x7}, {207, 0x7},
};

// The whole table is built by this constexpr constructor; rows{} zero-fills every field first, so
// any code absent from a list or a row keeps cls, kind, masks, slot_mask and inverse at 0.
struct prop_table {
  insn_prop rows[INSN_CODE_COUNT];
  constexpr prop_table() : rows{} {
    const code_list x87_excluded = list(kX87Excluded), not_integer = list(kNotInteger),
                    commutative = list(kCommutative), imm2 = list(kImm2), imm_form = list(kImmForm),
                    writes_first = list(kWritesFirst), x87_push = list(kX87Push),
                    x87_pop = list(kX87Pop), implicit = list(kImplicit),
                    directive = list(kDirective), len2 = list(kOpcodeLength2),
                    len0 = list(kOpcodeLength0);
    // The loop sets the class, operand and kind bits, the usage bit, the default flag effects and
    // the opcode length for each code. The table-driven fields follow after it.
    for (int c = 0; c < INSN_CODE_COUNT; ++c) {
      insn_prop& p = rows[c];
      // The x87 range is 30 to 103 inclusive. Code 162 joins IP_CLS_X87 from outside this range
      // but does not get usage bit 0, which depends on the range alone.
      bool x87_code = c >= 30 && c <= 103;
      if ((x87_code && !in(x87_excluded, c)) || c == 162) p.cls |= IP_CLS_X87;
      // This test reads the x87 bit set on the line above, so the two steps must stay in this
      // order; an instruction is never both x87 and integer.
      if (!(p.cls & IP_CLS_X87) && !in(not_integer, c)) p.cls |= IP_CLS_INTEGER;
      if (in(commutative, c)) p.cls |= IP_CLS_COMMUTATIVE;
      if (in(imm2, c)) p.cls |= IP_CLS_IMM2;
      if (in(imm_form, c)) p.immediate |= IP_IMM_FORM;
      if (in(writes_first, c)) p.operand |= IP_OPND_WRITES_FIRST;
      if (in(x87_push, c)) p.operand |= IP_OPND_X87_PUSH;
      if (in(x87_pop, c)) p.operand |= IP_OPND_X87_POP;
      if (in(implicit, c)) p.operand |= IP_OPND_IMPLICIT;
      if (in(directive, c)) p.kind |= IP_KIND_DIRECTIVE;
      // Jumps are the contiguous codes 114 to 130, which also hold most of the inverse pairs
      // below.
      if (c >= 114 && c <= 130) p.kind |= IP_KIND_JUMP;
      if (c == 7 || c == 8) p.kind |= IP_KIND_CALL;
      // Usage bit 0 comes from the range alone, so the codes excluded from the x87 class (61, 86,
      // 88, 89) still have it set.
      if (x87_code) p.usage |= 1;
      // FX_NONE is the default so that kFlags needs to list only the flags an instruction touches.
      for (uint8_t& f : p.flag_effects) f = FX_NONE;
      p.opcode_length = in(len2, c) ? 2 : in(len0, c) ? 0 : 1;
    }
    // These fixed lengths are assigned after the loop so that they replace its defaults. Code 131
    // gets -4, which lowers frame finishing's size estimate.
    rows[3].opcode_length = 4;
    rows[24].opcode_length = 8;
    rows[25].opcode_length = 10;
    rows[131].opcode_length = -4;
    // Each pair is applied in both directions, so 114 maps to 117 and 117 maps to 114, and both
    // get IP_IMM_INVERSE.
    for (const auto& pair : kInverse) {
      rows[pair[0]].inverse = pair[1];
      rows[pair[1]].inverse = pair[0];
      rows[pair[0]].immediate |= IP_IMM_INVERSE;
      rows[pair[1]].immediate |= IP_IMM_INVERSE;
    }
    // Applied after the loop has filled the FX_NONE defaults; applied earlier, these values would
    // be overwritten.
    for (const flag_row& f : kFlags) {
      uint8_t* e = rows[f.code].flag_effects;
      e[FLAG_ZF] = f.zf;
      e[FLAG_SF] = f.sf;
      e[FLAG_OF] = f.of;
      e[FLAG_CF] = f.cf;
    }
    for (const implicit_row& r : kImplicitRegs) {
      rows[r.code].implicit_reads = r.reads;
      rows[r.code].implicit_writes = r.writes;
    }
    for (const slot_row& s : kSlots) rows[s.code].slot_mask = s.mask;
  }
};

// constinit forces construction at compile time, so the table is ready before any dynamic
// initializer in another file reads insn_props.
constinit const prop_table kTable;

}  // namespace

// The exported reference binds directly to kTable's rows, so a lookup is one array index. Callers
// must pass a code below INSN_CODE_COUNT.
const insn_prop (&insn_props)[INSN_CODE_COUNT] = kTable.rows;
