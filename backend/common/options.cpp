// KQ's command line: the twelve-letter option table and the stream names.
#include "common/kq_options.h"

#include <cstdio>
#include <cstring>

#include "common/errset.h"

// Each entry holds the argv index of the argument where that option appeared; index 0 is the
// program name, so 0 can stand for absent and every given option has an index of at least 1.
int option_index[OPTION_COUNT];
char a_value[OPTION_VALUE_MAX + 1];
char object_name[OPTION_VALUE_MAX + 1];
int level = 3;
bool shared_streams;
char source_name[OPTION_VALUE_MAX + 1];
char source_base[OPTION_VALUE_MAX + 1];
int16_t source_base_length;
char message_file[OPTION_VALUE_MAX + 1] = "QVRN1.MSG";
char stream_names[3][STREAM_NAME_SIZE];

namespace {

// none: the option takes no value argument; text: the next argument is copied into the row's
// target; level: the first character of the next argument is read; base_name: the next argument
// becomes the base of the three generated stream names.
enum class value_kind { none, text, level, base_name };

struct option_row {
  char letter;
  value_kind value;
  char* target;   // where a text value is stored, or null
  // Set only for D: when D is met, the scan stops and no later argument is read.
  bool ends_command_line;
};

// Searched in this order; option_slot follows the same order.
char stream_base[STREAM_NAME_SIZE];
// The slot found by searching this table is used directly as the option_slot index into
// option_index and is compared with OPT_M, OPT_S and OPT_E, so the rows must stay in option_slot
// order.
const option_row option_table[OPTION_COUNT] = {
    {'A', value_kind::text, a_value, false},
    {'O', value_kind::text, object_name, false},
    {'I', value_kind::level, nullptr, false},
    {'?', value_kind::none, nullptr, false},
    {'D', value_kind::none, nullptr, true},
    {'P', value_kind::none, nullptr, false},
    {'M', value_kind::none, nullptr, false},
    {'F', value_kind::base_name, nullptr, false},
    {'R', value_kind::none, nullptr, false},
    {'S', value_kind::text, source_name, false},
    {'T', value_kind::none, nullptr, false},
    {'E', value_kind::text, message_file, false},
};

[[noreturn]] void command_line_error() {
  ErrSet(KQMAIN, 35, SEV_SEVERE, __LINE__, 0);
  kq_exit(16);   // not reached: a severe message ends the process
}

// The target must hold limit + 1 bytes; a longer text is cut to its first `limit` characters.
void copy_limited(char* target, const char* text, size_t limit) {
  size_t length = std::strlen(text);
  if (length > limit) length = limit;
  std::memcpy(target, text, length);
  target[length] = '\0';
}

// S: keep the part before the last "." for label and data names.
void set_source_base() {
  // Only the last dot counts: "prog.a.c" gives the base "prog.a" and a length of 6.
  const char* dot = std::strrchr(source_name, '.');
  size_t length = dot != nullptr ? static_cast<size_t>(dot - source_name) : std::strlen(source_name);
  std::memcpy(source_base, source_name, length);
  source_base[length] = '\0';
  source_base_length = static_cast<int16_t>(length);
}

}  // namespace

void str_upper(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void reset_options() {
  std::memset(option_index, 0, sizeof option_index);
  a_value[0] = object_name[0] = source_name[0] = source_base[0] = '\0';
  source_base_length = 0;
  level = 3;
  shared_streams = false;
  std::strcpy(message_file, "QVRN1.MSG");
  std::memset(stream_names, 0, sizeof stream_names);
  stream_base[0] = '\0';
  // trap_file_name pointed into source_name or message_file; null makes the trap report show
  // "(N/A)" again.
  trap_file_name = nullptr;
}

void parse_command_line(int argc, char** argv) {
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/' && arg[0] != '(') {
      // A stream name (an empty argument counts as one).
      if (names == 3) command_line_error();
      // At most 127 characters of a named stream are kept in its 261-byte buffer.
      copy_limited(stream_names[names++], arg, 127);
      continue;
    }
    // Only the option argument is upper-cased, in place in argv, so "-s" and "-S" match the same
    // row; the value argument is read as given.
    str_upper(arg);
    int slot = 0;
    // A match needs exactly a prefix character and one letter: "/I" and "(I" match, while "-IX"
    // matches no row.
    while (slot < OPTION_COUNT &&
           !(arg[1] == option_table[slot].letter && arg[2] == '\0'))
      ++slot;
    // An unknown option or the same option given twice both end the run.
    if (slot == OPTION_COUNT || option_index[slot] != 0) command_line_error();
    option_index[slot] = i;
    const option_row& row = option_table[slot];
    // The loop ends here, but the stream-name check after the loop still runs.
    if (row.ends_command_line) break;
    if (slot == OPT_M) shared_streams = true;
    if (row.value == value_kind::none) continue;
    if (i + 1 >= argc) command_line_error();
    // The value is taken whatever it starts with, so "-O -P" stores "-P" as the object name.
    const char* value = argv[++i];
    switch (row.value) {
      case value_kind::text:
        copy_limited(row.target, value, OPTION_VALUE_MAX);
        if (slot == OPT_S) set_source_base();
        if (slot == OPT_S || slot == OPT_E) trap_file_name = row.target;
        break;
      case value_kind::level:
        // Only the first character is read: "2x" sets level 2, and a value outside "0"-"3" leaves
        // the level unchanged without an error.
        if (value[0] >= '0' && value[0] <= '3') level = value[0] - '0';
        break;
      case value_kind::base_name:
        // Limiting the base to 123 characters keeps base plus ".wh" at 126 characters, within the
        // 127 kept for a stream name given directly.
        copy_limited(stream_base, value, 123);
        break;
      case value_kind::none:
        break;
    }
  }
  // With three named streams, F is not needed; if F was also given, its base is ignored.
  if (names == 3) return;
  // With fewer than three names, F is required, and the generated names replace any names given:
  // "-F prog" yields "prog.wh", "prog.wi" and "prog.w".
  if (!option_given(OPT_F)) command_line_error();
  static const char* const suffixes[3] = {".wh", ".wi", ".w"};
  for (int k = 0; k < 3; ++k)
    // The base holds at most 123 characters (above); the precision says so.
    std::snprintf(stream_names[k], STREAM_NAME_SIZE, "%.123s%s", stream_base, suffixes[k]);
}
