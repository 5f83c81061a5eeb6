// The rig's emulator: Unicorn set up as a flat protected-mode 32-bit x86
// (a GDT, selectors in every segment register, FS at a thread information
// block), with stubs for outside routines, an interrupt hook and calls that
// return to a sentinel address.
#include <unicorn/unicorn.h>

#include <cstring>

#include "testrig/emulator_impl.h"
#include "testrig/rig.h"

namespace rig {

namespace {

// One GDT descriptor: present, ring 0, code (execute/read) or data
// (read/write), 32-bit unless `big` is false.
uint64_t descriptor(uint32_t base, uint32_t limit, bool code, bool big = true) {
  // Limits above 0xFFFFF do not fit the 20-bit field, so they are counted in 4 KiB pages:
  // 0xFFFFFFFF becomes 0xFFFFF with the granularity bit set, which spans the full 4 GiB.
  bool pages = limit > 0xFFFFF;
  if (pages) limit >>= 12;
  // Fields follow the x86 descriptor layout, with base and limit each split across the 64-bit
  // word.
  uint64_t d = (limit & 0xFFFFu) | (static_cast<uint64_t>(base & 0xFFFFFFu) << 16);
  // The access byte comes to 0x9B for code and 0x93 for data.
  uint8_t access = 0x80 | 0x10 | (code ? 0x0B : 0x03);  // present, code/data, accessed
  d |= static_cast<uint64_t>(access) << 40;
  d |= static_cast<uint64_t>((limit >> 16) & 0xF) << 48;
  d |= static_cast<uint64_t>((pages ? 0x8 : 0) | (big ? 0x4 : 0)) << 52;
  d |= static_cast<uint64_t>(base >> 24) << 56;
  return d;
}

// Unicorn register ids in the same order as the fields reg_fields hands out, so index i pairs a
// register with its cpu_regs field.
const int kRegIds[9] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                        UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS};

uint32_t* reg_fields(cpu_regs& r, uint32_t* (&out)[9]) {
  uint32_t* f[9] = {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp, &r.esp, &r.eflags};
  for (int i = 0; i < 9; ++i) out[i] = f[i];
  return out[0];
}

}  // namespace

namespace {

void on_stub(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto* p = static_cast<emulator::impl*>(user);
  // The hook fires on each instruction in the stub area, so only a slot's first byte runs its
  // action; the RET after it, and slots with no action, do nothing.
  uint32_t index = static_cast<uint32_t>((address - STUB_BASE) / STUB_SPACING);
  if ((address - STUB_BASE) % STUB_SPACING == 0 && index < p->stubs.size() && p->stubs[index])
    p->stubs[index](*p->self);
}

void on_interrupt_hook(uc_engine* uc, uint32_t vector, void* user) {
  auto* p = static_cast<emulator::impl*>(user);
  // A hook that returns true has handled the interrupt and execution goes on; otherwise the vector
  // is recorded and the run stops.
  if (p->interrupt && p->interrupt(*p->self, static_cast<int>(vector))) return;
  p->stop_reason = "interrupt " + std::to_string(vector);
  uc_emu_stop(uc);
}

bool on_stack_access(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  auto* p = static_cast<emulator::impl*>(user);
  uint32_t low = p->committed_low;
  // A committed_low of 0 means guard pages are off; accesses at or above the committed bottom
  // pass.
  if (low == 0 || address >= low) return true;
  (void)size;
  uint32_t lowest = static_cast<uint32_t>(address);
  // Only the page right below the committed bottom is the guard: with committed_low at top minus
  // 0x2000, an access at top minus 0x2004 commits that page and moves the bottom to top minus
  // 0x3000, while one at top minus 0x3004 is a stack fault.
  if (lowest >= low - 0x1000) {
    // The guard page: committed now, the next page below becomes the guard.
    p->committed_low = low - 0x1000;
    return true;
  }
  // Only the first stop reason of a run is kept.
  if (p->stop_reason.empty()) p->stop_reason = "stack fault at " + std::to_string(address);
  uc_emu_stop(uc);
  return true;
}

}  // namespace

