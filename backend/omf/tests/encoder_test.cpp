// Encoder tests: exact bytes for the forms whose choice matters, and sweeps
// over code x form x size x operand kind judged by Capstone's decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "omf/encoder.h"
#include "omf/encoding_tables.h"
#include "testrig/insn_builder.h"
#include "testrig/rig.h"

using namespace tb;

namespace {

// Encodes one record with a fresh encoder_env and returns exactly e.length bytes; when rc is given
// it receives encode_insn's result, so callers can check both the code and that a refused record
// yields no bytes.
std::vector<uint8_t> bytes_of(const insn& in, int* rc = nullptr) {
  encoded_insn e;
  // The default environment gives the near forms: the jump and call cases in ExactBytes expect
  // rel32 fields from it.
  encoder_env env;
  int r = encode_insn(in, env, e);
  if (rc != nullptr) *rc = r;
  // The error cases expect an empty vector here, so encode_insn must leave length at 0 whenever it
  // refuses a record.
  return {e.bytes, e.bytes + e.length};
}

// Spells bytes as upper-case hex pairs joined by single spaces, the format of the expect strings;
// {0x8B, 0x45, 0x00} gives "8B 45 00".
std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  // Three characters and the terminator: two digits, a space, then NUL.
  char buf[4];
  for (uint8_t x : b) {
    snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  // Drops the space after the last byte; the guard keeps an empty vector as "", which the marker
  // and label cases expect.
  if (!s.empty()) s.pop_back();
  return s;
}

struct byte_case {
  // Passed to SCOPED_TRACE, so a failing expectation names its case.
  const char* what;
  insn in;
  const char* expect;  // hex bytes, or "error"
};

// Each case pins the one encoding the encoder must choose where several are valid, such as imm8
// against imm32 or the accumulator short form; add ebx,128 cannot take 83 because 128 lies outside
// the signed byte range -128..127, so it takes 81 with a four-byte immediate.
TEST(Encoder, ExactBytes) {
  // Shared target for every label case; the relative fields stay zero in the expected bytes,
  // leaving the target to a fix-up.
  symbol* L = fake_symbol(1);
  const byte_case cases[] = {
      {"add eax,5 takes imm8", make(IC_ADD, reg(R_EAX), imm(5)), "83 C0 05"},
      {"add eax,1000 takes the accumulator form", make(IC_ADD, reg(R_EAX), imm(1000)), "05 E8 03 00 00"},
      {"add al,5 takes the byte accumulator form", make(IC_ADD, reg(R_AL), imm(5)), "04 05"},
      {"add ah,5 never takes the accumulator form", make(IC_ADD, reg(R_AH), imm(5)), "80 C4 05"},
      {"add ebx,-128", make(IC_ADD, reg(R_EBX), imm(-128)), "83 C3 80"},
      {"add ebx,128", make(IC_ADD, reg(R_EBX), imm(128)), "81 C3 80 00 00 00"},
      {"cmp cx,1000", make(IC_CMP, reg(R_CX), imm(1000)), "66 81 F9 E8 03"},
      {"test eax,1 always accumulator", make(IC_TEST, reg(R_EAX), imm(1)), "A9 01 00 00 00"},
      {"test al,1", make(IC_TEST, reg(R_AL), imm(1)), "A8 01"},
      {"test ecx,edx", make(IC_TEST, reg(R_ECX), reg(R_EDX)), "85 CA"},
      {"shl ecx,1 takes D1", make(IC_SHL, reg(R_ECX), imm(1)), "D1 E1"},
      {"sar edx,5", make(IC_SAR, reg(R_EDX), imm(5)), "C1 FA 05"},
      {"shr eax,cl", make(IC_SHR, reg(R_EAX), reg(R_CL)), "D3 E8"},
      {"[ebp] takes disp8 0", make(IC_MOV, reg(R_EAX), mem(OK_BASE, R_EBP)), "8B 45 00"},
      {"[esp+8] takes SIB 24", make(IC_MOV, reg(R_EAX), mem(OK_BASE_DISP, R_ESP, 0, 1, 8)), "8B 44 24 08"},
      {"[ebp+ecx*4] takes disp8 0", make(IC_MOV, reg(R_EAX), mem(OK_BI, R_EBP, R_ECX, 4)), "8B 44 8D 00"},
      {"[ecx*8+16] takes base 101", make(IC_MOV, reg(R_EAX), mem(OK_INDEX_DISP, 0, R_ECX, 8, 16)),
       "8B 04 CD 10 00 00 00"},
      {"127 in the destination fields is a full immediate",
       make(IC_ADD, imm(127), mem(OK_BASE, R_EBX), 1), "81 03 7F 00 00 00"},
      {"127 in the source fields is imm8", make(IC_ADD, reg(R_EBX), imm(127)), "83 C3 7F"},
      {"mov ax,bx", make(IC_MOV, reg(R_AX), reg(R_BX)), "66 8B C3"},
      {"mov eax,[abs] takes A1", make(IC_MOV, reg(R_EAX), abs_mem(0x1000)), "A1 00 10 00 00"},
      {"mov [abs],al takes A2", make(IC_MOV, reg(R_AL), abs_mem(0x1000), 1), "A2 00 10 00 00"},
      {"mov [ebx+4],7", make(IC_MOV, imm(7), mem(OK_BASE_DISP, R_EBX, 0, 1, 4), 1), "C7 43 04 07 00 00 00"},
      {"mov esi,1234", make(IC_MOV, reg(R_ESI), imm(1234)), "BE D2 04 00 00"},
      {"mov ds,ax", make(IC_MOV, reg(R_DS), reg(R_AX)), "66 8E D8"},
      {"mov ax,es", make(IC_MOV, reg(R_AX), reg(R_ES)), "66 8C C0"},
      {"push ds has no operand-size prefix", make(IC_PUSH, none(), reg(R_DS)), "1E"},
      {"pop es has no operand-size prefix", make(IC_POP, reg(R_ES), none()), "07"},
      {"push ss", make(IC_PUSH, none(), reg(R_SS)), "16"},
      {"pop fs has no form", make(IC_POP, reg(R_FS), none()), "error"},
      {"push 5 takes 6A", make(IC_PUSH, none(), imm(5)), "6A 05"},
      {"push 500", make(IC_PUSH, none(), imm(500)), "68 F4 01 00 00"},
      {"push edi", make(IC_PUSH, none(), reg(R_EDI)), "57"},
      {"test eax with size 1 is test al", make(IC_TEST, reg(R_EAX), imm(2), 0, 1), "A8 02"},
      {"cmp eax with size 1 is cmp al", make(IC_CMP, reg(R_EAX), imm(0x90), 0, 1), "3C 90"},
      {"pop word [ebx]", make(IC_POP, none(), mem(OK_BASE, R_EBX), 0, 2), "66 8F 03"},
      {"shld eax,edx,4", make(IC_SHLD, reg(R_EAX), reg(R_EDX), 0, 0, 4), "0F A4 D0 04"},
      {"shrd eax,edx,cl", make(IC_SHRD, reg(R_EAX), reg(R_EDX)), "0F AD D0"},
      {"shld by 1 keeps its imm8", make(IC_SHLD, reg(R_EBX), reg(R_ECX), 0, 0, 1), "0F A4 CB 01"},
      {"imul ecx,ecx,10", make(IC_IMUL, reg(R_ECX), imm(10)), "6B C9 0A"},
      {"imul ecx,[ebx],1000", make(IC_IMUL, reg(R_ECX), mem(OK_BASE, R_EBX), 0, 0, 1000),
       "69 0B E8 03 00 00"},
      {"imul edx,esi", make(IC_IMUL, reg(R_EDX), reg(R_ESI)), "0F AF D6"},
      {"imul ebx (one operand)", make(IC_IMUL, none(), reg(R_EBX)), "F7 EB"},
      {"xchg eax,ebx", make(IC_XCHG, reg(R_EAX), reg(R_EBX)), "93"},
      {"xchg ebx,eax", make(IC_XCHG, reg(R_EBX), reg(R_EAX)), "93"},
      {"xchg al,bl", make(IC_XCHG, reg(R_AL), reg(R_BL)), "86 D8"},
      {"xchg ebp,eax", make(IC_XCHG, reg(R_EBP), reg(R_EAX)), "95"},
      {"xchg eax,esp", make(IC_XCHG, reg(R_EAX), reg(R_ESP)), "94"},
      {"xchg bp,ax takes the one-byte form", make(IC_XCHG, reg(R_BP), reg(R_AX)), "66 95"},
      {"xchg sp,ax takes the one-byte form", make(IC_XCHG, reg(R_SP), reg(R_AX)), "66 94"},
      {"xchg ax,si", make(IC_XCHG, reg(R_AX), reg(R_SI)), "66 96"},
      {"xchg ax,bp: a source above SI takes 87", make(IC_XCHG, reg(R_AX), reg(R_BP)), "66 87 E8"},
      {"xchg al,cl has no one-byte form", make(IC_XCHG, reg(R_AL), reg(R_CL)), "86 C8"},
      {"xchg ecx,[ebp-4]", make(IC_XCHG, reg(R_ECX), mem(OK_BASE_DISP, R_EBP, 0, 1, -4)), "87 4D FC"},
      {"inc esi", make(IC_INC, reg(R_ESI), none()), "46"},
      {"dec bl", make(IC_DEC, reg(R_BL), none()), "FE CB"},
      {"lea eax,[ebx+ecx*2+8]", make(IC_LEA, reg(R_EAX), mem(OK_BI_DISP, R_EBX, R_ECX, 2, 8)), "8D 44 4B 08"},
      {"movsx eax,bl", make(IC_MOVSX, reg(R_EAX), reg(R_BL)), "0F BE C3"},
      {"movzx eax,word [esi]", make(IC_MOVZX, reg(R_EAX), mem(OK_BASE, R_ESI), 0, 2), "0F B7 06"},
      {"movzx cx,al", make(IC_MOVZX, reg(R_CX), reg(R_AL)), "66 0F B6 C8"},
      {"ret 8", make(IC_RET, none(), imm(8)), "C2 08 00"},
      {"ret", make(IC_RET, none(), none()), "C3"},
      {"in al,dx", make(IC_IN_DX, none(), none(), 0, 1), "EC"},
      {"out 0x80,eax", make(IC_OUT_IMM, imm(0x80), none()), "E7 80"},
      {"int 0x21", make(IC_INT, none(), imm(0x21)), "CD 21"},
      {"enter 16,0", make(IC_ENTER, none(), imm(16)), "C8 10 00 00"},
      {"cmpsw carries 66", make(IC_CMPSW, none(), none()), "66 A7"},
      {"scasd", make(IC_SCASD, none(), none()), "AF"},
      {"cwd", make(IC_CWD, none(), none()), "66 99"},
      {"seta cl", make(IC_SETA, reg(R_CL), none()), "0F 97 C1"},
      {"call eax", make(IC_CALL, none(), reg(R_EAX)), "FF D0"},
      {"jmp [ebx+ecx*4]", make(IC_JMP, none(), mem(OK_BI, R_EBX, R_ECX, 4)), "FF 24 8B"},
      {"call label is rel32", make(IC_CALL, none(), label(L)), "E8 00 00 00 00"},
      {"jne label is near", make(IC_JNE, none(), label(L)), "0F 85 00 00 00 00"},
      {"destination kind 3 is absolute memory", make(IC_ADD, abs_mem(0x2000), reg(R_ECX)),
       "01 0D 00 20 00 00"},
      {"destination kind 4 is a relative target", make(IC_JMP, label(L), none()), "E9 00 00 00 00"},
      // Records that name no instruction are refused, and the operand
      // size decides the form: a register stands for its family's member
      // at that size.
      {"add ss,5 has no form", make(IC_ADD, reg(R_SS), imm(5)), "error"},
      {"mov byte [abs],ss has no form", make(IC_MOV, reg(R_SS), abs_mem(0x1000), 0, 1), "error"},
      {"mov dword [abs],ds has no form", make(IC_MOV, reg(R_DS), abs_mem(0x1000), 0, 4), "error"},
      {"mov [abs],ds moves a word", make(IC_MOV, reg(R_DS), abs_mem(0x1000), 1), "66 8C 1D 00 10 00 00"},
      {"ah at word size has no form", make(IC_ADD, reg(R_AH), imm(1000), 0, 2), "error"},
      {"esi at byte size has no form", make(IC_ADD, reg(R_ESI), reg(R_EAX), 0, 1), "error"},
      {"add al,1000 with size 2 is add ax", make(IC_ADD, reg(R_AL), imm(1000), 0, 2), "66 05 E8 03"},
      {"mov [abs],eax with size 1 is mov [abs],al", make(IC_MOV, reg(R_EAX), abs_mem(0x1000), 1, 1),
       "A2 00 10 00 00"},
      {"mov eax,[abs] with size 1 is mov al,[abs]", make(IC_MOV, reg(R_EAX), abs_mem(0x1000), 0, 1),
       "A0 00 10 00 00"},
      {"xchg eax,ebx with size 1 is xchg al,bl", make(IC_XCHG, reg(R_EAX), reg(R_EBX), 0, 1), "86 D8"},
      {"push eax with size 1 has no form", make(IC_PUSH, none(), reg(R_EAX), 0, 1), "error"},
      {"call al has no form", make(IC_CALL, none(), reg(R_AL)), "error"},
      {"bound ah has no form", make(IC_BOUND, reg(R_AH), mem(OK_BASE, R_EBX), 0, 2), "error"},
      {"fiadd st(1) is another instruction's form", make(IC_FIADD, reg(R_ST0), reg(R_ST0 + 1)), "error"},
      {"fadd with a general register has no form", make(IC_FADD, reg(R_EAX), mem(OK_BASE, R_EBX), 0, 4), "error"},
      {"fadd st(0) with memory in the destination fields has no form",
       make(IC_FADD, abs_mem(0x1000), reg(R_ST0)), "error"},
      {"imul ax,bx,1000 in 16-bit code takes a word immediate",
       [] { insn i = make(IC_IMUL, reg(R_AX), reg(R_BX), 0, 0, 1000); i.flags = 0x100; return i; }(), "69 C3 E8 03"},
      {"a far-flagged call to a label is CALL ptr16:32",
       [&L] { insn i = make(IC_CALL, none(), label(L)); i.flags = 0x8000; return i; }(), "9A 00 00 00 00 00 00"},
      {"source kind 17 is an internal error", [] { insn i = make(IC_ADD, reg(R_EAX), none()); i.skind = 17; return i; }(), "error"},
      {"destination kind 6 is an internal error", [] { insn i = make(IC_ADD, none(), reg(R_EAX)); i.dkind = 6; return i; }(), "error"},
      {"esp as index is an internal error", make(IC_MOV, reg(R_EAX), mem(OK_BI, R_EBX, R_ESP, 1)), "error"},
      {"allocation directive never encodes", make(IC_CLASS_CHANGE, none(), none()), "error"},
      {"code 0 never encodes", make(IC_NONE, none(), none()), "error"},
      {"marker has no bytes", make(IC_MARKER, none(), none()), ""},
      {"label has no bytes", make(IC_LABEL, none(), label(L)), ""},
      {"dd with a value", make(IC_DD, imm(0x11223344), none()), "44 33 22 11"},
      // x87
      {"fadd st0,st3", make(IC_FADD, reg(R_ST0), reg(R_ST0 + 3)), "D8 C3"},
      {"fadd st3,st0 is reversed", make(IC_FADD, reg(R_ST0 + 3), reg(R_ST0)), "DC C3"},
      {"fsub st0,st2", make(IC_FSUB, reg(R_ST0), reg(R_ST0 + 2)), "D8 E2"},
      {"fsub st2,st0 reversed swaps the R variant", make(IC_FSUB, reg(R_ST0 + 2), reg(R_ST0)), "DC EA"},
      {"fdivr st1,st0 reversed", make(IC_FDIVR, reg(R_ST0 + 1), reg(R_ST0)), "DC F1"},
      {"faddp st1,st0", make(IC_FADDP, reg(R_ST0 + 1), reg(R_ST0)), "DE C1"},
      {"fsubp st1,st0", make(IC_FSUBP, reg(R_ST0 + 1), reg(R_ST0)), "DE E9"},
      {"fdivrp st2,st0", make(IC_FDIVRP, reg(R_ST0 + 2), reg(R_ST0)), "DE F2"},
      {"faddp not reversed would be FCMOVB", make(IC_FADDP, none(), reg(R_ST0 + 1)), "error"},
      {"fmulp st0,st1 not reversed", make(IC_FMULP, reg(R_ST0), reg(R_ST0 + 1)), "error"},
      {"fld st2", make(IC_FLD, none(), reg(R_ST0 + 2)), "D9 C2"},
      {"fstp st1", make(IC_FSTP, reg(R_ST0 + 1), none()), "DD D9"},
      {"fxch st1", make(IC_FXCH, reg(R_ST0 + 1), none()), "D9 C9"},
      {"fld dword [ebx]", make(IC_FLD, none(), mem(OK_BASE, R_EBX), 0, 4), "D9 03"},
      {"fld qword [ebx]", make(IC_FLD, none(), mem(OK_BASE, R_EBX), 0, 8), "DD 03"},
      {"fld tword [ebx]", make(IC_FLD, none(), mem(OK_BASE, R_EBX), 0, 10), "DB 2B"},
      {"fstp tword [ebx]", make(IC_FSTP, none(), mem(OK_BASE, R_EBX), 1, 10), "DB 3B"},
      {"fst tword has no form", make(IC_FST, none(), mem(OK_BASE, R_EBX), 1, 10), "error"},
      {"fild word [ebx]", make(IC_FILD, none(), mem(OK_BASE, R_EBX), 0, 2), "DF 03"},
      {"fild dword [ebx]", make(IC_FILD, none(), mem(OK_BASE, R_EBX), 0, 4), "DB 03"},
      {"fild qword [ebx]", make(IC_FILD, none(), mem(OK_BASE, R_EBX), 0, 8), "DF 2B"},
      {"fistp qword [ebx]", make(IC_FISTP, none(), mem(OK_BASE, R_EBX), 1, 8), "DF 3B"},
      {"fiadd word [ebx]", make(IC_FIADD, none(), mem(OK_BASE, R_EBX), 0, 2), "DE 03"},
      {"fcompp", make(IC_FCOMPP, none(), none()), "DE D9"},
      {"fnstsw ax", make(IC_FNSTSW_AX, reg(R_AX), none()), "DF E0"},
      {"fldz", make(IC_FLDZ, none(), none()), "D9 EE"},
      {"fnstcw [ebp-2]", make(IC_FNSTCW, none(), mem(OK_BASE_DISP, R_EBP, 0, 1, -2), 1), "D9 7D FE"},
  };
  // Each case is encoded alone through bytes_of, so no encoder state carries from one case to the
  // next.
  for (const byte_case& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = 0;
    std::vector<uint8_t> b = bytes_of(c.in, &rc);
    // "error" is a sentinel compared as text; any other string, including "", is the exact byte
    // spelling.
    if (std::string(c.expect) == "error") {
      // A refused record must report 6 and produce no bytes at all, so no prefix or opcode written
      // before the refusal may leak out.
      EXPECT_EQ(rc, 6);
      EXPECT_TRUE(b.empty());
    } else {
      // Success is 0 even for records that produce nothing, such as the marker and label cases.
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(hex(b), c.expect);
    }
  }
}

// The override prefix comes ahead of the opcode and is counted in the instruction's own bytes.
TEST(Encoder, SegmentOverrideIsPartOfTheInstruction) {
  insn in = make(IC_MOV, reg(R_EAX), mem(OK_BASE_DISP, R_EBX, 0, 1, 4));
  // Only the override changes between the two encodings; ModRM 43 and disp8 04 stay the same, so
  // only the prefix byte differs (36 for SS, 64 for FS).
  in.seg_override = R_SS;
  EXPECT_EQ(hex(bytes_of(in)), "36 8B 43 04");
  in.seg_override = R_FS;
  EXPECT_EQ(hex(bytes_of(in)), "64 8B 43 04");
}

TEST(Encoder, FixupsNameTheirFields) {
  symbol* s = fake_symbol(2);
  encoded_insn e;
  encoder_env env;
  // A symbol-relative [ebx+4] takes ModRM 8B, mod 10 with a four-byte displacement, even though 4
  // fits a byte, because the fix-up fills four bytes.
  ASSERT_EQ(encode_insn(make(IC_MOV, reg(R_ECX), mem(OK_BASE_SYM, R_EBX, 0, 1, 4, s)), env, e), 0);
  EXPECT_EQ(hex({e.bytes, e.bytes + e.length}), "8B 8B 04 00 00 00");
  ASSERT_EQ(e.fixup_count, 1);
  EXPECT_EQ(e.fixups[0].field, FIX_DISP32);
  // Offsets count from the instruction's first byte: opcode at 0, ModRM at 1, displacement at 2.
  EXPECT_EQ(e.fixups[0].offset, 2);
  EXPECT_EQ(e.fixups[0].target, s);
  // The same env and e are reused; the asserted count of 1 shows that the second encode replaces
  // the first one's fix-ups instead of adding to them.
  ASSERT_EQ(encode_insn(make(IC_MOV, addr(s, 8), mem(OK_BASE, R_EAX), 1), env, e), 0);
  // The addend 8 from addr(s, 8) sits in the immediate field, which the FIX_IMM32 fix-up at offset
  // 2 covers.
  EXPECT_EQ(hex({e.bytes, e.bytes + e.length}), "C7 00 08 00 00 00");
  ASSERT_EQ(e.fixup_count, 1);
  EXPECT_EQ(e.fixups[0].field, FIX_IMM32);
  EXPECT_EQ(e.fixups[0].offset, 2);
}

// An address immediate's fix-up fills a selector's word or an offset's
// dword: an offset in a byte or word field has no correct encoding, a
// selector fits a word.
TEST(Encoder, AddressImmediatesNeedTheFieldTheirFixupFills) {
  // Target symbol for the address immediates; the cases with addr(nullptr) carry no symbol
  // instead.
  symbol* v = fake_symbol(2);
  // ORs extra flags into a made record, keeping whatever flags make already set.
  auto flagged = [](insn i, uint32_t flags) {
    i.flags |= flags;
    return i;
  };
  const struct {
    const char* what;
    insn in;
    int field;  // the fix-up's field, or 0 for an internal error
    int at;     // its offset
  } cases[] = {
      {"mov dword [ebx], offset", make(IC_MOV, addr(v, 4), mem(OK_BASE, R_EBX), 1, 4), FIX_IMM32, 2},
      {"mov word [ebx], offset", make(IC_MOV, addr(v, 4), mem(OK_BASE, R_EBX), 1, 2), 0, 0},
      {"mov byte [ebx], offset", make(IC_MOV, addr(v, 4), mem(OK_BASE, R_EBX), 1, 1), 0, 0},
      {"mov cx, offset", make(IC_MOV, reg(R_CX), addr(v)), 0, 0},
      {"mov cl, offset", make(IC_MOV, reg(R_CL), addr(v)), 0, 0},
      {"cmp ax, offset", make(IC_CMP, reg(R_AX), addr(v)), 0, 0},
      {"add word [ebx], offset", make(IC_ADD, addr(v), mem(OK_BASE, R_EBX), 1, 2), 0, 0},
      {"push word offset", make(IC_PUSH, none(), addr(v), 0, 2), 0, 0},
      {"mov word [ebx], selector", flagged(make(IC_MOV, addr(v), mem(OK_BASE, R_EBX), 1, 2), 0x200), FIX_IMM16, 3},
      {"mov cx, selector", flagged(make(IC_MOV, reg(R_CX), addr(v)), 0x200), FIX_IMM16, 2},
      {"push word selector", flagged(make(IC_PUSH, none(), addr(v), 0, 2), 0x200), FIX_IMM16, 2},
      {"mov cx, the data selector (no symbol)", make(IC_MOV, reg(R_CX), addr(nullptr)), FIX_IMM16, 2},
      {"mov cx, an offset without a symbol", flagged(make(IC_MOV, reg(R_CX), addr(nullptr)), 0x02), 0, 0},
      {"mov ecx, offset", make(IC_MOV, reg(R_ECX), addr(v)), FIX_IMM32, 1},
  };
  // Each case expects either exactly one fix-up of a stated field and offset, or a refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    encoded_insn e;
    encoder_env env;
    // A fresh env and output per case, so fix-ups left by an earlier case cannot be counted.
    int rc = encode_insn(c.in, env, e);
    // Refused cases check only the return code; the fix-up fields are not examined.
    if (c.field == 0) {
      EXPECT_EQ(rc, 6);
      continue;
    }
    // ASSERT rather than EXPECT, so a refused case stops before reading fix-ups it never got.
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(e.fixup_count, 1);
    EXPECT_EQ(e.fixups[0].field, c.field);
    EXPECT_EQ(e.fixups[0].offset, c.at);
    // The fix-up field ends the instruction, so length is its offset plus its width: mov word
    // [ebx], selector puts the word at 3 after 66 C7 03 for 5 bytes, and mov ecx, offset puts the
    // dword at 1 after B9 for 5.
    EXPECT_EQ(e.length, c.at + (c.field == FIX_IMM16 ? 2 : 4));
  }
}

