// Message boxes: every message the browser shows, loaded from the string
// table, formatted with the arguments given and shown in one of the boxes.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ui/ui.h"

namespace browser {

// report takes the icon from the style's low byte, so error_box (low byte 0x40) gets the error
// caption and alarm, and info_box (0x30) gets the info ones.
const MessageBox warning_box(0x4020);
const MessageBox error_box(0x4040);
const MessageBox info_box(0x4030);
// These show their box with a help hook in place, so a help request from the box reaches
// message_help_hook.
const HelpMessageBox help_warning_box(0x0020);
const HelpMessageBox help_error_box(0x0040);
const HelpMessageBox help_info_box(0x0030);

namespace {

// Called by report with the final text and caption just before the box is shown.
std::atomic<MessageBox::Observer> g_observer{nullptr};
std::atomic<HAB> g_help_hab{0};
// Both are set by set_help_target; the anchor block serves string loading and desktop-owned help
// boxes, and the callback opens a help panel.
std::atomic<void (*)(ULONG)> g_open_panel{nullptr};

// One printf conversion of a template: flags, width, precision, length and
// the conversion letter, reproduced for snprintf.
struct Conversion {
  std::string flags_width;  // "%-7", "%07", "%"
  char letter = 0;
  std::size_t length = 0;  // characters of the template it takes
};

// Reads the conversion that starts at the '%' at position at. For "%-07.3ld" the flags and width
// become "%-07.3", the 'l' is skipped, the letter is 'd' and the length is 8.
bool parse_conversion(const std::string& t, std::size_t at, Conversion& c) {
  std::size_t i = at + 1;
  c.flags_width = "%";
  while (i < t.size() && std::strchr("-+ #0", t[i])) c.flags_width += t[i++];
  int digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 3) c.flags_width += t[i++], ++digits;
  if (i < t.size() && t[i] == '.') {
    c.flags_width += t[i++];
    digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 3) c.flags_width += t[i++], ++digits;
  }
  while (i < t.size() && (t[i] == 'l' || t[i] == 'h')) ++i;
  // A missing or unknown letter fails, and so does a fourth digit of width or precision, since the
  // digit then stands where the letter should be.
  if (i >= t.size() || !std::strchr("sdiuxXc", t[i])) return false;
  c.letter = t[i];
  c.length = i + 1 - at;
  return true;
}

}  // namespace

namespace {

// A text argument as a message shows it: whole, or its beginning and end.
std::string shown_argument(const std::string& text) {
  // Longer texts keep keep / 2 leading and keep - keep / 2 trailing characters around "...". If
  // the limit were 20, keep is 17: 8 leading, "...", 9 trailing, 20 in all.
  if (text.size() <= kMessageArgumentShown) return text;
  const std::size_t keep = kMessageArgumentShown - 3;
  return text.substr(0, keep / 2) + "..." + text.substr(text.size() - (keep - keep / 2));
}

}  // namespace

