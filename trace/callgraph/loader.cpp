// Loading a trace: one pass over the library's events, per-thread call
// stacks sized from TINFO's depths, calls counted in a table per thread and
// the call lists made from it at the end, time charged to the outermost
// frames and the top frame.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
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

// The pages of a table mapped straight from the system: zero until touched
// (no clearing pass), large pages asked for, since calls land anywhere in it.
class ZeroPages {
 public:
  ZeroPages() = default;
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  ~ZeroPages() { reset(); }
  bool make(std::size_t bytes) {
    reset();
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, bytes, MADV_HUGEPAGE);
    bytes_ = bytes;
    at_ = static_cast<std::uint8_t*>(p);
    return true;
  }
  void reset() {
    if (at_) munmap(at_, bytes_);
    at_ = nullptr;
  }
  std::uint8_t* get() const { return at_; }

 private:
  std::uint8_t* at_ = nullptr;
  std::size_t bytes_ = 0;
};

// Values appended in blocks that never move, so a long log grows without
// copying (a vector's doubling would hold both copies at once).
class Log {
 public:
  bool push(std::uint32_t v) {
    if (used_ == kBlock || blocks_.empty()) {
      blocks_.emplace_back(new (std::nothrow) std::uint32_t[kBlock]);
      if (!blocks_.back()) return false;
      used_ = 0;
    }
    blocks_.back()[used_++] = v;
    return true;
  }
  std::size_t size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlock + used_; }
  template <typename F>
  void each(F f) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t n = b + 1 == blocks_.size() ? used_ : kBlock;
      for (std::size_t i = 0; i < n; ++i) f(blocks_[b][i]);
    }
  }
  void clear() {
    blocks_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::size_t used_ = 0;
};

// One thread's calls while loading: a byte per caller and callee pair
// (made at the thread's first call), which counts 1 to 255 and then goes
// round from 255 to 1 adding 255 to the pair's wide part; and the pairs in
// the order of their first calls (caller << 16 | callee). A byte a pair
// keeps the table small enough for the caches, though calls land anywhere
// in it; only a pair called 255 times or more has a wide part.
struct ThreadCalls {
  ZeroPages cells;
  std::unordered_map<std::uint32_t, std::uint32_t> wide;
  Log firsts;
};

struct ThreadStack {
  std::unique_ptr<StackFrame[]> frames;
  std::unique_ptr<std::uint32_t[]> open;  // per procedure id, its frames on the stack
  // Per procedure id, its own and inclusive time in this thread (2 id and
  // 2 id + 1), put into the records at the end: the records are large and
  // lie apart, these few kilobytes stay in the cache.
  std::unique_ptr<std::uint32_t[]> times;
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
  int name(int thread, std::uint16_t id);
  void drop_call(ThreadStack& s);
  void leave(int thread);
  void name_module(std::uint16_t module);
  int count_pending();
  int make_entries();

  TraceData& data_;
  const TraceLibrary& lib_;
  PFHANDLE handle_ = nullptr;
  std::size_t side_ = 0;  // procedure count + 1: a table's row
  std::unique_ptr<std::uint8_t[]> named_;  // per procedure id: its name was fetched
  ThreadStack stacks_[kThreads];
  ThreadCalls calls_[kThreads];
  // Calls wait here to be counted kPending at a time, in their order: their
  // cells are fetched from memory together first, as each lies anywhere in
  // its table.
  struct PendingCall {
    std::uint8_t* cell;
    std::uint32_t pair;  // caller << 16 | callee
    int thread;
  };
  static constexpr int kPending = 16;
  PendingCall pending_[kPending];
  int pending_count_ = 0;
};

