// The single-byte code page the programs use (850) against Unicode: the X11
// screen's keys and clipboard and the rasteriser's glyphs share this table.
#pragma once

#include <cstdint>

namespace pm {

// The byte of a Unicode character (-1 when the page has none) and the Unicode
// character of a byte (bytes below 0x80 are ASCII, controls included).
int cp850_of_unicode(uint32_t u);
uint32_t unicode_of_cp850(unsigned char c);

}  // namespace pm
