// The emulator's state behind rig::emulator, shared by the files that
// implement it (the machine itself and its x87, port and counting hooks).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testrig/rig.h"

namespace rig {

struct emulator::impl {
  uc_engine* uc = nullptr;
  bool good = false;
  uint32_t stack_size = 0;
  std::vector<std::function<void(emulator&)>> stubs;
  std::function<bool(emulator&, int)> interrupt;
  std::string stop_reason;
  uc_hook code_hook = 0, intr_hook = 0, guard_hook = 0;
  uint32_t committed_low = 0;  // 0: no guard-page model
  emulator* self = nullptr;

  // Ports, counting and the return hook (emulator_hooks.cpp).
  std::function<uint32_t(emulator&, uint16_t, int)> port_in;
  std::function<void(emulator&, uint16_t, int, uint32_t)> port_out;
  std::function<void(emulator&, uint32_t)> on_ret;
  bool counting = false;
  uint64_t executed = 0;
  uc_hook in_hook = 0, out_hook = 0, step_hook = 0;
};

}  // namespace rig
