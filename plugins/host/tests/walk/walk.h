// The option plug-ins' walks: sequences of a user's and a host's steps run
// through the plug-ins' exports (loaded by module name, as the project host
// loads them) and checked against models written from the plug-ins'
// documented rules, apart from the code under test: the records' layouts and
// defaults, the notebooks' pages as state machines (fill, type, Reset Page,
// Default, the notebook's Reset and Default, Undo, OK, Cancel), the command
// composers as reference functions, and names split as characters.
//
// A walk runs a slice of its sequences in every test run and all of them
// when PLUGIN_WALK=all (or a share "I/N"); each prints how many sequences it
// walked, how long it took and what differed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fendrel/fendrel.h"
#include "os2/os2.h"
#include "pm_testkit.h"

namespace walk {

// ---- The plug-ins, as the host loads them ---------------------------------

typedef ULONG (*OptionsFn)(HWND, HMODULE, const char*, const char*, const host_action*, ULONG, ULONG*, void*,
                           host_realloc_fn, ULONG);
typedef ULONG (*TargetFn)(void**, HWND, HMODULE, const char*, const char*, ULONG, ULONG, void*, ULONG, char*, ULONG,
                          char*, file_list*, name_list*, name_list*, host_realloc_fn, host_notify_fn, ULONG);
typedef void (*FreeFn)(void*);

struct Plugin {
  HMODULE module = 0;
  HMODULE resources = 0;
  OptionsFn options = nullptr;
  TargetFn target = nullptr;
  FreeFn free = nullptr;
};
// Loads the module along LIBPATH once and resolves its exports; a plug-in
// that cannot be loaded has no options export.
const Plugin& plugin(const std::string& module, const char* options, const char* target, const char* free);

// Whether the plug-ins were loaded under a double-byte code page
// (TOOLSET_CODEPAGE=932 when the walk started).
bool double_byte();
// Whether b is a lead byte of code page 932.
bool lead932(unsigned char b);

// ---- The host's buffers ------------------------------------------------------

// Host buffers grown by realloc; a grown buffer is found again through the
// cells registered for the call.
void* host_grow(void* buffer, uint32_t size);
void host_cells(std::vector<void**> cells);
// The host's growth calls since the last host_refuse: (which cell's buffer,
// the size asked); a buffer no cell holds is -1.
struct Growth {
  int cell;
  uint32_t size;
};
const std::vector<Growth>& host_growths();
// Clears the growth log; the growth call numbered refuse (0 the next) and
// every one after it returns null without growing (-1 refuses none).
void host_refuse(long refuse);

struct TargetResult {
  ULONG rc = 0;
  std::string command;
  std::vector<uint32_t> flags;
  uint32_t used = 0;
  std::vector<std::string> targets, dependencies;
  std::string path;
};
// One TARGET call: the record, the files, targets and dependencies lists
// (with_dependencies: the slot is used), a command buffer of command_room
// bytes and the host's search path.
TargetResult call_target(const Plugin& p, HWND owner, void** slot, const std::vector<uint8_t>& record,
                         const std::vector<std::string>& files, bool with_dependencies, const std::string& project,
                         const std::string& host_path, size_t command_room = 64, ULONG file_scope = 1);
// The host's buffers of a TARGET call, for the walks of the buffer contract:
// the rooms it hands (the search path: room bytes holding host_path, which
// must fit), whether it hands a targets list, and the growth calls it
// refuses (host_refuse). The cells are 0 command, 1 path, 2 targets,
// 3 dependencies.
struct Buffers {
  size_t command_room = 64;
  size_t path_room = 0;  // 0: the path's length + 1
  bool with_targets = true;
  uint32_t targets_capacity = 16, dependencies_capacity = 16;
  long refuse = -1;
};
TargetResult call_target_with(const Plugin& p, HWND owner, void** slot, const std::vector<uint8_t>& record,
                              const std::vector<std::string>& files, bool with_dependencies,
                              const std::string& project, const std::string& host_path, const Buffers& buffers,
                              ULONG file_scope = 1);

// ---- The window system --------------------------------------------------------

// One anchor block, queue, owner window and driver for a walk.
class Desk {
 public:
  Desk();
  ~Desk();
  HWND owner() const { return owner_; }
  pmtest::Driver& driver() { return driver_; }
  // The message boxes shown since the last call: (id, text).
  std::vector<std::pair<ULONG, std::string>> boxes();
  std::vector<std::string> failures();

 private:
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND owner_ = 0;
  pmtest::Driver driver_;
  size_t boxes_seen_ = 0;
  size_t failures_seen_ = 0;
};

// Helpers for the steps run inside a dialog.
HWND descendant(HWND parent, USHORT id);
// The notebook's page windows in page order.
std::vector<HWND> notebook_pages(HWND notebook);
void command(HWND window, USHORT id);
std::string window_text(HWND hwnd);

// ---- Counting and reporting ----------------------------------------------------

// The share of the sequences this run walks: all (PLUGIN_WALK=all), a share
// I/N, or a slice of every step-th sequence.
struct Share {
  size_t index = 0, of = 1;
  bool whole = false;
  bool takes(size_t sequence) const { return sequence % of == index; }
};
Share share_from_environment(size_t slice_step);

// Collects what a walk found: the first few of each kind in full, and counts.
class Findings {
 public:
  void add(const std::string& kind, const std::string& what);
  size_t count() const { return total_; }
  std::string report() const;

 private:
  std::map<std::string, std::pair<size_t, std::vector<std::string>>> kinds_;
  size_t total_ = 0;
};

std::string printable(const std::string& bytes);

}  // namespace walk