emulator::emulator(uint32_t stack_size) : p_(std::make_unique<impl>()) {
  p_->self = this;
  // The stack size is rounded up to whole pages, so 5000 becomes 0x2000; a size of zero or one too
  // large leaves the emulator not good, as does any failing step below.
  stack_size = (stack_size + 0xFFF) & ~0xFFFu;
  if (stack_size == 0 || stack_size > MACHINE_STACK_TOP - 0x00400000) return;
  p_->stack_size = stack_size;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &p_->uc) != UC_ERR_OK) return;
  uc_engine* uc = p_->uc;
  bool ok = uc_mem_map(uc, CODE_BASE, MACHINE_CODE_SIZE, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, STUB_BASE, STUB_AREA, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, SENTINEL, 0x1000, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, GDT_BASE, 0x1000, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
            uc_mem_map(uc, TIB_BASE, TIB_SIZE, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
            uc_mem_map(uc, DATA_BASE, DATA_SIZE, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
            uc_mem_map(uc, MACHINE_STACK_TOP - stack_size, stack_size, UC_PROT_READ | UC_PROT_WRITE) ==
                UC_ERR_OK;
  if (!ok) return;
  // Stubs are RET instructions until a test gives them an action; the
  // sentinel page holds HLT.
  std::vector<uint8_t> fill(STUB_AREA, 0xC3);
  uc_mem_write(uc, STUB_BASE, fill.data(), fill.size());
  fill.assign(0x1000, 0xF4);
  uc_mem_write(uc, SENTINEL, fill.data(), fill.size());
  // Slot 0 is the required null descriptor, then flat code, flat data and a data segment over the
  // TIB; the GDT and GDTR are in place before the selectors are loaded below.
  uint64_t gdt[5] = {0, descriptor(0, 0xFFFFFFFF, true), descriptor(0, 0xFFFFFFFF, false),
                     descriptor(TIB_BASE, TIB_SIZE - 1, false), 0};
  uc_mem_write(uc, GDT_BASE, gdt, sizeof gdt);
  uc_x86_mmr gdtr{};
  gdtr.base = GDT_BASE;
  gdtr.limit = sizeof gdt - 1;
  uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr);
  uint32_t chain_end = 0xFFFFFFFF;
  // The TIB's first word is the head of the exception-handler chain; 0xFFFFFFFF marks it empty.
  uc_mem_write(uc, TIB_BASE, &chain_end, 4);
  // The uc_err codes are ORed together, so any failed selector load leaves a nonzero value and the
  // emulator not good.
  int sel_ok = 0;
  uint32_t data = DATA_SELECTOR, code = CODE_SELECTOR, tib = TIB_SELECTOR;
  sel_ok |= uc_reg_write(uc, UC_X86_REG_SS, &data);
  sel_ok |= uc_reg_write(uc, UC_X86_REG_DS, &data);
  sel_ok |= uc_reg_write(uc, UC_X86_REG_ES, &data);
  sel_ok |= uc_reg_write(uc, UC_X86_REG_GS, &data);
  sel_ok |= uc_reg_write(uc, UC_X86_REG_FS, &tib);
  sel_ok |= uc_reg_write(uc, UC_X86_REG_CS, &code);
  if (sel_ok != 0) return;
  uc_hook_add(uc, &p_->code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_stub), p_.get(), STUB_BASE,
              STUB_BASE + STUB_AREA - 1);
  // Begin 1 and end 0 make the hook cover every address.
  uc_hook_add(uc, &p_->intr_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt_hook), p_.get(), 1, 0);
  p_->good = true;
}

emulator::~emulator() {
  if (p_->uc != nullptr) uc_close(p_->uc);
}

bool emulator::good() const { return p_->good; }

uint32_t emulator::stack_bottom() const { return MACHINE_STACK_TOP - p_->stack_size; }

void emulator::write(uint32_t at, const void* bytes, size_t size) {
  if (size == 0) return;
  uc_mem_write(p_->uc, at, bytes, size);
  // Code written over code that already ran: drop its cached translation.
  if (at < CODE_BASE + MACHINE_CODE_SIZE && at + size > CODE_BASE) uc_ctl_remove_cache(p_->uc, at, at + size);
}

std::vector<uint8_t> emulator::read(uint32_t at, size_t size) {
  std::vector<uint8_t> out(size);
  // A failed read gives an empty vector, as does a size of zero.
  if (size != 0 && uc_mem_read(p_->uc, at, out.data(), size) != UC_ERR_OK) out.clear();
  return out;
}

uint32_t emulator::read32(uint32_t at) {
  uint32_t v = 0;
  uc_mem_read(p_->uc, at, &v, 4);
  return v;
}

void emulator::write32(uint32_t at, uint32_t value) { uc_mem_write(p_->uc, at, &value, 4); }

cpu_regs emulator::regs() {
  cpu_regs r;
  uint32_t* f[9];
  reg_fields(r, f);
  for (int i = 0; i < 9; ++i) uc_reg_read(p_->uc, kRegIds[i], f[i]);
  return r;
}

void emulator::set_regs(const cpu_regs& regs) {
  cpu_regs r = regs;
  uint32_t* f[9];
  reg_fields(r, f);
  for (int i = 0; i < 9; ++i) uc_reg_write(p_->uc, kRegIds[i], f[i]);
}

