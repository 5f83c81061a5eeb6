// The installer's string routines: the C library's, keeping double-byte
// characters whole.
#include <cctype>
#include <cstring>
#include <vector>

#include "install/install.h"

namespace install {

// Nonzero for each byte value that starts a double-byte character; init_dbcs_table fills it.
unsigned char dbcs_table[256];
// While this is zero, every routine below treats each byte as one character.
uint32_t dbcs_on;

namespace {

bool lead(unsigned char c) { return dbcs_on != 0 && dbcs_table[c] != 0; }

// The two-byte pair 0x81 0x40, which inst_trim and strip_path_separators treat as a blank.
bool blank_pair(const unsigned char* p) { return dbcs_on != 0 && p[0] == 0x81 && p[1] == 0x40; }

int sign(int d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Case-blind comparison of up to n bytes; stops at a NUL when stop_at_nul.
int compare(const unsigned char* a, const unsigned char* b, size_t n, bool stop_at_nul) {
  size_t i = 0;
  while (i < n) {
    // A lead byte and its follower compare exactly, without case folding; a lead byte in the last
    // of the n positions is compared as one byte.
    if (lead(a[i]) && i + 1 < n) {
      if (a[i] != b[i]) return sign(a[i] - b[i]);
      if (a[i + 1] != b[i + 1]) return sign(a[i + 1] - b[i + 1]);
      if (stop_at_nul && a[i + 1] == 0) return 0;
      i += 2;
      continue;
    }
    // Single bytes compare after tolower: 'a' against 'B' is 97 against 98, giving -1.
    const int x = std::tolower(a[i]), y = std::tolower(b[i]);
    if (x != y) return sign(x - y);
    if (stop_at_nul && a[i] == 0) return 0;
    ++i;
  }
  return 0;
}

}  // namespace

uint32_t init_dbcs_table() {
  unsigned char ranges[170] = {};
  COUNTRYCODE cc{0, 0};
  std::memset(dbcs_table, 0, sizeof dbcs_table);
  dbcs_on = 0;
  if (DosQueryDBCSEnv(sizeof ranges, &cc, reinterpret_cast<PCHAR>(ranges)) != NO_ERROR) return 0;
  // ranges holds pairs of first and last lead byte, ended by a 0,0 pair; a pair 0xA1,0xA3 marks
  // 0xA1, 0xA2 and 0xA3.
  for (size_t i = 0; i + 1 < sizeof ranges && (ranges[i] != 0 || ranges[i + 1] != 0); i += 2)
    for (unsigned c = ranges[i]; c <= ranges[i + 1]; ++c) dbcs_table[c] = 1;
  dbcs_on = ranges[0] != 0 || ranges[1] != 0 ? 1 : 0;
  return dbcs_on;
}

// A lead byte that would be the last byte copied is written as a blank instead. Over 'A', lead,
// follower, n 3 copies all three bytes, while n 2 gives 'A' and a blank.
void inst_memcpy(void* dst, const void* src, size_t n) {
  if (!dbcs_on) {
    if (n != 0) std::memcpy(dst, src, n);
    return;
  }
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  size_t i = 0;
  while (i < n) {
    if (lead(s[i])) {
      if (i + 1 == n) {
        d[i++] = ' ';
        break;
      }
      d[i] = s[i];
      d[i + 1] = s[i + 1];
      i += 2;
    } else {
      d[i] = s[i];
      ++i;
    }
  }
}

void inst_memmove(void* dst, const void* src, size_t n) {
  if (n == 0) return;
  // Copying src aside first lets the two ranges overlap.
  std::vector<unsigned char> copy(static_cast<const unsigned char*>(src), static_cast<const unsigned char*>(src) + n);
  inst_memcpy(dst, copy.data(), n);
}

// A c above 255 matches a whole pair, with the lead byte in the high half; a c up to 255 matches
// single-byte characters only, never a follower. The last match is returned.
const char* inst_strrchr(const char* s, unsigned c) {
  if (c == 0) return s + std::strlen(s);
  if (!dbcs_on) return c > 255 ? nullptr : std::strrchr(s, static_cast<int>(c));
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const char* found = nullptr;
  for (size_t i = 0; p[i] != 0;) {
    if (lead(p[i]) && p[i + 1] != 0) {
      if (c > 255 && ((unsigned(p[i]) << 8) | p[i + 1]) == c) found = s + i;
      i += 2;
    } else {
      if (c <= 255 && p[i] == c) found = s + i;
      ++i;
    }
  }
  return found;
}

const void* inst_memchr(const void* buffer, unsigned c, size_t n) {
  if (!dbcs_on) return c > 255 ? nullptr : std::memchr(buffer, static_cast<int>(c), n);
  const auto* p = static_cast<const unsigned char*>(buffer);
  for (size_t i = 0; i < n;) {
    if (lead(p[i])) {
      // A lead byte in the last position ends the search without a match.
      if (i + 1 >= n) return nullptr;
      if (c > 255 && ((unsigned(p[i]) << 8) | p[i + 1]) == c) return p + i;
      i += 2;
    } else {
      if (c <= 255 && p[i] == c) return p + i;
      ++i;
    }
  }
  return nullptr;
}

char* inst_strupr(char* s) {
  auto* p = reinterpret_cast<unsigned char*>(s);
  for (size_t i = 0; p[i] != 0;) {
    if (lead(p[i])) {
      // A lead byte whose follower is the NUL ends the walk; pairs are skipped unchanged.
      if (p[i + 1] == 0) break;
      i += 2;
    } else {
      p[i] = static_cast<unsigned char>(std::toupper(p[i]));
      ++i;
    }
  }
  return s;
}

int inst_stricmp(const char* a, const char* b) {
  return compare(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b), SIZE_MAX,
                 true);
}

int inst_strnicmp(const char* a, const char* b, size_t n) {
  return compare(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b), n, true);
}

