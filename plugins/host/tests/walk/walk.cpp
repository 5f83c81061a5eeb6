// The walks' shared parts: loading the plug-ins as the host does, the host's
// buffers and TARGET call, the window system's driver, shares and findings.
#include "walk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace walk {

// Modules are loaded once and kept in a function-local map keyed by name; a later call returns the
// cached entry whatever export names it passes, and a failed load is cached too, with no exports
// set.
const Plugin& plugin(const std::string& module, const char* options, const char* target, const char* free) {
  static std::map<std::string, Plugin> loaded;
  auto it = loaded.find(module);
  if (it != loaded.end()) return it->second;
  Plugin p;
  char failed[260] = {};
  // failed gets the name DosLoadModule reports on failure; it is not read afterwards.
  if (DosLoadModule(failed, sizeof failed, module.c_str(), &p.module) == NO_ERROR) {
    PFN entry = nullptr;
    if (options != nullptr && DosQueryProcAddr(p.module, 0, options, &entry) == NO_ERROR)
      p.options = reinterpret_cast<OptionsFn>(entry);
    if (target != nullptr && DosQueryProcAddr(p.module, 0, target, &entry) == NO_ERROR)
      p.target = reinterpret_cast<TargetFn>(entry);
    if (free != nullptr && DosQueryProcAddr(p.module, 0, free, &entry) == NO_ERROR)
      p.free = reinterpret_cast<FreeFn>(entry);
    PmResQueryModuleHandle(module.c_str(), &p.resources);
  }
  // The returned reference stays valid as further modules are added, because std::map never moves
  // its elements.
  return loaded.emplace(module, p).first->second;
}

bool double_byte() {
  // The environment is read once; only the exact text "932" turns double-byte handling on.
  static const bool on = [] {
    const char* cp = std::getenv("TOOLSET_CODEPAGE");
    return cp != nullptr && std::strcmp(cp, "932") == 0;
  }();
  return on;
}

