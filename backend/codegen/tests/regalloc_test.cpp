// Register allocation: random pseudo-register programs give the same data
// in the interpreter (before allocation) and under Unicorn (after
// allocation and encoding); golden listings of the allocator's rewrites.
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codegen/regalloc.h"
#include "codegen_fixture.h"
#include "omf/encoder.h"
#include "program_gen.h"
#include "testrig/interpret.h"

namespace {

using RegAlloc = CodegenTest;

std::string listing() {
  rig::assembly a;
  if (!rig::assemble(function_first, a, gen::static_address)) return "error: " + a.error;
  return rig::disassemble(a.code);
}

TEST_F(RegAlloc, RandomProgramsAgreeWithTheInterpreter) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    next_function();
    gen::program prog(seed);
    prog.build(10 + seed % 60, 3 + seed % 12);
    rig::interpretation expected = rig::interpret(function_first, prog.initial_data(), gen::static_address);
    ASSERT_TRUE(expected.ok) << expected.error;
    allocate_registers();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, gen::static_address)) << code.error;
    rig::run_result got = rig::run(code.code, {}, prog.initial_data());
    ASSERT_TRUE(got.ok) << got.error << "\n" << rig::disassemble(code.code);
    size_t from = gen::RESULT_BASE - rig::DATA_BASE;
    for (size_t i = 0; i < prog.values(); ++i) {
      size_t at = from + 4 * i;
      uint32_t want = 0, have = 0;
      for (int b = 0; b < 4; ++b) {
        want |= static_cast<uint32_t>(expected.data[at + b]) << (8 * b);
        have |= static_cast<uint32_t>(got.data[at + b]) << (8 * b);
      }
      ASSERT_EQ(have, want) << "value " << i << "\n" << rig::disassemble(code.code);
    }
    EXPECT_EQ(got.regs.esp, rig::DEFAULT_ESP);
  }
}

// Stores `p` at data address `at` (keeps it live to the end).
void keep(preg* p, int32_t at) {
  emit(IC_MOV, 1, OK_REG, p, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE) + at);
}
preg* constant(int32_t v) {
  preg* p = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, v);
  return p;
}

// Appends a live-set directive naming `members`.
void live_set(std::initializer_list<preg*> members) {
  emit_simple(IC_LIVE_SET, OK_NONE, nullptr, nullptr, nullptr, 0);
  implicit_operands* imp = new_operand(function_last);
  int i = 0;
  for (preg* p : members) {
    imp->slot[i++] = p;
    ++p->use_count;
  }
}

struct golden_case {
  const char* what;
  void (*build)();
  const char* listing;
};

