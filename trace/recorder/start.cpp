// Starting the traced program under the debug interface: finding it,
// starting it as a traced child session, collecting its modules, reading
// them, and pointing its first thread at the hook object's initialisation.
// Also the debug-interface operations the reader uses.
#include <cstdio>
#include <cstring>

#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_files.h"
#include "os2/dos_process.h"
#include "os2/dos_search.h"
#include "reader_internal.h"

namespace ksylvo {
namespace {

// Every field besides the process and command starts zeroed.
uDB_t command(PID pid, LONG cmd) {
  uDB_t b{};
  b.Pid = pid;
  b.Cmd = cmd;
  return b;
}

std::string upper(std::string s) {
  // ASCII only: a to z move down by 32, other bytes stay.
  for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

bool is_file(const std::string& path) {
  // False both when the query fails and when the path is a directory.
  FILESTATUS3 fs{};
  return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs) == NO_ERROR && !(fs.attrFile & FILE_DIRECTORY);
}

// `file` along the current directory and PATH; a directory of that name
// does not count, and the search goes on along PATH alone.
ULONG search_program(const std::string& file, std::string& found) {
  char buffer[CCHMAXPATH];
  // The first pass also looks in the current directory; when it finds a directory, the second pass
  // searches PATH alone, and a directory there too ends in ERROR_FILE_NOT_FOUND.
  for (ULONG flags : {ULONG(SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT), ULONG(SEARCH_ENVIRONMENT)}) {
    const ULONG rc = DosSearchPath(flags, "PATH", file.c_str(), reinterpret_cast<PBYTE>(buffer), sizeof buffer);
    if (rc != NO_ERROR) return rc;
    if (is_file(buffer)) {
      found = buffer;
      return NO_ERROR;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// The program's full path: NAME or NAME.exe where it is, else along PATH;
// when PATH has no such name, NAME.EXE along PATH.
ULONG find_program(const std::string& name, std::string& full) {
  std::string path = name;
  // For example calc becomes calc.exe and APP.EXE stays; a miss searches for calc itself, then
  // calc.EXE, along PATH.
  if (path.size() < 4 || upper(path.substr(path.size() - 4)) != ".EXE") path += ".exe";
  if (!is_file(path)) {
    ULONG rc = search_program(name, path);
    if (rc == ERROR_FILE_NOT_FOUND) rc = search_program(name + ".EXE", path);
    if (rc != NO_ERROR) return rc;
  }
  char buffer[512];
  if (ULONG rc = DosQueryPathInfo(path.c_str(), FIL_QUERYFULLNAME, buffer, sizeof buffer); rc != NO_ERROR) return rc;
  full = buffer;
  return NO_ERROR;
}

void name_module(Reader& reader, std::size_t index0) {
  std::string name = query_module_name(reader.modules()[index0].handle);
  // A module without a name gets ?.DLL for both names.
  if (name.empty()) name = "?.DLL";
  reader.set_module_name(index0, name, name);
}

}  // namespace

std::uint32_t DosDebuggee::object_address(std::uint32_t module_handle, std::uint32_t object) {
  uDB_t b = command(pid, DBG_C_NumToAddr);
  b.MTE = module_handle;
  b.Value = LONG(object);
  // 0 stands for failure.
  return DosDebug(&b) == NO_ERROR && b.Cmd == DBG_N_Success ? b.Addr : 0;
}

int DosDebuggee::read(std::uint32_t address, void* buffer, std::uint32_t length) {
  uDB_t b = command(pid, DBG_C_ReadMemBuf);
  b.Addr = address, b.Buffer = buffer, b.Len = length;
  // Returns 0 on success and 1 on failure, like write.
  return DosDebug(&b) == NO_ERROR && b.Cmd == DBG_N_Success ? 0 : 1;
}

int DosDebuggee::write(std::uint32_t address, const void* buffer, std::uint32_t length) {
  uDB_t b = command(pid, DBG_C_WriteMemBuf);
  b.Addr = address, b.Buffer = const_cast<void*>(buffer), b.Len = length;
  return DosDebug(&b) == NO_ERROR && b.Cmd == DBG_N_Success ? 0 : 1;
}

std::uint8_t* DosDebuggee::map_memory(std::uint32_t address, std::uint32_t* length) {
  // Address 0 means drop the alias mapped before.
  if (address == 0) {
    uDB_t b = command(pid, DBG_C_UnMapAlias);
    DosDebug(&b);
    return nullptr;
  }
  // E.g. 0x12345 gives page 0x12000 and offset 0x345; two pages then one are tried, and with two
  // the length is 8192 - 0x345 = 7355.
  const std::uint32_t page = address & ~0xFFFu, offset = address - page;
  for (std::uint32_t size : {8192u, 4096u}) {
    uDB_t b = command(pid, DBG_C_MapRWAlias);
    b.Addr = page, b.Len = size;
    if (DosDebug(&b) == NO_ERROR && b.Cmd == DBG_N_Success && b.Buffer) {
      if (length) *length = size - offset;
      return static_cast<std::uint8_t*>(b.Buffer) + offset;
    }
  }
  return nullptr;
}

std::string query_module_name(std::uint32_t handle) {
  char buffer[512];
  if (DosQueryModuleName(handle, sizeof buffer, buffer) != NO_ERROR) return {};
  return buffer;
}

ULONG start_traced_program(const std::string& name, const std::string& parameters, HWND owner, Messages& messages,
                           TracedProgram& out) {
  std::string full;
  if (ULONG rc = find_program(name, full); rc != NO_ERROR) return rc;
  out.program_full_path = full;
  out.reader = std::make_unique<Reader>(out.debuggee, &messages);
  Reader& reader = *out.reader;

  // The session runs the file by its real path; the upper-cased name is what
  // the module table shows.
  STARTDATA sd{};
  sd.Length = STARTDATA_LENGTH;
  // A related child session started in the background, with tracing on, so it can be debugged.
  sd.Related = SSF_RELATED_CHILD;
  sd.FgBg = SSF_FGBG_BACK;
  sd.TraceOpt = SSF_TRACEOPT_TRACE;
  sd.PgmTitle = const_cast<PSZ>(name.c_str());
  sd.PgmName = full.data();
  sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>(parameters.c_str()));
  sd.InheritOpt = SSF_INHERTOPT_PARENT;
  PID pid = 0;
  ULONG rc = DosStartSession(&sd, &out.session, &pid);
  // Starting in the background counts as a success.
  if (rc != NO_ERROR && rc != ERROR_SMG_START_IN_BACKGROUND) {
    out.session = 0;
    return rc;
  }
  out.debuggee.pid = pid;
  uDB_t b = command(pid, DBG_C_Connect);
  b.Value = DBG_L_386;
  if ((rc = DosDebug(&b)) != NO_ERROR) return rc;

  // Module 0 is the program itself; its handle is known only once Stop succeeds.
  reader.add_module(0);
  reader.set_module_name(0, upper(full), full);
  // Stop reports one notification per call: each module load adds a module, thread events and
  // process end are skipped, success ends the loop, and anything else fails.
  for (;;) {
    b = command(pid, DBG_C_Stop);
    rc = DosDebug(&b);
    if (rc == NO_ERROR && b.Cmd == DBG_N_Success) {
      reader.modules()[0].handle = b.MTE;
      // DLL names are asked for only after the loop, once every load has been seen.
      for (std::size_t i = 1; i < reader.modules().size(); ++i) name_module(reader, i);
      break;
    }
    if (rc == NO_ERROR && b.Cmd == DBG_N_ModuleLoad) {
      reader.add_module(std::uint32_t(b.Value));
      continue;
    }
    if (rc == NO_ERROR && (b.Cmd == DBG_N_ThreadTerm || b.Cmd == DBG_N_ProcTerm || b.Cmd == DBG_N_ThreadCreate))
      continue;
    char text[600];
    std::snprintf(text, sizeof text, "\n%s %s (rc=%d, ptb.cmd=%d)\n", name.c_str(), "could not be loaded for tracing",
                  int(rc), int(b.Cmd));
    messages.formatted(owner, MB_OKCANCEL, text);
    // A value of its own, outside the system return codes, for a failed load.
    return 0xFFFF;
  }
  // Modules are read by numbers 1 to the module count here.
  for (std::size_t i = 1; i <= reader.modules().size(); ++i) {
    if (reader.read_module_debug_info(i, owner) == ReadResult::end_program) return kEndProgram;
  }
  reader.build_code_ranges();

  // Redirect: thread 1 enters $$PROFINIT32; the old CS:EIP, as
  // (CS * 65536) | EIP, goes to $$PROFJUMP32 + 2 for the hook object.
  for (const ModuleEntry& m : reader.modules()) {
    if (!m.hooks[kProfInit]) continue;
    b = command(pid, DBG_C_ReadReg);
    b.Tid = 1;
    if (DosDebug(&b) != NO_ERROR || b.Cmd != DBG_N_Success) break;
    const std::uint32_t old = (std::uint32_t(b.CS) * 65536u) | b.EIP;
    b.Pid = pid;
    b.Cmd = DBG_C_WriteReg;
    b.Tid = 1;
    b.CS = 0x5B;
    b.EIP = m.hooks[kProfInit];
    if (DosDebug(&b) != NO_ERROR || b.Cmd != DBG_N_Success) break;
    // The old CS:EIP goes in low byte first.
    const std::uint8_t bytes[4] = {std::uint8_t(old), std::uint8_t(old >> 8), std::uint8_t(old >> 16),
                                   std::uint8_t(old >> 24)};
    // redirected_from is set only once the return address is in place.
    if (out.debuggee.write(m.hooks[kProfJump] + 2, bytes, sizeof bytes) == 0) out.redirected_from = old;
    break;
  }
  return NO_ERROR;
}

void terminate_debuggee(TracedProgram& program) {
  // Zeroing pid makes a second call do nothing.
  if (!program.debuggee.pid) return;
  uDB_t b = command(program.debuggee.pid, DBG_C_Term);
  DosDebug(&b);
  program.debuggee.pid = 0;
}

}  // namespace ksylvo
