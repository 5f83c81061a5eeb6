// The X11 screen behind pm::Screen and the drawing back end.
#pragma once

#include <string>

namespace pm::x11 {

// Connects to $DISPLAY and puts the screen in front of the recorder; false,
// with the reason, when the display cannot be opened.
bool start_screen(std::string& error);

}  // namespace pm::x11