// With short_jump answering yes, conditional and unconditional jumps take their two-byte rel8
// forms instead of the near forms the default environment gives.
TEST(Encoder, ShortJumpWhenTheAssemblerAsks) {
  encoder_env env;
  // The hook receives the record and a void pointer; this one ignores both and approves every
  // jump.
  env.short_jump = [](const insn&, void*) { return true; };
  encoded_insn e;
  ASSERT_EQ(encode_insn(make(IC_JLE, none(), label(fake_symbol(3))), env, e), 0);
  EXPECT_EQ(hex({e.bytes, e.bytes + e.length}), "7E 00");
  // The zero displacement byte is left to a FIX_REL8 fix-up rather than computed by the encoder.
  EXPECT_EQ(e.fixups[0].field, FIX_REL8);
  ASSERT_EQ(encode_insn(make(IC_JMP, none(), label(fake_symbol(3))), env, e), 0);
  // The unconditional jump takes EB, with the same hook answering for it.
  EXPECT_EQ(hex({e.bytes, e.bytes + e.length}), "EB 00");
}

// For each processor model and each length up to 15, the padding must be exactly that many bytes
// and must split into whole instructions as Capstone decodes them.
TEST(Encoder, PaddingSequencesDecodeToTheirLength) {
  for (int processor : {3, 4, 5}) {
    for (int length = 0; length <= 15; ++length) {
      SCOPED_TRACE("processor " + std::to_string(processor) + " length " + std::to_string(length));
      // One byte larger than the longest length the loop asks for.
      uint8_t buf[16];
      int n = padding_sequence(processor, length, buf);
      // Length 0 must give 0 bytes, so the decode walk below does nothing for it.
      ASSERT_EQ(n, length);
      int at = 0;
      while (at < n) {
        // Each decode sees only the bytes still left, so an instruction reaching past the padding
        // fails to decode instead of being counted.
        rig::decoded d = rig::decode(buf + at, n - at);
        ASSERT_TRUE(d.ok) << "undecodable at " << at;
        at += d.size;
      }
      // The walk must end exactly on the requested length.
      EXPECT_EQ(at, length);
    }
  }
}

}  // namespace
