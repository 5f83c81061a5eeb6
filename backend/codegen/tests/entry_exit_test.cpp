// Function entry and exit, and frame finishing, run in the rig: callers
// assembled by hand (the rig's call with its return sentinel, or raw bytes)
// call functions whose entry and exit KQ generated, and the machine shows
// the parameters, results, preserved registers, stack balance, registration
// records in the thread information block and the runtime hooks' calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "kq/kq.h"
#include "omf/encoder.h"
#include "omf/omf.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }

std::vector<insn> captured_chain;
void capture(insn* first, symbol*) {
  captured_chain.clear();
  for (insn* i = first; i != nullptr; i = i->next) captured_chain.push_back(*i);
  for (size_t i = 0; i < captured_chain.size(); ++i) {
    captured_chain[i].next = i + 1 < captured_chain.size() ? &captured_chain[i + 1] : nullptr;
    captured_chain[i].prev = i > 0 ? &captured_chain[i - 1] : nullptr;
  }
}

// One function built straight from its symbol: entry, a body the test
// emits, one or more returns, register allocation, frame finishing, and the
// rig's encoding at CODE_BASE. Runtime routines resolve to stubs by name.
class EntryExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_backend_state();
    kq_exit_hook = throw_stop;
    regs_init(3);
    emit_init("", "");
    std::memset(&f_, 0, sizeof f_);
    f_.storage_class = 9;
    f_.linkage = 4;
    f_.align = 4;
    f_.name = "f";
    f_.stream_flags = SF_USED;
  }
  void TearDown() override {
    function_chain_consumer = nullptr;
    kq_exit_hook = nullptr;
    current_function = nullptr;
    reset_backend_state();
  }

  il_node* node(int opcode, symbol* sym = nullptr) {
    il_node* n = new_node(0);
    n->opcode = static_cast<uint8_t>(opcode);
    n->sym = sym;
    return n;
  }

  // A parameter of 4 bytes (or `size`) of the function.
  symbol* param(int32_t size = 4) {
    params_.push_back(std::make_unique<symbol>());
    symbol* p = params_.back().get();
    std::memset(p, 0, sizeof *p);
    p->owner = &f_;
    p->size = size;
    p->type = size == 4 ? 5 : 9;
    p->storage_class = 2;
    p->stream_flags = SF_USED;
    return p;
  }

  // Generates the function; `body` emits between the entry and the
  // returns; `returns` returns are generated, the first with `result`.
  bool build(const std::function<preg*()>& body = nullptr, int returns = 1) {
    current_function = &f_;
    regs_begin_function(&f_);
    il_node* entry = node(il_op::function_entry, &f_);
    il_node* tail = entry;
    for (symbol* p : param_list_) {
      il_node* n = node(il_op::parameter, p);
      tail->next = n;
      tail = n;
    }
    gen_prolog(entry);
    preg* result = body ? body() : nullptr;
    for (int i = 0; i < returns; ++i) {
      il_node* ret = node(il_op::ret);
      if (result != nullptr && i == 0) {
        ret->form = 7;
        ret->set_aux(result);
      }
      if (i + 1 < returns) {
        // A second exit behind a label nothing jumps to.
        gen_return(ret);
        emit_label(exit_label());
      } else {
        gen_return(ret);
      }
    }
    emit_function_start(0);
    allocate_registers();
    function_chain_consumer = capture;
    assemble_function();
    function_chain_consumer = nullptr;
    names_.clear();
    for (const insn& in : captured_chain)
      if ((in.code == IC_CALL || in.code == IC_CALLF) && in.node != nullptr && in.node->name != nullptr)
        names_[in.node] = in.node->name;
    asm_ = {};
    bool ok = rig::assemble(captured_chain.empty() ? nullptr : &captured_chain[0], asm_,
                            [this](const symbol* s) -> uint32_t {
                              auto n = names_.find(s);
                              if (n == names_.end()) return 0;
                              auto a = stubs_.find(n->second);
                              return a != stubs_.end() ? a->second : 0;
                            });
    listing_ = rig::disassemble(asm_.code);
    // Every estimate at least the encoded length.
    encoder_env env;
    for (const insn& in : captured_chain) {
      encoded_insn enc;
      if (in.code != IC_ALIGN && encode_insn(in, env, enc) == 0) {
        EXPECT_GE(in.size_estimate, enc.length) << "instruction code " << int(in.code);
      }
      EXPECT_NE(in.code, IC_MARKER) << "markers leave the chain";
    }
    for (il_node* n = entry; n != nullptr;) {
      il_node* next = n->next;
      release_node(n, false);
      n = next;
    }
    release_function_records();
    regs_end_function();
    return ok;
  }

  symbol* exit_label() {
    symbol* l = label_symbol(0, 1);
    l->storage_class = 92;
    return l;
  }

  uint32_t entry_address() const {
    auto it = asm_.labels.find(&f_);
    return rig::CODE_BASE + (it != asm_.labels.end() ? it->second : 0);
  }

  // Loads [frame base + offset] into a new pseudo-register.
  static preg* load_param(const symbol* p) {
    preg* r = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, r, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], p->offset);
    return r;
  }

  // A copy of v in a pseudo-register for EAX.
  static preg* in_eax(preg* v) {
    preg* r = preg_constrain(new_preg(SC_32), R_EAX);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, v, 0);
    return r;
  }

  symbol f_;
  std::vector<std::unique_ptr<symbol>> params_;
  std::vector<symbol*> param_list_;
  std::map<std::string, uint32_t> stubs_;
  std::map<const symbol*, std::string> names_;
  rig::assembly asm_;
  std::string listing_;
};

