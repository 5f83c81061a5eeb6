// Reading and writing the profile file format (layout in profile_file.h).
#include "profile_file.h"

#include <algorithm>

namespace prf {
namespace {

// These four bytes must open every non-empty profile. read_profile rejects any other start with
// bad_magic, and write_profile begins its output with them.
constexpr uint8_t kMagic[4] = {'P', 'R', 'F', '1'};

// A cursor over the input that never reads past its end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Reads a little-endian 16-bit value: bytes 05 01 give 0x0105 = 261. When fewer than 2 bytes
  // remain it returns false and leaves the position unchanged.
  bool u16(uint32_t& v) {
    if (left() < 2) return false;
    v = uint32_t(bytes_[pos_]) | uint32_t(bytes_[pos_ + 1]) << 8;
    pos_ += 2;
    return true;
  }
  // Reads a little-endian 32-bit value, least significant byte first. When fewer than 4 bytes
  // remain it returns false and does not move.
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = uint32_t(bytes_[pos_]) | uint32_t(bytes_[pos_ + 1]) << 8 |
        uint32_t(bytes_[pos_ + 2]) << 16 | uint32_t(bytes_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  // Copies the next n bytes into out. The check comes first, so a length read from the file that
  // runs past the end fails here and nothing is read.
  bool bytes(std::size_t n, std::string& out) {
    if (left() < n) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  // Every read checks left() before it advances pos_, so pos_ never passes the end of the span and
  // this subtraction cannot wrap.
  std::size_t left() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Writes the value low byte first, the same order Reader::u16 reads. Only the low 16 bits are
// kept.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_bytes(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A zero length is rejected before any name bytes are read, so an empty name gives empty_name, not
// truncated.
ReadError read_name(Reader& in, std::string& name) {
  uint32_t length;
  if (!in.u16(length)) return ReadError::truncated;
  if (length == 0) return ReadError::empty_name;
  if (!in.bytes(length, name)) return ReadError::truncated;
  return ReadError::none;
}

}  // namespace

// A linear search that returns the first match. The pointer stays valid only until apps is
// changed.
const App* Profile::find_app(std::string_view name) const {
  for (const App& a : apps)
    if (a.name == name) return &a;
  return nullptr;
}

const Key* Profile::find_key(std::string_view app, std::string_view key) const {
  const App* a = find_app(app);
  if (!a) return nullptr;
  for (const Key& k : a->keys)
    if (k.name == key) return &k;
  return nullptr;
}

// On an empty profile, set("A", "k", "v") appends app A holding one key. Repeating it finds the
// same value and returns false, so update() writes nothing. New apps and keys go at the end, which
// keeps insertion order.
bool Profile::set(std::string_view app, std::string_view key, std::string_view value) {
  auto a = std::find_if(apps.begin(), apps.end(), [&](const App& x) { return x.name == app; });
  if (a == apps.end()) {
    apps.push_back(App{std::string(app), {Key{std::string(key), std::string(value)}}});
    return true;
  }
  for (Key& k : a->keys) {
    if (k.name != key) continue;
    if (k.value == value) return false;
    k.value.assign(value);
    return true;
  }
  a->keys.push_back(Key{std::string(key), std::string(value)});
  return true;
}

// When the last key of an application is erased, the application is erased too. A stored profile
// therefore never holds an app with no keys, which read_profile would reject as empty_app.
bool Profile::erase_key(std::string_view app, std::string_view key) {
  auto a = std::find_if(apps.begin(), apps.end(), [&](const App& x) { return x.name == app; });
  if (a == apps.end()) return false;
  auto k = std::find_if(a->keys.begin(), a->keys.end(), [&](const Key& x) { return x.name == key; });
  if (k == a->keys.end()) return false;
  a->keys.erase(k);
  if (a->keys.empty()) apps.erase(a);
  return true;
}

bool Profile::erase_app(std::string_view app) {
  auto a = std::find_if(apps.begin(), apps.end(), [&](const App& x) { return x.name == app; });
  if (a == apps.end()) return false;
  apps.erase(a);
  return true;
}

// out is cleared first and filled only at the end, so after any error out holds an empty profile,
// never a partly read one.
ReadError read_profile(std::span<const uint8_t> bytes, Profile& out) {
  out.apps.clear();
  if (bytes.empty()) return ReadError::none;
  if (bytes.size() < 4 || !std::equal(kMagic, kMagic + 4, bytes.begin())) return ReadError::bad_magic;
  Reader in(bytes.subspan(4));
  uint32_t app_count;
  if (!in.u32(app_count)) return ReadError::truncated;
  // Each application needs at least 2 + 1 + 4 bytes and one key of 2 + 1 + 4.
  if (app_count > in.left() / 14) return ReadError::truncated;
  Profile profile;
  profile.apps.reserve(app_count);
  for (uint32_t i = 0; i < app_count; ++i) {
    App app;
    if (ReadError e = read_name(in, app.name); e != ReadError::none) return e;
    if (profile.find_app(app.name)) return ReadError::duplicate_name;
    uint32_t key_count;
    if (!in.u32(key_count)) return ReadError::truncated;
    if (key_count == 0) return ReadError::empty_app;
    // Each key needs at least 2 + 1 + 4 = 7 bytes. With 20 bytes left, any key count above 2 fails
    // here, before reserve can allocate for a count taken from the file.
    if (key_count > in.left() / 7) return ReadError::truncated;
    app.keys.reserve(key_count);
    for (uint32_t j = 0; j < key_count; ++j) {
      Key key;
      if (ReadError e = read_name(in, key.name); e != ReadError::none) return e;
      for (const Key& k : app.keys)
        if (k.name == key.name) return ReadError::duplicate_name;
      uint32_t value_length;
      if (!in.u32(value_length)) return ReadError::truncated;
      if (!in.bytes(value_length, key.value)) return ReadError::truncated;
      app.keys.push_back(std::move(key));
    }
    profile.apps.push_back(std::move(app));
  }
  // Rejecting bytes after the last application means any input that reads successfully is exactly
  // what write_profile produces for it.
  if (in.left() != 0) return ReadError::trailing_bytes;
  out = std::move(profile);
  return ReadError::none;
}

// An empty profile encodes as the magic followed by a zero application count, 8 bytes in all.
std::vector<uint8_t> write_profile(const Profile& profile) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  put_u32(out, uint32_t(profile.apps.size()));
  for (const App& app : profile.apps) {
    put_u16(out, uint32_t(app.name.size()));
    put_bytes(out, app.name);
    put_u32(out, uint32_t(app.keys.size()));
    for (const Key& key : app.keys) {
      put_u16(out, uint32_t(key.name.size()));
      put_bytes(out, key.name);
      put_u32(out, uint32_t(key.value.size()));
      put_bytes(out, key.value);
    }
  }
  return out;
}

// The fallback after the switch covers values outside the enumerators.
const char* read_error_text(ReadError error) {
  switch (error) {
    case ReadError::none: return "no error";
    case ReadError::bad_magic: return "not a profile file";
    case ReadError::truncated: return "a length or count runs past the end of the file";
    case ReadError::empty_name: return "an application or key has an empty name";
    case ReadError::empty_app: return "an application has no keys";
    case ReadError::duplicate_name: return "a name appears twice";
    case ReadError::trailing_bytes: return "bytes follow the last application";
  }
  return "unknown error";
}

}  // namespace prf
