// The instruction record of the code generator: one 386/x87 instruction,
// prefix or allocation directive over pseudo-registers, kept in a doubly
// linked list per function. Code generators append records, the register
// allocator rewrites them in place and the object writer encodes them.
#pragma once

#include <cstdint>

struct preg;
struct symbol;
struct implicit_operands;

// Instruction codes. The list is the back end's own vocabulary; the numbers
// are fixed (tables are indexed by them).
enum insn_code : uint8_t {
  IC_NONE = 0, IC_ADC, IC_ADD, IC_ALIGN, IC_AND, IC_MARKER, IC_BOUND, IC_CALL, IC_CALLF,
  IC_CBW, IC_CDQ, IC_CLC, IC_CLD, IC_CLI, IC_CMC, IC_CMP, IC_CMPSB, IC_CMPSW, IC_CMPSD,
  IC_CWD, IC_DB, IC_DD, IC_DEC, IC_DIV, IC_DQ, IC_DT, IC_DW, IC_FUNC_ENTRY, IC_ENTER,
  IC_FS_PREFIX, IC_FABS, IC_FADD, IC_FADDP, IC_FBLD, IC_FBSTP, IC_FCHS, IC_FNCLEX,
  IC_FCOM, IC_FCOMP, IC_FCOMPP, IC_FCOS, IC_FDECSTP, IC_FDIV, IC_FDIVP, IC_FDIVR,
  IC_FDIVRP, IC_FFREE, IC_FIADD, IC_FICOM, IC_FICOMP, IC_FINCSTP, IC_FIDIV, IC_FIDIVR,
  IC_FILD, IC_FIMUL, IC_FNINIT, IC_FIST, IC_FISTP, IC_FISUB, IC_FISUBR, IC_FLD, IC_FLDCW,
  IC_FLDENV, IC_FLDLG2, IC_FLDLN2, IC_FLDL2E, IC_FLDL2T, IC_FLDPI, IC_FLDZ, IC_FLD1,
  IC_FMUL, IC_FMULP, IC_FNOP, IC_FPATAN, IC_FPREM, IC_FPREM1, IC_FPTAN, IC_FRNDINT,
  IC_FRSTOR, IC_FNSAVE, IC_FSCALE, IC_FSIN, IC_FSINCOS, IC_FSQRT, IC_FST, IC_FSTP,
  IC_FNSTCW, IC_FNSTENV, IC_FNSTSW, IC_FNSTSW_AX, IC_FSUB, IC_FSUBP, IC_FSUBR, IC_FSUBRP,
  IC_FTST, IC_FUCOM, IC_FUCOMP, IC_FUCOMPP, IC_FXAM, IC_FXCH, IC_FXTRACT, IC_FYL2X,
  IC_FYL2XP1, IC_F2XM1, IC_HLT, IC_IDIV, IC_IMUL, IC_IN_IMM, IC_IN_DX, IC_INC, IC_INT,
  IC_INT3, IC_INTO, IC_IRETD, IC_JA, IC_JAE, IC_JB, IC_JBE, IC_JE, IC_JG, IC_JGE, IC_JL,
  IC_JLE, IC_JNE, IC_JNO, IC_JNS, IC_JO, IC_JP, IC_JNP, IC_JS, IC_JMP, IC_LABEL, IC_LEA,
  IC_LEAVE, IC_LODSB, IC_LODSW, IC_LODSD, IC_LSS, IC_MOV, IC_MOVSB, IC_MOVSW, IC_MOVSD,
  IC_MOVSX, IC_MOVZX, IC_MUL, IC_NEG, IC_NOP, IC_NOT, IC_OR, IC_OUT_IMM, IC_OUT_DX,
  IC_OFFSET_MARK, IC_POP, IC_POPAD, IC_POPFD, IC_PROC_START, IC_PUSH, IC_PUSHAD,
  IC_PUSHFD, IC_RCL, IC_RCR, IC_LIVE_SET, IC_X87_LAYOUT, IC_REG_PREFS, IC_IMUL_DIRECTIVE,
  IC_DIRECTIVE_165, IC_DIRECTIVE_166, IC_CLASS_CHANGE, IC_REP, IC_REPNE, IC_REPE, IC_RET,
  IC_RETF, IC_ROL, IC_ROR, IC_SAHF, IC_SHL, IC_SHLD, IC_SHRD, IC_SAR, IC_SBB, IC_SCASB,
  IC_SCASD, IC_SCASW, IC_SETA, IC_SETAE, IC_SETB, IC_SETBE, IC_SETE, IC_SETG, IC_SETGE,
  IC_SETL, IC_SETLE, IC_SETNE, IC_SETNO, IC_SETNS, IC_SETO, IC_SETP, IC_SETNP, IC_SETS,
  IC_SHR, IC_SS_PREFIX, IC_STC, IC_STD, IC_STI, IC_STOSB, IC_STOSW, IC_STOSD, IC_SUB,
  IC_TEST, IC_WAIT, IC_XCHG, IC_XOR
};
static_assert(IC_FXTRACT == 100 && IC_JA == 114 && IC_MOV == 138 && IC_LIVE_SET == 161);
static_assert(IC_SETA == 184 && IC_SHR == 200 && IC_XOR == 212);
constexpr int INSN_CODE_COUNT = 213;

