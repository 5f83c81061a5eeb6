// DosStartSession: records what each call asked for (the session log that
// tests read) and starts the program as a child process of its own group.
// Sessions are not waited for through DosWaitChild; their ends are collected
// quietly.
#include <cstring>
#include <mutex>

#include "toolset/event_log.h"
#include "os2/bseerr.h"
#include "os2/dos_process.h"
#include "spawn.h"

namespace os2::session {
namespace {

// Shared by every call and guarded by mutex. next_session starts at 1 and is handed out only to
// successful starts, so failed records keep their default session_id.
struct Log {
  std::mutex mutex;
  std::vector<SessionRecord> records;
  ULONG next_session = 1;
  TracedStarter traced_starter = nullptr;
};

Log& log() {
  // Allocated once and never destroyed, so calls made while other statics are being torn down
  // still find it.
  static Log* l = new Log;
  return *l;
}

// A null pointer becomes an empty string, so optional text fields can be stored directly in the
// record.
std::string text(const char* s) { return s ? s : ""; }

// The fields the caller's Length covers (32-bit layout); the rest stay 0.
bool read_start_data(const STARTDATA& in, STARTDATA& out) {
  out = STARTDATA{};
  ULONG length = in.Length;
  // A Length equal to the whole struct counts as the full layout. Only the sizes listed are
  // accepted. With Length 30, Environment and InheritOpt are copied while SessionType and
  // everything after it stay zero.
  if (length == sizeof(STARTDATA)) length = STARTDATA_LENGTH;
  if (length != 24 && length != 30 && length != 32 && length != 50 && length != STARTDATA_LENGTH) return false;
  // The caller's Length is kept as given, not the adjusted value.
  out.Length = in.Length;
  out.Related = in.Related;
  out.FgBg = in.FgBg;
  out.TraceOpt = in.TraceOpt;
  out.PgmTitle = in.PgmTitle;
  out.PgmName = in.PgmName;
  out.PgmInputs = in.PgmInputs;
  out.TermQ = in.TermQ;
  if (length >= 30) {
    out.Environment = in.Environment;
    out.InheritOpt = in.InheritOpt;
  }
  if (length >= 32) out.SessionType = in.SessionType;
  if (length >= 50) {
    out.IconFile = in.IconFile;
    out.PgmHandle = in.PgmHandle;
    out.PgmControl = in.PgmControl;
    out.InitXPos = in.InitXPos;
    out.InitYPos = in.InitYPos;
    out.InitXSize = in.InitXSize;
    out.InitYSize = in.InitYSize;
  }
  if (length >= STARTDATA_LENGTH) {
    out.ObjectBuffer = in.ObjectBuffer;
    out.ObjectBuffLen = in.ObjectBuffLen;
  }
  return true;
}

}  // namespace

std::vector<SessionRecord> session_log() {
  std::lock_guard<std::mutex> guard(log().mutex);
  return log().records;
}

void clear_session_log() {
  std::lock_guard<std::mutex> guard(log().mutex);
  log().records.clear();
}

void set_traced_starter(TracedStarter starter) {
  std::lock_guard<std::mutex> guard(log().mutex);
  log().traced_starter = starter;
}

}  // namespace os2::session

OS2API APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid) {
  using namespace os2::session;
  STARTDATA sd;
  // A missing or unknown-length block, or an empty program name, is rejected before anything is
  // recorded.
  if (!psd || !read_start_data(*psd, sd) || !sd.PgmName || !*sd.PgmName) return ERROR_INVALID_PARAMETER;

  SessionRecord r;
  r.related = sd.Related;
  r.fgbg = sd.FgBg;
  r.trace = sd.TraceOpt;
  r.inherit = sd.InheritOpt;
  r.session_type = sd.SessionType;
  r.control = sd.PgmControl;
  r.x = sd.InitXPos;
  r.y = sd.InitYPos;
  r.cx = sd.InitXSize;
  r.cy = sd.InitYSize;
  r.title = text(sd.PgmTitle);
  r.program = sd.PgmName;
  r.inputs = text(reinterpret_cast<const char*>(sd.PgmInputs));
  r.icon_file = text(sd.IconFile);
  r.object_buffer_length = sd.ObjectBuffLen;

  // The starter is copied under the lock and called outside it, so a starter that reads or changes
  // the log does not deadlock.
  TracedStarter traced_starter;
  {
    std::lock_guard<std::mutex> guard(log().mutex);
    traced_starter = log().traced_starter;
  }
  std::string path;
  bool record_only = false;
  // Traced sessions go to the installed starter. Without a starter they are started like any
  // other.
  if (sd.TraceOpt != SSF_TRACEOPT_NONE && traced_starter) {
    PID pid = 0;
    r.result = traced_starter(r, pid);
    if (r.result == NO_ERROR) r.pid = pid;
  } else if ((r.result = os2::process::find_program(sd.PgmName, path, record_only, true)) == NO_ERROR && !record_only) {
    std::vector<std::string> argv{sd.PgmName};
    for (auto& a : os2::process::split_arguments(r.inputs)) argv.push_back(a);
    std::vector<std::string> env;
    if (sd.Environment) {
      // The block holds NUL-terminated strings ended by an empty one. "A=1\0B=2\0\0" yields two
      // entries. An empty env makes the child inherit this process's environment.
      for (const char* p = reinterpret_cast<const char*>(sd.Environment); *p; p += std::strlen(p) + 1) env.emplace_back(p);
    }
    pid_t pid = 0;
    // Detached: its end is reaped quietly and is never reported through DosWaitChild.
    r.result = os2::process::spawn(path, argv, env, os2::process::ChildKind::detached, pid);
    if (r.result == NO_ERROR) {
      r.pid = PID(pid);
      r.started = path;
    }
  }
  {
    std::lock_guard<std::mutex> guard(log().mutex);
    // Failed calls are still recorded, but without a session id.
    if (r.result == NO_ERROR) r.session_id = log().next_session++;
    log().records.push_back(r);
  }
  toolset::log_event("session", "DosStartSession \"" + r.program + "\" \"" + r.inputs + "\" related " +
                              std::to_string(r.related) + " fgbg " + std::to_string(r.fgbg) + " trace " +
                              std::to_string(r.trace) + " control " + std::to_string(r.control) + " at " +
                              std::to_string(r.x) + "," + std::to_string(r.y) + " size " + std::to_string(r.cx) +
                              "x" + std::to_string(r.cy) + " -> " + std::to_string(r.result));
  // On failure, the output pointers are left untouched.
  if (r.result != NO_ERROR) return r.result;
  if (pidSession) *pidSession = r.session_id;
  if (ppid) *ppid = r.pid;
  return NO_ERROR;
}