const golden_case kGolden[] = {
    {"LEA of base+1 whose base dies and whose flags are dead becomes INC",
     [] {
       preg* s = constant(41);
       preg* r = new_preg(SC_32);
       emit(IC_LEA, 0, OK_REG, r, OK_BASE_DISP, nullptr, s, 1);
       keep(r, 0);
     },
     "mov eax, 0x29\ninc eax\nmov dword ptr [0x200000], eax\n"},
    {"LEA with displacement 5 becomes ADD",
     [] {
       preg* s = constant(41);
       preg* r = new_preg(SC_32);
       emit(IC_LEA, 0, OK_REG, r, OK_BASE_DISP, nullptr, s, 5);
       keep(r, 0);
     },
     "mov eax, 0x29\nadd eax, 5\nmov dword ptr [0x200000], eax\n"},
    {"MOV p, s: s takes p's register when p is defined there and s dies",
     [] {
       preg* s = constant(7);
       preg* p = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, p, OK_REG, nullptr, s, 0);
       keep(p, 0);
     },
     "mov eax, 7\nmov eax, eax\nmov dword ptr [0x200000], eax\n"},
    {"a high-byte operation on EBX's family becomes one on BH",
     [] {
       preg* a = constant(1);
       preg* b = constant(2);
       preg* c = constant(3);
       preg* d = new_preg(SC_32);
       d->preg_flags |= PF_BYTE;
       d->constraint = R_EBX;
       emit(IC_MOV, 0, OK_REG, d, OK_IMM, nullptr, nullptr, 0x1234);
       emit(IC_ADD, 0, OK_REG, d, OK_IMM, nullptr, nullptr, 0x300);
       function_last->flags |= INSN_HIGH_BYTE;
       keep(a, 0);
       keep(b, 4);
       keep(c, 8);
       keep(d, 12);
     },
     "mov edx, 1\nmov ecx, 2\nmov eax, 3\nmov ebx, 0x1234\nadd bh, 3\nmov dword ptr [0x200000], edx\n"
     "mov dword ptr [0x200004], ecx\nmov dword ptr [0x200008], eax\nmov dword ptr [0x20000c], ebx\n"},
    {"DIV gets EDX cleared and IDIV gets CDQ",
     [] {
       preg* q = constant(100);
       preg* d = constant(7);
       preg* r = new_preg(SC_32);
       emit(IC_DIV, 0, OK_NONE, nullptr, OK_REG, nullptr, d, 0);
       implicit_operands* imp = new_operand(function_last);
       imp->slot[0] = q;
       imp->slot[1] = r;
       q->use_count += 1;
       r->use_count += 1;
       preg* d2 = constant(3);
       preg* r2 = new_preg(SC_32);
       emit(IC_IDIV, 0, OK_NONE, nullptr, OK_REG, nullptr, d2, 0);
       imp = new_operand(function_last);
       imp->slot[0] = q;
       imp->slot[1] = r2;
       q->use_count += 1;
       r2->use_count += 1;
       keep(q, 0);
       keep(r, 4);
       keep(r2, 8);
     },
     "mov eax, 0x64\nmov ebx, 7\nxor edx, edx\ndiv ebx\nmov ebx, edx\nmov ecx, 3\ncdq\nidiv ecx\n"
     "mov ecx, edx\nxchg eax, ecx\nmov dword ptr [0x200000], ecx\nmov dword ptr [0x200004], ebx\n"
     "mov dword ptr [0x200008], eax\n"},
    {"a shift count in a pseudo-register ends up in CL",
     [] {
       preg* v = constant(1);
       preg* c = constant(4);
       emit(IC_SHL, 0, OK_REG, v, OK_REG, nullptr, c, 0);
       implicit_operands* imp = new_operand(function_last);
       imp->slot[0] = c;
       ++c->use_count;
       keep(v, 0);
     },
     "mov eax, 1\nmov ecx, 4\nshl eax, cl\nmov dword ptr [0x200000], eax\n"},
    {"CDQ, XOR, SUB outside EAX/EDX becomes MOV and SAR 31",
     [] {
       preg* t = constant(-9);
       preg* h = new_preg(SC_32);
       t->constraint = R_ECX;
       h->constraint = R_EBX;
       emit_simple(IC_CDQ, OK_NONE, nullptr, nullptr, nullptr, 0);
       implicit_operands* imp = new_operand(function_last);
       imp->slot[0] = t;
       imp->slot[1] = h;
       ++t->use_count;
       ++h->use_count;
       emit(IC_XOR, 0, OK_REG, t, OK_REG, nullptr, h, 0);
       emit(IC_SUB, 0, OK_REG, t, OK_REG, nullptr, h, 0);
       keep(t, 8);
     },
     "mov ecx, 0xfffffff7\nmov ebx, ecx\nsar ebx, 0x1f\nxor ecx, ebx\nsub ecx, ebx\nmov dword ptr [0x200008], ecx\n"},
    {"sign extension in place of a value in its slot happens in the slot's reload",
     [] {
       preg* b = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, b, OK_IMM, nullptr, nullptr, 0x80);
       function_last->size = 1;
       emit(IC_CLASS_CHANGE, 0, OK_REG, b, OK_REG, nullptr, b, SC_8 | 8);
       std::vector<preg*> others;
       for (int i = 0; i < 6; ++i) others.push_back(constant(i));
       for (int i = 0; i < 6; ++i) keep(others[i], 4 + 4 * i);
       keep(b, 0);
     },
     "mov al, 0x80\nmov dword ptr [ebp - 4], eax\nmov eax, 0\nmov esi, 1\nmov edi, 2\nmov edx, 3\nmov ecx, 4\n"
     "mov ebx, 5\nmov dword ptr [0x200004], eax\nmovsx eax, byte ptr [ebp - 4]\nmov dword ptr [0x200008], esi\n"
     "mov dword ptr [0x20000c], edi\nmov dword ptr [0x200010], edx\nmov dword ptr [0x200014], ecx\n"
     "mov dword ptr [0x200018], ebx\nmov dword ptr [0x200000], eax\n"},
    {"two live sets in a row: constrained members in their registers",
     [] {
       preg* a = constant(1);
       preg* b = constant(2);
       a->constraint = R_ESI;
       b->constraint = R_EDI;
       for (int k = 0; k < 2; ++k) {
         emit_simple(IC_LIVE_SET, OK_NONE, nullptr, nullptr, nullptr, 0);
         implicit_operands* imp = new_operand(function_last);
         imp->slot[0] = k == 0 ? a : b;
         ++imp->slot[0]->use_count;
       }
       keep(a, 0);
       keep(b, 4);
     },
     "mov esi, 1\nmov edi, 2\nmov dword ptr [0x200000], esi\nmov dword ptr [0x200004], edi\n"},
    {"live set: a constrained member takes its register from a value outside the list, which moves to a free one",
     [] {
       preg* t = constant(5);
       preg* d = constant(7);
       t->constraint = R_EAX;
       d->constraint = R_EAX;
       live_set({d});
       keep(t, 0);
     },
     "mov esi, 5\nmov eax, 7\nmov eax, esi\nmov dword ptr [0x200000], eax\n"},
    {"live set: a member in the register another member wants moves to a free register",
     [] {
       preg* t = constant(5);
       preg* d = constant(7);
       d->constraint = R_EAX;
       live_set({t, d});
       keep(t, 0);
     },
     "mov esi, 5\nmov eax, 7\nmov eax, esi\nmov dword ptr [0x200000], eax\n"},
    {"live set: with no free register a value outside the list is evicted from the wanted register",
     [] {
       preg* t = constant(5);
       preg* d = constant(7);
       d->constraint = R_EAX;
       std::vector<preg*> others;
       for (int i = 0; i < 5; ++i) others.push_back(constant(10 + i));
       live_set({t, d});
       keep(t, 0);
       for (int i = 0; i < 5; ++i) keep(others[i], 4 + 4 * i);
     },
     "mov eax, 5\nmov dword ptr [ebp - 4], eax\nmov eax, 7\nmov edi, 0xa\nmov edx, 0xb\nmov ecx, 0xc\n"
     "mov ebx, 0xd\nmov esi, 0xe\nxchg dword ptr [ebp - 4], esi\nmov eax, dword ptr [ebp - 4]\n"
     "mov dword ptr [0x200000], esi\nmov dword ptr [0x200004], edi\nmov dword ptr [0x200008], edx\n"
     "mov dword ptr [0x20000c], ecx\nmov dword ptr [0x200010], ebx\nmov dword ptr [0x200014], eax\n"},
    {"live set: with no free register the member in the wanted register displaces the value used farthest back",
     [] {
       std::vector<preg*> others;
       for (int i = 0; i < 5; ++i) others.push_back(constant(10 + i));
       preg* t = constant(5);
       preg* d = constant(7);
       d->constraint = R_EAX;
       live_set({t, d});
       for (int i = 0; i < 5; ++i) keep(others[i], 4 + 4 * i);
       keep(t, 0);
     },
     "mov eax, 0xa\nmov dword ptr [ebp - 4], eax\nmov edi, 0xb\nmov edx, 0xc\nmov ecx, 0xd\nmov ebx, 0xe\n"
     "mov esi, 5\nmov eax, 7\nmov eax, esi\nmov esi, dword ptr [ebp - 4]\nmov dword ptr [0x200004], esi\n"
     "mov dword ptr [0x200008], edi\nmov dword ptr [0x20000c], edx\nmov dword ptr [0x200010], ecx\n"
     "mov dword ptr [0x200014], ebx\nmov dword ptr [0x200000], eax\n"},
    {"an evicted static address is folded into the memory operands that used it",
     [] {
       static symbol s{};
       s.storage_class = 7;
       s.offset = static_cast<int32_t>(rig::DATA_BASE + 0x100);
       preg* a = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, a, OK_ADDR, &s, nullptr, 0);
       a->home = &s;
       a->preg_flags |= PF_AT_HOME | PF_HOME_ADDRESS;
       preg* t1 = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, t1, OK_BASE_DISP, nullptr, a, 4);
       std::vector<preg*> others;
       for (int i = 0; i < 6; ++i) others.push_back(constant(i));
       for (int i = 0; i < 6; ++i) keep(others[i], 8 + 4 * i);
       preg* t2 = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, t2, OK_BASE_DISP, nullptr, a, 8);
       keep(t1, 0);
       keep(t2, 4);
     },
     "mov ebx, 0x200100\nmov eax, dword ptr [ebx + 4]\nmov dword ptr [ebp - 4], eax\nmov ebx, 0\nmov eax, 1\n"
     "mov esi, 2\nmov edi, 3\nmov edx, 4\nmov ecx, 5\nmov dword ptr [0x200008], ebx\nmov ebx, dword ptr [ebp - 4]\n"
     "mov dword ptr [0x20000c], eax\nmov dword ptr [0x200010], esi\nmov dword ptr [0x200014], edi\n"
     "mov dword ptr [0x200018], edx\nmov dword ptr [0x20001c], ecx\nmov eax, dword ptr [0x200108]\n"
     "mov dword ptr [0x200000], ebx\nmov dword ptr [0x200004], eax\n"},
    {"an evicted static address is folded into a register source and into a stored register",
     [] {
       static symbol s{};
       s.storage_class = 7;
       s.offset = static_cast<int32_t>(rig::DATA_BASE + 0x100);
       preg* a = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, a, OK_ADDR, &s, nullptr, 0);
       a->home = &s;
       a->preg_flags |= PF_AT_HOME | PF_HOME_ADDRESS;
       std::vector<preg*> others;
       for (int i = 0; i < 6; ++i) others.push_back(constant(i));
       for (int i = 0; i < 6; ++i) keep(others[i], 8 + 4 * i);
       preg* y = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, y, OK_REG, nullptr, a, 0);
       keep(a, 4);
       keep(y, 0);
     },
     "mov eax, 0x200100\nmov ebx, 0\nmov esi, 1\nmov edi, 2\nmov edx, 3\nmov ecx, 4\nmov eax, 5\n"
     "mov dword ptr [0x200008], ebx\nmov dword ptr [0x20000c], esi\nmov dword ptr [0x200010], edi\n"
     "mov dword ptr [0x200014], edx\nmov dword ptr [0x200018], ecx\nmov dword ptr [0x20001c], eax\n"
     "mov eax, 0x200100\nmov dword ptr [0x200004], 0x200100\nmov dword ptr [0x200000], eax\n"},
    {"a reload of a value equal to its static home replaces the spill",
     [] {
       static symbol s{};
       s.storage_class = 7;
       s.offset = static_cast<int32_t>(rig::DATA_BASE + 0x100);
       preg* v = new_preg(SC_32);
       emit(IC_MOV, 0, OK_REG, v, OK_ABS_MEM, &s, nullptr, 0);
       v->home = &s;
       v->preg_flags |= PF_AT_HOME;
       std::vector<preg*> others;
       for (int i = 0; i < 6; ++i) others.push_back(constant(i));
       for (int i = 0; i < 6; ++i) keep(others[i], 4 + 4 * i);
       keep(v, 0);
     },
     "mov eax, 0\nmov esi, 1\nmov edi, 2\nmov edx, 3\nmov ecx, 4\nmov ebx, 5\nmov dword ptr [0x200004], eax\n"
     "mov eax, dword ptr [0x200100]\nmov dword ptr [0x200008], esi\nmov dword ptr [0x20000c], edi\n"
     "mov dword ptr [0x200010], edx\nmov dword ptr [0x200014], ecx\nmov dword ptr [0x200018], ebx\n"
     "mov dword ptr [0x200000], eax\n"},
    {"IMUL with a value for EAX: its own operand in EAX is held first and moves by the register choice",
     [] {
       preg* q = constant(9);
       preg* a = constant(3);
       preg* p = constant(5);
       p->constraint = R_EAX;
       emit(IC_IMUL, 0, OK_REG, p, OK_REG, nullptr, a, 0);
       implicit_operands* imp = new_operand(function_last);
       imp->slot[0] = q;
       ++q->use_count;
       keep(p, 0);
     },
     "mov eax, 9\nmov ecx, 3\nmov ebx, 5\nimul ebx, ecx\nmov eax, ebx\nmov dword ptr [0x200000], eax\n"},
    {"a byte value widened in place in a register without a byte form trades places with a byte register",
     [] {
       std::vector<preg*> held;
       for (int i = 0; i < 4; ++i) held.push_back(constant(1 + i));
       preg* r = constant(0x80);
       emit(IC_CLASS_CHANGE, 0, OK_REG, r, OK_REG, nullptr, r, SC_8 | 8);
       for (int i = 0; i < 4; ++i) keep(held[i], 4 * i);
     },
     "mov edi, 1\nmov ecx, 2\nmov ebx, 3\nmov eax, 4\nmov dl, 0x80\nmovsx edx, dl\nxchg edi, edx\n"
     "mov dword ptr [0x200000], edx\nmov dword ptr [0x200004], ecx\nmov dword ptr [0x200008], ebx\n"
     "mov dword ptr [0x20000c], eax\n"},
    {"the multiply directive becomes IMUL; a class change between values becomes MOVZX",
     [] {
       preg* a = constant(6);
       preg* p = new_preg(SC_32);
       emit(IC_IMUL_DIRECTIVE, 0, OK_REG, p, OK_REG, nullptr, a, 0);
       function_last->imm2 = 7;
       preg* b = new_preg(SC_8);
       emit(IC_MOV, 0, OK_REG, b, OK_IMM, nullptr, nullptr, 0xF0);
       function_last->size = 1;
       preg* w = new_preg(SC_32);
       emit(IC_CLASS_CHANGE, 0, OK_REG, w, OK_REG, nullptr, b, SC_8 | 4);
       keep(p, 0);
       keep(w, 4);
     },
     "mov eax, 6\nimul ebx, eax, 7\nmov al, 0xf0\nmovzx eax, al\nmov dword ptr [0x200000], ebx\n"
     "mov dword ptr [0x200004], eax\n"},
};

