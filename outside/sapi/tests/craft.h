// Test-side trace file writer: builds .TRC files item by item, written from
// the file format alone (it shares nothing with the recorder's writer or the
// reader), for traces no run produces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace craft {

// One procedure of a module's TPROCS entry. Ids are written as given, so a test can list id 0 or
// the same id twice.
struct Proc {
  std::uint16_t id;
  std::string name;
};
// A TPROCS entry: index is the module number that procedures refer to, and path is written as the
// entry's name.
struct Module {
  std::uint16_t index;
  std::string path;
  std::vector<Proc> procs;
};

// Builds the stream item by item as the methods are called, and lays out the whole file only in
// bytes(). The public fields can be set at any point before that, and stream can be assigned raw
// bytes for items the methods cannot write.
class Trace {
 public:
  bool stamped = false;
  std::uint16_t flags = 0;
  // Written to TINFO at 30 + 2 × (thread − 1), one 16-bit word per thread 1 to 16.
  std::uint16_t depth[16] = {};
  std::vector<Module> modules;
  int procedure_count = -1;  // TINFO's counts; -1: counted from the modules and the stream
  int module_count = -1;
  // Left at -1, the count is the number of calls, returns and nonzero user events the methods
  // recorded.
  long event_count = -1;
  std::uint32_t magic = 0x5019EB1F;
  std::uint16_t version = 3;
  std::vector<std::uint8_t> stream;

  // t from 1 to 16 gives bytes 0xE0 to 0xEF. Any other t gives a byte outside the reader's
  // thread-switch range.
  void thread(int t) { stream.push_back(std::uint8_t(0xE0 + t - 1)); }
  void call(std::uint16_t id, std::uint32_t delta = 0) {
    ++events_;
    const int l = length(delta);
    // The short form is a big-endian word under 0x8000. Stamped, its top three bits hold the delta
    // length minus one: id 1 with delta 300 gives l = 2, w = 0x2001, bytes 20 01 then 2C 01.
    // Larger ids take 0xF4 plus the length bits, then the id little-endian.
    if (stamped ? id <= 0x1FFF : id <= 0x7FFF) {
      const unsigned w = stamped ? unsigned(l - 1) * 8192 + id : id;
      stream.push_back(std::uint8_t(w >> 8));
      stream.push_back(std::uint8_t(w));
    } else {
      stream.push_back(std::uint8_t(0xF4 + (stamped ? l - 1 : 0)));
      stream.push_back(std::uint8_t(id));
      stream.push_back(std::uint8_t(id >> 8));
    }
    put_delta(delta);
  }
  // Bytes 0xF0 to 0xF3, whose low two bits are the delta length minus one. Unstamped it is always
  // 0xF0 with no delta.
  void ret(std::uint32_t delta = 0) {
    ++events_;
    stream.push_back(std::uint8_t(0xF0 + (stamped ? length(delta) - 1 : 0)));
    put_delta(delta);
  }
  void user(std::uint16_t index, std::uint32_t delta = 0) {
    // Index 0 is a time marker, so it is left out of the TINFO event count.
    if (index) ++events_;
    // Short user words start at 0x8000. Stamped, bits 12 and 13 carry the delta length, so index
    // 0xFFF with a 4-byte delta gives 0xBFFF, the highest short user word.
    if (stamped ? index <= 0xFFF : index <= 0x3FFF) {
      const unsigned w = 0x8000 + (stamped ? unsigned(length(delta) - 1) * 4096 : 0) + index;
      stream.push_back(std::uint8_t(w >> 8));
      stream.push_back(std::uint8_t(w));
    } else {
      stream.push_back(std::uint8_t(0xF8 + (stamped ? length(delta) - 1 : 0)));
      stream.push_back(std::uint8_t(index));
      stream.push_back(std::uint8_t(index >> 8));
    }
    put_delta(delta);
  }
  void marker(std::uint32_t delta) { user(0, delta); }