// True for bytes in 0x81 to 0x9F or 0xE0 to 0xFC, the ranges this code treats as lead bytes of
// code page 932.
bool lead932(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

namespace {
// g_cells holds the addresses of the pointers the host owns, g_growths logs every grow request,
// and g_refuse is the request count from which growing is refused (-1: never).
std::vector<void**> g_cells;
std::vector<Growth> g_growths;
long g_refuse = -1;
}

// Finds the registered cell that currently holds buffer and logs the request even when it is
// refused; with g_refuse 1 the first request grows and the second returns null.
void* host_grow(void* buffer, uint32_t size) {
  int cell = -1;
  for (size_t i = 0; i < g_cells.size(); ++i)
    if (buffer != nullptr && *g_cells[i] == buffer) cell = static_cast<int>(i);
  const bool refused = g_refuse >= 0 && static_cast<long>(g_growths.size()) >= g_refuse;
  g_growths.push_back({cell, size});
  // A buffer the host does not know, or one it refuses, is not grown.
  if (cell < 0 || refused) return nullptr;
  // Sixteen bytes beyond the request are allocated; if realloc fails, the cell keeps the old
  // block, which realloc leaves valid.
  void* grown = std::realloc(buffer, size + 16);
  if (grown != nullptr) *g_cells[cell] = grown;
  return grown;
}

void host_cells(std::vector<void**> cells) { g_cells = std::move(cells); }

const std::vector<Growth>& host_growths() { return g_growths; }

// Clears the log so host_growths reports only requests made after this point.
void host_refuse(long refuse) {
  g_growths.clear();
  g_refuse = refuse;
}

namespace {

// calloc leaves count at zero; the names area gets capacity bytes plus 16 spare.
name_list* new_names(uint32_t capacity = 16) {
  auto* l = static_cast<name_list*>(std::calloc(1, sizeof(name_list) + capacity + 16));
  l->capacity = capacity;
  return l;
}

// Names lie back to back, each ending in NUL, and count of them are read.
std::vector<std::string> names_of(const name_list* l) {
  std::vector<std::string> out;
  if (l == nullptr) return out;
  const char* at = l->names;
  for (uint32_t i = 0; i < l->count; ++i) {
    out.emplace_back(at);
    at += std::strlen(at) + 1;
  }
  return out;
}

}  // namespace

// Uses default Buffers apart from the command room.
TargetResult call_target(const Plugin& p, HWND owner, void** slot, const std::vector<uint8_t>& record,
                         const std::vector<std::string>& files, bool with_dependencies, const std::string& project,
                         const std::string& host_path, size_t command_room, ULONG file_scope) {
  Buffers b;
  b.command_room = command_room;
  return call_target_with(p, owner, slot, record, files, with_dependencies, project, host_path, b, file_scope);
}

TargetResult call_target_with(const Plugin& p, HWND owner, void** slot, const std::vector<uint8_t>& record,
                              const std::vector<std::string>& files, bool with_dependencies,
                              const std::string& project, const std::string& host_path, const Buffers& buffers,
                              ULONG file_scope) {
  TargetResult r;
  if (p.target == nullptr) {
    r.rc = 99;
    return r;
  }
  // With no path room given, the room is the host path's length plus its NUL, e.g. 1 for an empty
  // path.
  const size_t path_room = buffers.path_room != 0 ? buffers.path_room : host_path.size() + 1;
  // Each buffer gets one byte beyond its stated room, so text filling the whole room stays
  // terminated.
  char* command = static_cast<char*>(std::calloc(1, buffers.command_room + 1));
  char* path = static_cast<char*>(std::calloc(1, path_room + 1));
  std::memcpy(path, host_path.data(), std::min(host_path.size(), path_room));
  name_list* targets = buffers.with_targets ? new_names(buffers.targets_capacity) : nullptr;
  name_list* dependencies = with_dependencies ? new_names(buffers.dependencies_capacity) : nullptr;
  auto* list = static_cast<file_list*>(std::calloc(1, sizeof(file_list) + files.size() * sizeof(file_entry)));
  list->count = static_cast<uint32_t>(files.size());
  for (size_t i = 0; i < files.size(); ++i) list->files[i] = {0, files[i].c_str()};
  // The addresses of these locals are registered, so buffers grown during the call replace them
  // and the frees below release the grown blocks.
  host_cells({reinterpret_cast<void**>(&command), reinterpret_cast<void**>(&path), reinterpret_cast<void**>(&targets),
              reinterpret_cast<void**>(&dependencies)});
  host_refuse(buffers.refuse);
  // An empty record is passed as a null pointer with size 0.
  void* options = record.empty() ? nullptr : const_cast<uint8_t*>(record.data());
  r.rc = p.target(slot, owner, p.resources, project.c_str(), "walk", 0, static_cast<ULONG>(record.size()), options,
                  static_cast<ULONG>(buffers.command_room), command, static_cast<ULONG>(path_room), path, list,
                  targets, dependencies, host_grow, nullptr, file_scope);
  host_cells({});
  // Refusal ends with the call, but the growth log stays readable through host_growths.
  g_refuse = -1;
  r.command = command;
  for (uint32_t i = 0; i < list->count; ++i) r.flags.push_back(list->files[i].flags);
  r.used = list->used_count;
  r.targets = names_of(targets);
  r.dependencies = names_of(dependencies);
  r.path = path;
  std::free(command);
  std::free(path);
  std::free(targets);
  std::free(dependencies);
  std::free(list);
  return r;
}

// Creates the anchor block, message queue and a visible title-bar window that owns each dialog the
// walks open.
Desk::Desk() {
  hab_ = WinInitialize(0);
  hmq_ = WinCreateMsgQueue(hab_, 0);
  ULONG flags = FCF_TITLEBAR;
  HWND client = 0;
  owner_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Host", 0, 0, 1, &client);
  // A loaded machine and a sanitized build take longer between inputs.
  driver_.set_settle_limit(20000);
}

Desk::~Desk() {
  WinDestroyWindow(owner_);
  WinDestroyMsgQueue(hmq_);
  WinTerminate(hab_);
}

// Returns only boxes logged since the last call: the id follows " id=" (0 when missing), and the
// text lies between " text=\"" and the last "\" answer=".
std::vector<std::pair<ULONG, std::string>> Desk::boxes() {
  std::vector<std::pair<ULONG, std::string>> out;
  const std::vector<std::string> all = driver_.log("msgbox");
  for (size_t i = boxes_seen_; i < all.size(); ++i) {
    const std::string& line = all[i];
    ULONG id = 0;
    if (size_t at = line.find(" id="); at != std::string::npos) id = std::strtoul(line.c_str() + at + 4, nullptr, 10);
    std::string text;
    if (size_t at = line.find(" text=\""); at != std::string::npos) {
      const size_t end = line.rfind("\" answer=");
      text = line.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    }
    out.emplace_back(id, text);
  }
  boxes_seen_ = all.size();
  return out;
}

std::vector<std::string> Desk::failures() {
  const std::vector<std::string> all = driver_.failures();
  // min guards against a failure log shorter than the count already seen.
  std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(failures_seen_, all.size())),
                               all.end());
  failures_seen_ = all.size();
  return out;
}

