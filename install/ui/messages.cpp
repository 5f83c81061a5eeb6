// Message boxes: the table of buttons and icons by message id, the
// formatting of inserts into a message's text, and the box itself.
#include <cstring>

#include "install/install.h"
#include "os2/pm_win.h"
#include "program.h"

namespace install_ui {

namespace {

struct style_row {
  ULONG id, style;
  bool alarm = false;  // the note alarm sounds as the box comes up
};

constexpr ULONG kRetry = MB_RETRYCANCEL | MB_WARNING;
constexpr ULONG kOkInfo = MB_OK | MB_INFORMATION;
constexpr ULONG kOkWarn = MB_OK | MB_WARNING;

// The table that message_style and show_message search by id; an id it does not list gets MB_OK |
// MB_NOICON and no alarm, and only id 14 sounds the alarm.
constexpr style_row kStyles[] = {
    {1, kRetry},   {2, kOkInfo},  {3, kRetry},   {4, kOkInfo},  {5, MB_OK | MB_CRITICAL},
    {6, kOkInfo},  {7, kOkInfo},  {8, kOkInfo},  {9, kOkWarn},  {10, kOkInfo},
    {12, kOkWarn}, {13, MB_OKCANCEL | MB_QUERY}, {14, MB_OKCANCEL | MB_INFORMATION, true},
    {15, kOkWarn}, {16, MB_YESNO | MB_WARNING},  {17, kRetry},  {18, kRetry},
    {19, MB_YESNO | MB_QUERY},    {20, kRetry},  {21, kOkInfo}, {24, kRetry},  {25, kOkInfo},
    {27, kRetry},  {28, kRetry},  {29, kRetry},  {30, kRetry},  {31, kOkWarn}, {32, kOkWarn},
    {34, kOkInfo}, {35, MB_OKCANCEL | MB_QUERY}, {36, kOkWarn}, {37, kOkWarn},
    {50, MB_YESNO | MB_INFORMATION},             {51, kOkInfo}, {52, kOkWarn}, {53, kRetry},
    {54, kRetry},  {55, kRetry},  {59, kOkInfo}, {60, kOkInfo}, {62, MB_YESNOCANCEL | MB_QUERY},
    {64, MB_YESNO | MB_QUERY},    {65, kOkInfo}, {66, kOkInfo}, {67, kOkInfo}, {68, kOkWarn},
    {71, kOkInfo}, {72, kOkWarn}, {73, kOkInfo}, {74, MB_OKCANCEL | MB_QUERY},
    {75, MB_YESNO | MB_WARNING},  {76, kRetry},  {77, kRetry},  {78, kRetry},  {79, kOkWarn},
    {80, kOkWarn}, {224, kRetry},
};

// Messages whose box never has a Help button.
bool never_help(ULONG id) {
  for (ULONG n : {7u, 31u, 71u, 76u, 77u, 78u, 224u})
    if (id == n) return true;
  return false;
}

// Scans kStyles from the start and returns the first row with the id, or nullptr when none
// matches.
const style_row* style_of(ULONG id) {
  for (const style_row& r : kStyles)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

ULONG message_style(ULONG id) {
  const style_row* r = style_of(id);
  return r ? r->style : MB_OK | MB_NOICON;
}

// Copies the text byte by byte. "%%" gives one '%'; "%s", "%d", "%c", "%u" and their "%l" forms
// each take the next insert. A '%' followed by anything else is copied as it stands. For example,
// "Drive %c: full" with {"A"} gives "Drive A: full", and with no inserts it gives "Drive : full".
std::string format_message(const std::string& text, const std::vector<std::string>& inserts) {
  const size_t limit = kMessageRoom - 1;
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      size_t j = i + 1;
      if (text[j] == '%') {
        out += '%';
        i = j;
        continue;
      }
      // After "%l" with no letter from "sdcu", the '%' is copied, and the 'l' is copied on the
      // next pass.
      if (text[j] == 'l') ++j;
      if (j < text.size() && std::strchr("sdcu", text[j])) {
        if (next < inserts.size()) out += inserts[next];
        ++next;
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  // The loop stops only once the text is already at the limit, so a long last insert can
  // overshoot. The text is cut to the limit here. If the check fails, its length is taken again up
  // to the first NUL.
  if (out.size() > limit) {
    out.resize(limit);
    // A double-byte character cut in two loses its lead byte.
    size_t position = 0;
    if (!install::inst_check_string(out.data(), &position, true)) out.resize(std::strlen(out.c_str()));
  }
  return out;
}

ULONG show_message(HWND owner, ULONG id, const std::vector<std::string>& inserts) {
  program* p = current();
  HAB hab = p ? p->hab : 0;
  // Zeroed, so an id whose string cannot be loaded shows an empty text.
  char text[kMessageRoom] = {};
  WinLoadString(hab, 0, id, sizeof text, text);
  const std::string message = format_message(text, inserts);
  ULONG style = message_style(id) | MB_MOVEABLE | MB_APPLMODAL;
  ULONG window_id = 0;
  // Without a program state, or without a help instance, the box has no Help button and window id
  // 0.
  if (p && p->help != 0 && !never_help(id)) {
    style |= MB_HELP;
    window_id = id;
  }
  // The current pointer, such as a wait pointer, is replaced by the arrow while the box is up and
  // restored once it closes.
  const HPOINTER before = WinQueryPointer(HWND_DESKTOP);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  if (const style_row* r = style_of(id); r && r->alarm) WinAlarm(HWND_DESKTOP, WA_NOTE);
  // With no program state, the caption is empty.
  const ULONG answer = WinMessageBox(HWND_DESKTOP, owner, message.c_str(), p ? p->title.c_str() : "", window_id, style);
  WinSetPointer(HWND_DESKTOP, before);
  return answer;
}

}  // namespace install_ui
