// What the X11 screen translates: keysyms to virtual keys, and characters
// between Unicode and the single-byte code page the programs use (850).
#pragma once

#include <cstdint>
#include <string>

#include "../core/codepage.h"
#include "os2/pmwin.h"

namespace pm::x11 {

// The VK_ code of a keysym; 0 when the key has none.
USHORT vk_of_keysym(unsigned long keysym);
// The character a keysym types, as Unicode; 0 when it types none.
uint32_t unicode_of_keysym(unsigned long keysym);
// Code page 850 single characters, shared with the rasteriser.
using pm::cp850_of_unicode;
using pm::unicode_of_cp850;
// Whole strings, for the clipboard: code page text with CR LF line ends to
// UTF-8 with LF, and back (characters outside the page become '?'). Either
// way the CRs right before an LF are part of the line end, so another
// client's CR LF pastes as one line end.
std::string utf8_of_cp850_text(const std::string& text);
std::string cp850_text_of_utf8(const std::string& utf8);

}  // namespace pm::x11
