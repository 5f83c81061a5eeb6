// Loading a trace: one pass over the library's events, per-thread call
// stacks sized from TINFO's depths, calls counted in a table per thread and
// the callee lists made from it at the end, time charged to the outermost
// frames and the top frame.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "callgraph.h"

namespace vorndale {
namespace {

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A frame's inclusive time is the thread's charged time since the frame was
// pushed (`entered`), taken when it is left; so charging an event costs the
// same at any depth.
struct StackFrame {
  std::uint16_t procedure = 0;
  std::uint16_t outermost = 0;  // 1 when the procedure is not in a lower frame
  std::uint32_t own_time = 0, entered = 0;
  // Calls dropped while this frame was on top and not returned yet: their
  // returns are dropped too, so later times stay with the right frames.
  std::uint32_t dropped = 0;
};

// A thread's call counts by caller and callee, mapped straight from the
// system: its pages are zero until touched (no clearing pass), and large
// pages are asked for, since calls land in it at random.
class CountTable {
 public:
  CountTable() = default;
  CountTable(const CountTable&) = delete;
  CountTable& operator=(const CountTable&) = delete;
  ~CountTable() { reset(); }
  bool make(std::size_t count) {
    reset();
    void* p = mmap(nullptr, count * sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    bytes_ = count * sizeof(std::uint32_t);
    madvise(p, bytes_, MADV_HUGEPAGE);
    counts_ = static_cast<std::uint32_t*>(p);
    return true;
  }
  void reset() {
    if (counts_) munmap(counts_, bytes_);
    counts_ = nullptr;
  }
  explicit operator bool() const { return counts_ != nullptr; }
  std::uint32_t& operator[](std::size_t i) { return counts_[i]; }

 private:
  std::uint32_t* counts_ = nullptr;
  std::size_t bytes_ = 0;
};

struct ThreadStack {
  std::unique_ptr<StackFrame[]> frames;
  std::unique_ptr<std::uint32_t[]> open;  // per procedure id, its frames on the stack
  std::uint32_t depth = 0, max_depth = 0;
  std::uint32_t charged = 0;  // all time charged while the stack was not empty
  std::uint32_t dropped_below = 0;  // dropped calls open while the stack is empty
};

class Loader {
 public:
  Loader(TraceData& data, const TraceLibrary& lib) : data_(data), lib_(lib) {}
  ~Loader() {
    if (handle_) lib_.close(handle_);
  }
  int run(LoadMessages& messages);

 private:
  void charge(ThreadStack& s, std::uint32_t time);
  int enter(int thread, std::uint16_t id);
  void drop_call(ThreadStack& s);
  void leave(int thread);
  void name_module(std::uint16_t module);

  TraceData& data_;
  const TraceLibrary& lib_;
  PFHANDLE handle_ = nullptr;
  ThreadStack stacks_[kThreads];

  int count_pending();
  int make_entries();

