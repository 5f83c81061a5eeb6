// The bounded-exhaustive mode of kqoracle: instead of sampling programs it
// enumerates combinations of forms (operations of every type on constants
// and variables, the operations that meet in trees of up to three, the
// conversions between them, shift counts made by expressions, every call
// form with every linkage, parameter, argument and result, every exit),
// packs many of them into one program (each in entry functions and statics
// of its own, so that a mismatch names its combination), and checks each
// program as the random check does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "oracle.h"

namespace oracle {

struct enum_options {
  std::vector<std::string> dims;     // the dimensions to run (empty: all)
  long first = 0;                    // the cases [first, last) of the selected dimensions
  long last = -1;                    // -1: to the end
  long stride = 1;                   // every stride-th case only (a slice)
  long sample = 0;                   // about this many cases of each dimension, evenly spread (0: all)
  long share = 0, shares = 1;        // of the cases chosen, every shares-th from the share-th only
  std::vector<config> configs;       // empty: every configuration (or a rotation)
  bool rotate = false;               // each program at every level, plain and with one variant
  bool shrink = true;
  int show = 3;                      // mismatches of a dimension printed with their program
  std::string match;                 // only the cases whose description holds this text
};

struct enum_totals {
  long cases = 0, programs = 0, runs = 0, mismatches = 0;
  long indexed = 0;  // the cases of the selected dimensions, taken or not
};

// The dimensions in order with the number of cases of each.
std::vector<std::pair<std::string, long>> enum_dimensions(const enum_options& o);
// Runs the selected cases, printing each mismatching case to `out`.
enum_totals run_enumeration(const enum_options& o, std::FILE* out);
// The IL text of case `index` (of the selected dimensions) alone, and what it is.
std::string enum_case_text(const enum_options& o, long index);

}  // namespace oracle