// Searches depth-first: each window's direct children are checked before deeper ones, and the
// first match at that level is returned; 0 when no descendant has the id.
HWND descendant(HWND parent, USHORT id) {
  std::vector<HWND> todo{parent};
  while (!todo.empty()) {
    HWND at = todo.back();
    todo.pop_back();
    HWND found = 0;
    HENUM e = WinBeginEnumWindows(at);
    for (HWND child; (child = WinGetNextWindow(e)) != 0;) {
      if (found == 0 && WinQueryWindowUShort(child, QWS_ID) == id) found = child;
      todo.push_back(child);
    }
    WinEndEnumWindows(e);
    if (found != 0) return found;
  }
  return 0;
}

// Walks page ids from the first page through each next one until the notebook answers 0, giving
// the pages in notebook order.
std::vector<HWND> notebook_pages(HWND notebook) {
  std::vector<HWND> pages;
  ULONG id = LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_FIRST, 0)));
  while (id != 0) {
    pages.push_back(static_cast<HWND>(LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(id), nullptr))));
    id = LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEID, MPFROMLONG(id), MPFROM2SHORT(BKA_NEXT, 0)));
  }
  return pages;
}

void command(HWND window, USHORT id) {
  WinSendMsg(window, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

// Room for the NUL is added, and the string is cut to the text actually copied.
std::string window_text(HWND hwnd) {
  const LONG length = WinQueryWindowTextLength(hwnd);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  WinQueryWindowText(hwnd, length + 1, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// "all" takes everything; "i/n" with n above 0 and i below n picks share i of n; any other value,
// or none, keeps slice_step as the share's step.
Share share_from_environment(size_t slice_step) {
  Share s;
  const char* asked = std::getenv("PLUGIN_WALK");
  if (asked != nullptr && std::strcmp(asked, "all") == 0) {
    s.whole = true;
    return s;
  }
  unsigned long i = 0, n = 0;
  if (asked != nullptr && std::sscanf(asked, "%lu/%lu", &i, &n) == 2 && n > 0 && i < n) {
    s.index = i;
    s.of = n;
    s.whole = true;
    return s;
  }
  s.of = slice_step;
  return s;
}

void Findings::add(const std::string& kind, const std::string& what) {
  // WALK_ALL_FINDINGS: every finding as it comes, not only the first few.
  static const bool all = std::getenv("WALK_ALL_FINDINGS") != nullptr;
  if (all) std::printf("finding: %s: %s\n", kind.c_str(), what.c_str());
  auto& [count, examples] = kinds_[kind];
  ++count;
  ++total_;
  // Each kind counts every finding but keeps only its first three examples for the report.
  if (examples.size() < 3) examples.push_back(what);
}

// Kinds come out in map order, sorted by name, each as "count x kind" followed by its examples.
std::string Findings::report() const {
  std::ostringstream out;
  for (const auto& [kind, entry] : kinds_) {
    out << "  " << entry.first << " x " << kind << "\n";
    for (const std::string& e : entry.second) out << "      " << e << "\n";
  }
  return out.str();
}

// Newline, quote and backslash are escaped, and other bytes below 0x20 or from 0x7F up become
// \xNN, e.g. byte 0xE9 becomes "\xe9".
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace walk