rig::cpu_regs canaries() {
  rig::cpu_regs c;
  c.eax = 0xAAAA0001;
  c.ebx = 0xB0B0B0B0;
  c.ecx = 0xCCCC0003;
  c.edx = 0xDDDD0004;
  c.esi = 0x51515151;
  c.edi = 0xD1D1D1D1;
  c.ebp = 0xBEBEBEBE;
  return c;
}

void expect_preserved(const rig::call_result& r, const rig::cpu_regs& c) {
  EXPECT_EQ(r.regs.ebx, c.ebx);
  EXPECT_EQ(r.regs.esi, c.esi);
  EXPECT_EQ(r.regs.edi, c.edi);
  EXPECT_EQ(r.regs.ebp, c.ebp);
}

// Each linkage's parameter order, result and stack rule: a - b of two
// parameters, with the caller laying the arguments out by the row.
TEST_F(EntryExitTest, ParametersResultsAndStackBalanceByLinkage) {
  struct row_case {
    uint8_t linkage;
    uint32_t callee_removes;  // bytes beyond the return address
    const char* ret;          // the return instruction
  } cases[] = {
      {4, 0, "ret"}, {6, 0, "ret"}, {15, 8, "ret 8"}, {13, 8, "ret 8"}, {14, 8, "retf 8"},
  };
  // The result is a copy made for EAX, or the difference itself constrained
  // to EAX while the subtrahend is still live: both must reach the caller.
  for (bool copy : {true, false})
  for (const row_case& c : cases) {
    SCOPED_TRACE("linkage " + std::to_string(c.linkage) + (copy ? ", a copy for EAX" : ", constrained in place"));
    TearDown();
    SetUp();
    params_.clear();
    f_.linkage = c.linkage;
    symbol* a = param();
    symbol* b = param();
    param_list_ = {a, b};
    ASSERT_TRUE(build([&] {
      preg* x = load_param(a);
      preg* y = load_param(b);
      emit(IC_SUB, 0, OK_REG, x, OK_REG, nullptr, y, 0);
      return copy ? in_eax(x) : preg_constrain(x, R_EAX);
    })) << asm_.error;
    EXPECT_NE(listing_.find(std::string(c.ret) + "\n"), std::string::npos) << listing_;
    rig::emulator m;
    m.write(rig::CODE_BASE, asm_.code);
    rig::cpu_regs seed = canaries();
    const linkage_row& row = linkage_table[c.linkage];
    std::vector<uint32_t> words;
    if (c.linkage == 14) words.push_back(rig::CODE_SELECTOR);
    if (row.last_arg_first) words.insert(words.end(), {100, 58});
    else words.insert(words.end(), {58, 100});
    rig::call_result r = m.call(entry_address(), words, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
    EXPECT_EQ(r.regs.eax, 42u) << listing_;
    expect_preserved(r, seed);
    uint32_t far = c.linkage == 14 ? 4 : 0;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4 + far + c.callee_removes);
  }
}

