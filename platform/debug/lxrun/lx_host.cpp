// Parsing an executable for lxrun (contract in lx_host.h).
#include "lx_host.h"

namespace lxrun {
namespace {

struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  bool has(std::uint64_t at, std::uint64_t len) const { return at <= n && len <= n - at; }
  std::uint16_t w(std::size_t at) const { return std::uint16_t(p[at] | p[at + 1] << 8); }
  std::uint32_t d(std::size_t at) const {
    return std::uint32_t(p[at]) | std::uint32_t(p[at + 1]) << 8 | std::uint32_t(p[at + 2]) << 16 |
           std::uint32_t(p[at + 3]) << 24;
  }
};

}  // namespace

// Clears `out` first, but a failure partway leaves the objects parsed before the failing one in
// `out`; `why` is set only when the result is false.
bool parse_image(const std::uint8_t* data, std::size_t size, Image& out, std::string& why) {
  out = Image{};
  const Bytes f{data, size};
  // Each early return sets `why` and then yields false through the comma operator.
  if (!f.has(0, 64) || f.w(0) != 0x5A4D) return why = "no MZ header", false;
  const std::uint32_t h = f.d(60);
  // The dword at offset 60 gives the new header's file offset; 0 means there is none.
  if (h == 0 || !f.has(h, 2)) return why = "no new header", false;
  // An NE file is accepted with `ne` set and no objects, entry or imports.
  if (f.p[h] == 'N' && f.p[h + 1] == 'E') {
    out.ne = true;
    return true;
  }
  if (!f.has(h, 0xB0) || f.p[h] != 'L' || f.p[h + 1] != 'X') return why = "not an LX file", false;
  if (f.p[h + 2] != 0 || f.p[h + 3] != 0) return why = "big-endian LX", false;
  // Only 4096-byte pages are accepted, which also caps each page's length below.
  const std::uint32_t page_size = f.d(h + 0x28);
  if (page_size != 4096) return why = "page size", false;
  const std::uint32_t count = f.d(h + 0x44);
  const std::uint64_t table = std::uint64_t(h) + f.d(h + 0x40);
  // The size is computed in 64 bits so a huge count cannot wrap: count 0xFFFFFFFF asks for about
  // 103 GB and fails `has`.
  if (!f.has(table, std::uint64_t(count) * 24)) return why = "object table outside the file", false;
  const std::uint64_t page_table = std::uint64_t(h) + f.d(h + 0x48);
  const std::uint32_t pages = f.d(h + 0x14);
  if (!f.has(page_table, std::uint64_t(pages) * 8)) return why = "page table outside the file", false;
  // Unlike the tables, the data pages offset counts from the file's start, not the header.
  const std::uint64_t data_pages = f.d(h + 0x80);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = std::size_t(table) + 24 * std::size_t(i);
    Object o;
    o.size = f.d(e), o.base = f.d(e + 4), o.flags = f.d(e + 8);
    const std::uint32_t first = f.d(e + 12), n = f.d(e + 16);
    if (o.size > kMaxObjectSize) return why = "object too large", false;
    if (o.base < 0x10000 || (o.base & 0xFFF) || std::uint64_t(o.base) + o.size > 0xFFFFF000ull)
      return why = "object address", false;
    // Page numbers start at 1, so a non-empty object with first 0 is rejected; the end is summed
    // in 64 bits.
    if (n && (first == 0 || std::uint64_t(first) - 1 + n > pages)) return why = "object pages outside the table", false;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::size_t pe = std::size_t(page_table) + 8 * (std::size_t(first) - 1 + k);
      const std::uint64_t at = data_pages + f.d(pe);
      const std::uint32_t len = f.w(pe + 4), flags = f.w(pe + 6);
      if (flags != 0 || len > page_size) return why = "unsupported page", false;
      if (!f.has(at, len)) return why = "page outside the file", false;
      // With size 5000, page 0 of 4096 bytes fits, but a page 1 of 1000 bytes reaches 5096 and is
      // refused.
      if (std::uint64_t(k) * page_size + len > o.size) return why = "pages larger than the object", false;
      // Every page but the object's last is whole.
      o.data.resize(std::size_t(k) * page_size, 0);
      o.data.insert(o.data.end(), f.p + at, f.p + at + len);
    }
    out.objects.push_back(std::move(o));
  }
  out.eip_object = f.d(h + 0x18), out.eip = f.d(h + 0x1C);
  out.esp_object = f.d(h + 0x20), out.esp = f.d(h + 0x24);
  // Object numbers start at 1 and 0 means none; only the upper bound is checked here.
  if (out.eip_object > count || out.esp_object > count) return why = "entry or stack object", false;
  const std::uint64_t imports = std::uint64_t(h) + f.d(h + 0x70);
  const std::uint32_t nimports = f.d(h + 0x74);
  if (nimports > 0xFFFF) return why = "import count", false;
  std::uint64_t at = imports;
  for (std::uint32_t i = 0; i < nimports; ++i) {
    // Each entry is a length byte followed by that many name bytes, with no terminator.
    if (!f.has(at, 1) || !f.has(at + 1, f.p[at])) return why = "import module table outside the file", false;
    out.imports.emplace_back(reinterpret_cast<const char*>(f.p + at + 1), f.p[at]);
    at += 1 + f.p[at];
  }
  return true;
}

}  // namespace lxrun