int inst_memicmp(const void* a, const void* b, size_t n) {
  return compare(static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b), n, false);
}

// Leading and trailing spaces and blank pairs are removed in place, and the new length is
// returned; '  ab ' becomes 'ab', giving 2.
size_t inst_trim(char* s) {
  auto* p = reinterpret_cast<unsigned char*>(s);
  const size_t len = std::strlen(s);
  size_t start = 0;
  while (start < len) {
    if (p[start] == ' ')
      ++start;
    else if (start + 1 < len && blank_pair(p + start))
      start += 2;
    else
      break;
  }
  size_t end = start;  // end of the last character that is not a blank
  // Walking whole characters forward keeps a follower byte equal to a space from counting as a
  // blank.
  for (size_t i = start; i < len;) {
    const size_t width = lead(p[i]) && i + 1 < len ? 2 : 1;
    if (!(p[i] == ' ' || (width == 2 && blank_pair(p + i)))) end = i + width;
    i += width;
  }
  const size_t kept = end - start;
  if (start != 0) std::memmove(s, s + start, kept);
  s[kept] = '\0';
  return kept;
}

int inst_check_string(char* s, size_t* position, bool cut) {
  auto* p = reinterpret_cast<unsigned char*>(s);
  for (size_t i = 0; p[i] != 0;) {
    if (lead(p[i])) {
      // A lead byte with no follower: position gets the NUL's index, and cut ends the string
      // before the lead byte.
      if (p[i + 1] == 0) {
        if (position != nullptr) *position = i + 1;
        if (cut) p[i] = 0;
        return 0;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  return 1;
}

// Removes spaces, slashes, backslashes and blank pairs from both ends, in place; inner ones stay,
// so '/a/b/ ' becomes 'a/b'.
void strip_path_separators(char* s) {
  auto* p = reinterpret_cast<unsigned char*>(s);
  const size_t len = std::strlen(s);
  auto separator = [](unsigned char c) { return c == ' ' || c == '/' || c == '\\'; };
  size_t end = 0;  // end of the last character that is kept
  for (size_t i = 0; i < len;) {
    const size_t width = lead(p[i]) && i + 1 < len ? 2 : 1;
    const bool drop = width == 1 ? separator(p[i]) : blank_pair(p + i);
    if (!drop) end = i + width;
    i += width;
  }
  size_t start = 0;
  // Leading separators are only looked for before end, so a string made only of separators becomes
  // empty.
  while (start < end) {
    if (separator(p[start]) && !lead(p[start]))
      ++start;
    else if (start + 1 < end && blank_pair(p + start))
      start += 2;
    else
      break;
  }
  const size_t kept = end - start;
  if (start != 0) std::memmove(s, s + start, kept);
  s[kept] = '\0';
}

}  // namespace install
