// The profile file format: reading and writing a whole profile as bytes.
//
// A profile file holds applications, each holding keys with byte values.
// Names are byte strings compared exactly; order is the order of first
// insertion. All numbers are unsigned little-endian.
//
//   offset  size  field
//   0       4     magic "PRF1" (50 52 46 31)
//   4       4     application count
//   8       ...   applications, each:
//                   2   name length n (1 .. 65535)
//                   n   name bytes (no NUL)
//                   4   key count (at least 1)
//                   ... keys, each:
//                         2   name length k (1 .. 65535)
//                         k   name bytes (no NUL)
//                         4   value length v
//                         v   value bytes (strings include their NUL)
//
// The file ends exactly after the last key. An empty file (0 bytes) reads as
// an empty profile. Names repeated within their scope are rejected.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prf {

struct Key {
  std::string name;
  std::string value;  // raw bytes
};

struct App {
  std::string name;
  std::vector<Key> keys;
};

struct Profile {
  std::vector<App> apps;

  const App* find_app(std::string_view name) const;
  const Key* find_key(std::string_view app, std::string_view key) const;
  // Replaces or appends; returns true when the profile changed.
  bool set(std::string_view app, std::string_view key, std::string_view value);
  bool erase_key(std::string_view app, std::string_view key);
  bool erase_app(std::string_view app);
};

enum class ReadError {
  none,
  bad_magic,
  truncated,      // a length or count runs past the end of the data
  empty_name,
  empty_app,      // an application without keys
  duplicate_name,
  trailing_bytes,
};

constexpr std::size_t kMaxNameLength = 0xFFFF;
constexpr std::size_t kMaxValueLength = 0xFFFFFFFFu;

ReadError read_profile(std::span<const uint8_t> bytes, Profile& out);
std::vector<uint8_t> write_profile(const Profile& profile);
const char* read_error_text(ReadError error);

}  // namespace prf
