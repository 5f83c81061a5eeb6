// The oracle's program model (internal): functions of statement trees,
// written out as IL text; and the interpreter's entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "oracle.h"

namespace oracle {

struct stmt {
  enum kind_t { SIMPLE, IF, LOOP, SWITCH, BREAK, CONTINUE, RETURN, ENDLESS } kind = SIMPLE;
  std::string text;        // SIMPLE: the lines; IF, SWITCH: the tested value; RETURN: the result
  std::string after;       // RETURN: lines between the result and the jump to the return
  int counter = 0;         // LOOP: the counter variable
  int bound = 0;           // LOOP: iterations
  bool twice = false;      // jumps written twice (the second cannot be reached)
  std::vector<stmt> a, b;  // IF: then, else; LOOP, ENDLESS: the body
  std::vector<int> case_values;            // SWITCH
  std::vector<std::vector<stmt>> arms;     // SWITCH: one per case, then the default
  std::vector<bool> leave;                 // SWITCH: the arm ends with a leave
  bool dead = false;       // removed by the shrinker
};

struct function {
  int sym = 0;
  std::string name;
  int linkage = 4;
  char result = 'i';          // i int, d double, v none, s structure, p data address, c code address
  std::vector<char> params;   // i int, d double, s structure
  std::vector<int> param_syms;
  std::string prologue;       // locals' first values (never removed)
  std::vector<stmt> body;
  std::string final_result;   // the value that falls into the return
  bool entry = false;         // called from the rig
  bool pure = false;          // writes no static (may be called inside expressions)
  std::string fixed;          // a whole fixed body (helpers); replaces the above
};

struct static_var {
  int sym = 0;
  std::string name;
  int type = 5, size = 4;
  std::vector<uint8_t> init;  // initial value set before each run (or by data records)
  bool initialised = false;   // given by data records in the unit
  std::string segment;        // "" default data
};

struct program {
  std::string decls;          // typerecs and symbols after the functions' own
  std::vector<function> functions;
  std::vector<static_var> statics;
  std::vector<std::vector<uint32_t>> arg_sets;  // per entry call: words
  int stop_sym = 0;           // the external stub that ends the run (0: none)
  int stop_after = 5;
  std::string data_records;   // initialised statics (stream 2 or 1 lines)
  std::string emit(const config* c) const;
};

program generate(uint32_t seed, const shapes& s);

// ---- the interpreter ----

struct entry_result {
  bool stopped = false;     // the stub ended the run
  bool fault = false;       // the interpreter could not run it
  bool undefined = false;   // the run converted a double out of int's range: no defined result
  std::string error;
  char kind = 'i';
  uint32_t ivalue = 0;
  double dvalue = 0;
  int stop_calls = 0;
  std::map<std::string, std::vector<uint8_t>> statics;  // by name, after the call
};

// Runs `name` of the IL text with `args` (words as pushed) after setting
// each static to its `init` bytes.
entry_result interpret(const std::string& il_text, const program& p, const std::string& name,
                       const std::vector<uint32_t>& args);

}  // namespace oracle
