// Shapes of the generator (internal) for register-allocation states that
// ordinary statements seldom make: an address constant passed as a
// register argument and held while the other arguments use up every
// register (its eviction tries to fold the address into its users), and
// a byte test of a computed value while the register arguments and the
// operand already hold EAX, ECX and EDX, in a statement list after block
// copies that made EDI and ESI cheap (the value then lands in EDI and is
// narrowed through a byte register); and signed modulos under shifts whose
// counts take ECX, which leave a value in EDX where the live set after a
// modulo wants its remainder (spilled by the code after it): the
// remainder is stored into its slot right after the live set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

struct alloc_host {
  program& p;
  std::function<uint32_t(uint32_t)> pick;  // 0 to k - 1
  // A helper with a fixed body (its index); params get symbols.
  std::function<int(const std::string& name, int linkage, vtype result, std::vector<vtype> params)> helper;
  // A new static (its symbol); the generator gives it its first value.
  std::function<int(const std::string& name, int type, int size)> add_static;
};

struct alloc_shapes {
  int rg = 0;              // rg(a, b, p) = a - b + *p, linkage 1: all three in registers
  int ga = 0, gb = 0;      // two 40-byte statics copied into each other
  int gp = 0, gr = 0;      // the int rg reads, the int the statements write
  int k[5] = {};           // ints the modulo statement reads
  bool ready() const { return rg != 0; }
};

// Makes rg and the statics.
alloc_shapes alloc_helpers(alloc_host& h);
// A statement of these shapes (IL lines); `label` is a new label number,
// `ints` int statics (type 5, 4 bytes) to read.
std::string alloc_statement(const alloc_shapes& s, const std::function<uint32_t(uint32_t)>& pick, int label,
                            const std::vector<int>& ints);

}  // namespace oracle
