// The single-byte code page the programs use by default (850) against
// Unicode: the file-name translation at the file system's edge, the
// rasteriser's glyphs and the X11 screen's keys and clipboard share this
// table.
#pragma once

#include <cstdint>

namespace toolset {

// The byte of a Unicode character (-1 when the page has none) and the Unicode
// character of a byte (bytes below 0x80 are ASCII, controls included).
int cp850_of_unicode(uint32_t u);
uint32_t unicode_of_cp850(unsigned char c);

}  // namespace toolset
