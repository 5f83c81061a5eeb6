// The escaped text form (toolset/text_escape.h).
#include "toolset/text_escape.h"

namespace toolset {
namespace {

// Gives a hex digit's value in either case, or -1 for any other character, so callers test for a
// negative result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A quote or backslash gets a backslash in front, newline and tab become \n and \t, and any other
// byte below 0x20 or from 0x7F up becomes \x with two lowercase digits. For example, '\r' gives
// "\x0d" and 0xE9 gives "\xe9". The reserve covers only text that needs no escapes.
std::string escape_text(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The byte is made unsigned so that bytes from 0x80 compare above 0x7F instead of as
    // negatives.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Decodes one escape starting at the backslash at pos. It returns a byte from 0 to 255 and moves
// pos past the escape, or returns -1 and leaves pos unchanged. For example, "a\x1F!" at pos 1
// gives 0x1F with pos 5.
int unescape_one(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '\\' || pos + 1 >= text.size()) return -1;
  switch (text[pos + 1]) {
    case '"':
    case '\\':
      pos += 2;
      return static_cast<unsigned char>(text[pos - 1]);
    case 'n':
      pos += 2;
      return '\n';
    case 't':
      pos += 2;
      return '\t';
    case 'x': {
      // Both hex digits must be inside the text; pos + 3 is the last one.
      if (pos + 3 >= text.size()) return -1;
      int hi = hex_value(text[pos + 2]), lo = hex_value(text[pos + 3]);
      if (hi < 0 || lo < 0) return -1;
      pos += 4;
      return hi * 16 + lo;
    }
    default:
      return -1;
  }
}

bool unescape_text(std::string_view text, std::string& out, std::size_t* bad_at) {
  out.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] != '\\') {
      out += text[pos++];
      continue;
    }
    int byte = unescape_one(text, pos);
    if (byte < 0) {
      // pos still points at the failing backslash, because unescape_one does not move it on
      // failure.
      if (bad_at) *bad_at = pos;
      return false;
    }
    out += static_cast<char>(byte);
  }
  return true;
}

}  // namespace toolset
