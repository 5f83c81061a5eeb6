// String and memory routines that keep the two bytes of a double-byte
// character together. A lead byte with no byte after it (the last byte of a
// counted buffer, or the byte before a NUL) is a cut character: it ends every
// walk, so no routine reads past a NUL or a buffer's length.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os2/os2.h"
#include "support/support.h"

namespace support {

unsigned char dbcs_lead_table[256];
uint32_t dbcs_active;

namespace {

char* strtok_next;  // dbcs_strtok's continuation, shared by all callers

bool is_lead(unsigned char byte) { return dbcs_lead_table[byte] != 0; }

int fold(unsigned char byte) { return std::tolower(byte); }

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Length in bytes of the character at s within a NUL-terminated string: 1 for
// a single byte, 2 for a whole double-byte character, 0 for a cut character
// or the terminating NUL.
size_t char_length(const char* s) {
  unsigned char byte = static_cast<unsigned char>(*s);
  if (byte == 0) return 0;
  if (!is_lead(byte)) return 1;
  return s[1] != '\0' ? 2 : 0;
}

// A character set as the set routines match it: bit maps of its single
// bytes, of its double-byte characters' lead and trail bytes, and the list of
// those characters.
struct CharSet {
  bool single[256] = {};
  bool lead[256] = {};
  bool trail[256] = {};
  std::vector<uint16_t> pairs;

  explicit CharSet(const char* set) {
    for (const char* p = set;;) {
      size_t n = char_length(p);
      if (n == 0) break;
      auto b0 = static_cast<unsigned char>(p[0]);
      if (n == 1) {
        single[b0] = true;
      } else {
        auto b1 = static_cast<unsigned char>(p[1]);
        lead[b0] = trail[b1] = true;
        pairs.push_back(static_cast<uint16_t>(b0 | b1 << 8));
      }
      p += n;
    }
  }

  // Whether the character of length n at p is one of the set.
  bool matches(const char* p, size_t n) const {
    auto b0 = static_cast<unsigned char>(p[0]);
    if (n == 1) return single[b0];
    auto b1 = static_cast<unsigned char>(p[1]);
    if (!lead[b0] || !trail[b1]) return false;
    return std::find(pairs.begin(), pairs.end(), static_cast<uint16_t>(b0 | b1 << 8)) != pairs.end();
  }
};

// The first character of s in the set, or the position where the walk ended
// (the NUL or a cut character).
const char* find_in_set(const char* s, const CharSet& set, size_t* found_length) {
  const char* p = s;
  for (;;) {
    size_t n = char_length(p);
    if (n == 0) {
      *found_length = 0;
      return p;
    }
    if (set.matches(p, n)) {
      *found_length = n;
      return p;
    }
    p += n;
  }
}

}  // namespace

uint32_t dbcs_set_ranges(const unsigned char* pairs, size_t size) {
  std::memset(dbcs_lead_table, 0, sizeof dbcs_lead_table);
  dbcs_active = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    unsigned first = pairs[i], last = pairs[i + 1];
    if (first == 0 && last == 0) break;
    if (i == 0) dbcs_active = 1;
    for (unsigned b = first; b <= last && b < 256; ++b) dbcs_lead_table[b] = 1;
  }
  return dbcs_active;
}

uint32_t dbcs_init() {
  unsigned char buffer[170] = {};
  COUNTRYCODE country = {0, 0};
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  APIRET rc = DosQueryDBCSEnv(sizeof buffer, &country, reinterpret_cast<PCHAR>(buffer));
  DosError(FERR_ENABLEHARDERR);
  if (rc != NO_ERROR) return dbcs_set_ranges(nullptr, 0);
  return dbcs_set_ranges(buffer, sizeof buffer);
}

void* dbcs_memcpy(void* dst, const void* src, size_t length) {
  if (length == 0) return dst;
  std::memcpy(dst, src, length);
  if (!dbcs_active) return dst;
  auto* out = static_cast<unsigned char*>(dst);
  size_t i = 0;
  while (i < length) {
    if (!is_lead(out[i])) {
      ++i;
    } else if (i + 1 < length) {
      i += 2;
    } else {
      out[i] = ' ';
      ++i;
    }
  }
  return dst;
}

