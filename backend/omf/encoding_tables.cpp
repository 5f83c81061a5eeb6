// Encoding tables: the opcode bytes and attributes per instruction code.
#include "omf/encoding_tables.h"

#include <cstring>

#include "codegen/registers.h"

namespace {

constexpr encoding_form N{0, 0};
constexpr uint8_t S = ENC_SPECIAL;
constexpr uint8_t B = ENC_ONE_BYTE;

constexpr encoding_form f(uint8_t op, uint8_t second) { return {op, second}; }
constexpr uint8_t digit(int n) { return static_cast<uint8_t>(n << 3); }

}  // namespace

// Rows in code order, forms immediate | register | memory.
const encoding_row encoding_table[INSN_CODE_COUNT] = {
    /*0*/ {N, N, N},
    /*1 ADC*/ {f(0x81, digit(2)), f(0x11, 0), f(0x13, 0)},
    /*2 ADD*/ {f(0x81, digit(0)), f(0x01, 0), f(0x03, 0)},
    /*3 ALIGN*/ {N, N, N},
    /*4 AND*/ {f(0x81, digit(4)), f(0x21, 0), f(0x23, 0)},
    /*5*/ {N, N, N},
    /*6 BOUND*/ {N, N, f(0x62, 0)},
    /*7 CALL*/ {f(0xE8, S), f(0xFF, digit(2)), f(0xFF, digit(2))},
    /*8 CALLF*/ {f(0x9A, S), N, f(0xFF, digit(3))},
    /*9 CBW*/ {f(0x98, B), N, N},
    /*10 CDQ*/ {f(0x99, B), N, N},
    /*11 CLC*/ {f(0xF8, B), N, N},
    /*12 CLD*/ {f(0xFC, B), N, N},
    /*13 CLI*/ {f(0xFA, B), N, N},
    /*14 CMC*/ {f(0xF5, B), N, N},
    /*15 CMP*/ {f(0x81, digit(7)), f(0x39, 0), f(0x3B, 0)},
    /*16 CMPSB*/ {f(0xA6, B), N, N},
    /*17 CMPSW*/ {f(0xA7, B), N, N},
    /*18 CMPSD*/ {f(0xA7, B), N, N},
    /*19 CWD*/ {f(0x99, B), N, N},
    /*20 DB*/ {N, N, N},
    /*21 DD*/ {N, N, N},
    /*22 DEC*/ {N, f(0x48, S), f(0xFF, digit(1))},
    /*23 DIV*/ {N, f(0xF7, digit(6)), f(0xF7, digit(6))},
    /*24 DQ*/ {N, N, N},
    /*25 DT*/ {N, N, N},
    /*26 DW*/ {N, N, N},
    /*27 entry*/ {N, N, N},
    /*28 ENTER*/ {f(0xC8, S), N, N},
    /*29 FS:*/ {f(0x64, B), N, N},
    /*30 FABS*/ {f(0xD9, 0xE1), N, N},
    /*31 FADD*/ {N, f(0xD8, 0xC0), f(0xD8, digit(0))},
    /*32 FADDP*/ {N, f(0xDA, 0xC0), f(0xD8, digit(0))},
    /*33 FBLD*/ {N, N, N},
    /*34 FBSTP*/ {N, N, N},
    /*35 FCHS*/ {f(0xD9, 0xE0), N, N},
    /*36 FNCLEX*/ {f(0xDB, 0xE2), N, N},
    /*37 FCOM*/ {N, f(0xD8, 0xD0), f(0xD8, digit(2))},
    /*38 FCOMP*/ {N, f(0xD8, 0xD8), f(0xD8, digit(3))},
    /*39 FCOMPP*/ {N, f(0xDE, 0xD9), N},
    /*40 FCOS*/ {f(0xD9, 0xFF), N, N},
    /*41 FDECSTP*/ {f(0xD9, 0xF6), N, N},
    /*42 FDIV*/ {N, f(0xD8, 0xF0), f(0xD8, digit(6))},
    /*43 FDIVP*/ {N, f(0xDA, 0xF0), f(0xD8, digit(6))},
    /*44 FDIVR*/ {N, f(0xD8, 0xF8), f(0xD8, digit(7))},
    /*45 FDIVRP*/ {N, f(0xDA, 0xF8), f(0xD8, digit(7))},
    /*46 FFREE*/ {N, f(0xDD, 0xC0), N},
    /*47 FIADD*/ {N, f(0xD8, 0xC0), f(0xD8, digit(0))},
    /*48 FICOM*/ {N, f(0xD8, 0xD0), f(0xD8, digit(2))},
    /*49 FICOMP*/ {N, f(0xD8, 0xD8), f(0xD8, digit(3))},
    /*50 FINCSTP*/ {f(0xD9, 0xF7), N, N},
    /*51 FIDIV*/ {N, f(0xD8, 0xF0), f(0xD8, digit(6))},
    /*52 FIDIVR*/ {N, f(0xD8, 0xF8), f(0xD8, digit(7))},
    /*53 FILD*/ {N, f(0xD9, 0xC0), f(0xD9, digit(0))},
    /*54 FIMUL*/ {N, f(0xD8, 0xC8), f(0xD8, digit(1))},
    /*55 FNINIT*/ {f(0xDB, 0xE3), N, N},
    /*56 FIST*/ {N, f(0xDD, 0xD0), f(0xD9, digit(2))},
    /*57 FISTP*/ {N, f(0xDD, 0xC8), f(0xD9, digit(3))},
    /*58 FISUB*/ {N, f(0xD8, 0xE0), f(0xD8, digit(4))},
    /*59 FISUBR*/ {N, f(0xD8, 0xE8), f(0xD8, digit(5))},
    /*60 FLD*/ {N, f(0xD9, 0xC0), f(0xD9, digit(0))},
    /*61 FLDCW*/ {N, N, f(0xD9, digit(5))},
    /*62 FLDENV*/ {N, N, f(0xD9, digit(4))},
    /*63 FLDLG2*/ {f(0xD9, 0xEC), N, N},
    /*64 FLDLN2*/ {f(0xD9, 0xED), N, N},
    /*65 FLDL2E*/ {f(0xD9, 0xEA), N, N},
    /*66 FLDL2T*/ {f(0xD9, 0xE9), N, N},
    /*67 FLDPI*/ {f(0xD9, 0xEB), N, N},
    /*68 FLDZ*/ {f(0xD9, 0xEE), N, N},
    /*69 FLD1*/ {f(0xD9, 0xE8), N, N},
    /*70 FMUL*/ {N, f(0xD8, 0xC8), f(0xD8, digit(1))},
    /*71 FMULP*/ {N, f(0xDA, 0xC8), f(0xD8, digit(1))},
    /*72 FNOP*/ {f(0xD9, 0xD0), N, N},
    /*73 FPATAN*/ {f(0xD9, 0xF3), N, N},
    /*74 FPREM*/ {f(0xD9, 0xF8), N, N},
    /*75 FPREM1*/ {f(0xD9, 0xF5), N, N},
    /*76 FPTAN*/ {f(0xD9, 0xF2), N, N},
    /*77 FRNDINT*/ {f(0xD9, 0xFC), N, N},
    /*78 FRSTOR*/ {N, N, f(0xDD, digit(4))},
    /*79 FNSAVE*/ {N, N, f(0xDD, digit(6))},
    /*80 FSCALE*/ {f(0xD9, 0xFD), N, N},
    /*81 FSIN*/ {f(0xD9, 0xFE), N, N},
    /*82 FSINCOS*/ {f(0xD9, 0xFB), N, N},
    /*83 FSQRT*/ {f(0xD9, 0xFA), N, N},
    /*84 FST*/ {N, f(0xDD, 0xD0), f(0xD9, digit(2))},
    /*85 FSTP*/ {N, f(0xDD, 0xD8), f(0xD9, digit(3))},
    /*86 FNSTCW*/ {N, N, f(0xD9, digit(7))},
    /*87 FNSTENV*/ {N, N, f(0xD9, digit(6))},
    /*88 FNSTSW m*/ {N, N, f(0xDD, digit(7))},
    /*89 FNSTSW AX*/ {N, f(0xDF, 0xE0), N},
    /*90 FSUB*/ {N, f(0xD8, 0xE0), f(0xD8, digit(4))},
    /*91 FSUBP*/ {N, f(0xDA, 0xE0), f(0xD8, digit(4))},
    /*92 FSUBR*/ {N, f(0xD8, 0xE8), f(0xD8, digit(5))},
    /*93 FSUBRP*/ {N, f(0xDA, 0xE8), f(0xD8, digit(5))},
    /*94 FTST*/ {f(0xD9, 0xE4), N, N},
    /*95 FUCOM*/ {N, f(0xDD, 0xE0), N},
    /*96 FUCOMP*/ {N, f(0xDD, 0xE8), N},
    /*97 FUCOMPP*/ {f(0xDA, 0xE9), N, N},
    /*98 FXAM*/ {f(0xD9, 0xE5), N, N},
    /*99 FXCH*/ {N, f(0xD9, 0xC8), N},
    /*100 FXTRACT*/ {f(0xD9, 0xF4), N, N},
    /*101 FYL2X*/ {f(0xD9, 0xF1), N, N},
    /*102 FYL2XP1*/ {f(0xD9, 0xF9), N, N},
    /*103 F2XM1*/ {f(0xD9, 0xF0), N, N},
    /*104 HLT*/ {f(0xF4, B), N, N},
    /*105 IDIV*/ {N, f(0xF7, digit(7)), f(0xF7, digit(7))},
    /*106 IMUL*/ {f(0x69, S), f(0xF7, S), f(0xF7, S)},
    /*107 IN imm*/ {f(0xE5, S), N, N},
    /*108 IN DX*/ {f(0xED, S), N, N},
    /*109 INC*/ {N, f(0x40, S), f(0xFF, digit(0))},
    /*110 INT*/ {f(0xCD, S), N, N},
    /*111 INT3*/ {f(0xCC, B), N, N},
    /*112 INTO*/ {f(0xCE, B), N, N},
    /*113 IRETD*/ {f(0xCF, B), N, N},
    /*114 JA*/ {f(0x0F, 0x87), N, N},
    /*115 JAE*/ {f(0x0F, 0x83), N, N},
    /*116 JB*/ {f(0x0F, 0x82), N, N},
    /*117 JBE*/ {f(0x0F, 0x86), N, N},
    /*118 JE*/ {f(0x0F, 0x84), N, N},
    /*119 JG*/ {f(0x0F, 0x8F), N, N},
    /*120 JGE*/ {f(0x0F, 0x8D), N, N},
    /*121 JL*/ {f(0x0F, 0x8C), N, N},
    /*122 JLE*/ {f(0x0F, 0x8E), N, N},
    /*123 JNE*/ {f(0x0F, 0x85), N, N},
    /*124 JNO*/ {f(0x0F, 0x81), N, N},
    /*125 JNS*/ {f(0x0F, 0x89), N, N},
    /*126 JO*/ {f(0x0F, 0x80), N, N},
    /*127 JP*/ {f(0x0F, 0x8A), N, N},
    /*128 JNP*/ {f(0x0F, 0x8B), N, N},
    /*129 JS*/ {f(0x0F, 0x88), N, N},
    /*130 JMP*/ {f(0xE9, S), f(0xFF, digit(4)), f(0xFF, digit(4))},
    /*131 LABEL*/ {N, N, N},
    /*132 LEA*/ {f(0x8D, S), N, f(0x8D, 0)},
    /*133 LEAVE*/ {f(0xC9, B), N, N},
    /*134 LODSB*/ {f(0xAC, B), N, N},
    /*135 LODSW*/ {f(0xAD, B), N, N},
    /*136 LODSD*/ {f(0xAD, B), N, N},
    /*137 LSS*/ {N, N, f(0x0F, 0xB2)},
    /*138 MOV*/ {f(0xB8, S), f(0x89, S), f(0x8B, S)},
    /*139 MOVSB*/ {f(0xA4, B), N, N},
    /*140 MOVSW*/ {f(0xA5, B), N, N},
    /*141 MOVSD*/ {f(0xA5, B), N, N},
    /*142 MOVSX*/ {N, f(0x0F, S), f(0x0F, S)},
    /*143 MOVZX*/ {N, f(0x0F, S), f(0x0F, S)},
    /*144 MUL*/ {N, f(0xF7, digit(4)), f(0xF7, digit(4))},
    /*145 NEG*/ {N, f(0xF7, digit(3)), f(0xF7, digit(3))},
    /*146 NOP*/ {f(0x90, B), N, N},
    /*147 NOT*/ {N, f(0xF7, digit(2)), f(0xF7, digit(2))},
    /*148 OR*/ {f(0x81, digit(1)), f(0x09, 0), f(0x0B, 0)},
    /*149 OUT imm*/ {f(0xE7, S), N, N},
    /*150 OUT DX*/ {f(0xEF, S), N, N},
    /*151 mark*/ {N, N, N},
    /*152 POP*/ {N, f(0x58, S), f(0x8F, digit(0))},
    /*153 POPAD*/ {f(0x61, B), N, N},
    /*154 POPFD*/ {f(0x9D, B), N, N},
    /*155 proc*/ {N, N, N},
    /*156 PUSH*/ {f(0x68, S), f(0x50, S), f(0xFF, digit(6))},
    /*157 PUSHAD*/ {f(0x60, B), N, N},
    /*158 PUSHFD*/ {f(0x9C, B), N, N},
    /*159 RCL*/ {f(0xC1, digit(2)), f(0xD3, S), N},
    /*160 RCR*/ {f(0xC1, digit(3)), f(0xD3, S), N},
    /*161*/ {N, N, N}, /*162*/ {N, N, N}, /*163*/ {N, N, N}, /*164*/ {N, N, N},
    /*165*/ {N, N, N}, /*166*/ {N, N, N}, /*167*/ {N, N, N},
    /*168 REP*/ {f(0xF3, B), N, N},
    /*169 REPNE*/ {f(0xF2, B), N, N},
    /*170 REPE*/ {f(0xF3, B), N, N},
    /*171 RET*/ {f(0xC3, S), N, N},
    /*172 RETF*/ {f(0xCB, S), N, N},
    /*173 ROL*/ {f(0xC1, digit(0)), f(0xD3, S), N},
    /*174 ROR*/ {f(0xC1, digit(1)), f(0xD3, S), N},
    /*175 SAHF*/ {f(0x9E, B), N, N},
    /*176 SHL*/ {f(0xC1, digit(4)), f(0xD3, S), N},
    // SHLD and SHRD: the immediate-count form is 0F A4 / 0F AC with an imm8,
    // the count-in-CL form 0F A5 / 0F AD.
    /*177 SHLD*/ {f(0x0F, 0xA4), f(0x0F, 0xA5), N},
    /*178 SHRD*/ {f(0x0F, 0xAC), f(0x0F, 0xAD), N},
    /*179 SAR*/ {f(0xC1, digit(7)), f(0xD3, S), N},
    /*180 SBB*/ {f(0x81, digit(3)), f(0x19, 0), f(0x1B, 0)},
    /*181 SCASB*/ {f(0xAE, B), N, N},
    /*182 SCASD*/ {f(0xAF, B), N, N},
    /*183 SCASW*/ {f(0xAF, B), N, N},
    /*184 SETA*/ {N, f(0x0F, 0x97), f(0x0F, 0x97)},
    /*185 SETAE*/ {N, f(0x0F, 0x93), f(0x0F, 0x93)},
    /*186 SETB*/ {N, f(0x0F, 0x92), f(0x0F, 0x92)},
    /*187 SETBE*/ {N, f(0x0F, 0x96), f(0x0F, 0x96)},
    /*188 SETE*/ {N, f(0x0F, 0x94), f(0x0F, 0x94)},
    /*189 SETG*/ {N, f(0x0F, 0x9F), f(0x0F, 0x9F)},
    /*190 SETGE*/ {N, f(0x0F, 0x9D), f(0x0F, 0x9D)},
    /*191 SETL*/ {N, f(0x0F, 0x9C), f(0x0F, 0x9C)},
    /*192 SETLE*/ {N, f(0x0F, 0x9E), f(0x0F, 0x9E)},
    /*193 SETNE*/ {N, f(0x0F, 0x95), f(0x0F, 0x95)},
    /*194 SETNO*/ {N, f(0x0F, 0x91), f(0x0F, 0x91)},
    /*195 SETNS*/ {N, f(0x0F, 0x99), f(0x0F, 0x99)},
    /*196 SETO*/ {N, f(0x0F, 0x90), f(0x0F, 0x90)},
    /*197 SETP*/ {N, f(0x0F, 0x9A), f(0x0F, 0x9A)},
    /*198 SETNP*/ {N, f(0x0F, 0x9B), f(0x0F, 0x9B)},
    /*199 SETS*/ {N, f(0x0F, 0x98), f(0x0F, 0x98)},
    /*200 SHR*/ {f(0xC1, digit(5)), f(0xD3, S), N},
    /*201 SS:*/ {f(0x36, B), N, N},
    /*202 STC*/ {f(0xF9, B), N, N},
    /*203 STD*/ {f(0xFD, B), N, N},
    /*204 STI*/ {f(0xFB, B), N, N},
    /*205 STOSB*/ {f(0xAA, B), N, N},
    /*206 STOSW*/ {f(0xAB, B), N, N},
    /*207 STOSD*/ {f(0xAB, B), N, N},
    /*208 SUB*/ {f(0x81, digit(5)), f(0x29, 0), f(0x2B, 0)},
    /*209 TEST*/ {f(0xF7, S), f(0x85, 0), f(0x85, 0)},
    /*210 WAIT*/ {f(0x9B, B), N, N},
    /*211 XCHG*/ {N, f(0x87, S), f(0x87, 0)},
    /*212 XOR*/ {f(0x81, digit(6)), f(0x31, 0), f(0x33, 0)},
};

