// KQ's one message reporter: every diagnostic of the back end goes through
// ErrSet, which fetches the texts from the message file, prints them on
// standard output, keeps the run's highest severity (the exit code) and ends
// the process on a severe message. Also the process's trap handler.
#pragma once

#include <cstdint>

// Source-module ids passed as ErrSet's first argument; MOD_NONE for none.
enum module_id : int32_t {
  KQADDR = 1, KQBCD, KQCALL1, KQCOMM, KQDEBUG, KQEMITA, KQEMITB, KQEMIT,
  KQERROR, KQEXPRD, KQEXPR, KQFLOAT, KQINLIN1, KQINLIN2, KQINLIN3, KQINLIN4,
  KQJUMPS, KQMADD, KQMAIN, KQMARITH, KQJCOM, KQMCONV, KQMISCD, KQMLOCAL,
  KQMLOG, KQMMUL, KQMSHIFT, KQPEEPPM, KQPEEP, KQREGS1, KQREGS2, KQREGS3,
  KQREGSFP, KQREGSM, KQSTORE1, KQSTORE2, KQSWTCH, KQSYM, KQTRAN, ROCSE,
  RODUMP, ROFLOW, ROFOLD1, ROFOLD2, ROIND1, ROIND2, ROINV, ROMISC, ROOPT,
  ROWALK1, ROWALK2, ROWALK3, KQFARITH, KQREGS4, ROFOLD3, KQREGSF2, KQEXPR2,
  KQINLINS, KQINLINP, KQINLINQ, KQCALL2, ROUNR, ROFLOAT
};
static_assert(ROFLOAT == 63);
constexpr int32_t MOD_NONE = -1;

// Severities: 0 information, 4 warning, 12 error, 16 severe (ends the run).
constexpr int16_t SEV_INFO = 0;
constexpr int16_t SEV_WARNING = 4;
constexpr int16_t SEV_ERROR = 12;
constexpr int16_t SEV_SEVERE = 16;

// Prints message `message` with the pending insertion texts. module is 1-63
// or MOD_NONE; backend_line is the reporting line inside the back end (shown
// only with a module); user_line is the user's source line. Does not return
// for severity 16: the process ends with exit code 16.
void ErrSet(int32_t module, int16_t message, int16_t severity, uint32_t backend_line,
            uint16_t user_line);

// Queues one insertion text for the next ErrSet and returns it. The caller
// keeps `text` alive until that ErrSet has run. At most seven may be pending;
// an eighth is an internal error (message 6, severity 16). The service takes
// nine texts in all, so an ErrSet with a module (three texts of its own) and
// seven pending is an internal error too.
const char* add_msg_insert(const char* text);

// Largest severity printed so far; main returns it as the exit code.
extern int16_t highest_severity;

// Trap-report state. trap_function_name: the current function's name, null
// between functions. current_user_line: 0 or -1 when no line is set; a
// negative value other than -1 is the start line of a loop with the top bit
// set. trap_file_name: the value of the last of the options S and E given.
extern const char* trap_function_name;
extern int32_t current_user_line;
extern const char* trap_file_name;

// Pending insertion texts, the highest severity, the trap-report state and
// the last severe message back to their start (part of reset_backend_state).
void reset_messages();

void install_trap_handler();
void remove_trap_handler();

// Ends the process with `code` after flushing standard output and calling
// kq_exit_release. Every severe error of the back end leaves through here.
[[noreturn]] void kq_exit(int32_t code);

// What ended a run: the exit code, and the module, number and reporting
// back-end line of the severe message that ended it (MOD_NONE and 0 when no
// severe message was printed).
struct kq_stop {
  int32_t code;
  int32_t module;
  int16_t message;
  uint32_t line = 0;
};

// When set, kq_exit calls this instead of ending the process; it must not
// return. Tests and fuzz targets throw from it to survive a severe error;
// never set in KQ itself.
extern void (*kq_exit_hook)(const kq_stop& stop);

// What kq_exit lets go before it ends the process: the input layer sets it
// to release the shared blocks it maps.
extern void (*kq_exit_release)();