TEST_F(EntryExitTest, AParameterAreaAbove64KMovesTheReturnAddress) {
  f_.linkage = 13;
  symbol* big = param(70000);
  symbol* x = param();
  param_list_ = {big, x};
  ASSERT_TRUE(build([&] { return in_eax(load_param(x)); })) << asm_.error;
  EXPECT_EQ(f_.param_bytes, 70004);
  EXPECT_NE(listing_.find("add esp, 0x11174"), std::string::npos) << listing_;
  EXPECT_EQ(listing_.find("ret 0x"), std::string::npos) << "plain RET after ADD ESP";
  rig::emulator m(0x40000);
  m.write(rig::CODE_BASE, asm_.code);
  // Linkage 13 pushes the first argument first: x lies lowest.
  std::vector<uint32_t> words(1 + 70000 / 4, 0);
  words[0] = 1234;
  rig::cpu_regs seed = canaries();
  rig::call_result r = m.call(entry_address(), words, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
  EXPECT_EQ(r.regs.eax, 1234u);
  expect_preserved(r, seed);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4 + 70004);
}

// Saves that the body needs stay at the entry and at both exits; with one
// entry and two exits a register used only by them (3 uses) is dropped,
// one used once more (4) is kept.
TEST_F(EntryExitTest, SavesAreDroppedUnlessTheBodyUsesTheRegister) {
  ASSERT_TRUE(build(nullptr, 2)) << asm_.error;
  EXPECT_EQ(listing_.find("push ebx"), std::string::npos) << listing_;
  EXPECT_EQ(listing_.find("pop"), listing_.find("pop ebp")) << listing_;

  TearDown();
  SetUp();
  ASSERT_TRUE(build([&] {
    preg* b = new_preg(SC_32);
    b = preg_constrain(b, R_EBX);
    emit(IC_MOV, 0, OK_REG, b, OK_IMM, nullptr, nullptr, 5);
    emit(IC_ADD, 0, OK_REG, b, OK_IMM, nullptr, nullptr, 1);
    preg* r = new_preg(SC_32);
    r = preg_constrain(r, R_EAX);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, b, 0);
    return r;
  }, 2)) << asm_.error;
  size_t pushes = 0, pops = 0;
  for (size_t at = listing_.find("push ebx"); at != std::string::npos; at = listing_.find("push ebx", at + 1)) ++pushes;
  for (size_t at = listing_.find("pop ebx"); at != std::string::npos; at = listing_.find("pop ebx", at + 1)) ++pops;
  EXPECT_EQ(pushes, 1u) << listing_;
  EXPECT_EQ(pops, 2u) << listing_;
  EXPECT_EQ(listing_.find("push edi"), std::string::npos) << listing_;
  rig::emulator m;
  m.write(rig::CODE_BASE, asm_.code);
  rig::cpu_regs seed = canaries();
  rig::call_result r = m.call(entry_address(), {}, seed);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs.eax, 6u);
  expect_preserved(r, seed);
}

TEST_F(EntryExitTest, ProfilingHooksRunFirstBelowTheFunctionsReturnAddress) {
  struct hook_case {
    uint8_t linkage;
    uint32_t flags;
    const char* hook;
  } cases[] = {
      {4, 0, "_ProfileHook32"},
      {1, 1u << 5, "_ProfileHookVAReglink32"},
      {1, (1u << 5) | (1u << 3), "_ProfileHook32"},
  };
  for (const hook_case& c : cases) {
    SCOPED_TRACE(c.hook);
    TearDown();
    SetUp();
    options[104] = 1;
    f_.linkage = c.linkage;
    f_.stream_flags |= c.flags;
    rig::emulator m;
    uint32_t above = 0, esp_seen = 0;
    int calls = 0;
    stubs_[c.hook] = m.stub([&](rig::emulator& e) {
      esp_seen = e.regs().esp;
      above = e.read32(esp_seen + 4);
      ++calls;
    });
    ASSERT_TRUE(build()) << asm_.error;
    m.write(rig::CODE_BASE, asm_.code);
    rig::call_result r = m.call(entry_address(), {});
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(above, rig::SENTINEL) << "the function's return address right above the hook's";
    EXPECT_EQ(esp_seen, r.esp_at_entry - 4);
  }
}

