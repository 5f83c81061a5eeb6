// The oracle's program model (internal): functions of statement trees,
// written out as IL text; and the interpreter's entry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "oracle.h"

namespace oracle {

// A value's type: k is i (integer), p (data address), c (code address),
// f (floating), s (aggregate), z (16:32 pointer) or v (none); `type` and
// `size` are the IL's.
struct vtype {
  char k = 'i';
  int type = 5;
  int size = 4;
  bool operator==(const vtype&) const = default;
};
inline vtype t_int(int size = 4, bool is_unsigned = false) { return {'i', is_unsigned ? 6 : 5, size}; }
inline vtype t_float(int size) { return {'f', 11, size}; }
inline vtype t_agg(int size) { return {'s', 13, size}; }
inline vtype t_void() { return {'v', 16, 0}; }
inline vtype t_dptr() { return {'p', 4, 4}; }
inline vtype t_cptr() { return {'c', 2, 4}; }
inline vtype t_far32() { return {'z', 35, 6}; }

// Pieces of IL text shared by the generator and its shape files: a number,
// bytes and little-endian words as a hex value, and the 80-bit pattern of a
// double as the x87 stores it.
std::string n(int64_t v);
std::string hexbytes(const std::vector<uint8_t>& b);
std::string hexwords(const std::vector<uint32_t>& w);
void put_extended(double d, uint8_t* out);

// The type record a program declares for a type (every program declares all).
int typerec_of(const vtype& t);
// Bytes a parameter of this type takes in the argument area.
int param_slot(const vtype& t);

struct stmt {
  enum kind_t { SIMPLE, IF, LOOP, SWITCH, BREAK, CONTINUE, RETURN, ENDLESS, GOTOS, TO_LABEL, THREEWAY } kind = SIMPLE;
  std::string text;        // SIMPLE: the lines; IF, SWITCH: the tested value; RETURN: the result;
                           // TO_LABEL: the condition (none: a plain goto)
  std::string after;       // RETURN: lines between the result and the jump to the return
  int counter = 0;         // LOOP, GOTOS: the counter variable
  int bound = 0;           // LOOP, GOTOS: iterations
  bool twice = false;      // jumps written twice (the second cannot be reached)
  bool on_true = true;     // TO_LABEL with a condition: jnz (else jz)
  bool tail_goto = false;  // GOTOS: the bottom test is a jz over a backward goto instead of a jnz
  std::vector<stmt> a, b;  // IF: then, else; LOOP, ENDLESS: the body; GOTOS: before and after the label
  std::vector<int> case_values;            // SWITCH; THREEWAY: the greater, equal and less targets
                                           // (0 none, 1 the first label, 2 the second)
  std::vector<int> case_highs;             // SWITCH: the high end of a range case (== value: one value)
  std::vector<std::vector<stmt>> arms;     // SWITCH: one per case, then the default (when has_default)
  std::vector<bool> leave;                 // SWITCH: the arm ends with a leave
  bool has_default = true;                 // SWITCH
  bool dead = false;       // removed by the shrinker
};

struct function {
  int sym = 0;
  std::string name;
  int linkage = 4;
  vtype result = t_int();
  std::vector<vtype> params;
  std::vector<int> param_syms;
  bool variadic = false;      // linkage 1 with a variable argument list
  std::vector<vtype> extras;  // the variable arguments every call passes
  uint32_t sflags = 0;        // stream flags of the function symbol
  // Locals' first values, by the local they write (0 once the shrinker
  // found the local read nowhere else).
  std::vector<std::pair<int, std::string>> prologue;
  std::vector<stmt> body;
  std::string final_result;   // the value that falls into the return
  std::string after_result;   // lines between that result and the return
  bool entry = false;         // called from the rig
  bool pure = false;          // writes no static (may be called inside expressions)
  std::string fixed;          // a whole fixed body (helpers); replaces the above
  bool dead = false;          // removed by the shrinker (with its declarations)
  int handler = 0;            // registration records: the handler's symbol (0: none)
  int handler_var = 0;        // with a handler area (pairs kind 4): its variable (0: an exception area only)
  int owner = -1;             // a nested function: the function it is nested in (its index)
  int level = 1;              // nesting level (frames)
  std::string before;         // records written before its entry (option nodes between functions)
  int segment = 0;            // a named code segment (unit directive 16) holding it (0: the default)
};

struct static_var {
  int sym = 0;
  std::string name;
  int type = 5, size = 4;
  std::vector<uint8_t> init;  // initial value set before each run (or by data records)
  bool initialised = false;   // given by data records in the unit
  std::string segment;        // "" default data
  int sc = 4;                 // storage class: 4, or 5 (communal), 6 (external: the runner gives
                              // its storage), 7 (declared with its data records)
  // Words the data records fill with addresses (etype 17 and 18): the
  // interpreter writes its own addresses there and the runner does not
  // compare the static's bytes; each: offset, target symbol (or -item),
  // addend.
  std::vector<std::tuple<int, int, int>> addresses;
  bool code_addresses = false;  // the code stores code addresses here: not compared
};

// A data item (item and shortitem records): its number, type, size and bytes.
struct data_item {
  int number = 0;
  int type = 5, size = 4;
  std::vector<uint8_t> bytes;
  int target = 0, addend = 0;  // an address item: the symbol (or -item) it holds the address of, + addend
};

struct program {
  std::string decls;          // symbols after the functions' own
  std::vector<function> functions;
  std::vector<static_var> statics;
  std::vector<std::vector<uint32_t>> arg_sets;  // per entry call: words
  int stop_sym = 0;           // the external stub that ends the run (0: none)
  int stop_after = 5;
  std::string data_records;   // initialised statics (stream 2 or 1 lines)
  std::vector<data_item> items;
  std::vector<std::pair<int, int32_t>> slots;  // option slots the program itself sets (113, 81)
  bool slots_by_record = false;  // set by the compile-options record, not by option nodes
  bool alt_records = false;      // line markers, and some nodes written in other record classes
  bool callees_first = false;  // functions written last first (callees before their callers)
  bool specials = false;       // floating arguments may be NaN, infinite or -0.0
  bool debug_records = false;  // debug records between statements; some nodes in classes 4 and 28
  std::string tail;            // records after the last function (a unit without a function)
  bool split_params = false;   // a debug record between each entry and its parameters
  // Enumerated programs: a value without a defined result (an undefined
  // conversion or shift count) poisons what it reaches instead of ending
  // the call, and a division that would trap ends the call as undefined;
  // each entry may carry its own argument words (instead of arg_sets).
  bool lenient = false;
  uint32_t stack_fill = 0x10000;  // bytes of the stack filled with garbage before each call
  std::map<std::string, std::vector<std::vector<uint32_t>>> entry_args;
  std::string compile_options;  // a compile-options record of its own (an `options` line)
  // KQ's object passes the strict check of the separate OMF reader (the
  // rig has KQ encode every function into it).
  bool check_object = false;
  int refused_with = 0;  // KQ must end the run with this message (0: KQ compiles the program)
  std::string emit(const config* c) const;
};

program generate(uint32_t seed, const shapes& s);

// ---- the interpreter ----

struct entry_result {
  bool stopped = false;     // the stub ended the run
  bool fault = false;       // the interpreter could not run it
  bool undefined = false;   // the run reached an operation without a defined result
  std::string error;
  char kind = 'i';
  uint32_t ivalue = 0;
  double dvalue = 0;
  int stop_calls = 0;
  // After the call, the statics it changed, by their index in the
  // program's statics (the others keep their first values).
  std::map<int, std::vector<uint8_t>> changed_statics;
  // Every static by name after the call (not for lenient programs, whose
  // checks read changed_statics alone).
  std::map<std::string, std::vector<uint8_t>> statics;
  bool result_undefined = false;   // (lenient) the result has no defined value
  std::set<int> undefined_statics;  // (lenient) statics holding a value without one, by index
};

// The IL text read once; run() calls `name` with `args` (words as pushed)
// after setting each static to its `init` bytes.
class interpreter {
 public:
  interpreter(const std::string& il_text, const program& p);
  ~interpreter();
  interpreter(const interpreter&) = delete;
  interpreter& operator=(const interpreter&) = delete;
  entry_result run(const std::string& name, const std::vector<uint32_t>& args);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  std::string error_;  // why the text could not be read
};

// One call of `name` on an IL text read for it alone.
inline entry_result interpret(const std::string& il_text, const program& p, const std::string& name,
                              const std::vector<uint32_t>& args) {
  return interpreter(il_text, p).run(name, args);
}

}  // namespace oracle
