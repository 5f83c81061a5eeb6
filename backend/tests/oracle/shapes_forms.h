// Shapes of operand forms the integer code generator meets rarely: values
// of type 1 (the fold leaves their constants where they stand), byte
// multiplies and divisions, divisors in memory, addresses built from
// subscripts and additions of each other, computed gotos, long block
// copies, bit-fields given by type records. The generator lends them what
// they need through a form_host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "program.h"

namespace oracle {

struct form_host {
  std::function<uint32_t(uint32_t)> pick;          // 0 to k - 1
  std::function<std::string(int)> int_expr;        // an int (type 5, size 4) of the given depth
  std::function<std::string()> assign;             // a statement storing an int into a variable
  std::function<std::string()> store_int;          // the store of an int into a variable
  // A new local of the current function; `first` leaves its first value,
  // stored before the body runs.
  std::function<int(const vtype&, const std::string& first)> local;
  std::function<int()> label;                      // a new label number
  std::function<int(const std::string& rest)> symbol;  // a new symbol: "symbol num=N " + rest
  std::function<int(const std::string& rest)> typerec; // a new type record: "typerec num=N " + rest
  std::function<int(const std::string& name, int type, int size)> add_static;  // a new static's symbol
  int current_function = 0;  // its symbol
  bool pure = false;         // the current function writes no static
  int area[2] = {0, 0};      // sa and sb (0: none)
  int arr = 0;               // the 32-byte array of words
  int float_static = 0;      // a double static (0: none)
  // The shapes' own, made at their first use in a program.
  int byte1 = 0;             // a type record of type 1, 1 byte
  int bits = 0;              // an 8-byte static of bit-fields
  struct bit_field {
    int rec, b, w, at;
    bool is_signed;
  };
  std::vector<bit_field> fields;  // its fields, by type records
};

// An int expression (type 5, size 4) of one of the forms.
std::string form_int_expr(form_host& h, int depth);
// A statement of one of the forms; false when none fits here.
bool form_statement(form_host& h, stmt& out);

}  // namespace oracle
