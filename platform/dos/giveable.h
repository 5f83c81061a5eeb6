// Internal to the platform layer: giveable shared memory (giveable.cpp),
// the unnamed DosAllocSharedMem objects with OBJ_GIVEABLE.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os2::memory {

// The giveable arena: objects lie below 4 GB, where a traced program can
// address them, in a range that program files never use.
inline constexpr std::uintptr_t kGiveableArena = 0x60000000;
inline constexpr std::uintptr_t kGiveableArenaEnd = 0x7E000000;

// Maps `size` bytes (whole pages) of a new memory file in the arena with
// `prot`; null when the arena has no room or the system no memory.
void* alloc_giveable(std::size_t size, int prot);

// Called by DosFreeMem for every object it frees: a giveable one lets go of
// its memory file.
void forget_giveable(void* base);

}  // namespace os2::memory
