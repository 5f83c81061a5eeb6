// Shapes of the generator (internal): runtime checks, arguments given by
// number, expression statements without effect, shifts by negative
// constants, chains of one operation, addresses of statics in registers and
// branches, and alias information that a call-then-return form relies on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program.h"

namespace oracle::shapes_b {

// What the generator lends these shapes.
struct host {
  std::function<uint32_t(uint32_t)> pick;      // 0 .. k-1
  std::function<std::string(int)> int_expr;    // a value of type 5, size 4
  std::function<std::string()> store_int;      // stores a type-5 value into a variable the function may write
  std::function<std::string()> int_call;       // a call of a callee without side effects, type 5 (or "")
  std::function<std::string(int)> condition;   // a truth value a branch tests (a floating value among them)
  std::function<std::string(int)> relation;    // a relation of integers or of floating values, type 5
  // A floating value and the store of it into a variable the function may
  // write (both empty when there is none).
  std::function<std::pair<std::string, std::string>()> float_kept;
  std::function<int()> new_sym;
  std::function<int()> new_label;
  std::function<int()> new_fn;
  program* p = nullptr;
  int cur = 0;                                 // the function being filled
  std::vector<int> statics4;                   // 4-byte signed statics
  int arr = 0;                                 // a 32-byte static array
};

class state {
 public:
  // The helpers the shapes call: made once, before any function is filled.
  void helpers(host& h);
  // The function a runtime check calls when it fails: it counts its calls
  // in COUNTER, a static nothing else reads or writes (the call comes in the
  // middle of an expression, whose reads may be made after it). Made once,
  // with the helpers.
  void check_handler(host& h, int counter);
  // Called as each generated function is filled: its locals for the shapes.
  void enter(host& h);
  // A statement of these shapes (none when the dice say so).
  std::optional<stmt> statement(host& h, int depth);
  // An integer expression of these shapes.
  std::string int_expr(host& h, int depth);

 private:
  int alf_ = -1;  // the helper whose call-then-return form reads a parameter through a pointer
  int ap_ = 0;    // the current function's local holding a static's address (0: none)
  int ap_target_ = 0;
  int chk_ = 0;   // the called check handler's symbol (0: none)
};

// Arguments given by number: the values are pushed in order, then each is
// taken from the top into its slot (slot 0 is the last argument).
std::string numbered_arguments(int count);

}  // namespace oracle::shapes_b
