// The regular-expression compiler and matcher, and wildcard conversion.
//
// Program items: a code byte, then its operands.
//   2 n     start of group n (0..8)        24 n   end of group n
//   4 c     the character c                8      any character
//   12 map  a 16-byte set of 7-bit codes   20     end of the text
//   36 n    the text of group n again      22     end of program
// Flag 1 (star) or 3 (bounded, then two bytes: low and high count, high 255
// meaning no bound) is or-ed into the code of the item it repeats.
#include "prolog/regexp.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "prolog/streams.h"

namespace prolog {
namespace {

enum : unsigned char {
  kGroupStart = 2,
  kChar = 4,
  kAny = 8,
  kSet = 12,
  kTextEnd = 20,
  kEnd = 22,
  kGroupEnd = 24,
  kBackRef = 36,
  kStar = 1,
  kBounded = 3,
};
constexpr int kGroups = 9;
constexpr int kSetBytes = 16;
constexpr int kUnboundedRepeats = 20000;

// Matcher state of the current compile and search.
int g_anchored;
int g_error;
const unsigned char* g_group_start[kGroups];
const unsigned char* g_group_end[kGroups];

// Whether the rest of a program matches at a text position does not depend
// on how the matcher got there unless the program has back-references. For
// such programs the search remembers every (text position, program position)
// after a repetition that failed, so that nested repetitions cost time in
// proportion to text length times program length rather than growing
// exponentially with their number.
bool g_remember_failures;
const unsigned char* g_text_start;
const unsigned char* g_program_start;
std::unordered_set<std::uint64_t> g_failures;

int advance(const unsigned char* lp, const unsigned char* ep);

int advance_after_repeat(const unsigned char* lp, const unsigned char* ep) {
  if (!g_remember_failures) return advance(lp, ep);
  std::uint64_t key = static_cast<std::uint64_t>(lp - g_text_start) << 16 | static_cast<std::uint64_t>(ep - g_program_start);
  if (g_failures.count(key)) return 0;
  int matched = advance(lp, ep);
  if (!matched) g_failures.insert(key);
  return matched;
}

// A set holds 7-bit codes; a byte of 128 or above stands for its low 7 bits,
// as a text byte is tested by them. Code 0 is never a member.
void set_member(unsigned char* set, int c) {
  c &= 0x7f;
  if (c != 0) set[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
}
bool in_set(const unsigned char* set, unsigned char c) {
  c &= 0x7f;
  return c != 0 && (set[c >> 3] & (1u << (c & 7))) != 0;
}

unsigned char* fail_compile(int number) {
  g_error = number;
  console_error() << "regexp: error(" << static_cast<long long>(number) << ")\n";
  console_error().flush();
  return nullptr;
}

// Does one item (code without flags) match at lp? Sets its width.
bool item_at(unsigned char code, const unsigned char* operand, const unsigned char* lp, std::size_t& width) {
  switch (code) {
    case kChar:
      width = 1;
      return *lp != 0 && *lp == operand[0];
    case kAny:
      width = 1;
      return *lp != 0;
    case kSet:
      width = 1;
      return *lp != 0 && in_set(operand, *lp);
    case kBackRef: {
      const unsigned char* b = g_group_start[operand[0]];
      width = static_cast<std::size_t>(g_group_end[operand[0]] - b);
      return std::strncmp(reinterpret_cast<const char*>(b), reinterpret_cast<const char*>(lp), width) == 0;
    }
  }
  return false;
}

std::size_t operand_bytes(unsigned char code) { return code == kSet ? kSetBytes : code == kAny ? 0 : 1; }

int advance(const unsigned char* lp, const unsigned char* ep) {
  for (;;) {
    unsigned char code = *ep++;
    unsigned char base = code & ~3u;
    switch (code) {
      case kGroupStart:
        g_group_start[*ep++] = lp;
        continue;
      case kGroupEnd:
        g_group_end[*ep++] = lp;
        continue;
      case kTextEnd:
        if (*lp == 0) continue;
        return 0;
      case kEnd:
        return 1;
      case kChar:
      case kAny:
      case kSet:
      case kBackRef: {
        std::size_t width;
        if (!item_at(code, ep, lp, width)) return 0;
        lp += width;
        ep += operand_bytes(code);
        continue;
      }
    }
    // A repeated item: take the longest run allowed, then back off.
    if (base != kChar && base != kAny && base != kSet && base != kBackRef) return 0;
    const unsigned char* operand = ep;
    ep += operand_bytes(base);
    long low = 0, high = -1;  // -1: no bound
    if ((code & 3) == kBounded) {
      low = ep[0];
      high = ep[1] == 255 ? low + kUnboundedRepeats : ep[1];
      ep += 2;
    }
    std::size_t width = 0;
    long count = 0;
    const unsigned char* p = lp;
    while (high < 0 || count < high) {
      if (!item_at(base, operand, p, width)) break;
      ++count;
      p += width;
      if (width == 0) {  // an empty group text repeats without moving
        count = high < 0 ? count : high;
        break;
      }
    }
    if (count < low) return 0;
    for (;;) {
      if (advance_after_repeat(p, ep)) return 1;
      if (count == low || width == 0) return 0;
      --count;
      p -= width;
    }
  }
}

bool has_back_reference(const unsigned char* program) {
  for (const unsigned char* ep = program;;) {
    unsigned char code = *ep++;
    unsigned char base = code & ~3u;
    if (code == kEnd) return false;
    if (base == kBackRef) return true;
    if (code == kGroupStart || code == kGroupEnd) {
      ++ep;
      continue;
    }
    if (code == kTextEnd) continue;
    ep += operand_bytes(base);
    if (code & 3) ep += (code & 3) == kBounded ? 2 : 0;
  }
}

}  // namespace

int regexp_last_error() { return g_error; }

unsigned char* regexp_compile(const char* expression, unsigned char* buffer, unsigned char* end, int delimiter) {
  auto in = reinterpret_cast<const unsigned char*>(expression);
  auto getc = [&]() -> int { return *in ? *in++ : 0; };
  auto peekc = [&]() -> int { return *in; };
  auto at_end = [&](int c) { return c == delimiter || c == '\n' || c == 0; };
  g_error = 0;
  g_anchored = 0;
  int opened = 0, closed = 0;
  unsigned char* ep = buffer;
  unsigned char* last = nullptr;

  int c = getc();
  if (at_end(c)) return fail_compile(41);
  if (c == '^')
    g_anchored = 1;
  else
    --in;

  // An item is refused (50) when it and the end code after it do not fit:
  // a program whose items and end code fill the buffer exactly compiles
  // (2047 characters and the end code are 4095 bytes).
  auto fits = [&](std::ptrdiff_t bytes) { return end - ep >= bytes; };
  for (;;) {
    if (!fits(1)) return fail_compile(50);
    c = getc();
    if (c != '*' && !(c == '\\' && peekc() == '{')) last = ep;
    if (at_end(c)) {
      *ep++ = kEnd;
      return ep;
    }
    switch (c) {
      case '.':
        if (!fits(2)) return fail_compile(50);
        *ep++ = kAny;
        continue;
      case '*':
        if (last == nullptr || *last == kGroupStart || *last == kGroupEnd) break;
        *last |= kStar;
        continue;
      case '$':
        if (!at_end(peekc())) break;
        if (!fits(2)) return fail_compile(50);
        *ep++ = kTextEnd;
        continue;
      case '[': {
        if (!fits(1 + kSetBytes + 1)) return fail_compile(50);
        *ep++ = kSet;
        unsigned char* set = ep;
        std::memset(set, 0, kSetBytes);
        bool negate = false;
        c = getc();
        if (c == '^') {
          negate = true;
          c = getc();
        }
        int previous = 0;
        do {
          if (c == 0 || c == '\n') return fail_compile(49);
          if (c == '-' && previous != 0) {
            c = getc();
            if (c == ']') {
              set_member(set, '-');
              break;
            }
            if (c == 0 || c == '\n') return fail_compile(49);
            for (int m = previous; m < c; ++m) set_member(set, m);
          }
          previous = c;
          set_member(set, c);
        } while ((c = getc()) != ']');
        if (negate) {
          for (int i = 0; i < kSetBytes; ++i) set[i] = static_cast<unsigned char>(~set[i]);
          set[0] &= 0xfe;
        }
        ep += kSetBytes;
        continue;
      }
      case '\\':
        c = getc();
        if (c == '\n' || c == 0 || c == delimiter) return fail_compile(36);
        if (c == '(') {
          if (opened >= kGroups) return fail_compile(43);
          if (!fits(3)) return fail_compile(50);
          *ep++ = kGroupStart;
          *ep++ = static_cast<unsigned char>(opened++);
          continue;
        }
        if (c == ')') {
          if (opened != closed + 1) return fail_compile(42);
          if (!fits(3)) return fail_compile(50);
          *ep++ = kGroupEnd;
          *ep++ = static_cast<unsigned char>(closed++);
          continue;
        }
        if (c == '{') {
          if (last == nullptr) break;
          // A group's start or end cannot be repeated, nor an item given a
          // second pair of counts.
          if (*last == kGroupStart || *last == kGroupEnd) return fail_compile(16);
          if ((*last & 3) == kBounded) return fail_compile(44);
          if (!fits(3)) return fail_compile(50);
          *last |= kBounded;
          bool second = false;
          for (;;) {
            c = getc();
            int count = 0;
            do {
              if (c < '0' || c > '9') return fail_compile(16);
              if (count <= 255) count = count * 10 + (c - '0');
            } while ((c = getc()) != '\\' && c != ',');
            if (count > 255) return fail_compile(11);
            *ep++ = static_cast<unsigned char>(count);
            if (c != ',') break;
            if (second) return fail_compile(44);
            second = true;
            if (peekc() == '\\') {
              getc();
              *ep++ = 255;
              break;
            }
          }
          if (getc() != '}') return fail_compile(45);
          if (!second) {
            unsigned char low = ep[-1];
            *ep++ = low;
          } else if (ep[-1] < ep[-2])
            return fail_compile(46);
          continue;
        }
        if (c == 'n') {
          c = '\n';
          break;
        }
        if (c >= '1' && c <= '9') {
          if (c - '1' >= closed) return fail_compile(25);
          if (!fits(3)) return fail_compile(50);
          *ep++ = kBackRef;
          *ep++ = static_cast<unsigned char>(c - '1');
          continue;
        }
        break;
    }
    if (!fits(3)) return fail_compile(50);
    last = ep;
    *ep++ = kChar;
    *ep++ = static_cast<unsigned char>(c);
  }
}

int regexp_step(const char* text, const unsigned char* program) {
  auto p = reinterpret_cast<const unsigned char*>(text);
  g_remember_failures = !has_back_reference(program);
  g_text_start = p;
  g_program_start = program;
  g_failures.clear();
  if (g_anchored) return advance(p, program);
  if (program[0] == kChar) {
    for (; *p; ++p)
      if (*p == program[1] && advance(p, program)) return 1;
    return 0;
  }
  do {
    if (advance(p, program)) return 1;
  } while (*p++);
  return 0;
}

int regexp_match_text(const char* expression, const char* text) {
  static unsigned char program[kRegexpProgramBytes];
  if (!regexp_compile(expression, program, program + sizeof program, 0)) {
    console_error() << "regexp: compile failed\n";
    console_error().flush();
    return 0;
  }
  return regexp_step(text, program);
}

int match_wildcard(const char* pattern, const char* text) {
  std::string expression;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '*')
      expression += ".*";
    else if (*p == '.' || *p == '\\')
      expression += std::string("\\") + *p;
    else
      expression += *p;
  }
  return regexp_match_text(expression.c_str(), text) ? 0 : 1;
}

}  // namespace prolog
