// Dimensions of the bounded-exhaustive mode defined in files of their own:
// each case writes its functions, statics and entry statements into the
// program being built through `case_builder`, which the enumeration's batch
// implements. The enumeration runs them after its own dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  virtual void entry_words(const std::vector<std::vector<uint32_t>>& sets) = 0;
  virtual void count_statements(int count) = 0;  // how many the case added (batch limits)
};

struct built_case {
  std::string what;
  std::function<void(case_builder&, long index)> build;
};

struct built_dimension {
  std::string name;
  long size = 0;                                    // raw indices
  std::function<bool(long raw, built_case&)> make;  // false: pruned
};

// Aggregate results stored into every place a callee can reach, and
// addresses stored into variables of every size and read by every reader
// (enumerate_stores.cpp).
std::vector<built_dimension> store_dimensions();

}  // namespace oracle
