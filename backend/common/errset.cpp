// ErrSet: fetches a header (by severity) and the message from the message
// file, prints both on standard output, keeps the highest severity and ends
// the run on a severe message. Also the trap handler's one-line report.
#include "common/errset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define INCL_DOS
#include <os2/os2.h>

#include "common/kq_options.h"

int16_t highest_severity;
const char* trap_function_name;
int32_t current_user_line;
const char* trap_file_name;

namespace {

const char* const module_names[64] = {
    nullptr,      "  KQADDR",   "  KQBCD",    "  KQCALL1",  "  KQCOMM",   "  KQDEBUG",
    "  KQEMITA",  "  KQEMITB",  "  KQEMIT",   "  KQERROR",  "  KQEXPRD",  "  KQEXPR",
    "  KQFLOAT",  "  KQINLIN1", "  KQINLIN2", "  KQINLIN3", "  KQINLIN4", "  KQJUMPS",
    "  KQMADD",   "  KQMAIN",   "  KQMARITH", "  KQJCOM",   "  KQMCONV",  "  KQMISCD",
    "  KQMLOCAL", "  KQMLOG",   "  KQMMUL",   "  KQMSHIFT", "  KQPEEPPM", "  KQPEEP",
    "  KQREGS1",  "  KQREGS2",  "  KQREGS3",  "  KQREGSFP", "  KQREGSM",  "  KQSTORE1",
    "  KQSTORE2", "  KQSWTCH",  "  KQSYM",    "  KQTRAN",   "  ROCSE",    "  RODUMP",
    "  ROFLOW",   "  ROFOLD1",  "  ROFOLD2",  "  ROIND1",   "  ROIND2",   "  ROINV",
    "  ROMISC",   "  ROOPT",    "  ROWALK1",  "  ROWALK2",  "  ROWALK3",  "  KQFARITH",
    "  KQREGS4",  "  ROFOLD3",  "  KQREGSF2", "  KQEXPR2",  "  KQINLINS", "  KQINLINP",
    "  KQINLINQ", "  KQCALL2",  "  ROUNR",    "  ROFLOAT",
};

// The message service takes at most nine insertion texts (%1..%9): the
// identifier, module and line take three, so with a module six pending texts
// fit, without one eight. The pending table itself holds seven.
constexpr int MAX_PENDING_INSERTS = 7;
constexpr int MAX_INSERTS = 9;
constexpr int16_t MSG_INTERNAL = 6;
constexpr int16_t MSG_NO_MEMORY = 5;
constexpr ULONG FIRST_BUFFER_SIZE = 100;
constexpr ULONG BUFFER_GROWTH = 50;
constexpr ULONG LONGEST_MESSAGE = 0x10000;

const char* pending_inserts[MAX_PENDING_INSERTS];
int16_t last_pending = -1;

// The severe message being reported, handed to kq_exit_hook.
int32_t severe_module = MOD_NONE;
int16_t severe_message = 0;
uint32_t severe_line = 0;

char* message_text;          // lives for the run
ULONG message_text_size;

void write_stderr(const char* text) {
  ULONG written = 0;
  DosWrite(HF_STDERR, text, static_cast<ULONG>(std::strlen(text)), &written);
}

// Out of memory while reporting: message 5 goes to standard error and the run
// ends. The exit code is never 0, whatever the severity being reported.
[[noreturn]] void no_memory_for_text(int16_t severity) {
  char identifier[16];
  std::snprintf(identifier, sizeof identifier, "YMR%.4d", MSG_NO_MEMORY + 3999);
  char* list[1] = {identifier};
  char text[FIRST_BUFFER_SIZE];
  ULONG length = 0;
  if (DosGetMessage(list, 1, text, sizeof text - 1, MSG_NO_MEMORY, message_file, &length) == NO_ERROR) {
    text[length < sizeof text ? length : sizeof text - 1] = '\0';
    write_stderr(text);
  }
  kq_exit(severity > SEV_SEVERE ? severity : SEV_SEVERE);
}

// Fetches `number` with `count` insertion texts into *buffer (heap, *size
// bytes), growing it until the text and its terminating zero fit. Returns the
// service's return code.
APIRET fetch_message(char** buffer, ULONG* size, int16_t number, char** inserts, ULONG count,
                     int16_t severity) {
  for (;;) {
    if (*buffer == nullptr) {
      *buffer = static_cast<char*>(std::malloc(*size));
      if (*buffer == nullptr) no_memory_for_text(severity);
    }
    ULONG length = 0;
    APIRET rc = DosGetMessage(inserts, count, *buffer, *size, static_cast<ULONG>(number),
                              message_file, &length);
    if (rc == NO_ERROR && length < *size) {
      (*buffer)[length] = '\0';
      return NO_ERROR;
    }
    if (rc != NO_ERROR && rc != ERROR_MR_MSG_TOO_LONG) return rc;
    // Too long for the buffer: grow and fetch again.
    if (*size >= LONGEST_MESSAGE) return ERROR_MR_MSG_TOO_LONG;
    ULONG wanted = *size + BUFFER_GROWTH;
    if (length >= wanted) wanted = length + 1;
    char* grown = static_cast<char*>(std::realloc(*buffer, wanted));
    if (grown == nullptr) no_memory_for_text(severity);
    *buffer = grown;
    *size = wanted;
  }
}

void report_service_failure(APIRET rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: write_stderr("ErrSet: Cannot find the message file. \r\n"); break;
    case ERROR_MR_MID_NOT_FOUND: write_stderr("ErrSet: Cannot find the message. \r\n"); break;
    case ERROR_MR_UN_ACC_MSGF: write_stderr("ErrSet: Cannot access the message file. \r\n"); break;
    case ERROR_MR_INV_MSGF_FORMAT: write_stderr("ErrSet: The message file format is not valid. \r\n"); break;
    default: break;
  }
}

