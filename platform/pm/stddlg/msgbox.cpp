// WinMessageBox: the box's owner is disabled while it is up, the responder
// (the test driver) answers it, Help runs the calling queue's help hooks and
// then the help manager, and every box is logged. The box is sized to its
// text: the icon of its style at the top left, the text broken at words to
// at most half the screen's width beside it, the buttons centred below.
#include <algorithm>
#include <cstdio>

#include "../../dos/thread_internal.h"
#include "../controls/control_paint.h"
#include "../core/pm_internal.h"

namespace pm {
namespace {

// The buttons of each MB_* button style, in order.
const std::vector<ULONG> kButtons[] = {
    {MBID_OK},                          // MB_OK
    {MBID_OK, MBID_CANCEL},             // MB_OKCANCEL
    {MBID_RETRY, MBID_CANCEL},          // MB_RETRYCANCEL
    {MBID_ABORT, MBID_RETRY, MBID_IGNORE},  // MB_ABORTRETRYIGNORE
    {MBID_YES, MBID_NO},                // MB_YESNO
    {MBID_YES, MBID_NO, MBID_CANCEL},   // MB_YESNOCANCEL
    {MBID_CANCEL},                      // MB_CANCEL
    {MBID_ENTER},                       // MB_ENTER
    {MBID_ENTER, MBID_CANCEL},          // MB_ENTERCANCEL
};

// The box's measures in dialog units (the system font's: 2 pels each way).
constexpr SHORT kBoxMargin = 6, kIconSide = 16, kButtonCx = 44, kButtonCy = 14, kButtonStep = 48;

struct MessageBoxLayout {
  ULONG icon = 0;  // SPTR_ICON* of the style, 0 for none
  std::string icon_text;
  SHORT icon_y = 0;
  SHORT text_x = 0, text_y = 0, text_cx = 0, text_cy = 0;
  SHORT buttons_x = 0;
  SHORT cx = 0, cy = 0;
};

ULONG style_icon(ULONG style) {
  switch (style & 0x00F0) {
    case MB_ICONQUESTION: return SPTR_ICONQUESTION;
    case MB_ICONEXCLAMATION: return SPTR_ICONWARNING;
    case MB_ICONASTERISK: return SPTR_ICONINFORMATION;
    case MB_ICONHAND: return SPTR_ICONERROR;
    default: return 0;
  }
}

// Lays the box out for its text, measured in the system font as the text
// static draws it. Takes no lock of the window system.
MessageBoxLayout message_box_layout(const std::string& text, const std::string& caption, ULONG style,
                                    size_t buttons) {
  MessageBoxLayout l;
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  LONG max_cx = screen_cx / 2, char_cy = 16, text_px = 0, caption_px = 0;
  size_t lines = 1;
  if (HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0)) {
    SIZEL page{0, 0};
    if (HPS hps = GpiCreatePS(0, dc, &page, PU_PELS | GPIA_ASSOC)) {
      char_cy = controls::line_height(hps);
      std::vector<controls::TextLine> broken = controls::break_lines(hps, text, max_cx);
      lines = std::max<size_t>(1, broken.size());
      for (controls::TextLine t : broken) {
        RECTL r{0, 0, max_cx, char_cy};
        WinDrawText(hps, LONG(t.n), const_cast<PCH>(text.data() + t.at), &r, 0, 0, DT_LEFT | DT_QUERYEXTENT);
        text_px = std::max(text_px, r.xRight - r.xLeft);
      }
      RECTL r{0, 0, screen_cx, char_cy};
      WinDrawText(hps, LONG(caption.size()), const_cast<PCH>(caption.data()), &r, 0, 0, DT_LEFT | DT_QUERYEXTENT);
      caption_px = r.xRight - r.xLeft;
      GpiDestroyPS(hps);
    }
    DevCloseDC(dc);
  }
  lines = std::min<size_t>(lines, size_t(std::max<LONG>(1, screen_cy / 2 / char_cy)));
  auto du_x = [](LONG px) { return SHORT((px + kDialogUnitX - 1) / kDialogUnitX); };
  auto du_y = [](LONG px) { return SHORT((px + kDialogUnitY - 1) / kDialogUnitY); };
  l.icon = style_icon(style);
  if (l.icon) l.icon_text = "#" + std::to_string(l.icon);
  l.text_x = l.icon ? SHORT(kBoxMargin * 2 + kIconSide) : SHORT(kBoxMargin + 2);
  l.text_cx = std::max<SHORT>(du_x(text_px), 1);
  l.text_cy = du_y(LONG(lines) * char_cy);
  SHORT content = std::max<SHORT>(l.text_cy, l.icon ? kIconSide : 0);
  SHORT row = SHORT(buttons + ((style & MB_HELP) ? 1 : 0)) * kButtonStep - (kButtonStep - kButtonCx);
  // Room for the text, the row of buttons and the caption beside the title bar's icons.
  l.cx = std::max({SHORT(l.text_x + l.text_cx + kBoxMargin + 2), SHORT(row + 4 * kBoxMargin),
                   SHORT(du_x(caption_px) + 4 * kIconSide), SHORT(100)});
  l.buttons_x = SHORT((l.cx - row) / 2);
  l.text_y = SHORT(kBoxMargin + kButtonCy + kBoxMargin + content - l.text_cy);
  l.icon_y = SHORT(kBoxMargin + kButtonCy + kBoxMargin + content - kIconSide);
  SHORT title = du_y(WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) + WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME));
  l.cy = SHORT(kBoxMargin + kButtonCy + kBoxMargin + content + kBoxMargin + title);
  return l;
}

