// Glyphs for the rasteriser's text: each catalogue family drawn with an
// outline face that fontconfig picks from one pinned font directory, one
// glyph per character cell at the catalogue's advances, without antialiasing.
#pragma once

#include <cairo.h>

#include <string>

#include "../gpi/gpi_internal.h"

namespace pm::gpi {

// Draws a text operation's characters (code page 850) on cr with the source
// already set: each glyph inside its cell (the character's advance by the
// font's maximum baseline extent), squeezed across when it is wider; a
// character no face has (controls) is drawn as a block in its cell.
void paint_glyphs(cairo_t* cr, const Op& op);

// The font file drawing a family, or "" when it is drawn as blocks.
std::string glyph_face_file(const char* family, bool italic);

// The fontconfig configuration (XML) faces are chosen from; empty restores
// the built-in one. Faces chosen before are forgotten. For tests.
void set_glyph_font_config(const std::string& xml);

}  // namespace pm::gpi
