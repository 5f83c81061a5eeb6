// The trace-reading library: sections checked against the file at open,
// TPROCS indexed, TRACE decoded item by item from a 32 KB block buffer.
#include "sapi.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "os2/bseerr.h"
#include "os2/dos_files.h"

struct PfTrace {
  HFILE file = 0;
  std::uint64_t size = 0;
  std::uint8_t info[PF_TRACEINFO_SIZE] = {};
  bool stamped = false;
  // TPROCS as read; modules and procedures point into it.
  std::vector<std::uint8_t> procs;
  struct Module {
    ModuleInfo info;
  };
  std::vector<Module> modules;
  std::vector<std::int32_t> module_at;  // by module index: its place in modules, -1 when not listed
  struct Proc {
    std::uint16_t module = 0;
    std::uint32_t name = 0;  // offset in procs; 0 = not listed (no name starts at 0)
  };
  std::vector<Proc> by_id;  // indexed by id, 65536 entries
  // TRACE reading state.
  std::uint64_t stream_at = 0;   // file offset of the next block
  std::uint64_t stream_end = 0;  // file offset after TRACE
  std::vector<std::uint8_t> block;
  std::size_t pos = 0, len = 0;  // unread bytes: block[pos, len)
  int thread = 0;                // 0 before the first thread switch
  bool last_marker = false;  // the last item was a marker whose time was kept
  bool ended = false;
  std::uint32_t pending = 0;  // marker time not yet given to an event
};

