// The program's own directory, full file names and starting a diagram
// program as a session of its own.
#include <cstring>

#include "trace_common.h"

namespace trace_common {
namespace {

constexpr ULONG kFullNameSize = 260;

// A path list from the string table; a list that cannot be loaded is empty.
void load_path_list(ULONG id, char (&list)[128]) {
  if (WinLoadString(WinQueryAnchorBlock(HWND_DESKTOP), 0, id, sizeof list, list) <= 0) list[0] = '\0';
}

void copy_name(char* result, const char* name) {
  std::strncpy(result, name, kFullNameSize - 1);
  result[kFullNameSize - 1] = '\0';
}

bool file_exists(const char* name) {
  HFILE file = 0;
  ULONG action = 0;
  if (DosOpen(name, &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
    return false;
  DosClose(file);
  return true;
}

}  // namespace

USHORT ownDirectory(char* buffer, ULONG size) {
  PPIB pib = nullptr;
  if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || !pib || !pib->pib_pchenv) return 0;
  // The program's full path follows the environment block's empty string.
  const char* p = pib->pib_pchenv;
  while (*p) p += std::strlen(p) + 1;
  const char* path = p + 1;
  const char* last = nullptr;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') last = c;
  if (!last) return 0;
  const ULONG length = ULONG(last - path + 1);
  if (length > size || length > 0xFFFF) return 0;
  std::memcpy(buffer, path, length);
  return USHORT(length);
}

char* fullFileName(char* result, const char* name) {
  char list1[128], list2[128];
  load_path_list(8701, list1);
  load_path_list(8702, list2);
  char full[kFullNameSize];
  if (DosQueryPathInfo(name, FIL_QUERYFULLNAME, full, sizeof full) != NO_ERROR) {
    copy_name(result, name);
    return result;
  }
  const ULONG flags = SEARCH_CUR_DIRECTORY | SEARCH_IGNORENETERRS;
  // An empty list still searches the current directory: "." stands for it.
  for (const char* list : {list1, list2})
    if (DosSearchPath(flags, list[0] ? list : ".", name, reinterpret_cast<PBYTE>(result), kFullNameSize) == NO_ERROR)
      return result;
  copy_name(result, name);
  return result;
}

char* appendFullFileName(char* buffer, const char* name) {
  const std::size_t used = std::strlen(buffer);
  if (used >= kFullNameSize - 1) return buffer;
  char full[kFullNameSize];
  fullFileName(full, name);
  std::strncat(buffer, full, kFullNameSize - 1 - used);
  return buffer;
}

std::string quoteArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

APIRET startDiagramProgram(const char* program, const char* traceFile) {
  // Never from the current directory: a program planted there would run.
  // Beside this program, else by its bare name through the system's lookup.
  char beside[CCHMAXPATH] = {};
  const USHORT dir_length = ownDirectory(beside, sizeof beside);
  std::string name = program;
  if (dir_length != 0 && dir_length + std::strlen(program) < sizeof beside) {
    std::strcpy(beside + dir_length, program);
    if (file_exists(beside)) name = beside;
  }
  std::string inputs = quoteArgument(traceFile);
  STARTDATA sd = {};
  sd.Length = 60;
  sd.Related = SSF_RELATED_INDEPENDENT;
  sd.FgBg = SSF_FGBG_FORE;
  sd.TraceOpt = SSF_TRACEOPT_NONE;
  sd.PgmName = name.data();
  sd.PgmInputs = reinterpret_cast<PBYTE>(inputs.data());
  sd.InheritOpt = SSF_INHERTOPT_PARENT;
  sd.SessionType = SSF_TYPE_DEFAULT;
  sd.PgmControl = SSF_CONTROL_VISIBLE;
  ULONG session = 0;
  PID pid = 0;
  return DosStartSession(&sd, &session, &pid);
}

}  // namespace trace_common