// Both registration records are linked into FS:[0] during the body and
// unlinked at the exit.
TEST_F(EntryExitTest, RegistrationRecordsAreLinkedAndUnlinkedInTheTib) {
  // The handler symbols are stream symbols 1 and 2, the variable 3.
  symbol* handler = symbol_slot(1) = new_run_symbol();
  handler->name = "handler1";
  symbol* seh = symbol_slot(2) = new_run_symbol();
  seh->name = "handler2";
  symbol* variable = symbol_slot(3) = new_run_symbol();
  variable->offset = -20;
  static int32_t pair[2] = {1, 3};
  f_.handler_area = pair;
  f_.exception_area = 2;
  f_.frame_or_next = 8;
  f_.stream_flags |= SF_FRAME_AREA;
  rig::emulator m;
  uint32_t h1 = 0x00170000, h2 = 0x00170010;
  std::vector<uint32_t> chain;
  stubs_["probe"] = m.stub([&](rig::emulator& e) {
    uint32_t at = e.read32(rig::TIB_BASE);
    for (int i = 0; i < 3 && at != 0xFFFFFFFF; ++i) {
      chain.push_back(e.read32(at + 4));
      at = e.read32(at);
    }
    chain.push_back(at);
  });
  symbol* probe = new_run_symbol();
  probe->name = "probe";
  ASSERT_TRUE(build([&] {
    emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, probe, nullptr, 0);
    return nullptr;
  })) << asm_.error;
  names_[probe] = "probe";
  stubs_["handler1"] = h1;
  stubs_["handler2"] = h2;
  names_[handler] = "handler1";
  names_[seh] = "handler2";
  asm_ = {};
  ASSERT_TRUE(rig::assemble(&captured_chain[0], asm_, [this](const symbol* s) -> uint32_t {
    auto n = names_.find(s);
    return n != names_.end() && stubs_.count(n->second) ? stubs_[n->second] : 0;
  })) << asm_.error;
  m.write(rig::CODE_BASE, asm_.code);
  rig::cpu_regs seed = canaries();
  rig::call_result r = m.call(entry_address(), {}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << rig::disassemble(asm_.code);
  EXPECT_EQ(chain, (std::vector<uint32_t>{h2, h1, 0xFFFFFFFF})) << rig::disassemble(asm_.code);
  EXPECT_EQ(m.read32(rig::TIB_BASE), 0xFFFFFFFFu);
  expect_preserved(r, seed);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  EXPECT_EQ(entry_exit_state.setup_count, 13);
  EXPECT_EQ(entry_exit_state.exit_count, 8);
}

TEST_F(EntryExitTest, TheAlCountIsStoredInItsVariable) {
  f_.function_flags |= 1u << 10;
  rig::emulator m;
  uint32_t stored = 0;
  stubs_["probe"] = m.stub([&](rig::emulator& e) {
    stored = e.read(e.regs().ebp + static_cast<uint32_t>(al_count_variable->offset), 1)[0];
  });
  symbol* probe = new_run_symbol();
  probe->name = "probe";
  ASSERT_TRUE(build([&] {
    EXPECT_NE(al_count_variable, nullptr);
    emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, probe, nullptr, 0);
    return nullptr;
  })) << asm_.error;
  names_[probe] = "probe";
  asm_ = {};
  ASSERT_TRUE(rig::assemble(&captured_chain[0], asm_, [this](const symbol* s) -> uint32_t {
    auto n = names_.find(s);
    return n != names_.end() && stubs_.count(n->second) ? stubs_[n->second] : 0;
  })) << asm_.error;
  m.write(rig::CODE_BASE, asm_.code);
  rig::cpu_regs seed = canaries();
  seed.eax = 0x12345607;
  rig::call_result r = m.call(entry_address(), {}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << rig::disassemble(asm_.code);
  EXPECT_EQ(stored, 7u);
}

