// TraceMarks: the outline's marks as the private profile keeps them.
#include "ksylvo_app.h"
#include "os2/os2.h"

namespace ksylvo_app {

// Each entry is a level byte, a mark byte, a little-endian 16-bit name length and that many name
// bytes. Example: 01 00 03 00 'a' 'b' 'c' gives one record at level 1 named "abc", and at moves to
// 7. A truncated header or name ends decoding, and the records before it are kept.
std::vector<MarkRecord> decodeTraceMarks(const std::uint8_t* data, std::size_t size) {
  std::vector<MarkRecord> out;
  if (data == nullptr) return out;
  // at grows only by an entry already checked to fit, so it never passes size and size - at cannot
  // wrap.
  for (std::size_t at = 0; size - at >= 4;) {
    const std::size_t length = std::size_t(data[at + 2]) | std::size_t(data[at + 3]) << 8;
    if (length > size - at - 4) break;  // runs past the entry: the rest is not read
    MarkRecord r;
    r.level = data[at];
    r.marks = data[at + 1] & kMarkBits;
    r.name.assign(reinterpret_cast<const char*>(data + at + 4), length);
    out.push_back(std::move(r));
    at += 4 + length;
  }
  return out;
}

// Writes the layout decodeTraceMarks reads. A name longer than 0xFFFF bytes is cut to that length
// so the length fits its two bytes. An empty list gives no bytes.
std::vector<std::uint8_t> encodeTraceMarks(const std::vector<MarkRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const MarkRecord& r : records) {
    const std::size_t length = std::min<std::size_t>(r.name.size(), 0xFFFF);
    out.push_back(r.level);
    out.push_back(r.marks & kMarkBits);
    out.push_back(std::uint8_t(length));
    out.push_back(std::uint8_t(length >> 8));
    out.insert(out.end(), r.name.begin(), r.name.begin() + std::ptrdiff_t(length));
  }
  return out;
}

// records is cleared first, so it is empty whenever this returns false. A stored entry of three
// bytes or fewer, or a read that returns fewer bytes than the queried size, counts as not read.
bool readTraceMarks(const std::string& profile, const std::string& app, std::vector<MarkRecord>& records) {
  records.clear();
  if (profile.empty()) return false;
  HINI ini = PrfOpenProfile(WinQueryAnchorBlock(HWND_DESKTOP), profile.c_str());
  if (!ini) return false;
  ULONG size = 0;
  bool read = false;
  if (PrfQueryProfileSize(ini, app.c_str(), kMarksKey, &size) && size > 3) {
    std::vector<std::uint8_t> bytes(size);
    ULONG got = size;
    if (PrfQueryProfileData(ini, app.c_str(), kMarksKey, bytes.data(), &got) && got == size) {
      records = decodeTraceMarks(bytes.data(), bytes.size());
      read = true;
    }
  }
  PrfCloseProfile(ini);
  return read;
}

// An empty list is written as no data for the key, and in that case success is reported even when
// the write call fails.
bool writeTraceMarks(const std::string& profile, const std::string& app, const std::vector<MarkRecord>& records) {
  if (profile.empty()) return false;
  HINI ini = PrfOpenProfile(WinQueryAnchorBlock(HWND_DESKTOP), profile.c_str());
  if (!ini) return false;
  const std::vector<std::uint8_t> bytes = encodeTraceMarks(records);
  const BOOL ok = bytes.empty() ? PrfWriteProfileData(ini, app.c_str(), kMarksKey, nullptr, 0)
                                : PrfWriteProfileData(ini, app.c_str(), kMarksKey, bytes.data(), ULONG(bytes.size()));
  PrfCloseProfile(ini);
  return ok || bytes.empty();
}

}  // namespace ksylvo_app