namespace {

constexpr std::uint32_t kMagic = 0x5019EB1F;
constexpr std::size_t kBlock = 32768;
constexpr std::uint32_t kMaxProcsSection = 64u << 20;
// The longest item: a long-form call or user event with a 4-byte delta.
constexpr std::size_t kLongestItem = 7;
constexpr std::uint32_t kDeltaMask[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool read_at(PfTrace& t, std::uint64_t offset, void* buffer, std::uint32_t length) {
  if (offset + length > t.size) return false;
  ULONG at = 0, got = 0;
  if (DosSetFilePtr(t.file, LONG(offset), FILE_BEGIN, &at) != NO_ERROR || at != offset) return false;
  return length == 0 || (DosRead(t.file, buffer, length, &got) == NO_ERROR && got == length);
}

// Indexes TPROCS: every entry and every name inside its section and entry,
// module indexes and procedure ids listed once, id 0 never.
std::uint16_t index_procedures(PfTrace& t) {
  const std::vector<std::uint8_t>& p = t.procs;
  t.by_id.assign(65536, {});
  t.module_at.assign(65536, -1);
  std::size_t at = 0;
  while (at < p.size()) {
    if (p.size() - at < 28) return PF_ERROR_BAD_FORMAT;
    const std::uint32_t length = u32(&p[at]);
    if (length < 28 || length > p.size() - at) return PF_ERROR_BAD_FORMAT;
    const std::size_t end = at + length;
    PfTrace::Module m;
    m.info.index = u16(&p[at + 4]);
    m.info.procedures = u16(&p[at + 6]);
    std::memcpy(m.info.date, &p[at + 8], 16);
    m.info.flags = p[at + 24];
    const std::size_t name_length = u16(&p[at + 25]);
    std::size_t q = at + 27;
    if (name_length + 1 > end - q || p[q + name_length] != 0) return PF_ERROR_BAD_FORMAT;
    m.info.name = reinterpret_cast<const char*>(&p[q]);
    q += name_length + 1;
    if (t.module_at[m.info.index] >= 0) return PF_ERROR_BAD_FORMAT;
    t.module_at[m.info.index] = std::int32_t(t.modules.size());
    for (std::uint32_t i = 0; i < m.info.procedures; ++i) {
      if (end - q < 5) return PF_ERROR_BAD_FORMAT;
      const std::uint16_t id = u16(&p[q]);
      const std::size_t n = u16(&p[q + 2]);
      q += 4;
      if (n + 1 > end - q || p[q + n] != 0) return PF_ERROR_BAD_FORMAT;
      if (id == 0 || t.by_id[id].name != 0) return PF_ERROR_BAD_FORMAT;
      t.by_id[id] = {m.info.index, std::uint32_t(q)};
      q += n + 1;
    }
    if (q != end) return PF_ERROR_BAD_FORMAT;
    t.modules.push_back(m);
    at = end;
  }
  return PF_OK;
}

std::uint16_t open_trace(PfTrace& t, const char* name, std::uint16_t& flags) {
  ULONG action = 0;
  if (DosOpen(name, &t.file, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr) != NO_ERROR) {
    t.file = 0;
    return PF_ERROR_OPEN_FAILED;
  }
  ULONG end = 0;
  if (DosSetFilePtr(t.file, 0, FILE_END, &end) != NO_ERROR) return PF_ERROR_READ_FAULT;
  t.size = end;
  std::uint8_t head[120];
  if (t.size < sizeof head) return PF_ERROR_BAD_FORMAT;
  if (!read_at(t, 0, head, sizeof head)) return PF_ERROR_READ_FAULT;
  if (u32(head) != kMagic || u16(head + 4) != 3 || u16(head + 6) != 6) return PF_ERROR_BAD_FORMAT;
  flags = u16(head + 8);
  // The directory: every section inside the file; TINFO, TRACE and TPROCS present.
  std::uint32_t off[3] = {}, len[3] = {};
  bool found[3] = {};
  static const char* const kNames[3] = {"TINFO", "TRACE", "TPROCS"};
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t* e = head + 24 + 16 * i;
    const std::uint32_t o = u32(e + 8), l = u32(e + 12);
    if (std::uint64_t(o) + l > t.size) return PF_ERROR_BAD_FORMAT;
    char n[9] = {};
    std::memcpy(n, e, 8);
    for (int k = 0; k < 3; ++k) {
      if (std::strcmp(n, kNames[k]) != 0) continue;
      if (found[k]) return PF_ERROR_BAD_FORMAT;
      found[k] = true, off[k] = o, len[k] = l;
    }
  }
  if (!found[0] || !found[1] || !found[2] || len[0] < PF_TRACEINFO_SIZE) return PF_ERROR_BAD_FORMAT;
  if (!read_at(t, off[0], t.info, PF_TRACEINFO_SIZE)) return PF_ERROR_READ_FAULT;
  const std::uint16_t stamp = u16(t.info + 62);
  if (stamp != 0 && stamp != 0xFFFF) return PF_ERROR_BAD_FORMAT;
  t.stamped = stamp == 0xFFFF;
  if (len[2] > kMaxProcsSection) return PF_ERROR_BAD_FORMAT;
  try {
    t.procs.resize(len[2]);
    t.block.resize(kBlock);
    if (!read_at(t, off[2], t.procs.data(), len[2])) return PF_ERROR_READ_FAULT;
    if (const std::uint16_t rc = index_procedures(t)) return rc;
  } catch (const std::bad_alloc&) {
    return PF_ERROR_NOT_ENOUGH_MEMORY;
  }
  t.stream_at = off[1];
  t.stream_end = std::uint64_t(off[1]) + len[1];
  return PF_OK;
}

// Makes at least `need` unread bytes available when the stream has them.
bool fill(PfTrace& t, std::size_t need, std::uint16_t& rc) {
  if (t.len - t.pos >= need) return true;
  std::memmove(t.block.data(), t.block.data() + t.pos, t.len - t.pos);
  t.len -= t.pos;
  t.pos = 0;
  const std::uint64_t left = t.stream_end - t.stream_at;
  const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(left, kBlock - t.len));
  if (n) {
    if (!read_at(t, t.stream_at, t.block.data() + t.len, n)) {
      rc = PF_ERROR_READ_FAULT;
      return false;
    }
    t.stream_at += n;
    t.len += n;
  }
  if (t.len - t.pos >= need) return true;
  rc = PF_ERROR_INVALID_DATA;  // the stream ends inside an item
  return false;
}

