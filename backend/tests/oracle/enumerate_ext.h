// Dimensions of the bounded-exhaustive mode kept in files of their own: a
// case adds its functions, statics and statements to the program of many
// cases through a case_sink, which the enumeration's batch provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

class case_sink {
 public:
  virtual ~case_sink() = default;
  virtual program& prog() = 0;
  virtual int sym() = 0;    // a fresh symbol number (not a function's)
  virtual int label() = 0;  // a fresh label number
  virtual size_t add_function(const std::string& name, int linkage, const vtype& result) = 0;
  virtual int add_param(size_t function, const vtype& t) = 0;
  virtual int add_local(size_t function, const vtype& t) = 0;
  // A static named after the case (its name begins with a letter and the
  // case's index, so that a difference in it names the case).
  virtual int add_static(const std::string& name, const vtype& t) = 0;
  // The entry function (linkage 4, no result) of the case's statements: one
  // of its own.
  virtual size_t open_entry(long index) = 0;
  // What the case added to the entry: the words its parameters of the
  // entry take in each argument set (none: it added no parameter), and the
  // number of statements.
  virtual void entry_added(const std::vector<std::vector<uint32_t>>& sets, int statements) = 0;
};

struct ext_case {
  virtual ~ext_case() = default;
  virtual void add(case_sink& b, long index) const = 0;
};

struct ext_dimension {
  std::string name;
  long size = 0;
  // Case `raw` of the dimension, or null when the combination is pruned;
  // `what`, when given, receives its description.
  std::function<std::shared_ptr<const ext_case>(long raw, std::string* what)> make;
};

// Further entry points and the arguments of the call-then-return form.
std::vector<ext_dimension> entry_dimensions();
// x87 values kept across calls, 16:32 pointers in every reader, the
// address of a symbol of every storage class in every reader.
std::vector<ext_dimension> x87far_dimensions();

}  // namespace oracle