TEST_F(EntryExitTest, SegmentRegistersAreReloadedAndRestored) {
  options[118] = 1;
  f_.linkage = 4;
  rig::emulator m;
  uint16_t ds_in_body = 0;
  (void)ds_in_body;
  ASSERT_TRUE(build()) << asm_.error;
  EXPECT_NE(listing_.find("push ds\npush es\nmov"), std::string::npos) << listing_;
  EXPECT_NE(listing_.find("pop es\npop ds\n"), std::string::npos) << listing_;
  m.write(rig::CODE_BASE, asm_.code);
  rig::call_result r = m.call(entry_address(), {}, canaries());
  ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
  EXPECT_EQ(r.ds, rig::DATA_SELECTOR);
  EXPECT_EQ(r.es, rig::DATA_SELECTOR);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
}

// The thunk prolog gets the parameter bytes + 8 and the 16-bit argument
// count with the final frame size; the frame holds its word before the
// parameters, which the exit's POP ESP uses.
TEST_F(EntryExitTest, ThunkPrologEntryAndExit) {
  f_.function_flags |= 1u << 12;
  f_.arg16_bytes = 6;
  f_.frame_or_next = 10;
  f_.stream_flags |= SF_FRAME_AREA;
  symbol* a = param();
  param_list_ = {a};
  rig::emulator m;
  uint32_t first = 0, second = 0;
  stubs_["__YMRThunkProlog"] = m.stub([&](rig::emulator& e) {
    // Take the two counts, leave the ESP of the caller's return address.
    rig::cpu_regs r = e.regs();
    uint32_t ret = e.read32(r.esp);
    second = e.read32(r.esp + 4);
    first = e.read32(r.esp + 8);
    e.write32(r.esp + 8, r.esp + 12);
    e.write32(r.esp + 4, ret);
    r.esp += 4;
    e.set_regs(r);
  });
  ASSERT_TRUE(build([&] { return in_eax(load_param(a)); })) << asm_.error;
  EXPECT_EQ(a->offset, 12);
  m.write(rig::CODE_BASE, asm_.code);
  rig::cpu_regs seed = canaries();
  rig::call_result r = m.call(entry_address(), {77}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
  EXPECT_EQ(r.regs.eax, 77u);
  EXPECT_EQ(first, 4u + 8);
  EXPECT_EQ(second, 4u + 6 + 80 + 12) << "the final frame size is added";
  expect_preserved(r, seed);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
}

TEST_F(EntryExitTest, FramesNestedDeeperThan32LevelsAreRejected) {
  f_.frame_words = 33;
  current_function = &f_;
  regs_begin_function(&f_);
  il_node* entry = node(il_op::function_entry, &f_);
  try {
    gen_prolog(entry);
    FAIL() << "no message";
  } catch (const kq_stop& stop) {
    EXPECT_EQ(stop.message, 8);
  }
  release_node(entry, false);
}

// The spill of a variadic linkage-1 function stores EAX, EDX and ECX into
// the stack words that the caller's TEST EAX, descriptor marks (pairs 01),
// passes over the others, and stores nothing after a caller without it.
TEST_F(EntryExitTest, VariadicSpillFollowsTheCallersDescriptor) {
  f_.linkage = 1;
  f_.stream_flags |= 1u << 5;
  rig::cpu_regs seed = canaries();
  ASSERT_TRUE(build()) << asm_.error;
  struct spill_case {
    const char* why;
    bool test;
    uint32_t descriptor;
    uint32_t words[3];
  } cases[] = {
      {"pairs 01 00 01: EAX, skip, EDX", true, 0x440000, {0xA0A0A0A0, 0x22222222, 0xD0D0D0D0}},
      {"pairs 01 01 01: EAX, EDX, ECX", true, 0x540000, {0xA0A0A0A0, 0xD0D0D0D0, 0xC0C0C0C0}},
      {"pairs 00 00 01: the first register into the third word", true, 0x040000, {0x11111111, 0x22222222, 0xA0A0A0A0}},
      {"no descriptor bits", true, 0, {0x11111111, 0x22222222, 0x33333333}},
      {"a caller without TEST EAX", false, 0x540000, {0x11111111, 0x22222222, 0x33333333}},
  };
  for (const spill_case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> caller = {0x68, 0x33, 0x33, 0x33, 0x33, 0x68, 0x22, 0x22, 0x22, 0x22, 0x68, 0x11, 0x11,
                                   0x11, 0x11, 0xB8, 0xA0, 0xA0, 0xA0, 0xA0, 0xBA, 0xD0, 0xD0, 0xD0, 0xD0,
                                   0xB9, 0xC0, 0xC0, 0xC0, 0xC0, 0xE8, 0, 0, 0, 0};
    uint32_t caller_at = rig::CODE_BASE + 0x8000;
    uint32_t rel = entry_address() - (caller_at + static_cast<uint32_t>(caller.size()));
    for (int i = 0; i < 4; ++i) caller[31 + i] = static_cast<uint8_t>(rel >> (8 * i));
    if (c.test) {
      caller.push_back(0xA9);
      for (int i = 0; i < 4; ++i) caller.push_back(static_cast<uint8_t>(c.descriptor >> (8 * i)));
    }
    for (uint8_t b : {0x8B, 0x04, 0x24, 0x8B, 0x54, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x83, 0xC4, 0x0C, 0xC3})
      caller.push_back(b);
    rig::emulator m;
    m.write(rig::CODE_BASE, asm_.code);
    m.write(caller_at, caller);
    rig::call_result r = m.call(caller_at, {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
    EXPECT_EQ(r.regs.eax, c.words[0]) << listing_;
    EXPECT_EQ(r.regs.edx, c.words[1]);
    EXPECT_EQ(r.regs.ecx, c.words[2]);
    expect_preserved(r, seed);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  }
}

// Frame finishing: the frame goes when no local is addressed, stays when
// one is, SUB ESP, 4 becomes PUSH EAX only with slot 77 = 5, the home area
// merges with the frame allocation, and functions that allocate stack
// dynamically restore ESP from EBP below the saves.
TEST_F(EntryExitTest, FrameSizeFollowsTheAddressedLocals) {
  struct frame_case {
    const char* why;
    int32_t frame;
    bool addressed;
    int slot77;
    int32_t home;
    const char* expected;  // in the listing
    const char* absent;
  } cases[] = {
      {"no local addressed: no frame", 8, false, 0, 0, "mov ebp, esp\nmov eax, 9\nmov esp, ebp", "sub esp"},
      {"a local addressed keeps the frame", 8, true, 0, 0, "mov ebp, esp\nsub esp, 8\n", nullptr},
      {"SUB ESP, 4 stays without slot 77 = 5", 4, true, 4, 0, "sub esp, 4\n", "push eax"},
      {"SUB ESP, 4 becomes PUSH EAX with slot 77 = 5", 4, true, 5, 0, "mov ebp, esp\npush eax\n", "sub esp"},
      {"the home area merges with the frame", 8, true, 0, 16, "sub esp, 0x18\n", "sub esp, 8\n"},
      {"the home area alone", 8, false, 0, 16, "sub esp, 0x10\n", nullptr},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.why);
    TearDown();
    SetUp();
    options[77] = c.slot77;
    f_.frame_or_next = c.frame;
    ASSERT_TRUE(build([&] {
      home_area_max = c.home;
      preg* v = preg_constrain(new_preg(SC_32), R_EAX);
      emit(IC_MOV, 0, OK_REG, v, OK_IMM, nullptr, nullptr, 9);
      if (c.addressed) {
        emit(IC_MOV, 1, OK_REG, v, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], -4);
        preg* w = preg_constrain(new_preg(SC_32), R_EAX);
        emit(IC_MOV, 0, OK_REG, w, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], -4);
        return w;
      }
      return v;
    })) << asm_.error;
    EXPECT_NE(listing_.find(c.expected), std::string::npos) << listing_;
    if (c.absent != nullptr) {
      EXPECT_EQ(listing_.find(c.absent), std::string::npos) << listing_;
    }
    EXPECT_EQ(f_.frame_or_next, c.addressed ? c.frame : 0);
    rig::emulator m;
    m.write(rig::CODE_BASE, asm_.code);
    rig::cpu_regs seed = canaries();
    rig::call_result r = m.call(entry_address(), {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
    EXPECT_EQ(r.regs.eax, 9u);
    expect_preserved(r, seed);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  }
}

TEST_F(EntryExitTest, DynamicStackRestoresEspBelowTheSaves) {
  f_.frame_or_next = 8;
  f_.usage_flags |= 1u << 7;
  f_.stream_flags |= 1u << 10;  // keeps every save: three of them
  ASSERT_TRUE(build([&] {
    // A dynamic allocation the exit must undo.
    emit(IC_SUB, 0, OK_REG, fixed_pregs[FP_ESP], OK_IMM, nullptr, nullptr, 64);
    emit(IC_MOV, 1, OK_IMM, 1, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], -4);
    return nullptr;
  })) << asm_.error;
  EXPECT_NE(listing_.find("lea esp, [ebp - 0x14]\npop esi\npop edi\npop ebx\n"), std::string::npos) << listing_;
  rig::emulator m;
  m.write(rig::CODE_BASE, asm_.code);
  rig::cpu_regs seed = canaries();
  rig::call_result r = m.call(entry_address(), {}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << listing_;
  expect_preserved(r, seed);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
}

// Golden listings, reviewed by hand (UPDATE_GOLDEN=1 rewrites them).
void expect_golden(const std::string& name, const std::string& actual) {
  std::string path = std::string(TEST_SOURCE_DIR) + "/golden/" + name;
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (run with UPDATE_GOLDEN=1)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "golden " << name;
}

TEST_F(EntryExitTest, GoldenThunkPrologEntry) {
  f_.function_flags |= 1u << 12;
  f_.arg16_bytes = 6;
  f_.frame_or_next = 10;
  f_.stream_flags |= SF_FRAME_AREA;
  options[107] = 3;
  param_list_ = {param()};
  ASSERT_TRUE(build()) << asm_.error;
  expect_golden("thunk_prolog.txt", listing_);
}

// The 16-bit entry read as 16-bit code up to L2 (the target of its far
// return) and as 32-bit code from there on, with the 16-bit exit.
TEST_F(EntryExitTest, GoldenSixteenBitEntryAndExit) {
  for (uint8_t linkage : {7, 8}) {
    SCOPED_TRACE("linkage " + std::to_string(linkage));
    TearDown();
    SetUp();
    f_.linkage = linkage;
    type_record result{};
    result.type = 5;
    result.words[1] = 4;
    f_.type_rec = &result;
    symbol* a = param();
    symbol* b = param(2);
    b->type = 2;
    symbol* c = param(6);
    param_list_ = {a, b, c};
    ASSERT_TRUE(build([&] { return in_eax(load_param(a)); })) << asm_.error;
    // L2: the label right after the entry's far return.
    uint32_t l2 = 0;
    bool after_retf = false;
    for (const insn& in : captured_chain) {
      if (in.code == IC_RETF && (in.flags & INSN_16BIT)) after_retf = true;
      if (after_retf && in.code == IC_LABEL) {
        l2 = asm_.labels.at(in.node);
        break;
      }
    }
    ASSERT_NE(l2, 0u);
    uint32_t entry = asm_.labels.at(&f_);
    std::vector<uint8_t> sixteen(asm_.code.begin() + entry, asm_.code.begin() + l2);
    std::vector<uint8_t> rest(asm_.code.begin() + l2, asm_.code.end());
    std::string text = "; 16-bit\n" + rig::disassemble16(sixteen) + "; 32-bit from L2\n" + rig::disassemble(rest);
    EXPECT_EQ(text.find("(bad)"), std::string::npos) << text;
    expect_golden("far16_linkage" + std::to_string(linkage) + ".txt", text);
    f_.type_rec = nullptr;
  }
}

// 16-bit places of 128 or more have no [BP + d8] form: the load is written
// as the 16-bit [BP + d16] instruction; every piece of a parameter whose
// size is not a multiple of 4 is copied, so its slot is filled.
TEST_F(EntryExitTest, SixteenBitPlacesBeyondTheShortDisplacement) {
  f_.linkage = 7;
  symbol* big = param(122);
  symbol* x = param();
  param_list_ = {big, x};
  ASSERT_TRUE(build()) << asm_.error;
  uint32_t entry = asm_.labels.at(&f_);
  std::string text = rig::disassemble16(std::vector<uint8_t>(asm_.code.begin() + entry, asm_.code.end()));
  // x lies at BP + 10 + 122 = BP + 0x84.
  EXPECT_NE(text.find("mov eax, dword ptr [bp + 0x84]\npush eax\n"), std::string::npos) << text;
  // big's 31 pieces, from its highest (BP + 10 + 120 = 0x82) down to BP + 10.
  EXPECT_NE(text.find("mov eax, dword ptr [bp + 0x82]\npush eax\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mov eax, dword ptr [bp + 0x7e]\npush eax\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mov eax, dword ptr [bp + 0xa]\npush eax\npush ss"), std::string::npos) << text;
}

}  // namespace

namespace {

// A 16-bit function's floating result: linkage 7 stores it into the unit's
// accumulator __fac and returns __fac's 16:16 address in DX:AX; linkage 8
// stores it through the caller's result area, converted to a flat address,
// and goes back to the 16-bit stack right there.
TEST(SixteenBitExit, FloatingResultsGoToTheAccumulatorOrTheCallersArea) {
  for (int linkage : {7, 8}) {
    for (int size : {4, 8}) {
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", " + std::to_string(size) + " bytes");
      std::string text = ".stream 1\ntyperec num=1 type=11 w2=" + std::to_string(size) +
                         "\nsymbol num=1 type=14 sc=9 name=\"h\"\nlinkage sym=1 typerec=1 linkage=" +
                         std::to_string(linkage) +
                         " frames=1\nsymbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
                         ".stream 3\nentry sym=1\nparam sym=2\nvar sym=2\nconv type=11 size=" +
                         std::to_string(size) + "\nsetresult type=11 size=" + std::to_string(size) +
                         "\nret\nfuncstart sym=1\n";
      rig::compile_setup setup;
      for (const char* name : {"_DosFlatToSel", "_DosSelToFlat"}) setup.externals[name] = rig::STUB_BASE;
      setup.externals["__fac"] = rig::DATA_BASE + 0xF000;
      struct seen_t {
        int stores = 0, calls = 0, shld = 0, lss = 0;
        std::string store_to;
      } seen;
      setup.inspect = [&seen, size](const insn* first, const symbol*) {
        for (const insn* i = first; i != nullptr; i = i->next) {
          if (i->code == IC_FSTP && i->size == size && i->skind != OK_REG) {
            ++seen.stores;
            seen.store_to = i->node != nullptr && i->node->name != nullptr ? i->node->name : "[reg]";
          }
          seen.calls += i->code == IC_CALL;
          seen.shld += i->code == IC_SHLD && seen.stores > 0;  // DX:AX after the store
          seen.lss += i->code == IC_LSS;
        }
      };
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      EXPECT_EQ(seen.stores, 1) << unit.listing;
      EXPECT_EQ(seen.store_to, linkage == 7 ? "__fac" : "[reg]");
      EXPECT_EQ(seen.calls, 2) << "the entry's _DosSelToFlat and the exit's conversion";
      EXPECT_EQ(seen.shld, linkage == 7 ? 1 : 0);
      EXPECT_EQ(seen.lss, 2) << "one at the entry, one back to the 16-bit stack";
    }
  }
}

}  // namespace