// Operand kinds of the destination (dkind) and source (skind) fields.
enum operand_kind : uint8_t {
  OK_NONE = 0,
  OK_IMM = 1,         // immediate integer
  OK_ADDR = 2,        // address constant: offset of a symbol plus imm
  OK_ABS_MEM = 3,     // memory at symbol plus imm, or at the absolute address imm
  OK_LABEL = 4,       // code label or other relative target
  OK_REG = 5,         // register
  OK_BASE = 6,        // [base]
  OK_BASE_DISP = 7,   // [base + imm]
  OK_BASE_SYM = 8,    // [base + symbol + imm]
  OK_BI = 9,          // [base + index*scale]
  OK_BI_DISP = 10,    // [base + index*scale + imm]
  OK_BI_SYM = 11,     // [base + index*scale + symbol + imm]
  OK_BI2 = 12,        // 12-14: the same three, second family
  OK_BI2_DISP = 13,
  OK_BI2_SYM = 14,
  OK_INDEX_DISP = 15, // [index*scale + imm]
  OK_INDEX_SYM = 16,  // [index*scale + symbol + imm]
};
constexpr int OPERAND_KIND_COUNT = 17;

// Property bits of each operand kind.
enum : uint8_t {
  OKP_SYMBOL = 0x01, OKP_INDEX = 0x02, OKP_REGISTER = 0x04, OKP_DISP = 0x08,
  OKP_NO_REGISTER = 0x10, OKP_MEMORY = 0x20, OKP_VALUE = 0x40,
};
extern const uint8_t operand_kind_props[OPERAND_KIND_COUNT];

// Per-instruction flag bits.
enum : uint32_t {
  INSN_HIGH_BYTE = 0x20,   // allocator moves a byte operation on 1-4 to AH-DH
  INSN_NO_OPSIZE = 0x100,  // no operand-size prefix
};

struct insn {
  insn* next;                   // execution order; runs on into the next function
  insn* prev;                   // null for the function's first instruction
  int32_t imm2;                 // third operand of IMUL, count of SHLD/SHRD
  implicit_operands* implicit;  // fixed-register operands, or null
  // The line-table entry current when the record was made (-1 none); the
  // assembler places that entry at the instruction's offset.
  int32_t line_entry;
  uint32_t flags;
  // Destination operand. dest is the pseudo-register for dkind 5 and above,
  // dest_value the value (dkind 1) or displacement (dkind 2, 3, data
  // directives); dest_sym the symbol of a dkind 2 or 3 operand, of a DD with
  // an address, and the callee of an indirect call.
  preg* dest;
  int32_t dest_value;
  symbol* dest_sym;
  uint8_t dest_reg;             // machine register after allocation
  uint8_t dkind;
  uint8_t code;
  uint8_t size;                 // 0 from the registers, else bytes (1, 2, 4, 8, 10)
  uint8_t dir;                  // 0: dest fields are written; 1: source fields are
  uint8_t skind;
  uint8_t src_reg;              // machine register of the source or the memory base
  uint8_t index_reg;            // machine register of the index after allocation
  uint8_t scale;                // 1, 2, 4, 8
  int8_t size_estimate;
  // Segment-override prefix of this instruction: 0 none, else the segment
  // register (37 SS, 41 FS). Kept on the instruction so that nothing inserted
  // later can separate the prefix from it.
  uint8_t seg_override;
  symbol* node;                 // memory operand's symbol; label of jumps and labels
  preg* base;                   // base of a memory operand, or the source register
  preg* index;                  // index of a memory operand (kinds 9-16)
  int32_t imm;                  // immediate (skind 1) or displacement
};

// Fixed-register operands of one instruction: slot i answers bit i of the
// code's slot mask; `link` chains the records of the current function.
struct implicit_operands {
  preg* slot[16];
  implicit_operands* link;
};
