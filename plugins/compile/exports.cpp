// The exports of QVRNYCX2 that turn the compiler's output lines into
// navigation and help for the project host.
#include <cstring>

#include "compile/compile.h"
#include "os2/os2.h"
#include "qvrnycx2.h"
#include "support/support.h"

namespace {

constexpr size_t kItemTextRoom = 290;   // an output line read from the host's list, NUL included
constexpr size_t kResourceFileRoom = 291;
constexpr uint32_t kHelpPanelBase = 20000;

// Finds file in the host's file list, inserting it at the end when it is not
// there; -1 when the list answers LIT_ERROR.
LONG file_index(HWND files, const char* file) {
  LONG index = LONGFROMMR(WinSendMsg(files, LM_SEARCHSTRING, MPFROM2SHORT(LSS_CASESENSITIVE, LIT_FIRST),
                                     MPFROMP(file)));
  if (index == LIT_ERROR) return -1;
  if (index >= 0) return index;
  index = LONGFROMMR(WinSendMsg(files, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(file)));
  return index < 0 ? -1 : index;
}

// Parses item of the output list; when it parses, finds its file and sets
// its handle. 1 when parsed, 0 when not, -1 on a list failure.
int mark_item(HWND output, HWND files, LONG item, PUSHORT file_cell) {
  char text[kItemTextRoom] = {};
  WinSendMsg(output, LM_QUERYITEMTEXT, MPFROM2SHORT(item, sizeof text), MPFROMP(text));
  char file[kItemTextRoom];
  uint32_t line = 0, column = 0;
  if (compile::parse_error_line(text, file, sizeof file, &line, &column, nullptr) != 0) return 0;
  LONG index = file_index(files, file);
  if (index < 0) return -1;
  if (file_cell != nullptr) *file_cell = static_cast<USHORT>(index);
  WinSendMsg(output, LM_SETITEMHANDLE, MPFROMLONG(item),
             MPFROMLONG(compile::error_item_handle(line, column, static_cast<uint32_t>(index))));
  return 1;
}

// The library's start: the lead-byte table of the current code page, once
// per load. Nothing is left to undo when it is unloaded.
__attribute__((constructor)) void plugin_start() { support::dbcs_init(); }

}  // namespace

extern "C" {

ULONG FDLQUERYCOMPILEHELPFILE(PSZ buffer) {
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, "QVRNERRS.HLP", 13);
  return 1;
}

ULONG FDLQUERYCOMPILERESOURCEID(PSZ line) {
  if (line == nullptr) return 0;
  char file[kResourceFileRoom];
  uint32_t number = 0, column = 0, message = 0;
  if (compile::parse_error_line(line, file, sizeof file, &number, &column, &message) != 0) return 0;
  return kHelpPanelBase + message;
}

ULONG FDLCOMPILEPARSEERROR(HWND output, ULONG, PUSHORT first_index, PUSHORT last_index, HWND files,
                           PUSHORT file_cell) {
  LONG selection = LONGFROMMR(WinSendMsg(output, LM_QUERYSELECTION, MPFROMSHORT(0), nullptr));
  if (selection < 0) return 1;
  LONG count = LONGFROMMR(WinSendMsg(output, LM_QUERYITEMCOUNT, nullptr, nullptr));
  if (mark_item(output, files, selection, file_cell) != 1) return 1;
  if (first_index != nullptr) *first_index = static_cast<USHORT>(selection);
  for (LONG item = selection - 1; item >= 0; --item) {
    if (first_index != nullptr) *first_index = static_cast<USHORT>(item);
    if (mark_item(output, files, item, nullptr) < 0) return 1;
  }
  // Each cell holds the item its walk has come to, the one that failed too.
  if (last_index != nullptr) *last_index = static_cast<USHORT>(selection);
  for (LONG item = selection + 1; item < count; ++item) {
    if (last_index != nullptr) *last_index = static_cast<USHORT>(item);
    if (mark_item(output, files, item, nullptr) < 0) return 1;
  }
  if (last_index != nullptr) *last_index = static_cast<USHORT>(count);
  return 0;
}

}  // extern "C"

const Qvrnycx2Ordinal kQvrnycx2Ordinals[kQvrnycx2OrdinalCount] = {
    {1, "FDLQUERYCOMPILEHELPFILE"},  {2, "FDLQUERYCOMPILEOPTIONS"},    {3, "FDLQUERYCOMPILETARGET"},
    {4, "FDLQUERYCOMPILERESOURCEID"}, {5, "FDLCOMPILEFREEBUFFER"}, {6, "FDLCOMPILEPARSEERROR"},
};