  // The layout is a 24-byte header, then six 16-byte directory entries ending at 120, then TINFO's
  // 126 bytes, so TRACE always starts at 246. TPROCS follows TRACE, and the last three sections
  // are empty and point at the file's end.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> f;
    // Magic, version, directory entry count 6 and flags, padded with zeros to 24 bytes.
    put32(f, magic), put16(f, version), put16(f, 6), put16(f, flags);
    f.resize(24);
    std::vector<std::uint8_t> procs;
    int nprocs = 0;
    for (const Module& m : modules) {
      std::vector<std::uint8_t> e;
      put16(e, m.index), put16(e, std::uint16_t(m.procs.size()));
      for (char c : std::string("00/00/0000:00:00")) e.push_back(std::uint8_t(c));
      e.push_back(m.procs.empty() ? 0 : 0x20);
      put16(e, std::uint16_t(m.path.size()));
      e.insert(e.end(), m.path.begin(), m.path.end());
      e.push_back(0);
      for (const Proc& p : m.procs) {
        put16(e, p.id), put16(e, std::uint16_t(p.name.size()));
        e.insert(e.end(), p.name.begin(), p.name.end());
        e.push_back(0);
        ++nprocs;
      }
      // The entry's length field counts its own 4 bytes. A module with a 1-character path and no
      // procedures gives 2+2+16+1+2+1+1 = 25, plus 4 = 29.
      put32(procs, std::uint32_t(e.size() + 4));
      procs.insert(procs.end(), e.begin(), e.end());
    }
    std::vector<std::uint8_t> info(126, 0);
    auto at16 = [&](int o, unsigned v) { info[o] = std::uint8_t(v), info[o + 1] = std::uint8_t(v >> 8); };
    at16(16, module_count >= 0 ? unsigned(module_count) : unsigned(modules.size()));
    at16(20, procedure_count >= 0 ? unsigned(procedure_count) : unsigned(nprocs));
    for (int t = 0; t < 16; ++t) at16(30 + 2 * t, depth[t]);
    at16(62, stamped ? 0xFFFF : 0);
    const std::uint32_t ev = event_count >= 0 ? std::uint32_t(event_count) : events_;
    for (int i = 0; i < 4; ++i) info[64 + i] = std::uint8_t(ev >> (8 * i));
    const std::uint32_t trace_at = 246, procs_at = trace_at + std::uint32_t(stream.size());
    const std::uint32_t end = procs_at + std::uint32_t(procs.size());
    const char* names[6] = {"TINFO", "TRACE", "TPROCS", "TUSER", "TDATA", "NOTES"};
    const std::uint32_t offs[6] = {120, trace_at, procs_at, end, end, end};
    const std::uint32_t lens[6] = {126, std::uint32_t(stream.size()), std::uint32_t(procs.size()), 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
      std::string n(names[i]);
      n.resize(8, '\0');
      f.insert(f.end(), n.begin(), n.end());
      put32(f, offs[i]), put32(f, lens[i]);
    }
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), stream.begin(), stream.end());
    f.insert(f.end(), procs.begin(), procs.end());
    return f;
  }
  // Returns false when the file cannot be opened, written whole or closed.
  bool write(const std::string& path) const {
    const std::vector<std::uint8_t> b = bytes();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::uint32_t events_ = 0;
  // The number of bytes a delta takes: 255 gives 1, 256 gives 2, 65536 gives 3, 16777216 gives 4.
  static int length(std::uint32_t d) { return d < 256 ? 1 : d < 65536 ? 2 : d < 16777216 ? 3 : 4; }
  // Writes the delta little-endian, only its length() low bytes, and nothing for an unstamped
  // trace.
  void put_delta(std::uint32_t d) {
    if (!stamped) return;
    for (int i = 0; i < length(d); ++i) stream.push_back(std::uint8_t(d >> (8 * i)));
  }
  static void put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(std::uint8_t(x)), v.push_back(std::uint8_t(x >> 8));
  }
  static void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
  }
};

}  // namespace craft
