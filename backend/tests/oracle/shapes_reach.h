// Shapes of the generator (internal) for handlers the other shapes meet
// only by chance: a constant among the leaves of an operator chain, shared
// aggregate operands of a relation, address sums over an enclosing
// function's frame, a floating result read from its variable before a
// call. Each is defined where it is made (see each shape).
#pragma once

#include <cstdint>
#include <string>

#include "program.h"
#include "shapes_x87.h"

namespace oracle {

class reach_shapes {
 public:
  // `aggregates`, `relations`, `nested`, `floats`: the generator's shapes
  // of those names are allowed.
  reach_shapes(x87_host host, bool aggregates, bool relations, bool nested, bool floats);
  // The helpers, made with the generator's other helpers.
  void helpers();
  // An integer expression (type 5, size 4) of one of these shapes, or ""
  // when none fits.
  std::string int_expr(int depth);

 private:
  uint32_t pick(uint32_t k);
  bool chance(int in) { return pick(static_cast<uint32_t>(in)) == 0; }
  std::string chain_with_constant(int depth);
  std::string shared_relation(int depth);
  void outer_frame_helpers();
  void pair_helpers();

  x87_host h_;
  bool aggregates_, relations_, nested_, floats_;
  int area_ = 0;  // a 32-byte static the shared relations read
  int ox_ = -1;   // the helper whose nested function sums words of its array
  int pq_ = -1;   // the helper returning a double static and a call's value
};

}  // namespace oracle
