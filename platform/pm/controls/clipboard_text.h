// Text through the clipboard for the controls' cut, copy and paste: each call
// opens and closes the clipboard around its work.
#pragma once

#include <string>

namespace pm::controls {

// Empties the clipboard and puts text (CR LF line ends) in CF_TEXT.
bool put_clipboard_text(const std::string& text);
// The CF_TEXT text, false when there is none.
bool get_clipboard_text(std::string& text);

}  // namespace pm::controls
