// Unicorn side of the rig: map code, data and stack, run, read back.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "testrig/rig.h"

namespace rig {

run_result run(const std::vector<uint8_t>& code, cpu_regs regs, const std::vector<uint8_t>& data,
               uint64_t max_insns) {
  run_result result;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) {
    result.error = "uc_open failed";
    return result;
  }
  // Code pages are rounded up to 4 KiB with a 64 KiB minimum: 5000 bytes gives 0x2000, which
  // becomes 0x10000.
  uint32_t code_size = std::max<uint32_t>(0x10000, (static_cast<uint32_t>(code.size()) + 0xFFF) & ~0xFFFu);
  uc_mem_map(uc, CODE_BASE, code_size, UC_PROT_ALL);
  uc_mem_map(uc, DATA_BASE, DATA_SIZE, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_map(uc, STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE);
  if (!code.empty()) uc_mem_write(uc, CODE_BASE, code.data(), code.size());
  if (!data.empty()) uc_mem_write(uc, DATA_BASE, data.data(), std::min<size_t>(data.size(), DATA_SIZE));
  if (regs.ebp == 0) regs.ebp = DEFAULT_EBP;
  if (regs.esp == 0) regs.esp = DEFAULT_ESP;
  const int ids[9] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                      UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS};
  uint32_t* fields[9] = {&regs.eax, &regs.ebx, &regs.ecx, &regs.edx, &regs.esi,
                         &regs.edi, &regs.ebp, &regs.esp, &regs.eflags};
  for (int i = 0; i < 9; ++i) uc_reg_write(uc, ids[i], fields[i]);
  // The run ends on reaching one past the last byte, or after `max_insns` instructions.
  uc_err err = uc_emu_start(uc, CODE_BASE, CODE_BASE + code.size(), 0, max_insns);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  if (err != UC_ERR_OK) {
    result.error = uc_strerror(err);
  } else if (eip != CODE_BASE + code.size()) {
    result.error = "stopped before the end (instruction limit)";
  } else {
    result.ok = true;
  }
  // Registers and the data area are read back even when the run failed, showing where it stopped.
  cpu_regs& out = result.regs;
  uint32_t* out_fields[9] = {&out.eax, &out.ebx, &out.ecx, &out.edx, &out.esi,
                             &out.edi, &out.ebp, &out.esp, &out.eflags};
  for (int i = 0; i < 9; ++i) uc_reg_read(uc, ids[i], out_fields[i]);
  result.data.resize(DATA_SIZE);
  uc_mem_read(uc, DATA_BASE, result.data.data(), DATA_SIZE);
  uc_close(uc);
  return result;
}

}  // namespace rig