int Loader::count_pending() {
  for (int i = 0; i < pending_count_; ++i) {
    const PendingCall& c = pending_[i];
    std::uint8_t& cell = *c.cell;
    if (cell == 255) {
      cell = 1;
      ThreadCalls& calls = calls_[c.thread];
      try {
        calls.wide[std::uint32_t(c.cell - calls.cells.get())] += 255;
      } catch (const std::bad_alloc&) {
        return kLoadNoTableMemory;
      }
    } else if (cell++ == 0) {
      if (!calls_[c.thread].firsts.push(c.pair)) return kLoadNoTableMemory;
      data_.procedures[c.pair >> 16].thread_mask |= std::uint16_t(1u << c.thread);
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

// A procedure's first call: its name, module and the module's name.
int Loader::name(int thread, std::uint16_t id) {
  ProcedureRecord& p = data_.procedures[id];
  ProcedureInfo info;
  if (lib_.proc(handle_, id, &info) != PF_OK || !info.name) return -1;
  const std::size_t n = std::strlen(info.name);
  p.name = new (std::nothrow) char[n + 1];
  if (!p.name) return kLoadNoTableMemory;
  std::memcpy(p.name, info.name, n + 1);
  p.id = id;
  p.module = info.module;
  if (info.module > data_.module_count) return kLoadAboveLimit;
  p.thread_mask |= std::uint16_t(1u << thread);
  name_module(info.module);
  named_[id] = 1;
  return kLoadOk;
}

int Loader::enter(int thread, std::uint16_t id) {
  if (id > data_.procedure_count) return kLoadAboveLimit;
  ThreadStack& s = stacks_[thread];
  if (!named_[id]) {
    const int rc = name(thread, id);
    if (rc < 0) {
      drop_call(s);
      return kLoadOk;
    }
    if (rc) return rc;
  }
  if (s.depth >= s.max_depth) {
    drop_call(s);
    return kLoadOk;
  }
  StackFrame& f = s.frames[s.depth];
  f = StackFrame{id, std::uint16_t(s.open[id] == 0), 0, s.charged, 0};
  ++s.open[id];
  if (s.depth > 0) {
    const std::uint16_t caller = s.frames[s.depth - 1].procedure;
    ThreadCalls& calls = calls_[thread];
    if (!calls.cells.get() && !calls.cells.make(side_ * side_)) return kLoadNoTableMemory;
    std::uint8_t* cell = calls.cells.get() + caller * side_ + id;
    __builtin_prefetch(cell, 1);
    pending_[pending_count_++] = PendingCall{cell, std::uint32_t(caller) << 16 | id, thread};
    if (pending_count_ == kPending)
      if (const int rc = count_pending()) return rc;
  }
  ++s.depth;
  return kLoadOk;
}

// Lists by caller, then thread: a list's place comes from the lengths of
// those before it. Each thread's pairs are placed in the order of their
// first calls, taking their counts from its table, and the table and log
// go as soon as they are placed.
int Loader::make_entries() {
  std::size_t total = 0;
  for (const ThreadCalls& c : calls_) total += c.firsts.size();
  std::unique_ptr<std::uint32_t[]> at(new (std::nothrow) std::uint32_t[side_ * kThreads + 1]());
  if (!at) return kLoadNoTableMemory;
  if (total) {
    data_.entries.reset(new (std::nothrow) std::uint16_t[total]);
    if (!data_.entries) return kLoadNoTableMemory;
  }
  data_.entry_count = std::uint32_t(total);
  for (int t = 0; t < kThreads; ++t)
    calls_[t].firsts.each([&](std::uint32_t pair) { ++at[(pair >> 16) * kThreads + std::size_t(t) + 1]; });
  for (std::size_t i = 0; i < side_ * kThreads; ++i) at[i + 1] += at[i];
  for (std::size_t id = 0; id < side_; ++id)
    for (int t = 0; t <= kThreads; ++t) data_.procedures[id].list_at[t] = at[id * kThreads + std::size_t(t)];
  // at[list] is where the list's next entry goes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wide;
  for (int t = 0; t < kThreads; ++t) {
    ThreadCalls& calls = calls_[t];
    bool failed = false;
    calls.firsts.each([&](std::uint32_t pair) {
      const std::uint32_t caller = pair >> 16, callee = pair & 0xFFFF;
      const std::uint32_t cell = std::uint32_t(caller * side_ + callee);
      std::uint32_t count = calls.cells.get()[cell];
      if (!calls.wide.empty())
        if (auto it = calls.wide.find(cell); it != calls.wide.end()) count += it->second;
      const std::uint32_t entry = at[caller * kThreads + std::size_t(t)]++;
      const unsigned small = count >= 1 && count < kWideCount ? count : kWideCount;
      data_.entries[entry] = std::uint16_t(callee | small << kCalleeBits);
      if (small == kWideCount) {
        try {
          wide.emplace_back(entry, count);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
    });
    if (failed) return kLoadNoTableMemory;
    calls.cells.reset();
    calls.firsts.clear();
    std::unordered_map<std::uint32_t, std::uint32_t>().swap(calls.wide);
  }
  std::sort(wide.begin(), wide.end());
  data_.wide_counts = std::move(wide);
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
  std::uint32_t* times = &s.times[2 * std::size_t(f.procedure)];
  times[0] += f.own_time;
  if (f.outermost) times[1] += s.charged - f.entered;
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
  side_ = std::size_t(data_.procedure_count) + 1;
  for (int t = 0; t < kThreads; ++t) {
    ThreadStack& s = stacks_[t];
    s.max_depth = u16(data_.info + 30 + 2 * t);
    if (s.max_depth) data_.threads_present |= std::uint16_t(1u << t);
    s.frames.reset(new (std::nothrow) StackFrame[s.max_depth + 1]);
    s.open.reset(new (std::nothrow) std::uint32_t[side_]());
    s.times.reset(new (std::nothrow) std::uint32_t[2 * side_]());
    if (!s.frames || !s.open || !s.times) return kLoadNoStackMemory;
  }
  named_.reset(new (std::nothrow) std::uint8_t[side_]());
  if (!named_) return kLoadNoTableMemory;
  data_.procedures = new (std::nothrow) ProcedureRecord[data_.procedure_count + 1];
  data_.module_names = new (std::nothrow) char*[data_.module_count + 1]();
  if (!data_.procedures || !data_.module_names) return kLoadNoTableMemory;
  const auto next_event = lib_.event;
  for (TraceEvent e;;) {
    if (next_event(handle_, &e) != PF_OK) return kLoadEventFailed;
    if (e.kind == PF_EVENT_END) break;
    const unsigned thread = unsigned(e.thread) - 1;
    if (thread >= unsigned(kThreads)) return kLoadBadThread;
    if (e.kind == PF_EVENT_CALL) {
      charge(stacks_[thread], e.time);
      if (const int rc = enter(int(thread), e.id)) return rc;
    } else if (e.kind == PF_EVENT_RETURN) {
      charge(stacks_[thread], e.time);
      leave(int(thread));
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
  if (const int rc = count_pending()) return rc;
  if (const int rc = make_entries()) return rc;
  for (int t = 0; t < kThreads; ++t)
    for (unsigned id = 0; id <= data_.procedure_count; ++id) {
      ProcedureRecord& p = data_.procedures[id];
      p.own_time[t] = stacks_[t].times[2 * id];
      p.inclusive_time[t] = stacks_[t].times[2 * id + 1];
      data_.own_totals[t] += p.own_time[t];
    }
  return kLoadOk;
}

}  // namespace

TraceData::~TraceData() { free_trace_data(*this); }

std::uint32_t TraceData::wide_count(std::uint32_t entry) const {
  const auto it = std::lower_bound(wide_counts.begin(), wide_counts.end(), std::pair<std::uint32_t, std::uint32_t>(entry, 0));
  return it != wide_counts.end() && it->first == entry ? it->second : 0;
}

std::int64_t TraceData::find_entry(const ProcedureRecord& p, int t, std::uint16_t to) const {
  for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e)
    if (callee(e) == to) return e;
  return -1;
}

std::uint32_t TraceData::arc(std::uint16_t caller, std::uint16_t to) const {
  if (caller > procedure_count || !procedures) return 0;
  const ProcedureRecord& p = procedures[caller];
  for (std::uint32_t k = p.arc_at; k < p.arc_at + p.arc_count; ++k)
    if (arc_callees[k] == to) return arc_handles[k];
  return 0;
}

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
  std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(data.wide_counts);
  std::vector<std::uint32_t>().swap(data.arc_handles);
  std::vector<std::uint16_t>().swap(data.arc_callees);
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