// Arguments are used left to right, one per conversion; arguments left over after the last
// conversion are ignored.
std::string format_message(const std::string& templ, std::initializer_list<MessageArg> args) {
  std::string out;
  const MessageArg* next = args.begin();
  char buf[64];
  for (std::size_t i = 0; i < templ.size();) {
    if (templ[i] != '%') {
      out += templ[i++];
      continue;
    }
    if (i + 1 < templ.size() && templ[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Conversion c;
    // A '%' that does not start a valid conversion, such as a lone '%' at the end, is copied as
    // plain text.
    if (!parse_conversion(templ, i, c)) {
      out += templ[i++];
      continue;
    }
    i += c.length;
    if (next == args.end()) continue;  // more conversions than arguments insert nothing
    const MessageArg& a = *next++;
    std::string piece;
    // A text argument always goes through %s with the conversion's flags, width and precision,
    // whatever letter the template has; a number under %s is written in decimal by to_string.
    if (c.letter == 's' || a.is_text()) {
      std::string text = a.is_text() ? shown_argument(a.text()) : std::to_string(a.number());
      std::string conversion = c.flags_width + "s";
      // Width and precision are at most three digits, so the piece stays bounded.
      int n = std::snprintf(nullptr, 0, conversion.c_str(), text.c_str());
      piece.resize(static_cast<std::size_t>(n > 0 ? n : 0));
      if (n > 0) std::snprintf(piece.data(), piece.size() + 1, conversion.c_str(), text.c_str());
    } else if (c.letter == 'c') {
      // Flags and width are ignored for 'c'.
      piece = std::string(1, static_cast<char>(a.number()));
    } else {
      // The number gets an 'l' length before the letter, so "%5d" becomes "%5ld".
      std::string conversion = c.flags_width + "l" + c.letter;
      std::snprintf(buf, sizeof buf, conversion.c_str(), a.number());
      piece = buf;
    }
    out += piece;
  }
  return out;
}

// The window id is not used here; only HelpMessageBox passes it on. Only the low 16 bits of the
// result are kept.
ULONG MessageBox::show(HWND owner, const char* text, const char* caption, ULONG, ULONG style) const {
  return WinMessageBox(HWND_DESKTOP, owner, text, caption, 0, style) & 0xFFFF;
}

ULONG HelpMessageBox::show(HWND owner, const char* text, const char* caption, ULONG window_id, ULONG style) const {
  // A desktop-owned box has no anchor block of its own to query, so the one stored by
  // set_help_target is used.
  HAB hab = owner == HWND_DESKTOP ? g_help_hab.load() : WinQueryAnchorBlock(owner);
  PFN hook = reinterpret_cast<PFN>(&message_help_hook);
  // The hook is set just before the modal box and released right after it, so it is in place only
  // while this box is up.
  WinSetHook(hab, HMQ_CURRENT, HK_HELP, hook, 0);
  ULONG result = WinMessageBox(HWND_DESKTOP, owner, text, caption, window_id, style);
  WinReleaseHook(hab, HMQ_CURRENT, HK_HELP, hook, 0);
  return result & 0xFFFF;
}

void MessageBox::set_observer(Observer observer) { g_observer.store(observer); }

ULONG MessageBox::report(const MessageBox& box, ULONG id, HWND owner, std::initializer_list<MessageArg> args) {
  char templ[256];
  HAB hab = g_help_hab.load();
  // Both strings are loaded before any box is shown. If either one is missing, the user hears only
  // an error alarm and 0xFFFF is returned.
  if (WinLoadString(hab, 0, id, sizeof templ, templ) <= 0) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return 0xFFFF;
  }
  const ULONG icon = box.style() & 0xFF;
  ULONG caption_id = kCaptionWarning, alarm = WA_WARNING;
  if (icon & 0x40) {
    caption_id = kCaptionError;
    alarm = WA_ERROR;
  } else if (icon & 0x30) {
    caption_id = kCaptionInfo;
    alarm = WA_NOTE;
  }
  char caption[256];
  if (WinLoadString(hab, 0, caption_id, sizeof caption, caption) <= 0) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return 0xFFFF;
  }
  WinAlarm(HWND_DESKTOP, alarm);
  std::string text = format_message(templ, args);
  // The observer sees the same text and caption the box will show, before the box blocks.
  if (Observer o = g_observer.load()) o(id, text, caption, box.style());
  return box.show(owner, text.c_str(), caption, id, box.style());
}

void set_help_target(HAB hab, void (*open_panel)(ULONG panel)) {
  g_help_hab.store(hab);
  g_open_panel.store(open_panel);
}

BOOL EXPENTRY message_help_hook(HAB, SHORT, USHORT topic, USHORT subtopic, PRECTL) {
  // Opens the panel named by the topic, or by the subtopic when the topic is 0.
  if (auto open = g_open_panel.load()) open(topic != 0 ? topic : subtopic);
  return FALSE;
}

void LoaderMessageBoxes::report(tvl::Box box, int message_id, const std::string& insert) {
  // Only help_error maps to a help box; every other loader box kind is shown as a plain error box.
  const MessageBox& shown = box == tvl::Box::help_error ? static_cast<const MessageBox&>(help_error_box) : error_box;
  // An empty insert passes no arguments, so any conversion in the template inserts nothing.
  if (insert.empty())
    MessageBox::report(shown, static_cast<ULONG>(message_id), HWND_DESKTOP);
  else
    MessageBox::report(shown, static_cast<ULONG>(message_id), HWND_DESKTOP, {MessageArg(insert)});
}

LoaderMessageBoxes& loader_message_boxes() {
  // Built on the first call and returned as the same object after that.
  static LoaderMessageBoxes boxes;
  return boxes;
}

}  // namespace browser
