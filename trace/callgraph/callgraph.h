// VORNDALE's call graph data: the trace loaded through QVRNSAPI into one
// ProcedureRecord per procedure id with, per thread (0 to 15), its callees
// with call counts and its inclusive and own time in timer ticks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os2/dos_sem.h"
#include "sapi.h"
#include "volm.h"

namespace vorndale {

inline constexpr int kThreads = 16;
inline constexpr unsigned kMaxProcedures = 1024;
inline constexpr double kTicksPerSecond = 1193182.0;

// The call lists: per caller and thread, the procedures it called in the
// order of their first calls, each with its number of calls. A large trace
// holds millions of entries, so an entry is 16 bits: the callee's id (11
// bits, ids go up to 1024) and its count when 1 to 30, else kWideCount with
// the count in TraceData::wide_counts. Every list lies in one array, a
// caller's lists side by side in thread order, so a walk over the lists
// reads memory in order.
inline constexpr unsigned kCalleeBits = 11;
inline constexpr unsigned kWideCount = 31;

struct ProcedureRecord {
  std::uint16_t id = 0;
  std::uint16_t module = 0;
  char* name = nullptr;  // own copy, null until the procedure is first called
  // The graph builder's fields, zero after loading.
  std::uintptr_t node = 0;
  std::uint16_t on_graph = 0;
  std::uint16_t dfn = 0, level = 0;
  ProcedureRecord *parent = nullptr, *first_child = nullptr, *next_sibling = nullptr;
  std::uint32_t in_calls = 0;
  // Thread t's call list: entries list_at[t] up to list_at[t + 1].
  std::uint32_t list_at[kThreads + 1] = {};
  // The arcs the last build made from this procedure: arcs arc_at up to
  // arc_at + arc_count of TraceData::arc_handles (builder's fields).
  std::uint32_t arc_at = 0, arc_count = 0;
  std::uint32_t inclusive_time[kThreads] = {};  // once per nesting of recursive calls
  std::uint32_t own_time[kThreads] = {};        // while on top of the stack
  double sel_own_time = 0, sel_inclusive_time = 0;
  std::uint16_t thread_mask = 0;  // first seen in, or called another procedure in
};

// What a load leaves: valid from a load that returned 0 until free_trace_data.
struct TraceData {
  std::string file_name;
  std::uint8_t info[PF_TRACEINFO_SIZE] = {};
  std::uint16_t procedure_count = 0, module_count = 0;
  ProcedureRecord* procedures = nullptr;  // procedure_count + 1 records, indexed by id
  char** module_names = nullptr;          // module_count + 1 base names (null when empty)
  std::uint16_t threads_present = 0;      // bit t: the trace's depth for thread t is not 0
  std::uint16_t threads_selected = 0;
  bool wrapped = false, over_one_hour = false;  // the header's flags
  std::uint32_t own_totals[kThreads] = {};  // per thread, the own time of all procedures
  // Every list's entries (callee | count << kCalleeBits), and the counts
  // kWideCount stands for, by entry.
  std::unique_ptr<std::uint16_t[]> entries;
  std::uint32_t entry_count = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wide_counts;
  // The arcs of the last build, each caller's in the order they were made:
  // the graph window's handle and the callee (the builder's).
  std::vector<std::uint32_t> arc_handles;
  std::vector<std::uint16_t> arc_callees;

  std::uint16_t callee(std::uint32_t entry) const { return entries[entry] & ((1u << kCalleeBits) - 1); }
  std::uint32_t count(std::uint32_t entry) const {
    const unsigned small = entries[entry] >> kCalleeBits;
    return small != kWideCount ? small : wide_count(entry);
  }
  std::uint32_t wide_count(std::uint32_t entry) const;
  // The first entry of p's list for thread t whose callee is `callee`, or -1.
  std::int64_t find_entry(const ProcedureRecord& p, int t, std::uint16_t callee) const;
  // The handle of the arc the last build made from `caller` to `callee`, 0 for none.
  std::uint32_t arc(std::uint16_t caller, std::uint16_t callee) const;

