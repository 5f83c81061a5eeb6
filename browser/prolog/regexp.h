// Basic regular expressions of the ed family, compiled into a byte program
// and matched by a backtracking search, and file-name wildcards on top.
//
// The compiler and matcher keep their state in module-level variables and are
// not re-entrant: callers hold the engine lock.
#pragma once
#include <cstddef>

namespace prolog {

inline constexpr std::size_t kRegexpProgramBytes = 4096;

// Compiles `expression` up to `delimiter` (or a newline) into [buffer, end).
// Returns the position after the program, or none after an error, whose
// number is then written as "regexp: error(N)\n" to the engine's error stream
// and kept for regexp_last_error().
unsigned char* regexp_compile(const char* expression, unsigned char* buffer, unsigned char* end, int delimiter);
int regexp_last_error();

// 1 when the program matches somewhere in the NUL-terminated text.
int regexp_step(const char* text, const unsigned char* program);

// Compiles `expression` afresh (NUL as delimiter) and searches `text`: 1 when
// the text contains a match. A failed compile writes "regexp: compile
// failed\n" to the engine's error stream and gives 0.
int regexp_match_text(const char* expression, const char* text);

// 0 when `text` contains a match of the wildcard `pattern`, 1 otherwise. "*"
// stands for any run of characters, "." and "\" for themselves; every other
// character keeps its regular-expression meaning.
int match_wildcard(const char* pattern, const char* text);

}  // namespace prolog