// Reads one item of the stream. kWhole: the block holds kLongestItem bytes
// or more from the item on, so nothing is filled and the delta is read as
// one word; otherwise the block is filled as the item needs. Answers 1 for
// an event (in `event`), 0 for an item that is none (a thread switch or a
// time marker), -1 for an error (in `rc`).
template <bool kWhole>
int read_item(PfTrace& t, TraceEvent& event, std::uint16_t& rc) {
  auto have = [&](std::size_t n) { return kWhole || fill(t, n, rc); };
  if (!have(1)) return -1;
  const std::uint8_t b = t.block[t.pos];
  if (b >= 0xE0 && b <= 0xEF) {
    t.thread = b - 0xE0 + 1;
    ++t.pos;
    return 0;
  }
  if (t.thread == 0 || (b >= 0xC0 && b <= 0xDF) || b >= 0xFC) return rc = PF_ERROR_INVALID_DATA, -1;
  // Length of the delta (0 unstamped) and of the item before it.
  int delta_bytes = 0, head = 0;
  std::uint8_t kind = 0;
  std::uint16_t value = 0;
  if (b < 0xC0) {
    if (!have(2)) return -1;
    const std::uint16_t w = std::uint16_t(b << 8 | t.block[t.pos + 1]);
    head = 2;
    if (b < 0x80) {
      kind = PF_EVENT_CALL;
      value = t.stamped ? w & 0x1FFF : w;
      delta_bytes = t.stamped ? (w >> 13) + 1 : 0;
    } else {
      kind = PF_EVENT_USER;
      value = t.stamped ? w & 0x0FFF : w - 0x8000;
      delta_bytes = t.stamped ? ((w - 0x8000) >> 12) + 1 : 0;
    }
  } else {
    const int l = b & 3;
    if (!t.stamped && l != 0) return rc = PF_ERROR_INVALID_DATA, -1;
    delta_bytes = t.stamped ? l + 1 : 0;
    kind = b < 0xF4 ? PF_EVENT_RETURN : b < 0xF8 ? PF_EVENT_CALL : PF_EVENT_USER;
    head = kind == PF_EVENT_RETURN ? 1 : 3;
    if (head == 3) {
      if (!have(3)) return -1;
      value = u16(&t.block[t.pos + 1]);
    }
  }
  if (!have(std::size_t(head + delta_bytes))) return -1;
  const std::uint8_t* d = t.block.data() + t.pos + head;
  std::uint32_t delta = 0;
  if constexpr (kWhole) {
    if (delta_bytes) delta = u32(d) & kDeltaMask[delta_bytes];
  } else {
    for (int i = 0; i < delta_bytes; ++i) delta |= std::uint32_t(d[i]) << (8 * i);
  }
  t.pos += std::size_t(head + delta_bytes);
  if (kind == PF_EVENT_USER && value == 0) {
    if (!t.stamped) return rc = PF_ERROR_INVALID_DATA, -1;
    // A time marker: its time goes to the next event. The marker right
    // after a kept one is the pause of a drain and is dropped.
    if (t.last_marker) {
      t.last_marker = false;
    } else {
      t.pending += delta;
      t.last_marker = true;
    }
    return 0;
  }
  t.last_marker = false;
  event.kind = kind;
  event.thread = std::uint16_t(t.thread);
  event.id = value;
  event.time = t.pending + delta;
  t.pending = 0;
  return 1;
}

// The filling path stays out of line, so that the whole-item path is small.
[[gnu::noinline]] int read_item_filling(PfTrace& t, TraceEvent& event, std::uint16_t& rc) {
  return read_item<false>(t, event, rc);
}

// _pfEvent's general path: every item form, the block filled as needed.
[[gnu::noinline]] std::uint16_t next_event(PfTrace* t, TraceEvent* event) {
  if (!t) return PF_ERROR_INVALID_HANDLE;
  if (!event) return PF_ERROR_INVALID_PARAMETER;
  *event = TraceEvent{};
  std::uint16_t rc = PF_OK;
  for (;;) {
    // While the block holds a whole item of any form, the item is read
    // without asking for more of the stream.
    int got;
    if (t->len - t->pos >= kLongestItem) {
      got = read_item<true>(*t, *event, rc);
    } else {
      if (t->ended || (t->pos == t->len && t->stream_at == t->stream_end)) {
        t->ended = true;
        event->kind = PF_EVENT_END;
        return PF_OK;
      }
      got = read_item_filling(*t, *event, rc);
    }
    if (got < 0) return rc;
    if (got > 0) return PF_OK;
  }
}

}  // namespace

