// Shapes of static data and of the IL's less common records: what the data
// writer packs and places (bit-field initialisers, element types of every
// kind, data items of every type, a static named by a name record, a
// communal and an external variable) and node records in the classes that
// debug records and short forms use.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

// What of the generator the data shapes use.
struct data_shape_env {
  std::mt19937& rng;
  int& next_sym;
  int& next_fn;
  int area;  // a 32-byte static (of the program's own) that address constants point into
};

// Adds the statics, data items, records and the function the data shapes
// need to `p`, with the model of every byte they give; returns IL texts that
// each push an int (type 5, 4 bytes) read from that data, for the generator
// to use as leaves of expressions.
std::vector<std::string> add_data_shapes(program& p, data_shape_env env);

// Class-7 statics of `bytes` bytes in all, added to the unit after the data
// shapes: the items and the words of statics that hold the size of the
// initialised data grow by as much.
void grow_initialised_data(program& p, int bytes);

// A debug record (of one of the record classes that carry texts and words),
// chosen by `k`; written between statements, it changes no code.
std::string debug_record(size_t k);

// A function's text with some operators written in record class 4 (type
// only) and display entries in class 28 (packed bytes).
std::string short_classes(const std::string& text);

}  // namespace oracle
