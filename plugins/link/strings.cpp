// The link plug-in's own string routines and its message style table.
#include <cstring>

#include "link/link.h"

namespace linkopt {

namespace {

// True only while double-byte mode is on and the code page's table marks c as a lead byte; each
// scanner below then steps over the following byte, so a trail byte is never taken for a separator
// or the searched character.
bool lead(unsigned char c) { return support::dbcs_active != 0 && support::dbcs_lead_table[c] != 0; }

constexpr ULONG kWarning = MB_ICONEXCLAMATION, kCritical = MB_ICONHAND, kInformation = MB_ICONASTERISK;

// No row allows a Help button.
constexpr support::message_style kStyles[] = {
    {2050, kCritical | MB_OK, false, false},     {2051, kWarning | MB_OK, true, false},
    {2058, kWarning | MB_OK, false, false},      {2059, kWarning | MB_YESNO, true, false},
    {2060, kWarning | MB_OK, false, false},      {2061, kWarning | MB_OK, true, false},
    {2062, kWarning | MB_OK, false, false},      {2063, kWarning | MB_OK, true, false},
    {2064, kWarning | MB_OK, true, false},       {2076, kCritical | MB_ENTER, true, false},
    {2077, kCritical | MB_ENTER, true, false},   {2078, kCritical | MB_ENTER, true, false},
    {2079, kCritical | MB_ENTER, true, false},   {6702, kWarning | MB_OK, false, false},
    {6706, kWarning | MB_YESNO, false, false},   {6707, kWarning | MB_YESNO, false, false},
    {6709, kInformation | MB_OK, false, false},  {6716, kWarning | MB_YESNO, false, false},
    {6717, kWarning | MB_YESNO, false, false},   {6718, kWarning | MB_YESNO, false, false},
    {6719, kWarning | MB_YESNO, true, false},    {8001, kWarning | MB_OK, false, false},
    {8002, kWarning | MB_OK, false, false},      {8005, kWarning | MB_OK, false, false},
    {8006, kWarning | MB_OK, false, false},      {8007, kWarning | MB_OK, false, false},
    {8008, kWarning | MB_OK, false, false},      {8009, kWarning | MB_OK, false, false},
    {8010, kWarning | MB_OK, false, false},      {8011, kCritical | MB_ENTER, false, false},
    {20003, kWarning | MB_OK, true, false},      {20004, kWarning | MB_OK, true, false},
    {20005, kWarning | MB_OK, true, false},      {20007, kWarning | MB_YESNO, true, false},
};

}  // namespace

// The message functions look message ids up in this table, as no_memory and the export's
// out-of-memory path do in target.cpp.
std::span<const support::message_style> link_message_styles() { return kStyles; }

// Returns 1 when the path's file name, less its last extension, equals QVRNYCX2 ignoring case, and
// 0 otherwise or for null; the name starts after the last backslash, slash or colon outside a
// double-byte character, so "C:\dir\qvrnycx2.dll" gives "qvrnycx2" and 1.
int is_compile_options_dll(const char* path) {
  if (path == nullptr) return 0;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
      ++p;
      continue;
    }
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  std::string base(name);
  const char* dot = support::dbcs_strrchr(base.c_str(), '.');
  // Only the name's last dot counts, so "a.b.dll" leaves "a.b", and a dot in a directory is never
  // seen.
  if (dot != nullptr) base.resize(static_cast<size_t>(dot - base.c_str()));
  return support::dbcs_stricmp(base.c_str(), "QVRNYCX2") == 0 ? 1 : 0;
}

// Returns 0 when the text is null or empty or its value lies in minimum..maximum inclusive, else
// 1. A lowercase "0x" selects hex and any other leading 0 octal, so "0x4000" is 16384, "010" is 8,
// and "09" and "0X1" both fail.
int check_numeric(const char* text, uint32_t minimum, uint32_t maximum) {
  if (text == nullptr || text[0] == '\0') return 0;
  if (text[0] == '-') return 1;
  unsigned base = 10;
  const char* p = text;
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  size_t digits = 0;
  for (; *p != '\0'; ++p, ++digits) {
    unsigned d;
    const char c = *p;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return 1;
    if (d >= base) return 1;
    value = value * base + d;
    if (value > 0xFFFFFFFFull) return 1;  // never wrapped or clamped
  }
  if (digits == 0) return 1;  // "0x" alone
  return value < minimum || value > maximum ? 1 : 0;
}

// Returns the first single-byte ch, or the terminating NUL when there is none, but null for null
// or empty input; a lead byte alone at the end stops the search there.
const char* dbcs_find_char(const char* s, int ch) {
  if (s == nullptr || *s == '\0') return nullptr;
  for (; *s != '\0'; ++s) {
    if (lead(static_cast<unsigned char>(*s))) {
      if (s[1] == '\0') break;
      ++s;
      continue;
    }
    if (*s == static_cast<char>(ch)) return s;
  }
  return s + std::strlen(s);
}

// Returns the first byte that is neither a space nor, in double-byte mode, the pair 0x81 0x40; an
// all-blank string, an empty one or null gives null, not the string's end.
const char* skip_blanks(const char* s) {
  if (s == nullptr) return nullptr;
  for (; *s != '\0'; ++s) {
    if (*s == ' ') continue;
    if (support::dbcs_active != 0 && static_cast<unsigned char>(s[0]) == 0x81 &&
        static_cast<unsigned char>(s[1]) == 0x40) {
      ++s;
      continue;
    }
    return s;
  }
  return nullptr;
}

const char* find_blank(const char* s) {
  if (s == nullptr || *s == '\0') return nullptr;
  for (; *s != '\0'; ++s) {
    if (*s == ' ') return s;
    if (lead(static_cast<unsigned char>(*s))) {
      // Here the pair counts as a blank only when 0x81 is a lead byte, unlike in skip_blanks.
      if (static_cast<unsigned char>(s[0]) == 0x81 && static_cast<unsigned char>(s[1]) == 0x40) return s;
      if (s[1] == '\0') break;
      ++s;
    }
  }
  return s + std::strlen(s);
}

// Strips ch from both ends in place and returns the new length: "  ab  " with a space becomes "ab"
// and 2; null gives 0.
size_t strip_char(char* s, int ch) {
  if (s == nullptr) return 0;
  size_t length = std::strlen(s);
  const char c = static_cast<char>(ch);
  // Trailing: a double-byte character ends the stripping and is never split.
  while (length > 0) {
    // If the last character's start is not the final byte, that character is double-byte and the
    // trailing loop stops.
    const char* last = support::dbcs_prev_char(s, s + length);
    if (last != s + length - 1 || *last != c) break;
    --length;
  }
  s[length] = '\0';
  size_t start = 0;
  while (start < length && s[start] == c) ++start;
  if (start > 0) std::memmove(s, s + start, length - start + 1);
  return length - start;
}

}  // namespace linkopt
