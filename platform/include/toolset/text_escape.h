// The one escaped form of a text kept in a line-oriented file or log (object
// stores, resource scripts, IL text, recorded drawing, print jobs), so that
// a text of any bytes stays on one line between quotes:
//   \"  \\  \n  \t   for quote, backslash, line feed and tab
//   \xhh            for every other byte below 0x20, 0x7F and every byte
//                   from 0x80 up, in lower-case hex
// Every other byte stands for itself. Readers accept hex digits of either
// case, so texts written with upper-case hex read the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace toolset {

std::string escape_text(std::string_view text);

// Decodes the escape whose backslash is at text[pos]: answers its byte and
// moves pos past it, or answers -1 and leaves pos alone when it is none of
// the forms above (or is cut short by the end of text).
int unescape_one(std::string_view text, std::size_t& pos);

// Decodes a whole escaped text (without its quotes). False at the first bad
// escape, with *bad_at (when given) at its backslash; out then holds what
// came before it.
bool unescape_text(std::string_view text, std::string& out, std::size_t* bad_at = nullptr);

}  // namespace toolset