TEST_F(RegAlloc, GoldenListings) {
  for (const golden_case& c : kGolden) {
    SCOPED_TRACE(c.what);
    next_function();
    c.build();
    rig::interpretation expected = rig::interpret(function_first, {}, gen::static_address);
    ASSERT_TRUE(expected.ok) << expected.error;
    allocate_registers();
    std::string got = listing();
    EXPECT_EQ(got, c.listing);
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, gen::static_address));
    rig::run_result run = rig::run(code.code);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.data, expected.data);
  }
}

// LEA r, [a + b] where a dies at the LEA and b lives on becomes ADD a, b
// with a in r's register; b stays held in its register. Below the LEA every
// byte register holds a live value, so a byte stored there displaces one of
// them into the only register left free, which must not be b's.
TEST_F(RegAlloc, LeaOfBasePlusIndexRewrittenAsAddKeepsTheIndexHeld) {
  for (bool constrained : {true, false}) {
    SCOPED_TRACE(constrained ? "b in ESI, r in EDI" : "registers by cost");
    next_function();
    preg* b = constant(5);
    std::vector<preg*> live;
    for (int i = 0; i < 4; ++i) live.push_back(constant(100 + i));
    preg* a = constant(30);
    preg* c = new_preg(SC_8);
    emit(IC_MOV, 0, OK_REG, c, OK_IMM, nullptr, nullptr, 3);
    function_last->size = 1;
    emit(IC_MOV, 1, OK_REG, c, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE) + 40);
    function_last->size = 1;
    preg* r = new_preg(SC_32);
    if (constrained) {
      b->constraint = R_ESI;
      r->constraint = R_EDI;
    }
    emit(IC_LEA, 0, OK_REG, r, OK_BI, nullptr, a, 0);
    set_index(b, 1);
    keep(r, 0);
    keep(b, 4);
    for (int i = 0; i < 4; ++i) keep(live[static_cast<size_t>(i)], 8 + 4 * i);
    rig::interpretation expected = rig::interpret(function_first, {}, gen::static_address);
    ASSERT_TRUE(expected.ok) << expected.error;
    allocate_registers();
    std::string allocated = listing();
    EXPECT_EQ(allocated.find("lea"), std::string::npos) << allocated;
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, gen::static_address)) << code.error;
    rig::run_result run = rig::run(code.code);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.data, expected.data) << allocated;
  }
}