  TraceData() = default;
  TraceData(const TraceData&) = delete;
  TraceData& operator=(const TraceData&) = delete;
  ~TraceData();
};

// An arc's user data in the graph window: not a record (a graph holds up
// to a million arcs) but its caller and callee packed into the value, with
// bit 31 set so that it is never null.
inline void* arc_user_data(std::uint16_t caller, std::uint16_t callee) {
  return reinterpret_cast<void*>(std::uintptr_t(1) << 31 | std::uintptr_t(caller) << 16 | callee);
}
struct ArcEnds {
  std::uint16_t caller = 0, callee = 0;
};
inline ArcEnds arc_ends(const void* user_data) {
  const auto v = reinterpret_cast<std::uintptr_t>(user_data);
  return ArcEnds{std::uint16_t(v >> 16 & 0x7FFF), std::uint16_t(v & 0xFFFF)};
}

// The program messages a load shows: type 4 (an error) and 5 (a warning).
class LoadMessages {
 public:
  virtual ~LoadMessages() = default;
  virtual void show(int type, const std::string& text) = 0;
};

// The trace-reading library's six calls; tests put their own in.
struct TraceLibrary {
  decltype(&_pfOpen) open;
  decltype(&_pfInfo) info;
  decltype(&_pfModule) module;
  decltype(&_pfProc) proc;
  decltype(&_pfEvent) event;
  decltype(&_pfClose) close;
};
const TraceLibrary& sapi_library();

enum LoadResult : int {
  kLoadOk = 0,
  kLoadOpenFailed = 1,
  kLoadInfoFailed = 2,
  kLoadModuleFailed = 3,
  kLoadNoEvents = 4,
  kLoadTooManyProcedures = 5,
  kLoadNoStackMemory = 6,
  kLoadNoTableMemory = 7,
  kLoadEventFailed = 8,
  kLoadBadThread = 9,
  kLoadAboveLimit = 10
};

// Frees the old data, then reads the trace into `data`.
int load_trace(TraceData& data, const std::string& file_name, LoadMessages& messages,
               const TraceLibrary& library = sapi_library());
// Frees every record, its name, the call lists and arcs, the tables, and clears the totals.
void free_trace_data(TraceData& data);

// The module file's name without directory, drive and extension; empty when
// nothing is left ("C:\A.B\PROG"). Both "\" and "/" separate directories.
std::string module_base_name(const std::string& path);

}  // namespace vorndale

// ---- The graph builder ------------------------------------------------------
// Runs on its own thread (builder_thread) and fills a graph window of class
// "VolmWindow" by cross-thread sends.

namespace vorndale {

// The program title prefix (string 11003).
inline constexpr const char* kTitlePrefix = "Vorndale -";

// Requests, posted as WM_USER+3 to the builder's queue with mp1 the code and
// mp2 a BuilderRequest the poster allocated with new and the builder deletes.
enum BuilderCode { kBuildLoad = 1, kBuildThreads = 3, kBuildLevelStep = 5, kBuildCallers = 6, kBuildCallees = 7 };
inline constexpr ULONG kBuilderRequest = WM_USER + 3;  // also the reply
inline constexpr ULONG kTraceLoaded = WM_USER + 4;

struct BuilderRequest {
  HWND graph = 0;
  ULONG node = 0;   // codes 6 and 7
  LONG step = 0;    // code 5: +1 or -1
  std::string file_name;  // code 1: the whole name, however long
};

// The builder's state; the main thread reads it only between a reply and
// its next request.
struct GraphBuilder {
  TraceData* data = nullptr;
  LoadMessages* messages = nullptr;
  ULONG root_node = 0, first_node = 0;
  std::uint16_t nodes_created = 0;
  int max_level = 0, level_limit = 0;
  double max_inclusive = 0, max_own = 0, total_own = 0;
  std::uint32_t max_out_calls = 0;
  std::uint32_t call_threshold[4] = {};
  double own_threshold[4] = {};
  LONG* level_table = nullptr;  // entry 0 = 0, then each level's position
  int level_count = 0;
  std::string title;
  int last_result = 0;
  VOLMNODE node_block{};
  VOLMARC arc_block{};
  VOLMTEXT text_block{};

  GraphBuilder() = default;
  GraphBuilder(const GraphBuilder&) = delete;
  GraphBuilder& operator=(const GraphBuilder&) = delete;
  ~GraphBuilder() { delete[] level_table; }
};

// Node colours by own-time class, arc colours and widths by call class.
inline constexpr LONG kNodeColor[4] = {CLR_DARKGRAY, CLR_CYAN, CLR_YELLOW, CLR_DARKRED};
inline constexpr LONG kArcColor[4] = {CLR_PALEGRAY, CLR_CYAN, CLR_YELLOW, CLR_RED};
inline constexpr LONG kArcWidth[4] = {1, 2, 3, 4};

int build_graph(GraphBuilder& b, HWND graph, int step);
void clear_graph(GraphBuilder& b, HWND graph, bool reset_statistics);
void create_node(GraphBuilder& b, HWND graph, ProcedureRecord& p);
int show_callers(GraphBuilder& b, HWND graph, ULONG node);
int show_callees(GraphBuilder& b, HWND graph, ULONG node);
void set_shown(HWND graph, ULONG object, bool shown);
void set_drawing(HWND graph, bool on, bool refresh);
void read_level_table(GraphBuilder& b, HWND graph);

// Runs one request as the builder thread does and answers the result.
int run_request(GraphBuilder& b, ULONG code, const BuilderRequest& request);

// The builder thread. `arg` is a BuilderStart; the thread stores its queue
// (0 when PM or the queue failed) and posts `started`, then handles requests
// until WM_QUIT. Replies and WM_USER+4 go to the graph window's parent.
struct BuilderStart {
  GraphBuilder* builder = nullptr;
  HMQ queue = 0;  // out
  HEV started = 0;
};
void APIENTRY builder_thread(ULONG_PTR arg);

}  // namespace vorndale
