// Shapes of the generator (internal) for the x87 unit, the x87 and
// argument-count built-ins, results of two floating values and 8-byte
// entry values (the address of a nested function with its static link).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

// Type records these shapes add to every program's declarations.
std::string x87_shape_typerecs();
// The type record of an entry value (k 'e') or of a pair of floating
// values (k 'q'); 0 for other kinds.
int x87_shape_typerec(const vtype& t);

// What the generator lends these shapes.
struct x87_host {
  program& p;
  std::mt19937& rng;
  int& next_sym;
  int& next_fn;
  std::function<std::string(int depth)> int_expr;
  std::function<std::string(int size, int depth)> float_expr;
  std::function<int(const std::string& name, int typerec)> builtin;
  // A helper with a fixed body (its index); params get symbols.
  std::function<int(const std::string& name, int linkage, vtype result, std::vector<vtype> params)> helper;
  std::function<std::string(int owner, int sym, const vtype& t)> local_decl;
};

class x87_shapes {
 public:
  // `floats`: floating shapes allowed; `relaxed`: no single-precision value
  // may be made; `nested`: nested functions allowed; `linkages`: callees
  // of other linkages than 4.
  x87_shapes(x87_host host, bool floats, bool relaxed, bool nested, bool linkages);
  // The helpers, made with the generator's other helpers.
  void helpers();
  // An integer expression of one of these shapes in function `cur`, or ""
  // when none fits. `pure`: the function writes no static.
  std::string int_expr(int depth, const function& cur, bool pure);
  // A floating expression of `size` bytes, or "".
  std::string float_expr(int size, int depth, bool pure);

 private:
  uint32_t pick(uint32_t k);
  bool chance(int in) { return pick(static_cast<uint32_t>(in)) == 0; }
  std::string sine_cosine(int size, int depth);
  std::string log_chain(int size, int depth);
  std::string pair_value(int size, int depth);
  std::string through_pointer(int size, int depth);
  std::string entry_values(int depth);
  void entry_helpers();
  void pair_helper();
  int new_static(const std::string& name, int type, int size);

  x87_host h_;
  bool floats_, relaxed_, nested_, linkages_;
  // Built-ins of two results: the result size chosen at first use, and the
  // static each stores its second result into.
  int sincos_size_[2] = {0, 0};
  int sincos_target_[2] = {0, 0};
  int pair_ = -1, pair_size_ = 8;  // the pair helper, the size of one value
  int ef_ = -1;                    // the entry-value helper called from expressions
  int fq_ = 0;                     // a static holding the addresses of two floating statics
  int fq_sizes_[2] = {0, 0};
  int hz_ = 0;                     // a static of two long doubles above 1 that nothing writes
};

}  // namespace oracle