int16_t header_message(int16_t severity) {
  switch (severity) {
    case SEV_SEVERE: return 1;
    case SEV_ERROR: return 2;
    case SEV_INFO: return 3;
    case SEV_WARNING: return 4;
    default: return 26;
  }
}

// A run that could not print a message still ends with its severity.
void count_severity(int16_t severity) {
  if (severity >= SEV_SEVERE) {
    remove_trap_handler();
    kq_exit(SEV_SEVERE);
  }
  if (severity > highest_severity) highest_severity = severity;
}

void clear_pending() { last_pending = -1; }

}  // namespace

void (*kq_exit_hook)(const kq_stop& stop);
void (*kq_exit_release)();

[[noreturn]] void kq_exit(int32_t code) {
  std::fflush(stdout);
  if (kq_exit_release != nullptr) kq_exit_release();
  if (kq_exit_hook != nullptr) kq_exit_hook(kq_stop{code, severe_module, severe_message, severe_line});
  DosExit(EXIT_PROCESS, static_cast<ULONG>(code));
}

const char* add_msg_insert(const char* text) {
  if (last_pending + 1 >= MAX_PENDING_INSERTS) {
    clear_pending();
    ErrSet(KQERROR, MSG_INTERNAL, SEV_SEVERE, __LINE__, 0);
  }
  pending_inserts[++last_pending] = text;
  return text;
}

void ErrSet(int32_t module, int16_t message, int16_t severity, uint32_t backend_line,
            uint16_t user_line) {
  if (severity >= SEV_SEVERE) {
    severe_module = module;
    severe_message = message;
    severe_line = backend_line;
  }
  char identifier[16];
  char line_text[16];
  char* inserts[MAX_INSERTS];
  ULONG count = 0;
  std::snprintf(identifier, sizeof identifier, "YMR%.4d", message + 3999);
  inserts[count++] = identifier;
  // An id outside 1-63 is shown as no module rather than read out of the table.
  if (module >= 1 && module <= ROFLOAT) {
    std::snprintf(line_text, sizeof line_text, "(%d)", static_cast<int>(backend_line));
    inserts[count++] = const_cast<char*>(module_names[module]);
    inserts[count++] = line_text;
  }
  if (count + last_pending + 1 > MAX_INSERTS) {
    // More texts than the service takes: an internal error, not a message.
    clear_pending();
    ErrSet(KQERROR, MSG_INTERNAL, SEV_SEVERE, __LINE__, user_line);
  }

  ULONG header_size = FIRST_BUFFER_SIZE;
  char* header = nullptr;
  APIRET rc = fetch_message(&header, &header_size, header_message(severity), nullptr, 0, severity);

  for (int k = 0; k <= last_pending; ++k) inserts[count++] = const_cast<char*>(pending_inserts[k]);
  clear_pending();

  if (rc == NO_ERROR) {
    if (message_text == nullptr) message_text_size = FIRST_BUFFER_SIZE;
    rc = fetch_message(&message_text, &message_text_size, message, inserts, count, severity);
  }
  if (rc != NO_ERROR) {
    std::free(header);
    report_service_failure(rc);
    count_severity(severity);
    return;
  }

  if (source_name[0] != '\0')
    std::printf("%s (%d) : %s %s\n", source_name, static_cast<int>(user_line), header, message_text);
  else
    std::printf("%s %s\n", header, message_text);
  std::free(header);
  count_severity(severity);
}

void reset_messages() {
  clear_pending();
  severe_module = MOD_NONE;
  severe_message = 0;
  severe_line = 0;
  highest_severity = 0;
  trap_function_name = nullptr;
  current_user_line = 0;
  trap_file_name = nullptr;
}
