// Shapes of the generator (internal) that the bounded-exhaustive mode
// builds case by case, here among random code: a result set before the
// last calls and the return (`tailresult`), a last call reaching the
// caller's frame (`tailaddr`), members of members (`members`), arguments
// given by number around nested calls (`argrecs`) and a goto after each
// kind of list end (`listends`). Cases of those dimensions, picked at
// random, go into the program through the enumeration's own builders: each
// case's entry is called by the rig with the case's own argument words and
// by generated code with random arguments. Beside them, list ends the
// generator's own gotos may follow.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

// What the generator lends these shapes.
struct tail_host {
  program& p;
  int& next_sym;
  int& next_fn;
  int& next_label;
  // A local's declaration.
  std::function<std::string(int owner, int sym, const vtype& t)> local_decl;
};

// Which of the generator's shapes a case may use (the generator's flags).
struct tail_allow {
  bool calls = true, tailcalls = true, linkages = true, floats = true, aggregates = true, pointers = true,
       nested = true, records = true, gotos = true, control = true, statics_init = true, known = true;
};

class tail_shapes {
 public:
  // `seed`: the program's; these shapes draw from random numbers of their
  // own, so that a program without them stays as it was.
  tail_shapes(tail_host host, const tail_allow& allow, uint32_t seed);
  // Adds 0 to 2 cases to the program (functions, statics and data records).
  void cases();
  // The entries of the cases added: function index (linkage 4, no
  // result; every parameter an int).
  const std::vector<size_t>& entries() const { return entries_; }
  uint32_t pick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(rng_); }
  bool chance(int in) { return pick(static_cast<uint32_t>(in)) == 0; }
  std::mt19937& rng() { return rng_; }
  // One or two list ends (IL lines) for right before a goto inside a
  // generated function: a label, a goto to the label after it, a jump if
  // zero over nothing (testing `zero_test`, an int read), and with
  // records the debug records closing the types or describing one, or a
  // line marker.
  std::string list_ends(const std::string& zero_test);

 private:
  bool allowed(const std::string& dimension, const std::string& what) const;
  bool add_case(int dimension);

  tail_host h_;
  tail_allow allow_;
  std::mt19937 rng_;
  std::vector<size_t> entries_;
  std::vector<long> used_;  // case indices taken (their names)
};

}  // namespace oracle
