// QVRNFIX: a 1024-byte data area shared by every process that loads the
// library, and one bit-mixing function.
#pragma once

#include <cstdint>

constexpr uint32_t kDataAreaSize = 1024;

// The shared area, zero when the library is first loaded anywhere; its
// contents belong to the programs that share it (no lock is taken).
extern "C" unsigned char data_area[kDataAreaSize];

// Mixes x: the low 20 bits, XORed with the bits three places above them,
// move to bits 12..31; the top 12 bits move to bits 0..11. Pure.
extern "C" uint32_t QVRNFIX(uint32_t x);
