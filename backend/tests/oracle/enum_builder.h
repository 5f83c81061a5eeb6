// Dimensions of the bounded-exhaustive mode defined in files of their own:
// each case writes its functions, statics and entry statements into the
// program being built through `case_builder`, which the enumeration's batch
// implements. The enumeration runs them after its own dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

class case_builder {
 public:
  virtual ~case_builder() = default;
  virtual program& prog() = 0;
  virtual int sym() = 0;    // a fresh symbol number
  virtual int label() = 0;  // a fresh label number
  virtual size_t add_function(const std::string& name, int linkage, const vtype& result) = 0;
  virtual int add_param(size_t function, const vtype& t) = 0;
  virtual int add_local(size_t function, const vtype& t) = 0;
  // A static named after the case (its name: a letter, the case's number,
  // then anything), all bytes 0 first; the program's last static.
  virtual int add_static(const std::string& name, const vtype& t) = 0;
  // A literal data item of these bytes (an aggregate): its number.
  virtual int agg_item(const std::vector<uint8_t>& bytes) = 0;
  // The entry function the case's statements go into (shared with other
  // cases); the case's parameters of it take the argument words of
  // `entry_words`, one list per argument set.
  virtual size_t open_entry(long index) = 0;
  // An entry of the case's own (linkage 4, no result), so that a case whose
  // code crashes hides no other case's difference.
  virtual size_t open_own_entry(long index) = 0;
  virtual void entry_words(const std::vector<std::vector<uint32_t>>& sets) = 0;
  virtual void count_statements(int count) = 0;  // how many the case added (batch limits)
};

struct built_case {
  std::string what;
  std::function<void(case_builder&, long index)> build;
  bool own_unit = false;  // a program of its own: the case sets options for the whole unit
};

struct built_dimension {
  std::string name;
  long size = 0;                                    // raw indices
  std::function<bool(long raw, built_case&)> make;  // false: pruned
  long sample = 0;  // a sample run (--sample) takes at most about this many cases (0: as the run says)
};

// A dimension whose cases are objects made on demand, their description
// written only when asked for.
struct ext_case {
  virtual ~ext_case() = default;
  virtual void add(case_builder& b, long index) const = 0;
};

struct ext_dimension {
  std::string name;
  long size = 0;
  long sample_divisor = 1;  // a sample (--sample N) takes about N / this many of its cases
  // Case `raw` of the dimension, or null when the combination is pruned;
  // `what`, when given, receives its description.
  std::function<std::shared_ptr<const ext_case>(long raw, std::string* what)> make;
};

// Further entry points and the arguments of the call-then-return form
// (enumerate_entries.cpp).
std::vector<ext_dimension> entry_dimensions();

// x87 values kept across calls, 16:32 pointers in every reader, the
// address of a symbol of every storage class in every reader
// (enumerate_x87far.cpp).
std::vector<ext_dimension> x87far_dimensions();

// Aggregate results stored into every place a callee can reach, and
// addresses stored into variables of every size and read by every reader
// (enumerate_stores.cpp).
std::vector<built_dimension> store_dimensions();

// Divisions by constants of every class, bit-field stores of every width
// and position, fills and block copies of every size, switches on every
// selector type (enumerate_cgint.cpp).
std::vector<built_dimension> cgint_dimensions();
// Every integer operation with a constant operand of every class, and
// loads and stores through subscripts of every stride, lower bound and
// index form (enumerate_folds.cpp).
std::vector<built_dimension> fold_dimensions();
// Members of members named by every record class, arguments given by
// number around nested calls, a goto after every kind of list end
// (enumerate_trees.cpp).
std::vector<built_dimension> tree_dimensions();
// Register pressure around instructions that need fixed registers, deep
// x87 stacks, nested frames with dynamic stack space
// (enumerate_cgcall.cpp).
std::vector<ext_dimension> cgcall_dimensions();
// A result set before the last call, and the frame a callee of the
// call-then-return form may still reach (enumerate_tailcall.cpp).
std::vector<ext_dimension> tailcall_dimensions();
// Option nodes before, between and inside functions, every label reader
// in every function under both label numberings (enumerate_options.cpp).
std::vector<built_dimension> option_dimensions();

}  // namespace oracle
