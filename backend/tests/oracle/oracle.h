// The random-program check of the back end: a generator of random,
// well-defined IL programs (IL text), a reference interpreter of that IL,
// and a runner that compiles each program with KQ under a set of options,
// runs every entry function in the rig and compares what it returns and
// leaves in the statics with what the interpreter computes. A mismatch is
// shrunk to the smallest program that still shows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oracle {

// One compile configuration: the -I level (-1: the run's default) and
// option slots set before the unit's code.
struct config {
  int level = -1;
  std::vector<std::pair<int, int32_t>> slots;
  std::string name() const;
};

// Every level with every option variant: deferred pops, register
// parameters, segment loads for register parameters; the call-then-return
// form comes with the levels above 1.
std::vector<config> all_configs();
// Parses "I2" or "I3,83=1" (the form name() gives).
bool parse_config(const std::string& text, config& out);

// Which shapes the generator may build.
struct shapes {
  bool control = true;    // if/else, loops with continue/break, switch
  bool calls = true;      // direct calls, nested calls as arguments
  bool pointers = true;   // calls through code addresses, also returned by calls
  bool floats = true;     // double arithmetic, results and comparisons
  bool aggregates = true; // structure results and arguments, in place and copied
  bool endless = true;    // an endless loop ended by a rig stub
  bool linkages = true;   // callees of every linkage the rig runs, not only 4
  bool narrow = true;     // 8- and 16-bit variables and operations
  bool statics_init = true;  // initialised statics, written out of order, named segments
  bool bitfields = true;  // bit-field stores and reads
  bool gotos = true;      // labels jumped to from before (plain and conditional) and after
  bool variadic = true;   // linkage-1 callees with a variable argument list
  bool tailcalls = true;  // functions returning a later function's result (call-then-return)
  bool wideshifts = true; // shift counts of 32 and more, of bytes and words (slot 113 off)
  bool specials = true;   // NaN, infinities and -0.0
  bool relations = true;  // relations of aggregates and addresses, relations inside relations
  bool switches = true;   // sparse, negative and range case values
  bool nested = true;     // nested functions; dynamic stack space
  bool records = true;    // data items, initial values of every element type, unit records,
                          // registration records, line markers, node records in other classes
  bool divisions = true;  // quotient and remainder of one division (divrem); divisions by a
                          // constant 0 on a path never taken
  bool forms = true;      // operand forms the code generator meets rarely: type-1 arithmetic, byte
                          // multiplies and divisions, divisors in memory, subscripts and additions of
                          // each other, computed gotos, long copies, bit-fields by type records
  // Shapes of faults already found and not yet mended (off: steered clear of,
  // to look for others): a variable-argument function with an aggregate
  // result; a linkage-17 function with more than one parameter; an
  // aggregate-returning function returning a call; relations of constant
  // addresses; floating relations inside relations; byte shift counts of 128
  // and more; functions written before their callers.
  bool known = true;
};

// A generated program: a tree of statements per function, emitted as IL.
struct program;

struct outcome {
  bool mismatch = false;
  bool interpreter_fault = false;  // the interpreter refused the program (a generator fault)
  std::string what;                // first difference, or the fault
  std::vector<std::string> all;    // every difference (when collected): "entry(args): what"
};

// One difference of a program under a configuration.
struct failure {
  std::string config;
  std::string what;     // "entry(args): what", or what ended the program as a whole
  bool whole = false;   // KQ refused the program, or the interpreter did
};

struct report {
  bool mismatch = false;
  std::string config;
  std::string what;
  std::string smallest;  // IL text of the shrunk program
};

class checker {
 public:
  checker();
  ~checker();
  // Generates the program of `seed` and checks it under every config of
  // `configs`; on a mismatch shrinks it (when `shrink`) and fills `out`.
  // Returns the number of runs (program x config) made.
  int check_seed(uint32_t seed, const shapes& s, const std::vector<config>& configs, bool shrink, report& out);
  // The same for a program made elsewhere (the enumeration's).
  int check_program(program p, const std::vector<config>& configs, bool shrink, report& out);
  // Every difference of a program under each configuration (no shrinking).
  int check_all(const program& p, const std::vector<config>& configs, std::vector<failure>& out);
  // A fresh rig machine for the runs that follow (the emulator library
  // fails after some thousands of units loaded into one machine).
  void renew();
  // The IL text of a seed's program (for printing).
  static std::string text_of(uint32_t seed, const shapes& s);
  // KQ's listing of an IL text under a configuration (or why it refused).
  static std::string listing(const std::string& il_text, const config& c);

  struct state;  // the rig machine the programs run on, made once

 private:
  std::unique_ptr<state> state_;
};

}  // namespace oracle