// One pseudo-register as both base and index of an operand, met there by
// the walk for the first time (its last use): its register must stay held
// for the code before, where a live-set directive would otherwise give it
// to another value while it still holds this one.
TEST_F(RegAlloc, ARegisterThatIsBaseAndIndexStaysHeldForTheCodeBefore) {
  for (uint8_t code : {IC_LEA, IC_MOV}) {
    SCOPED_TRACE(code == IC_LEA ? "LEA r, [p + p + 4]" : "MOV r, [p + p + 4]");
    next_function();
    // p + p + 4 is 0x200104 (a word in the data area) or, as an LEA, the address.
    preg* p = constant(0x100080);
    preg* q = constant(22);
    live_set({q});
    preg* r = new_preg(SC_32);
    emit(code, 0, OK_REG, r, OK_BI_DISP, nullptr, p, 4);
    set_index(p, 1);
    keep(r, 0);
    std::vector<uint8_t> data(rig::DATA_SIZE, 0);
    data[0x104] = 0x26;
    data[0x105] = 0x01;
    rig::interpretation expected = rig::interpret(function_first, data, gen::static_address);
    ASSERT_TRUE(expected.ok) << expected.error;
    allocate_registers();
    std::string allocated = listing();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, gen::static_address)) << code.error;
    rig::run_result run = rig::run(code.code, {}, data);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.data, expected.data) << allocated;
  }
}