extern "C" {

std::uint16_t _pfOpen(const char* name, std::uint16_t, std::uint32_t, PFHANDLE* handle, std::uint32_t* events,
                      std::uint32_t* unused, std::uint32_t* wrapped, std::uint32_t* over_one_hour) {
  if (!name || !handle || !events || !unused || !wrapped || !over_one_hour) return PF_ERROR_INVALID_PARAMETER;
  *handle = nullptr;
  auto* t = new (std::nothrow) PfTrace;
  if (!t) return PF_ERROR_NOT_ENOUGH_MEMORY;
  std::uint16_t flags = 0;
  if (const std::uint16_t rc = open_trace(*t, name, flags)) {
    _pfClose(t);
    return rc;
  }
  *handle = t;
  *events = u32(t->info + 64);
  *unused = 0;
  *wrapped = flags & 0x0001 ? 1 : 0;
  *over_one_hour = flags & 0x0002 ? 1 : 0;
  return PF_OK;
}

std::uint16_t _pfInfo(PFHANDLE t, const std::uint8_t** info) {
  if (!t) return PF_ERROR_INVALID_HANDLE;
  if (!info) return PF_ERROR_INVALID_PARAMETER;
  *info = t->info;
  return PF_OK;
}

std::uint16_t _pfModule(PFHANDLE t, std::uint16_t module, ModuleInfo* out) {
  if (!t) return PF_ERROR_INVALID_HANDLE;
  if (!out) return PF_ERROR_INVALID_PARAMETER;
  const std::int32_t at = t->module_at[module];
  if (at < 0) return PF_ERROR_INVALID_PARAMETER;
  *out = t->modules[std::size_t(at)].info;
  return PF_OK;
}

std::uint16_t _pfProc(PFHANDLE t, std::uint16_t id, ProcedureInfo* out) {
  if (!t) return PF_ERROR_INVALID_HANDLE;
  if (!out) return PF_ERROR_INVALID_PARAMETER;
  const PfTrace::Proc& p = t->by_id[id];
  if (p.name == 0) return PF_ERROR_INVALID_PARAMETER;
  out->module = p.module;
  out->name = reinterpret_cast<const char*>(&t->procs[p.name]);
  return PF_OK;
}

std::uint16_t _pfEvent(PFHANDLE t, TraceEvent* event) {
  // Most items of a stamped trace are short calls and returns: while the
  // block holds one whole, it is read here with no loop and no more checks;
  // every other item, and these near the block's end, take the path below.
  if (t && event && t->stamped && t->thread != 0 && t->len - t->pos >= kLongestItem) {
    const std::uint8_t* p = t->block.data() + t->pos;
    const std::uint8_t b = p[0];
    if (b < 0x80) {
      const unsigned w = unsigned(b) << 8 | p[1];
      const unsigned n = (w >> 13) + 1;
      const std::uint32_t delta = u32(p + 2) & kDeltaMask[n];
      t->pos += 2 + n;
      *event = TraceEvent{PF_EVENT_CALL, std::uint16_t(t->thread), std::uint16_t(w & 0x1FFF), t->pending + delta};
      t->pending = 0;
      t->last_marker = false;
      return PF_OK;
    }
    if (b >= 0xF0 && b <= 0xF3) {
      const unsigned n = (b & 3) + 1;
      const std::uint32_t delta = u32(p + 1) & kDeltaMask[n];
      t->pos += 1 + n;
      *event = TraceEvent{PF_EVENT_RETURN, std::uint16_t(t->thread), 0, t->pending + delta};
      t->pending = 0;
      t->last_marker = false;
      return PF_OK;
    }
  }
  return next_event(t, event);
}

std::uint16_t _pfClose(PFHANDLE t) {
  if (!t) return PF_ERROR_INVALID_HANDLE;
  if (t->file) DosClose(t->file);
  delete t;
  return PF_OK;
}

}  // extern "C"