namespace {

struct attr_list {
  uint16_t bit;
  const uint8_t* codes;
  int count;
};

constexpr uint8_t kImm8[] = {1, 2, 4, 15, 106, 148, 156, 159, 160, 173, 174, 176, 177, 178, 179, 180, 200, 208, 212};
constexpr uint8_t kShift[] = {159, 160, 173, 174, 176, 177, 178, 179, 200};
constexpr uint8_t kNoCode[] = {0, 3, 5, 20, 21, 24, 25, 26, 27, 29, 131, 151, 155, 161, 162, 163, 164, 165, 166, 167, 201};
constexpr uint8_t kJcc[] = {114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129};
constexpr uint8_t kX87Sizes[] = {31, 32, 37, 38, 42, 43, 44, 45, 47, 48, 49, 51, 52, 53, 54, 56, 57, 58, 59, 60, 70, 71, 84, 85, 90, 91, 92, 93};
constexpr uint8_t kX87Int[] = {47, 48, 49, 51, 52, 53, 54, 56, 57, 58, 59};
constexpr uint8_t kX87Reverse[] = {31, 32, 42, 43, 44, 45, 47, 51, 52, 53, 54, 58, 59, 70, 71, 90, 91, 92, 93};
constexpr uint8_t kX87SwapR[] = {42, 43, 44, 45, 51, 52, 58, 59, 90, 91, 92, 93};
constexpr uint8_t kNoByte[] = {184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 177, 178};
constexpr uint8_t kX87Pops[] = {32, 43, 45, 71, 91, 93};
constexpr uint8_t kWordPrefix[] = {9, 17, 19, 135, 140, 183, 206};

#define ATTR(bit, list) attr_list{bit, list, static_cast<int>(sizeof(list))}
constexpr attr_list kAttrLists[] = {
    ATTR(EA_IMM8, kImm8),       ATTR(EA_SHIFT, kShift),         ATTR(EA_NO_CODE, kNoCode),
    ATTR(EA_JCC, kJcc),         ATTR(EA_X87_SIZES, kX87Sizes),  ATTR(EA_X87_INT, kX87Int),
    ATTR(EA_X87_REVERSE, kX87Reverse), ATTR(EA_X87_SWAP_R, kX87SwapR),
    ATTR(EA_NO_BYTE_FORM, kNoByte), ATTR(EA_X87_POPS, kX87Pops), ATTR(EA_WORD_PREFIX, kWordPrefix),
};
#undef ATTR

struct attr_table {
  uint16_t v[INSN_CODE_COUNT];
  constexpr attr_table() : v{} {
    for (const attr_list& l : kAttrLists)
      for (int i = 0; i < l.count; ++i) v[l.codes[i]] |= l.bit;
  }
};
constexpr attr_table kAttrs;

// Padding rows: length 1-15 for processors 3, 4, 5.
constexpr const char* kPadding[3][15] = {
    {"FC", "8BC0", "8D4000", "66050000", "0500000000", "8D8000000000", "FC8D8000000000",
     "8BDB8D8000000000", "8D40008D9B00000000", "05000000000500000000",
     "05000000008D9B00000000", "8D9B000000008D8000000000", "05000000008BDB8D8000000000",
     "8BDB8D80000000008D9B00000000", "81C30000000081C10000000083C000"},
    {"90", "8BC0", "8D4000", "8BC08BC0", "0500000000", "8D8000000000", "8BDB0500000000",
     "8BDB8D8000000000", "8D40008D9B00000000", "81C3000000008D442000",
     "05000000008D9B00000000", "8D80000000008D9B00000000", "8D8000000000908D9B00000000",
     "8D80000000008BDB8D8900000000", "81C30000000081C10000000083C000"},
    {"90", "8BC0", "8D4000", "8D442000", "0500000000", "8D8000000000", "908D8000000000",
     "8BDB8D8000000000", "8D5B008D8000000000", "8D4420008D9B00000000",
     "05000000008D9B00000000", "8D80000000008D9B00000000", "05000000008BDB8D8000000000",
     "8BDB8D80000000008D8900000000", "81C30000000081C10000000083C000"},
};

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

const uint16_t* const encoding_attrs = kAttrs.v;

const uint8_t register_field[REG_CODE_COUNT] = {
    0, 0, 3, 1, 2, 7, 6, 5, 4,   // EAX EBX ECX EDX EDI ESI EBP ESP
    0, 3, 1, 2, 7, 6, 5, 4,      // 16-bit
    0, 3, 1, 2, 0, 0, 0, 0,      // AL BL CL DL, 21-24 none
    4, 7, 5, 6,                  // AH BH CH DH
    0, 1, 2, 3, 4, 5, 6, 7,      // ST(0)-ST(7)
    2, 1, 3, 0, 4, 5,            // SS CS DS ES FS GS
    5, 5,                        // frame base (EBP once the frame is finished)
};

uint8_t sib_scale_bits(uint8_t scale) {
  switch (scale) {
    case 1: return 0x00;
    case 2: return 0x40;
    case 4: return 0x80;
    case 8: return 0xC0;
    default: return 0xFF;
  }
}

uint8_t accumulator_opcode(uint8_t code) {
  switch (code) {
    case IC_ADC: return 0x15;
    case IC_ADD: return 0x05;
    case IC_AND: return 0x25;
    case IC_CMP: return 0x3D;
    case IC_OR: return 0x0D;
    case IC_SBB: return 0x1D;
    case IC_SUB: return 0x2D;
    case IC_XOR: return 0x35;
    case IC_TEST: return 0xA9;
    default: return 0;
  }
}

uint8_t short_jump_opcode(uint8_t code) {
  static constexpr uint8_t kShort[16] = {0x77, 0x73, 0x72, 0x76, 0x74, 0x7F, 0x7D, 0x7C,
                                         0x7E, 0x75, 0x71, 0x79, 0x70, 0x7A, 0x7B, 0x78};
  if (code == IC_JMP) return 0xEB;
  if (code >= IC_JA && code <= IC_JS) return kShort[code - IC_JA];
  return 0;
}

int padding_sequence(int processor, int length, uint8_t* out) {
  if (length <= 0 || length > 15) return 0;
  int row = processor == 4 ? 1 : processor == 5 ? 2 : 0;
  const char* hex = kPadding[row][length - 1];
  int n = 0;
  for (; hex[2 * n] != 0; ++n)
    out[n] = static_cast<uint8_t>(hex_value(hex[2 * n]) * 16 + hex_value(hex[2 * n + 1]));
  return n;
}
