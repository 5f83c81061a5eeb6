// The packed-file format (zupka/zupka.h).
#include <cctype>

#include "zupka/zupka.h"

namespace zupka {

namespace {

// Writes the low 16 bits of v, low byte first, as the format's little-endian numbers need; bits
// above 16 are dropped.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Reads n bytes at pos as a little-endian number and moves pos past them. On false, v and pos are
// left as they were. Comparing the remaining size, rather than pos + n, cannot wrap as long as pos
// never passes the end.
bool get(const std::string& d, size_t& pos, size_t n, uint32_t& v) {
  if (d.size() - pos < n) return false;
  v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(d[pos + i])) << (8 * i);
  pos += n;
  return true;
}

}  // namespace

// Splits the name at both separators and refuses any empty, "." or ".." part. So "dir\x.txt"
// passes, while "a\..\b", "a\\b" and a trailing "a\" each fail on one part.
bool safe_name(const std::string& name) {
  if (name.empty() || name.size() > 259 || name[0] == '\\' || name[0] == '/') return false;
  // A drive prefix such as "C:" would reach outside the target directory.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  size_t start = 0;
  // Using <= lets the part after the last separator be checked; start then ends at size + 1.
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

std::string pack(const std::vector<packed_file>& files) {
  std::string out = "ZUP1";
  put32(out, static_cast<uint32_t>(files.size()));
  for (const packed_file& f : files) {
    put16(out, static_cast<uint32_t>(f.name.size()));
    out += f.name;
    put32(out, static_cast<uint32_t>(f.bytes.size()));
    out += f.bytes;
  }
  return out;
}

read_result unpack(const std::string& data, std::vector<packed_file>& out) {
  out.clear();
  // Eight bytes cover the magic and the count, so the count read below cannot fail.
  if (data.size() < 8 || data.compare(0, 4, "ZUP1") != 0) return read_result::not_packed;
  size_t pos = 4;
  uint32_t count = 0;
  get(data, pos, 4, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_len = 0, size = 0;
    if (!get(data, pos, 2, name_len) || data.size() - pos < name_len) return read_result::bad_entry;
    packed_file f;
    f.name = data.substr(pos, name_len);
    pos += name_len;
    if (!safe_name(f.name) || !get(data, pos, 4, size) || data.size() - pos < size) return read_result::bad_entry;
    f.bytes = data.substr(pos, size);
    pos += size;
    out.push_back(std::move(f));
  }
  // Bytes left after the last entry make the file bad, so an ok result means pack(out) rebuilds
  // data exactly.
  return pos == data.size() ? read_result::ok : read_result::bad_entry;
}

}  // namespace zupka
