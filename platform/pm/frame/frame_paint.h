// How the frame controls look: the border, the title bar, the buttons of the
// system-menu icon and the min/max row, and menu item text with its mnemonic.
// Each paints through GPI into the presentation space it is given, so the
// recorder, render_window and the X screen all show the same pels.
#pragma once

#include <string>

#include "os2/pmwin.h"

namespace pm {

// The frame's border band of width b by its FS_* style, in the frame's own
// coordinates (cx by cy).
void paint_frame_border(HPS hps, ULONG style, LONG b, LONG cx, LONG cy);

// The title bar's band and centred text, in the active or inactive colours.
void paint_title_bar(HPS hps, RECTL r, const std::string& text, bool active);

// What a frame button shows.
enum class ButtonSymbol { system_menu, minimize, maximize, restore, hide };

// A raised button (sunken while pressed) with its symbol.
void paint_frame_button(HPS hps, RECTL r, ButtonSymbol symbol, bool pressed);

// A menu item's text left in r, without its `~` and with the character after
// it underlined.
void paint_menu_text(HPS hps, const std::string& text, RECTL r, LONG fore, LONG back);

}  // namespace pm