// One pseudo-register s as both base and index where the walk counts its
// uses on its own terms: a load from s's operand that the walk removes (the
// loaded value is reloaded from its home anyway), and a call through
// [s + s*4 + 8]. Each names s twice and each name is a use; counted once,
// s stayed in its register above its definition, and six values dying
// there found five registers and went through a frame slot. Counted twice,
// nothing is spilled.
TEST_F(RegAlloc, ABaseThatIsItsOwnIndexCountsBothUsesWhereTheWalkCountsThemItself) {
  symbol callee{};
  callee.linkage = 13;
  symbol home{};
  home.storage_class = 4;
  home.offset = static_cast<int32_t>(rig::DATA_BASE) + 0x100;
  for (bool call : {false, true}) {
    SCOPED_TRACE(call ? "a call through [s + s*4 + 8]" : "a load from [s + s + home] reloaded from the home");
    next_function();
    std::vector<preg*> early;
    for (int i = 0; i < 6; ++i) early.push_back(constant(10 + i));
    for (int i = 0; i < 6; ++i) keep(early[static_cast<size_t>(i)], 4 * i);
    preg* s = constant(call ? 0x1000 : 0);
    preg* kept = nullptr;
    if (call) {
      preg* r = new_preg(SC_32);
      emit(IC_CALL, 0, OK_NONE, &callee, OK_BI_DISP, nullptr, s, 8);
      set_index(s, 4);
      implicit_operands* imp = new_operand(function_last);
      imp->slot[0] = r;
      ++r->use_count;
      keep(r, 0x40);
    } else {
      // p = [s + s + home] with s = 0: the home's word, which p keeps as its
      // home; six values after it evict p, so the walk meets the load with
      // p to be reloaded from there.
      preg* p = new_preg(SC_32);
      emit(IC_MOV, 0, OK_REG, p, OK_BI_SYM, &home, s, 0);
      set_index(s, 1);
      p->home = &home;
      p->preg_flags |= PF_AT_HOME;
      std::vector<preg*> late;
      for (int i = 0; i < 6; ++i) late.push_back(constant(20 + i));
      for (int i = 0; i < 6; ++i) keep(late[static_cast<size_t>(i)], 0x40 + 4 * i);
      kept = p;
      keep(p, 0x60);
    }
    std::vector<uint8_t> data(rig::DATA_SIZE, 0);
    data[0x100] = 0x5A;
    rig::interpretation expected;
    if (kept != nullptr) {
      expected = rig::interpret(function_first, data, gen::static_address);
      ASSERT_TRUE(expected.ok) << expected.error;
    }
    allocate_registers();
    std::string allocated = listing();
    EXPECT_EQ(allocated.find("ebp"), std::string::npos) << allocated;
    if (kept == nullptr) continue;  // the call is not run
    // The home is read once: by the reload, the load being removed.
    const size_t read = allocated.find("0x200100]");
    EXPECT_TRUE(read != std::string::npos && allocated.find("0x200100]", read + 1) == std::string::npos) << allocated;
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, gen::static_address)) << code.error;
    rig::run_result run = rig::run(code.code, {}, data);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.data, expected.data) << allocated;
  }
}

// A store's directive 165 (and 166) has no effect on the allocation and
// leaves the list: the allocated code encodes and stores the value.
TEST_F(RegAlloc, DirectivesWithoutAHandlerLeaveTheList) {
  for (int code : {IC_DIRECTIVE_165, IC_DIRECTIVE_166}) {
    SCOPED_TRACE(code);
    next_function();
    preg* v = constant(77);
    emit_simple(static_cast<uint8_t>(code), OK_IMM, 0, nullptr, nullptr, 1);
    keep(v, 0);
    rig::interpretation expected = rig::interpret(function_first, {}, gen::static_address);
    ASSERT_TRUE(expected.ok) << expected.error;
    allocate_registers();
    for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next)
      EXPECT_NE(i->code, code);
    rig::assembly assembled;
    ASSERT_TRUE(rig::assemble(function_first, assembled, gen::static_address)) << assembled.error;
    rig::run_result run = rig::run(assembled.code);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.data, expected.data);
  }
}