uint32_t emulator::stub(std::function<void(emulator&)> action, uint16_t pop_bytes) {
  uint32_t index = static_cast<uint32_t>(p_->stubs.size());
  // Returns 0 when another slot would run past the stub area; the index is the slot on_stub maps
  // the address back to.
  if ((index + 1) * STUB_SPACING > STUB_AREA) return 0;
  p_->stubs.push_back(std::move(action));
  uint32_t at = STUB_BASE + index * STUB_SPACING;
  // The hook runs at the stub's first byte, a NOP; then RET or RET n.
  uint8_t code[4] = {0x90, 0xC3, 0, 0};
  // For example pop_bytes 8 gives 90 C2 08 00, a NOP then RET 8.
  if (pop_bytes != 0) {
    code[1] = 0xC2;
    code[2] = static_cast<uint8_t>(pop_bytes);
    code[3] = static_cast<uint8_t>(pop_bytes >> 8);
  }
  uc_mem_write(p_->uc, at, code, sizeof code);
  return at;
}

void emulator::guard_pages(uint32_t committed) {
  if (committed == 0) {
    p_->committed_low = 0;
    return;
  }
  committed = (committed + 0xFFF) & ~0xFFFu;
  if (committed > p_->stack_size) committed = p_->stack_size;
  p_->committed_low = MACHINE_STACK_TOP - committed;
  // The hook is added once over the whole mapped stack; later calls only move the committed
  // bottom.
  if (p_->guard_hook == 0)
    uc_hook_add(p_->uc, &p_->guard_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                reinterpret_cast<void*>(on_stack_access), p_.get(), stack_bottom(), MACHINE_STACK_TOP - 1);
}

uint32_t emulator::committed_low() const { return p_->committed_low; }

void emulator::on_interrupt(std::function<bool(emulator&, int)> hook) { p_->interrupt = std::move(hook); }

call_result emulator::call(uint32_t entry, const std::vector<uint32_t>& stack_words, cpu_regs seed,
                          uint64_t max_insns) {
  call_result result;
  if (!p_->good) {
    result.error = "the emulator did not start";
    return result;
  }
  uint64_t bytes = 4 * (static_cast<uint64_t>(stack_words.size()) + 1) + 64;
  if (bytes >= p_->stack_size) {
    result.error = "arguments larger than the stack";
    return result;
  }
  // 64 bytes stay free above the arguments, so a callee that reads a word
  // past its last argument stays on the stack.
  uint32_t esp = MACHINE_STACK_TOP - 64 - 4 * static_cast<uint32_t>(stack_words.size()) - 4;
  // With two words esp is the stack top minus 76: the sentinel sits at esp as the return address,
  // the first word at esp+4 and the second at esp+8, so the callee's RET lands on the HLT page.
  write32(esp, SENTINEL);
  for (size_t i = 0; i < stack_words.size(); ++i) write32(esp + 4 + 4 * static_cast<uint32_t>(i), stack_words[i]);
  seed.esp = esp;
  // Zero flags are replaced by 0x2, since bit 1 of EFLAGS always reads as one.
  if (seed.eflags == 0) seed.eflags = 0x2;
  set_regs(seed);
  // The data and TIB selectors are loaded again on each call, so segment values left by an earlier
  // call do not carry over; CS and GS are not reloaded.
  uint32_t data = DATA_SELECTOR, tib = TIB_SELECTOR;
  uc_reg_write(p_->uc, UC_X86_REG_SS, &data);
  uc_reg_write(p_->uc, UC_X86_REG_DS, &data);
  uc_reg_write(p_->uc, UC_X86_REG_ES, &data);
  uc_reg_write(p_->uc, UC_X86_REG_FS, &tib);
  result.esp_at_entry = esp;
  p_->stop_reason.clear();
  // The run ends when EIP reaches the sentinel or after max_insns instructions, 0 meaning no limit
  // in Unicorn.
  uc_err err = uc_emu_start(p_->uc, entry, SENTINEL, 0, max_insns);
  uint32_t eip = 0;
  uc_reg_read(p_->uc, UC_X86_REG_EIP, &eip);
  // A reason recorded by a hook wins over Unicorn's error, and a clean stop away from the sentinel
  // means the count ran out.
  if (!p_->stop_reason.empty()) {
    result.error = p_->stop_reason;
  } else if (err != UC_ERR_OK) {
    result.error = std::string(uc_strerror(err)) + " at " + std::to_string(eip);
  } else if (eip != SENTINEL) {
    result.error = "stopped before the return (instruction limit)";
  } else {
    result.ok = true;
  }
  result.regs = regs();
  uint32_t v = 0;
  uc_reg_read(p_->uc, UC_X86_REG_DS, &v);
  result.ds = static_cast<uint16_t>(v);
  uc_reg_read(p_->uc, UC_X86_REG_ES, &v);
  result.es = static_cast<uint16_t>(v);
  uc_reg_read(p_->uc, UC_X86_REG_FS, &v);
  result.fs = static_cast<uint16_t>(v);
  uc_reg_read(p_->uc, UC_X86_REG_SS, &v);
  result.ss = static_cast<uint16_t>(v);
  return result;
}

}  // namespace rig
