// KQ's command-line options: the option table and what the options set.
// Other parts test whether an option was given through option_index.
#pragma once

#include <cstdint>

// The option letters in table order; option_index[] is indexed by these.
enum option_slot : int {
  OPT_A, OPT_O, OPT_I, OPT_QUERY, OPT_D, OPT_P, OPT_M, OPT_F, OPT_R, OPT_S, OPT_T, OPT_E,
  OPTION_COUNT
};

// Index in argv of the argument where each option appeared; 0 = absent.
extern int option_index[OPTION_COUNT];

inline bool option_given(option_slot slot) { return option_index[slot] != 0; }

// Longest value text kept for A, O, S and E.
constexpr int OPTION_VALUE_MAX = 260;

extern char a_value[OPTION_VALUE_MAX + 1];         // A: only its presence counts
extern char object_name[OPTION_VALUE_MAX + 1];     // O: object file name
extern int level;                                  // I: 0-3, default 3
extern bool shared_streams;                        // M: streams in shared memory
extern char source_name[OPTION_VALUE_MAX + 1];     // S: source file name, "" when absent
extern char source_base[OPTION_VALUE_MAX + 1];     // S up to its last "." (whole name without one)
extern int16_t source_base_length;
extern char message_file[OPTION_VALUE_MAX + 1];    // E: message file, default "QVRN1.MSG"

// The three stream names in reading order (261-byte buffers).
constexpr int STREAM_NAME_SIZE = 261;
extern char stream_names[3][STREAM_NAME_SIZE];

// Converts "a" to "z" of a NUL-terminated text to upper case in place.
void str_upper(char* text);

// Reads the options and stream names of argv (argv[0] is the program). Every
// error is message 35 at severity 16 and ends the process.
void parse_command_line(int argc, char** argv);

// Puts every option back to its start value (tests run several command lines).
void reset_options();