// Two REP STOSD into stack memory: ES = SS before the first REP, DS back
// after the second, and the restore between them dropped; a third one after
// unrelated code sets ES again.
TEST_F(RegAlloc, StackSegmentFormOfStringInstructions) {
  options[122] = 1;
  symbol local{};
  local.storage_class = 1;
  auto stosd = [&](int32_t at) {
    preg* dst = new_preg(SC_32);
    emit(IC_LEA, 0, OK_REG, dst, OK_BASE_SYM, &local, fixed_pregs[FP_FRAME], at);
    preg* value = constant(0);
    preg* count = constant(2);
    return std::array<preg*, 3>{value, count, dst};
  };
  auto rep_stosd = [](const std::array<preg*, 3>& ops) {
    emit_simple(IC_REP, OK_NONE, nullptr, nullptr, nullptr, 0);
    emit_simple(IC_STOSD, OK_NONE, nullptr, nullptr, nullptr, 0);
    implicit_operands* imp = new_operand(function_last);
    for (int i = 0; i < 3; ++i) {
      imp->slot[i] = ops[i];
      ++ops[i]->use_count;
    }
  };
  auto first = stosd(-64);
  auto second = stosd(-32);
  rep_stosd(first);
  rep_stosd(second);
  preg* other = constant(1);
  keep(other, 0);
  rep_stosd(stosd(-16));
  allocate_registers();
  EXPECT_EQ(listing(),
            "lea edi, [ebp - 0x40]\nmov eax, 0\nmov ecx, 2\nlea edx, [ebp - 0x20]\nmov esi, 0\nmov ebx, 2\n"
            "push ss\npop es\nrep stosd dword ptr es:[edi], eax\n"
            "mov ecx, ebx\nmov edi, edx\nmov eax, esi\nrep stosd dword ptr es:[edi], eax\npush ds\npop es\n"
            "mov eax, 1\nmov dword ptr [0x200000], eax\n"
            "lea edi, [ebp - 0x10]\nmov eax, 0\nmov ecx, 2\npush ss\npop es\nrep stosd dword ptr es:[edi], eax\n"
            "push ds\npop es\n");
  options[122] = 0;
}

// A value held in a register the callee destroys moves to a register the
// callee keeps for the call (and back after it); without a free kept
// register it is reloaded after the call.
TEST_F(RegAlloc, ValuesLiveAcrossACall) {
  symbol callee{};
  callee.linkage = 13;  // keeps EBX, EDI, ESI; result in EAX
  struct variant {
    int values;
    const char* listing;
  };
  const variant variants[] = {
      {1, "mov ebx, 0x64\ncall 5\nxchg eax, ebx\nmov dword ptr [0x200000], ebx\nmov dword ptr [0x200004], eax\n"},
      {4, "mov eax, 0x64\nmov dword ptr [ebp - 4], eax\nmov esi, 0x65\nmov ebx, 0x66\nmov edi, 0x67\ncall 5\n"
          "mov edx, dword ptr [ebp - 4]\nmov ecx, esi\nxchg eax, edi\nmov dword ptr [0x200000], edi\n"
          "mov dword ptr [0x200004], edx\nmov dword ptr [0x200008], ecx\nmov dword ptr [0x20000c], ebx\n"
          "mov dword ptr [0x200010], eax\n"},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.values);
    next_function();
    std::vector<preg*> live;
    for (int i = 0; i < v.values; ++i) live.push_back(constant(100 + i));
    preg* r = new_preg(SC_32);
    emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, &callee, nullptr, 0);
    implicit_operands* imp = new_operand(function_last);
    imp->slot[0] = r;
    ++r->use_count;
    keep(r, 0);
    for (int i = 0; i < v.values; ++i) keep(live[i], 4 + 4 * i);
    allocate_registers();
    std::string got;
    for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next) {
      encoded_insn e;
      encoder_env env;
      ASSERT_EQ(encode_insn(*i, env, e), 0);
      got += rig::disassemble({e.bytes, e.bytes + e.length});
    }
    EXPECT_EQ(got, v.listing);
  }
}

// The address registers of a call through memory: values still needed after
// the call move to registers the callee keeps; values that die at the call
// take free registers that carry no argument.
TEST_F(RegAlloc, AddressRegistersOfACallThroughMemory) {
  symbol callee{};
  callee.linkage = 13;  // keeps EBX, EDI, ESI; result in EAX
  struct variant {
    const char* what;
    bool live_after;
    const char* listing;
  };
  const variant variants[] = {
      {"needed after the call", true,
       "mov ebx, 0x1000\nmov esi, 2\nmov eax, 5\ncall dword ptr [ebx + esi*4 + 8]\nmov ecx, eax\nmov eax, esi\n"
       "mov dword ptr [0x200000], ecx\nmov dword ptr [0x200004], ebx\nmov dword ptr [0x200008], eax\n"},
      {"dying at the call", false,
       "mov edi, 0x1000\nmov esi, 2\nmov eax, 5\ncall dword ptr [edi + esi*4 + 8]\nmov dword ptr [0x200000], eax\n"},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.what);
    next_function();
    preg* base = constant(0x1000);
    preg* index = constant(2);
    preg* arg = constant(5);
    arg->constraint = arg->requested = R_EAX;
    preg* r = new_preg(SC_32);
    emit(IC_CALL, 0, OK_NONE, &callee, OK_BI_DISP, nullptr, base, 8);
    set_index(index, 4);
    function_last->flags |= 0x40;
    implicit_operands* imp = new_operand(function_last);
    imp->slot[0] = r;
    imp->slot[2] = arg;
    ++r->use_count;
    ++arg->use_count;
    keep(r, 0);
    if (v.live_after) {
      keep(base, 4);
      keep(index, 8);
    }
    allocate_registers();
    std::string got;
    for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next) {
      encoded_insn e;
      encoder_env env;
      ASSERT_EQ(encode_insn(*i, env, e), 0);
      got += rig::disassemble({e.bytes, e.bytes + e.length});
    }
    EXPECT_EQ(got, v.listing);
  }
}