std::string dbcs_cut(std::string_view text, size_t room) {
  std::string out(room == 0 ? 0 : std::min(text.size(), room - 1), '\0');
  dbcs_memcpy(out.data(), text.data(), out.size());
  return out;
}

void* dbcs_memmove(void* dst, const void* src, size_t length) {
  if (dst == src || length == 0) return dst;
  std::memmove(dst, src, length);
  if (!dbcs_active) return dst;
  // The copy now holds the source's bytes: a lead byte that starts a
  // character in the last position becomes a blank, as dbcs_memcpy does.
  auto* out = static_cast<unsigned char*>(dst);
  size_t i = 0;
  while (i < length) {
    if (!is_lead(out[i])) {
      ++i;
    } else if (i + 1 < length) {
      i += 2;
    } else {
      out[i] = ' ';
      ++i;
    }
  }
  return dst;
}

int dbcs_memicmp(const void* a, const void* b, size_t length) {
  auto* pa = static_cast<const unsigned char*>(a);
  auto* pb = static_cast<const unsigned char*>(b);
  if (!dbcs_active) {
    for (size_t i = 0; i < length; ++i) {
      int d = fold(pa[i]) - fold(pb[i]);
      if (d != 0) return d;
    }
    return 0;
  }
  bool trail_a = false, trail_b = false;
  for (size_t i = 0; i < length; ++i) {
    int ca = pa[i], cb = pb[i];
    bool lead_a = !trail_a && is_lead(pa[i]);
    bool lead_b = !trail_b && is_lead(pb[i]);
    if (!trail_a && !lead_a) ca = fold(pa[i]);
    if (!trail_b && !lead_b) cb = fold(pb[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    trail_a = lead_a;
    trail_b = lead_b;
  }
  return 0;
}

void* dbcs_memchr(const void* buffer, int ch, size_t length) {
  if (!dbcs_active) return const_cast<void*>(std::memchr(buffer, ch & 0xFF, length));
  auto* p = static_cast<const unsigned char*>(buffer);
  unsigned high = (static_cast<unsigned>(ch) >> 8) & 0xFF;
  unsigned low = static_cast<unsigned>(ch) & 0xFF;
  bool wide = is_lead(static_cast<unsigned char>(high));  // (high, low) as one character
  size_t i = 0;
  while (i < length) {
    if (is_lead(p[i])) {
      if (i + 1 >= length) break;  // cut character
      if (wide && p[i] == high && p[i + 1] == low) return const_cast<unsigned char*>(p + i);
      i += 2;
    } else {
      if (!wide && p[i] == low) return const_cast<unsigned char*>(p + i);
      ++i;
    }
  }
  return nullptr;
}

namespace {

// The character argument of the search routines: a double-byte character
// (high byte, low byte) when its high byte is a lead byte, else its low
// byte as a single-byte character.
struct SearchChar {
  explicit SearchChar(int ch)
      : high(static_cast<unsigned char>(static_cast<unsigned>(ch) >> 8)),
        low(static_cast<unsigned char>(ch)),
        wide(is_lead(high)) {}
  bool matches(const char* p, size_t n) const {
    if (wide) return n == 2 && static_cast<unsigned char>(p[0]) == high && static_cast<unsigned char>(p[1]) == low;
    return n == 1 && static_cast<unsigned char>(p[0]) == low;
  }
  unsigned char high, low;
  bool wide;
};

}  // namespace

char* dbcs_strchr(const char* s, int ch) {
  if (!dbcs_active) return const_cast<char*>(std::strchr(s, ch));
  const SearchChar c(ch);
  for (const char* p = s;;) {
    if (*p == '\0') return !c.wide && c.low == 0 ? const_cast<char*>(p) : nullptr;
    size_t n = char_length(p);
    if (n == 0) return nullptr;  // cut character
    if (c.matches(p, n)) return const_cast<char*>(p);
    p += n;
  }
}

char* dbcs_strrchr(const char* s, int ch) {
  if (!dbcs_active) return const_cast<char*>(std::strrchr(s, ch));
  const SearchChar c(ch);
  const char* last = nullptr;
  for (const char* p = s;;) {
    if (*p == '\0') return !c.wide && c.low == 0 ? const_cast<char*>(p) : const_cast<char*>(last);
    size_t n = char_length(p);
    if (n == 0) return const_cast<char*>(last);
    if (c.matches(p, n)) last = p;
    p += n;
  }
}

char* dbcs_strstr(const char* s, const char* pattern) {
  if (!dbcs_active) return const_cast<char*>(std::strstr(s, pattern));
  if (*s == '\0') return nullptr;
  if (*pattern == '\0') return const_cast<char*>(s);
  size_t pattern_length = std::strlen(pattern);
  for (const char* p = s;;) {
    if (std::strncmp(p, pattern, pattern_length) == 0) return const_cast<char*>(p);
    size_t n = char_length(p);
    if (n == 0) return nullptr;
    p += n;
  }
}

size_t dbcs_strcspn(const char* s, const char* set) {
  if (!dbcs_active) return std::strcspn(s, set);
  // An empty set stops nothing: the string's length, a cut character too.
  if (*set == '\0') return std::strlen(s);
  CharSet chars(set);
  size_t n;
  return static_cast<size_t>(find_in_set(s, chars, &n) - s);
}

char* dbcs_strpbrk(const char* s, const char* set) {
  if (!dbcs_active) return const_cast<char*>(std::strpbrk(s, set));
  CharSet chars(set);
  size_t n;
  const char* p = find_in_set(s, chars, &n);
  return n == 0 ? nullptr : const_cast<char*>(p);
}

char* dbcs_strrpbrk(char* s, const char* set) {
  char* last = nullptr;
  for (char* p = s; *p != '\0';) {
    auto byte = static_cast<unsigned char>(*p);
    if (is_lead(byte)) {
      if (p[1] == '\0') {
        *p = ' ';  // a cut character at the end becomes a blank
        continue;
      }
      p += 2;
      continue;
    }
    if (std::strchr(set, *p) != nullptr) last = p;
    ++p;
  }
  return last;
}

char* dbcs_strtok(char* s, const char* set) {
  if (!dbcs_active) return std::strtok(s, set);
  char* p = s != nullptr ? s : strtok_next;
  if (p == nullptr) return nullptr;
  CharSet chars(set);
  // Skip leading delimiters.
  for (;;) {
    size_t n = char_length(p);
    if (n == 0 || !chars.matches(p, n)) break;
    p += n;
  }
  if (char_length(p) == 0) {
    strtok_next = p + std::strlen(p);
    return nullptr;
  }
  char* token = p;
  size_t n;
  char* end = const_cast<char*>(find_in_set(p, chars, &n));
  if (n == 0) {
    strtok_next = end + std::strlen(end);
  } else {
    *end = '\0';
    strtok_next = end + n;
  }
  return token;
}

int dbcs_stricmp(const char* a, const char* b) { return dbcs_strnicmp(a, b, SIZE_MAX); }

int dbcs_strnicmp(const char* a, const char* b, size_t count) {
  auto* pa = reinterpret_cast<const unsigned char*>(a);
  auto* pb = reinterpret_cast<const unsigned char*>(b);
  if (!dbcs_active) {
    for (size_t i = 0; i < count; ++i) {
      int d = fold(pa[i]) - fold(pb[i]);
      if (d != 0 || pa[i] == 0) return d;
    }
    return 0;
  }
  bool trail_a = false, trail_b = false;
  for (size_t i = 0; i < count; ++i) {
    int ca = pa[i], cb = pb[i];
    if (ca == 0 || cb == 0) return sign(ca - cb);
    bool lead_a = !trail_a && is_lead(pa[i]);
    bool lead_b = !trail_b && is_lead(pb[i]);
    if (!trail_a && !lead_a) ca = fold(pa[i]);
    if (!trail_b && !lead_b) cb = fold(pb[i]);
    if (ca != cb) return sign(ca - cb);
    trail_a = lead_a;
    trail_b = lead_b;
  }
  return 0;
}

namespace {

char* change_case(char* s, int (*change)(int)) {
  for (char* p = s;;) {
    size_t n = dbcs_active ? char_length(p) : (*p != '\0' ? 1 : 0);
    if (n == 0) return s;
    if (n == 1) *p = static_cast<char>(change(static_cast<unsigned char>(*p)));
    p += n;
  }
}

}  // namespace

char* dbcs_strlwr(char* s) { return change_case(s, [](int c) { return std::tolower(c); }); }

char* dbcs_strupr(char* s) { return change_case(s, [](int c) { return std::toupper(c); }); }

long dbcs_strtol(const char* text, char** end, int base) {
  if (!dbcs_active) {
    // The C library's strtol of a system whose long has 32 bits: a value
    // beyond that range is its smallest or largest long, with ERANGE.
    const long long value = std::strtoll(text, end, base);
    if (value > 0x7FFFFFFFLL) {
      errno = ERANGE;
      return 0x7FFFFFFFL;
    }
    if (value < -0x80000000LL) {
      errno = ERANGE;
      return -0x80000000L;
    }
    return static_cast<long>(value);
  }
  auto* p = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    if (*p == ' ') {
      ++p;
    } else if (p[0] == 0x81 && p[1] == 0x40) {
      p += 2;
    } else {
      break;
    }
  }
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  uint32_t ubase = base > 0 ? static_cast<uint32_t>(base) : 10;
  uint32_t value = 0;
  bool overflow = false, any_digit = false;
  while (!is_lead(*p) && *p >= '0' && *p <= '9') {
    uint32_t digit = *p - '0';
    if (value > 0xFFFFFFFFu / ubase || (value == 0xFFFFFFFFu / ubase && digit > 0xFFFFFFFFu % ubase)) {
      overflow = true;
      value = 0;
    }
    value = value * ubase + digit;
    any_digit = true;
    ++p;
  }
  if (end != nullptr) *end = const_cast<char*>(any_digit ? reinterpret_cast<const char*>(p) : text);
  if (negative) {
    if (!overflow && value <= 0x80000000u) return -static_cast<long>(value);
    return -0x80000000L;
  }
  if (!overflow && value <= 0x7FFFFFFFu) return static_cast<long>(value);
  return 0x7FFFFFFFL;
}

namespace {

// Length of the character at at in text: 1, 2 for a whole double-byte
// character, 0 for a cut one (a lead byte in the last position).
size_t char_length_in(std::string_view text, size_t at) {
  if (!dbcs_active || !is_lead(static_cast<unsigned char>(text[at]))) return 1;
  return at + 1 < text.size() ? 2 : 0;
}

}  // namespace

size_t dbcs_find_first_of(std::string_view text, std::string_view set, size_t from) {
  for (size_t at = 0; at < text.size();) {
    const size_t n = char_length_in(text, at);
    if (n == 0) break;
    if (n == 1 && at >= from && set.find(text[at]) != std::string_view::npos) return at;
    at += n;
  }
  return std::string_view::npos;
}

size_t dbcs_find_last_of(std::string_view text, std::string_view set) {
  size_t last = std::string_view::npos;
  for (size_t at = 0; at < text.size();) {
    const size_t n = char_length_in(text, at);
    if (n == 0) break;
    if (n == 1 && set.find(text[at]) != std::string_view::npos) last = at;
    at += n;
  }
  return last;
}

const char* dbcs_prev_char(const char* start, const char* current) {
  if (current <= start) return start;
  if (!dbcs_active) return current - 1;
  const char* p = start;
  const char* last = start;
  while (p < current) {
    last = p;
    p += is_lead(static_cast<unsigned char>(*p)) ? 2 : 1;
  }
  return last;
}

int dbcs_check_buffer(char* buffer, size_t length, uint32_t* position, int cut) {
  size_t i = 0;
  while (i < length) {
    if (!is_lead(static_cast<unsigned char>(buffer[i]))) {
      ++i;
      continue;
    }
    if (i + 1 >= length || buffer[i + 1] == '\0') {
      if (position != nullptr) *position = static_cast<uint32_t>(i + 1);
      if (cut) buffer[i] = '\0';
      return 0;
    }
    i += 2;
  }
  return 1;
}

int dbcs_check_string(char* s, uint32_t* position, int cut) {
  for (size_t i = 0; s[i] != '\0';) {
    if (!is_lead(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    if (s[i + 1] == '\0') {
      if (position != nullptr) *position = static_cast<uint32_t>(i + 1);
      if (cut) s[i] = '\0';
      return 0;
    }
    i += 2;
  }
  return 1;
}

}  // namespace support
