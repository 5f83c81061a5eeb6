// A stand-in for the runtime's __YMRThunkProlog, for functions that call
// 16-bit code: it takes the two counts that the entry pushed and leaves on
// the stack, where the exit's POP ESP finds it, the ESP from before them.
#pragma once

#include <cstdint>

#include "testrig/rig.h"

inline uint32_t thunk_prolog_stub(rig::emulator& m, uint32_t* first, uint32_t* second) {
  return m.stub([=](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    uint32_t ret = e.read32(r.esp);
    *second = e.read32(r.esp + 4);
    *first = e.read32(r.esp + 8);
    e.write32(r.esp + 8, r.esp + 12);
    e.write32(r.esp + 4, ret);
    r.esp += 4;
    e.set_regs(r);
  });
}