// A return's result parts go to EAX and EDX, whatever registers their
// definitions would otherwise prefer.
TEST_F(RegAlloc, ReturnPlacesItsResultParts) {
  preg* hi = constant(2);
  preg* lo = constant(1);
  hi->constraint = R_EAX;
  emit_simple(IC_RET, OK_NONE, nullptr, nullptr, nullptr, 0);
  implicit_operands* imp = new_operand(function_last);
  imp->slot[0] = lo;
  imp->slot[1] = hi;
  ++lo->use_count;
  ++hi->use_count;
  allocate_registers();
  std::string got;
  for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next) {
    encoded_insn e;
    encoder_env env;
    ASSERT_EQ(encode_insn(*i, env, e), 0);
    got += rig::disassemble({e.bytes, e.bytes + e.length});
  }
  EXPECT_EQ(got, "mov edx, 2\nmov eax, 1\nret\n");
  EXPECT_EQ(reg_table[R_EAX].state, RS_FREE);
  EXPECT_EQ(reg_table[R_EDX].state, RS_FREE);
}

// A value that is the address of a frame variable is spilled to a slot when
// evicted: reloading "from its home" would load the variable's contents.
TEST_F(RegAlloc, EvictedFrameAddressGoesToASlot) {
  symbol local{};
  local.storage_class = 1;
  local.owner = current_function;
  local.offset = -16;
  preg* a = new_preg(SC_32);
  emit(IC_LEA, 0, OK_REG, a, OK_BASE_SYM, &local, fixed_pregs[FP_FRAME], 0);
  a->home = &local;
  a->preg_flags |= PF_AT_HOME | PF_HOME_ADDRESS;
  preg* zero = constant(0);
  preg* t1 = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, t1, OK_BI, nullptr, zero, 0);
  set_index(a, 1);
  std::vector<preg*> others;
  for (int i = 0; i < 6; ++i) others.push_back(constant(i));
  for (int i = 0; i < 6; ++i) keep(others[i], 8 + 4 * i);
  preg* t2 = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, t2, OK_BI, nullptr, zero, 0);
  set_index(a, 1);
  keep(t1, 0);
  keep(t2, 4);
  allocate_registers();
  bool reloaded_from_slot = false;
  for (insn* i : list()) {
    // Nothing loads the variable's contents as if it were the address.
    EXPECT_FALSE(i->code == IC_MOV && i->dir == 0 && i->node == &local) << int(i->code);
    if (i->code == IC_MOV && i->dir == 0 && i->skind == OK_BASE_DISP && i->node != nullptr && i->node != &local)
      reloaded_from_slot = true;
  }
  EXPECT_TRUE(reloaded_from_slot);
}

// x87 instructions keep their stack registers; their memory operands' base
// registers are allocated, and layout directives do not survive.
TEST_F(RegAlloc, X87InstructionsInAnIntegerWalk) {
  preg* address = constant(0x200000);
  emit(IC_FLD, 0, OK_NONE, nullptr, OK_BASE_DISP, nullptr, address, 8);
  function_last->size = 8;
  emit_simple(IC_X87_LAYOUT, OK_NONE, nullptr, nullptr, nullptr, 0);
  emit(IC_FSTP, 1, OK_NONE, nullptr, OK_BASE, nullptr, address, 0);
  function_last->size = 8;
  EXPECT_EQ(x87_count, 3);
  allocate_registers();
  EXPECT_EQ(listing(), "mov eax, 0x200000\nfld qword ptr [eax + 8]\nfstp qword ptr [eax]\n");
}

// Generated programs under spill pressure, allocated listing as golden
// files (exchanges with slots, repeated evictions, stores kept nearest the
// start; seed 25 calls through memory with named register arguments).
// UPDATE_GOLDEN=1 rewrites them.
TEST_F(RegAlloc, GeneratedProgramGoldens) {
  for (uint32_t seed : {7u, 21u, 25u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    next_function();
    gen::program prog(seed);
    prog.build(14, 8);
    rig::interpretation expected = rig::interpret(function_first, prog.initial_data(), gen::static_address);
    ASSERT_TRUE(expected.ok) << expected.error;
    allocate_registers();
    std::string got = listing();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, gen::static_address));
    rig::run_result run = rig::run(code.code, {}, prog.initial_data());
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.data, expected.data);
    std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/regalloc_seed_" + std::to_string(seed) + ".txt";
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
      std::ofstream(path, std::ios::binary) << got;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);
  }
}

// Register preferences: a member takes the constraint of its slot for the
// code before the directive; a cost slot sets its register's cost.
TEST_F(RegAlloc, RegisterPreferencesDirective) {
  preg* a = new_preg(SC_32);
  emit_simple(IC_REG_PREFS, OK_NONE, nullptr, nullptr, nullptr, 0);
  implicit_operands* imp = new_operand(function_last);
  imp->slot[4] = a;  // a prefers register 4 (EDX)
  imp->slot[2 + 6] = reinterpret_cast<preg*>(uintptr_t{0x123});
  emit(IC_MOV, 0, OK_REG, a, OK_IMM, nullptr, nullptr, 1);
  keep(a, 0);
  allocate_registers();
  EXPECT_EQ(reg_table[R_EBX].cost, 0x123);
  EXPECT_EQ(listing(), "mov eax, 1\nmov dword ptr [0x200000], eax\n");
}