  // Calls are counted in a table per thread (made at its first call) by
  // caller and callee rather than in the callee lists, so a call costs one
  // index however many procedures a caller calls. A pair's first call
  // appends caller << 16 | callee to the thread's `firsts_`; the entries are
  // made from these at the end of the load, each list in the order of its
  // first calls, and take their counts from the table.
  CountTable call_counts_[kThreads];
  std::vector<std::uint32_t> firsts_[kThreads];
  // Calls wait here to be counted kPending at a time, in their order: their
  // counts are fetched together first, since each lies anywhere in a table.
  struct PendingCall {
    std::uint32_t pair;
    int thread;
  };
  static constexpr int kPending = 32;
  PendingCall pending_[kPending];
  int pending_count_ = 0;
};

int Loader::count_pending() {
  const std::size_t side = std::size_t(data_.procedure_count) + 1;
  auto slot = [&](const PendingCall& c) { return (c.pair >> 16) * side + (c.pair & 0xFFFF); };
  for (int i = 0; i < pending_count_; ++i) __builtin_prefetch(&call_counts_[pending_[i].thread][slot(pending_[i])], 1);
  for (int i = 0; i < pending_count_; ++i) {
    const PendingCall& c = pending_[i];
    if (call_counts_[c.thread][slot(c)]++ == 0) {
      try {
        firsts_[c.thread].push_back(c.pair);
      } catch (const std::bad_alloc&) {
        return kLoadNoTableMemory;
      }
    }
  }
  pending_count_ = 0;
  return kLoadOk;
}

void Loader::charge(ThreadStack& s, std::uint32_t time) {
  if (time == 0 || s.depth == 0) return;
  s.charged += time;
  s.frames[s.depth - 1].own_time += time;
}

void Loader::drop_call(ThreadStack& s) {
  if (s.depth)
    ++s.frames[s.depth - 1].dropped;
  else
    ++s.dropped_below;
}

void Loader::name_module(std::uint16_t module) {
  if (data_.module_names[module]) return;
  ModuleInfo m;
  if (lib_.module(handle_, module, &m) != PF_OK || !m.name) return;
  const std::string base = module_base_name(m.name);
  if (base.empty()) return;
  char* copy = new (std::nothrow) char[base.size() + 1];
  if (!copy) return;
  std::memcpy(copy, base.c_str(), base.size() + 1);
  data_.module_names[module] = copy;
}

int Loader::enter(int thread, std::uint16_t id) {
  if (id > data_.procedure_count) return kLoadAboveLimit;
  ProcedureRecord& p = data_.procedures[id];
  ThreadStack& s = stacks_[thread];
  if (!p.name) {
    ProcedureInfo info;
    if (lib_.proc(handle_, id, &info) != PF_OK || !info.name) {
      drop_call(s);
      return kLoadOk;
    }
    const std::size_t n = std::strlen(info.name);
    p.name = new (std::nothrow) char[n + 1];
    if (!p.name) return kLoadNoTableMemory;
    std::memcpy(p.name, info.name, n + 1);
    p.id = id;
    p.module = info.module;
    if (info.module > data_.module_count) return kLoadAboveLimit;
    p.thread_mask |= std::uint16_t(1u << thread);
    name_module(info.module);
  }
  if (s.depth >= s.max_depth) {
    drop_call(s);
    return kLoadOk;
  }
  StackFrame& f = s.frames[s.depth];
  f = StackFrame{id, std::uint16_t(s.open[id] == 0), 0, s.charged, 0};
  ++s.open[id];
  if (s.depth > 0) {
    const std::uint16_t caller_id = s.frames[s.depth - 1].procedure;
    ProcedureRecord& caller = data_.procedures[caller_id];
    const std::size_t side = std::size_t(data_.procedure_count) + 1;
    CountTable& counts = call_counts_[thread];
    if (!counts && !counts.make(side * side)) return kLoadNoTableMemory;
    pending_[pending_count_++] = PendingCall{std::uint32_t(caller_id) << 16 | id, thread};
    if (pending_count_ == kPending)
      if (const int rc = count_pending()) return rc;
    caller.thread_mask |= std::uint16_t(1u << thread);
  }
  ++s.depth;
  return kLoadOk;
}

// Lists by caller, then thread: a list's place comes from the lengths of
// those before it. The entries are placed first, each thread's first calls
// going as soon as its entries are placed; then a pass in list order gives
// them their counts (one row of each table at a time) and their links.
int Loader::make_entries() {
  if (const int rc = count_pending()) return rc;
  const std::size_t side = std::size_t(data_.procedure_count) + 1;
  std::size_t total = 0;
  for (const auto& firsts : firsts_) total += firsts.size();
  if (total == 0) return kLoadOk;
  data_.entries.reset(new (std::nothrow) CalleeEntry[total]);
  std::unique_ptr<std::uint32_t[]> end(new (std::nothrow) std::uint32_t[side * kThreads + 1]());
  if (!data_.entries || !end) return kLoadNoTableMemory;
  data_.entry_count = std::uint32_t(total);
  for (int t = 0; t < kThreads; ++t)
    for (std::uint32_t pair : firsts_[t]) ++end[(pair >> 16) * kThreads + std::size_t(t) + 1];
  for (std::size_t i = 0; i < side * kThreads; ++i) end[i + 1] += end[i];
  // end[list] is now where the list starts; placing moves it to its end.
  for (int t = 0; t < kThreads; ++t) {
    for (std::uint32_t pair : firsts_[t]) {
      CalleeEntry& e = data_.entries[end[(pair >> 16) * kThreads + std::size_t(t)]++];
      e.caller = std::uint16_t(pair >> 16);
      e.callee = std::uint16_t(pair & 0xFFFF);
    }
    std::vector<std::uint32_t>().swap(firsts_[t]);
  }
  std::uint32_t at = 0;
  for (std::size_t id = 0; id < side; ++id)
    for (int t = 0; t < kThreads; ++t) {
      const std::uint32_t stop = end[id * kThreads + std::size_t(t)];
      if (at == stop) continue;
      data_.procedures[id].callees[t] = &data_.entries[at];
      for (; at < stop; ++at) {
        CalleeEntry& e = data_.entries[at];
        e.count = call_counts_[t][id * side + e.callee];
        e.next = at + 1 < stop ? at + 2 : 0;
      }
    }
  for (CountTable& counts : call_counts_) counts.reset();
  return kLoadOk;
}

void Loader::leave(int thread) {
  ThreadStack& s = stacks_[thread];
  if (s.depth == 0) {
    if (s.dropped_below) --s.dropped_below;
    return;
  }
  StackFrame& f = s.frames[s.depth - 1];
  if (f.dropped) {
    --f.dropped;
    return;
  }
  ProcedureRecord& p = data_.procedures[f.procedure];
  p.own_time[thread] += f.own_time;
  if (f.outermost) p.inclusive_time[thread] += s.charged - f.entered;
  --s.open[f.procedure];
  --s.depth;
}

int Loader::run(LoadMessages& messages) {
  const char* name = data_.file_name.c_str();
  char text[1024];
  std::uint32_t events = 0, unused = 0, wrapped = 0, over_hour = 0;
  if (lib_.open(name, 524, 0, &handle_, &events, &unused, &wrapped, &over_hour) != PF_OK) {
    handle_ = nullptr;
    std::snprintf(text, sizeof text, "%s \"%s\" %s %s", "The file", name, "does not", "exist or cannot be read.");
    messages.show(4, text);
    return kLoadOpenFailed;
  }
  data_.wrapped = wrapped != 0;
  data_.over_one_hour = over_hour != 0;
  if (wrapped) messages.show(5, "Buffer wrap occurred - times are not accurate!");
  if (over_hour) messages.show(5, "Trace duration greater than the one-hour maximum. Times are not available");
  const std::uint8_t* info = nullptr;
  if (lib_.info(handle_, &info) != PF_OK || !info) return kLoadInfoFailed;
  std::memcpy(data_.info, info, PF_TRACEINFO_SIZE);
  ModuleInfo first;
  if (lib_.module(handle_, 1, &first) != PF_OK) return kLoadModuleFailed;
  data_.module_count = u16(data_.info + 16);
  data_.procedure_count = u16(data_.info + 20);
  if (events == 0 || data_.procedure_count == 0) {
    std::snprintf(text, sizeof text, "%s \"%s\"\n", "No events logged in", name);
    messages.show(4, text);
    return kLoadNoEvents;
  }
  if (data_.procedure_count > kMaxProcedures) {
    std::snprintf(text, sizeof text, "%s \"%s\", %d %s", "Too many procedures in", name, int(kMaxProcedures),
                  "is the limit.");
    messages.show(4, text);
    return kLoadTooManyProcedures;
  }
  for (int t = 0; t < kThreads; ++t) {
    ThreadStack& s = stacks_[t];
    s.max_depth = u16(data_.info + 30 + 2 * t);
    if (s.max_depth) data_.threads_present |= std::uint16_t(1u << t);
    s.frames.reset(new (std::nothrow) StackFrame[s.max_depth + 1]);
    s.open.reset(new (std::nothrow) std::uint32_t[data_.procedure_count + 1]());
    if (!s.frames || !s.open) return kLoadNoStackMemory;
  }
  data_.procedures = new (std::nothrow) ProcedureRecord[data_.procedure_count + 1];
  data_.module_names = new (std::nothrow) char*[data_.module_count + 1]();
  if (!data_.procedures || !data_.module_names) return kLoadNoTableMemory;
  for (;;) {
    TraceEvent e;
    if (lib_.event(handle_, &e) != PF_OK) return kLoadEventFailed;
    if (e.kind == PF_EVENT_END) break;
    const int thread = int(e.thread) - 1;
    if (thread < 0 || thread >= kThreads) return kLoadBadThread;
    if (e.kind == PF_EVENT_CALL) {
      charge(stacks_[thread], e.time);
      if (const int rc = enter(thread, e.id)) return rc;
    } else if (e.kind == PF_EVENT_RETURN) {
      charge(stacks_[thread], e.time);
      leave(thread);
    } else if (e.kind == PF_EVENT_USER) {
      charge(stacks_[thread], e.time);
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ThreadStack& s = stacks_[t];
    while (s.depth) {
      s.frames[s.depth - 1].dropped = 0;
      leave(t);
    }
  }
  if (const int rc = make_entries()) return rc;
  for (int t = 0; t < kThreads; ++t)
    for (unsigned id = 0; id <= data_.procedure_count; ++id) data_.own_totals[t] += data_.procedures[id].own_time[t];
  return kLoadOk;
}

}  // namespace

TraceData::~TraceData() { free_trace_data(*this); }

const TraceLibrary& sapi_library() {
  static const TraceLibrary library{_pfOpen, _pfInfo, _pfModule, _pfProc, _pfEvent, _pfClose};
  return library;
}

std::string module_base_name(const std::string& path) {
  std::size_t start = path.find_last_of("\\/");
  if (start == std::string::npos) start = path.rfind(':');
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t end = path.rfind('.');
  if (end == std::string::npos) end = path.size();
  if (end <= start) return {};
  return path.substr(start, end - start);
}

void free_trace_data(TraceData& data) {
  if (data.procedures) {
    for (unsigned id = 0; id <= data.procedure_count; ++id) {
      ProcedureRecord& p = data.procedures[id];
      delete[] p.name;
    }
    delete[] data.procedures;
    data.procedures = nullptr;
  }
  data.entries.reset();
  data.entry_count = 0;
  if (data.module_names) {
    for (unsigned m = 0; m <= data.module_count; ++m) delete[] data.module_names[m];
    delete[] data.module_names;
    data.module_names = nullptr;
  }
  for (std::uint32_t& total : data.own_totals) total = 0;
  data.threads_present = 0;
  data.wrapped = data.over_one_hour = false;
  data.procedure_count = data.module_count = 0;
}

int load_trace(TraceData& data, const std::string& file_name, LoadMessages& messages, const TraceLibrary& library) {
  free_trace_data(data);
  data.file_name = file_name;
  // The loader's destructor closes the trace and releases all 16 stacks,
  // whatever the result.
  Loader loader(data, library);
  return loader.run(messages);
}

}  // namespace vorndale
