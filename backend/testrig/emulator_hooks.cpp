// The emulator's x87 state, port I/O hooks, instruction counting and the
// hook on each return.
#include <cstring>

#include "testrig/emulator_impl.h"
#include "testrig/rig.h"

namespace rig {

namespace {

uint32_t on_in(uc_engine*, uint32_t port, int size, void* user) {
  auto* p = static_cast<emulator::impl*>(user);
  // With no port_in hook an IN reads all ones, cut to the access size: 0xFF for a byte, 0xFFFF for
  // a word.
  uint32_t value = p->port_in ? p->port_in(*p->self, static_cast<uint16_t>(port), size) : 0xFFFFFFFFu;
  if (size == 1) return value & 0xFFu;
  if (size == 2) return value & 0xFFFFu;
  return value;
}

void on_out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  auto* p = static_cast<emulator::impl*>(user);
  // The value is masked to the access size before the hook sees it.
  if (size == 1) value &= 0xFFu;
  if (size == 2) value &= 0xFFFFu;
  if (p->port_out) p->port_out(*p->self, static_cast<uint16_t>(port), size, value);
}

void on_step(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* p = static_cast<emulator::impl*>(user);
  // Counting covers every instruction anywhere, while return detection only looks inside the code
  // area.
  if (p->counting) ++p->executed;
  if (!p->on_ret || address < CODE_BASE || address >= CODE_BASE + MACHINE_CODE_SIZE) return;
  uint8_t b[2] = {0, 0};
  // At most two bytes are read, enough for an operand-size prefix and the opcode.
  if (uc_mem_read(uc, address, b, size >= 2 ? 2 : 1) != UC_ERR_OK) return;
  // RET, RET n, RETF, RETF n; an operand-size prefix before them too.
  uint8_t op = b[0] == 0x66 && size >= 2 ? b[1] : b[0];
  if (op == 0xC3 || op == 0xC2 || op == 0xCB || op == 0xCA) p->on_ret(*p->self, static_cast<uint32_t>(address));
}

// One code hook serves both counting and on_return; it is added once and stays after either is
// switched off.
void ensure_step_hook(emulator::impl& p) {
  if (p.step_hook == 0 && p.uc != nullptr)
    uc_hook_add(p.uc, &p.step_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_step), &p, 1, 0);
}

}  // namespace

int emulator::x87_state::depth() const {
  // Counts valid registers from 0 up to the first invalid one, so valid 0 and 1 with 2 invalid
  // gives 2.
  int n = 0;
  while (n < 8 && valid(n)) ++n;
  return n;
}

long double emulator::x87_state::value(int i) const {
  long double v = 0;
  if (i < 0 || i > 7) return v;
  static_assert(sizeof(long double) >= 10);
  // The ten stored bytes of the 80-bit register fill the low bytes of v.
  std::memcpy(&v, st[i], 10);
  return v;
}

emulator::x87_state emulator::x87() {
  x87_state s;
  if (p_->uc == nullptr) return s;
  for (int i = 0; i < 8; ++i) {
    uint8_t buf[16] = {};
    uc_reg_read(p_->uc, UC_X86_REG_ST0 + i, buf);
    std::memcpy(s.st[i], buf, 10);
  }
  uint16_t w = 0;
  uc_reg_read(p_->uc, UC_X86_REG_FPSW, &w);
  s.status = w;
  uc_reg_read(p_->uc, UC_X86_REG_FPCW, &w);
  s.control = w;
  uc_reg_read(p_->uc, UC_X86_REG_FPTAG, &w);
  s.tag = w;
  return s;
}

void emulator::reset_x87(uint16_t control) {
  if (p_->uc == nullptr) return;
  // A tag word of 0xFFFF marks all eight registers empty and a zero status word puts the stack top
  // at register 0.
  uint16_t status = 0, tag = 0xFFFF;
  uc_reg_write(p_->uc, UC_X86_REG_FPCW, &control);
  uc_reg_write(p_->uc, UC_X86_REG_FPSW, &status);
  uc_reg_write(p_->uc, UC_X86_REG_FPTAG, &tag);
}

void emulator::on_port_in(std::function<uint32_t(emulator&, uint16_t, int)> hook) {
  p_->port_in = std::move(hook);
  // The IN hook is added once; setting another function later only replaces the one it calls.
  if (p_->in_hook == 0 && p_->uc != nullptr)
    uc_hook_add(p_->uc, &p_->in_hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_in), p_.get(), 1, 0,
                UC_X86_INS_IN);
}

void emulator::on_port_out(std::function<void(emulator&, uint16_t, int, uint32_t)> hook) {
  p_->port_out = std::move(hook);
  if (p_->out_hook == 0 && p_->uc != nullptr)
    uc_hook_add(p_->uc, &p_->out_hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_out), p_.get(), 1, 0,
                UC_X86_INS_OUT);
}

void emulator::count_instructions(bool on) {
  p_->counting = on;
  if (on) ensure_step_hook(*p_);
}

uint64_t emulator::executed() const { return p_->executed; }

void emulator::reset_count() { p_->executed = 0; }

void emulator::on_return(std::function<void(emulator&, uint32_t)> hook) {
  p_->on_ret = std::move(hook);
  if (p_->on_ret) ensure_step_hook(*p_);
}

}  // namespace rig