// The preference directive gives a member whose wanted register is held by
// a value that wants another register that value's register as its hint;
// an excluded member keeps its own constraint.
TEST_F(RegAlloc, RegisterPreferencesSetAHint) {
  preg* m = constant(1);
  preg* x = new_param_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, x, OK_IMM, nullptr, nullptr, 2);
  x->constraint = R_ESI;
  preg* v = constant(3);
  preg* w = constant(4);
  v->constraint = R_EDX;
  w->constraint = R_EDX;
  emit_simple(IC_REG_PREFS, OK_NONE, nullptr, nullptr, nullptr, 0);
  implicit_operands* imp = new_operand(function_last);
  imp->slot[R_EAX] = m;  // EAX is v's (w has EDX), m is elsewhere
  imp->slot[R_EBX] = x;
  keep(m, 8);
  keep(x, 12);
  keep(v, 4);
  keep(w, 0);
  allocate_registers();
  EXPECT_EQ(m->constraint, R_EAX);
  EXPECT_EQ(m->hint, R_EDX);
  EXPECT_EQ(x->constraint, R_ESI);
  EXPECT_EQ(x->hint, 0);
}

// choose_register takes a free constraint register, else a free hint
// register when the constraint register is held, else the cheapest free one.
TEST_F(RegAlloc, ChooseRegisterHonoursConstraintThenHint) {
  struct choice_case {
    const char* what;
    uint8_t constraint, hint;
    std::vector<uint8_t> held;
    uint8_t expect;
  };
  const choice_case cases[] = {
      {"constraint free", R_ECX, R_EDX, {}, R_ECX},
      {"constraint held: the hint", R_ECX, R_EDX, {R_ECX}, R_EDX},
      {"no constraint: the hint", 0, R_EDI, {}, R_EDI},
      {"hint held: lowest free", R_ECX, R_EDX, {R_ECX, R_EDX}, R_EAX},
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.what);
    next_function();
    preg* p = new_preg(SC_32);
    p->constraint = c.constraint;
    p->hint = c.hint;
    std::vector<preg*> holders;
    for (uint8_t r : c.held) {
      preg* h = new_preg(SC_32);
      ra::assign(r, h, RS_HELD);
      holders.push_back(h);
    }
    emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 1);
    ra::current = function_last;
    EXPECT_EQ(ra::choose_register(p, alloc_limit), c.expect);
    for (uint8_t r : c.held) ra::release(r);
  }
}

// Directives 165 and 166 have no allocation effect: the walk passes over
// them, leaves them as they are and allocates around them.
TEST_F(RegAlloc, DirectivesWithoutHandlerArePassedOver) {
  preg* a = constant(1);
  emit_simple(IC_DIRECTIVE_165, OK_IMM, int32_t{0x12}, nullptr, nullptr, 1);
  function_last->imm2 = 0x34;
  emit_simple(IC_DIRECTIVE_166, OK_NONE, nullptr, nullptr, nullptr, 0);
  keep(a, 0);
  allocate_registers();
  EXPECT_EQ(codes(), (std::vector<int>{IC_MOV, IC_MOV}));
  EXPECT_EQ(list()[0]->dest_reg, R_EAX);
  EXPECT_EQ(list()[1]->dest_reg, R_EAX);
}

TEST_F(RegAlloc, ScratchRegistersArePreferred) {
  next_function();
  function_.linkage = 1;  // keeps EBX, EDI and ESI for its caller
  preg* a = constant(1);
  preg* b = constant(2);
  preg* c = constant(3);
  keep(a, 0);
  keep(b, 4);
  keep(c, 8);
  allocate_registers();
  EXPECT_EQ(reg_uses[R_EBX], 0u);
  EXPECT_EQ(reg_uses[R_ESI], 0u);
  EXPECT_EQ(reg_uses[R_EDI], 0u);
  EXPECT_GT(reg_uses[R_EAX] + reg_uses[R_ECX] + reg_uses[R_EDX], 0u);
}

// Register usage belongs to one function: a function that needs every
// register is followed by one that needs a single scratch register, whose
// usage shows none of the registers its caller keeps.
TEST_F(RegAlloc, RegisterUsageIsCountedPerFunction) {
  next_function();
  preg* values[6];
  for (int k = 0; k < 6; ++k) values[k] = constant(k + 1);
  for (int k = 0; k < 6; ++k) keep(values[k], 4 * k);
  allocate_registers();
  ASSERT_GT(reg_uses[R_EBX], 0u);
  ASSERT_GT(reg_uses[R_ESI], 0u);
  ASSERT_GT(reg_uses[R_EDI], 0u);

  next_function();
  function_.linkage = 1;
  keep(constant(7), 0);
  allocate_registers();
  EXPECT_EQ(reg_uses[R_EBX], 0u);
  EXPECT_EQ(reg_uses[R_ESI], 0u);
  EXPECT_EQ(reg_uses[R_EDI], 0u);
  EXPECT_GT(reg_uses[R_EAX] + reg_uses[R_ECX] + reg_uses[R_EDX], 0u);
}

TEST_F(RegAlloc, UnknownFixedRegisterInstructionIsInternalError) {
  EXPECT_EXIT(
      {
        emit_simple(IC_LODSD, OK_NONE, nullptr, nullptr, nullptr, 0);
        new_operand(function_last);
        allocate_registers();
      },
      ::testing::ExitedWithCode(16), "");
}

}  // namespace