std::string hex(ULONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(v));
  return buf;
}

// Help pressed in a box: HK_HELP hooks of the calling queue, newest first, then the help manager.
void box_help(Lock& lk, HWND owner, ULONG id) {
  ThreadState& ts = me();
  std::vector<HookRec> hooks = ts.queue ? ts.queue->hooks : std::vector<HookRec>{};
  HAB hab = ts.hab;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (it->kind != HK_HELP) continue;
    auto hook = reinterpret_cast<PFNHELPHOOK>(it->fn);
    RECTL rect{0, 0, 0, 0};
    lk.unlock();
    BOOL stop = hook(hab, HLPM_WINDOW, USHORT(id), 0, &rect);
    lk.lock();
    if (stop) return;
  }
  help_for_message_box(lk, owner, id);
}

}  // namespace
}  // namespace pm

using namespace pm;

OS2API ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                           ULONG flStyle) {
  clear_error();
  os2::threads::CallScope call("WinMessageBox");
  ULONG kind = flStyle & 0x000F;
  if (kind >= sizeof kButtons / sizeof kButtons[0]) kind = MB_OK;
  const std::vector<ULONG>& buttons = kButtons[kind];
  MessageBoxLayout layout = message_box_layout(pszText ? pszText : "", pszCaption ? pszCaption : "", flStyle,
                                               buttons.size());
  clear_error();
  Lock lk(state().lock);
  MessageBoxRequest req{0, hwndOwner, pszText ? pszText : "", pszCaption ? pszCaption : "", idWindow, flStyle,
                        os2::threads::current()};
  std::string line = "owner=" + std::to_string(hwndOwner) + " id=" + std::to_string(idWindow) +
                     " style=" + hex(flStyle) + " caption=\"" + req.caption + "\" text=\"" + req.text + "\"";
  auto log = state().log;
  if (!me().queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    lk.unlock();
    if (log) log("msgbox", line + " answer=error (no message queue)");
    return MBID_ERROR;
  }
  register_standard_classes(lk);
  size_t default_index = std::min<size_t>((flStyle >> 8) & 3, buttons.size() - 1);
  // The box is a dialog: the icon, the text, its buttons (ids are the MBID values) and Help.
  std::vector<PMDLGITEM> items;
  if (layout.icon)
    items.push_back({WC_STATIC, 0x101, layout.icon_text.c_str(), kBoxMargin, layout.icon_y, kIconSide, kIconSide,
                     WS_VISIBLE | SS_SYSICON, nullptr, nullptr});
  items.push_back({WC_STATIC, 0x100, req.text.c_str(), layout.text_x, layout.text_y, layout.text_cx, layout.text_cy,
                   WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK, nullptr, nullptr});
  static const char* const kNames[] = {"", "OK", "Cancel", "~Abort", "~Retry", "~Ignore", "~Yes", "~No", "Help",
                                       "Enter"};
  SHORT x = layout.buttons_x;
  for (size_t i = 0; i < buttons.size(); ++i, x += kButtonStep)
    items.push_back({WC_BUTTON, USHORT(buttons[i]), kNames[buttons[i]], x, kBoxMargin, kButtonCx, kButtonCy,
                     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == default_index ? BS_DEFAULT : ULONG(0)), nullptr,
                     nullptr});
  if (flStyle & MB_HELP)
    items.push_back({WC_BUTTON, MBID_HELP, "Help", x, kBoxMargin, kButtonCx, kButtonCy,
                     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS, nullptr, nullptr});
  PMDLGTEMPLATE t{USHORT(idWindow), req.caption.c_str(),
                  SHORT((sysvalue(SV_CXSCREEN) / kDialogUnitX - layout.cx) / 2),
                  SHORT((sysvalue(SV_CYSCREEN) / kDialogUnitY - layout.cy) / 2), layout.cx, layout.cy,
                  FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, items.data(), ULONG(items.size())};
  HWND box = create_dialog(lk, hwndParent ? hwndParent : HWND_DESKTOP, hwndOwner, WinDefDlgProc, t, nullptr);
  if (!box) {
    lk.unlock();
    if (log) log("msgbox", line + " answer=error (box not created)");
    return MBID_ERROR;
  }
  find_window(box)->dialog->system_dialog = true;
  // The default button (MB_DEFBUTTONn) takes the focus when the box shows.
  Window* bw = find_window(box);
  for (HWND c : bw->children)
    if (Window* cw = find_window(c); cw && cw->id == buttons[default_index]) bw->dialog->focus_on_init = c;
  req.box = box;
  // The responder answers once the box is up; without one the default button
  // is pressed, unless a person is there to answer.
  ULONG answer = buttons[default_index];
  bool offered = true;
  auto responder = state().msgbox_responder;
  // On a screen without the driver a person answers: the box waits for input.
  if (responder || !screen.load()) {
    find_window(box)->dialog->on_start = [&, box, responder] {
      bool help_first = false;
      bool answered = !responder || responder(req, answer, help_first);
      if (!answered) answer = MBID_CANCEL;
      const bool escape = answer == kMessageBoxEscape;
      offered = escape || std::find(buttons.begin(), buttons.end(), answer) != buttons.end();
      Lock l(state().lock);
      if (help_first && (flStyle & MB_HELP)) box_help(l, hwndOwner, idWindow);
      if (escape)
        post(l, box, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_ESC));
      else
        post(l, box, WM_COMMAND, MPFROMSHORT(offered ? answer : MBID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    };
  }
  // The modal loop serves sends, timers and the thread's other windows; the
  // owner is disabled meanwhile. WM_QUIT ends it as Cancel.
  ULONG result = process_dialog(lk, box);
  if (find_window(box)) destroy_window(lk, box);
  lk.unlock();
  if (log) {
    log("msgbox", line + " answer=" + std::to_string(result));
    if (!offered) log("failure", "message box " + std::to_string(idWindow) + " answered with a button it lacks");
  }
  return offered ? result : MBID_ERROR;
}
