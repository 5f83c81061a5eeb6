// What the control procedures share: each control's model, kept per window,
// owner notifications and the window-text plumbing.
//
// A control's procedure always runs on the thread that owns the control, so
// its model is only touched there; the table itself is shared between threads
// and guarded. A notification may run owner code that destroys the control,
// so a procedure looks its model up again after notifying.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace pm::controls {

template <class Model>
class ModelTable {
 public:
  Model* find(HWND hwnd) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = models_.find(hwnd);
    return it == models_.end() ? nullptr : it->second.get();
  }
  Model* create(HWND hwnd) {
    std::lock_guard<std::mutex> g(lock_);
    auto& slot = models_[hwnd];
    slot = std::make_unique<Model>();
    return slot.get();
  }
  void erase(HWND hwnd) {
    std::unique_ptr<Model> gone;
    std::lock_guard<std::mutex> g(lock_);
    auto it = models_.find(hwnd);
    if (it == models_.end()) return;
    gone = std::move(it->second);
    models_.erase(it);
  }

 private:
  std::mutex lock_;
  std::map<HWND, std::unique_ptr<Model>> models_;
};

// A control's text and background colour, as its own colour presentation
// parameters (RGB or index form) set them. take_pres_colour reads parameter
// id into fore or back: whichever form was set last wins. RGB values up to 15
// would read as colour indexes when drawn, so those near-blacks are drawn
// black. Only the control's own parameters count (nothing inherited).
inline void take_pres_colour(HWND hwnd, ULONG id, LONG& fore, LONG& back) {
  LONG* colour = nullptr;
  switch (id) {
    case PP_FOREGROUNDCOLOR:
    case PP_FOREGROUNDCOLORINDEX: colour = &fore; break;
    case PP_BACKGROUNDCOLOR:
    case PP_BACKGROUNDCOLORINDEX: colour = &back; break;
    default: return;
  }
  LONG v = 0;
  if (WinQueryPresParam(hwnd, id, 0, nullptr, sizeof v, &v, QPF_NOINHERIT) != sizeof v) return;
  bool rgb = id == PP_FOREGROUNDCOLOR || id == PP_BACKGROUNDCOLOR;
  *colour = rgb ? (v <= 15 ? CLR_BLACK : v & 0xFFFFFF) : v;
}

// All four colour parameters, as a control reads them at WM_CREATE.
inline void take_pres_colours(HWND hwnd, LONG& fore, LONG& back) {
  for (ULONG id : {PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX})
    take_pres_colour(hwnd, id, fore, back);
}

// WM_CONTROL(id, code) to the control's owner; the result of the owner.
inline MRESULT notify(HWND hwnd, USHORT code, MPARAM mp2) {
  HWND owner = WinQueryWindow(hwnd, QW_OWNER);
  if (!owner) return nullptr;
  USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
  return WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, code), mp2);
}

inline MRESULT notify(HWND hwnd, USHORT code) { return notify(hwnd, code, MPFROMHWND(hwnd)); }

// The text a WM_SETWINDOWPARAMS carries, when it carries one.
inline bool text_from_params(MPARAM mp1, std::string& text) {
  auto* wp = static_cast<PWNDPARAMS>(mp1);
  if (!wp || !(wp->fsStatus & WPM_TEXT)) return false;
  if (!wp->pszText)
    text.clear();
  else if (wp->fsStatus & WPM_CCHTEXT)
    text.assign(wp->pszText, wp->cchText);
  else
    text.assign(wp->pszText);
  return true;
}

// Answers WM_QUERYWINDOWPARAMS from a control's own text.
inline MRESULT answer_text_query(MPARAM mp1, const std::string& text) {
  auto* wp = static_cast<PWNDPARAMS>(mp1);
  if (!wp) return nullptr;
  if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText > 0) {
    size_t n = std::min<size_t>(text.size(), wp->cchText - 1);
    std::memcpy(wp->pszText, text.data(), n);
    wp->pszText[n] = 0;
    wp->cchText = ULONG(n);
  } else if (wp->fsStatus & WPM_CCHTEXT) {
    wp->cchText = ULONG(text.size());
  }
  return MRFROMSHORT(TRUE);
}

// The text the window was created with (kept by the default procedure).
inline std::string initial_text(HWND hwnd) {
  WNDPARAMS wp{WPM_CCHTEXT, 0, nullptr, 0, nullptr, 0, nullptr};
  WinDefWindowProc(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr);
  std::string text(wp.cchText + 1, '\0');
  WNDPARAMS q{WPM_TEXT, ULONG(text.size()), text.data(), 0, nullptr, 0, nullptr};
  WinDefWindowProc(hwnd, WM_QUERYWINDOWPARAMS, &q, nullptr);
  text.resize(q.cchText);
  return text;
}

// Keeps the default procedure's copy in step, for code that reads it directly.
inline void store_text(HWND hwnd, const std::string& text) {
  WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, ULONG(text.size()), const_cast<PSZ>(text.c_str()), 0, nullptr, 0, nullptr};
  WinDefWindowProc(hwnd, WM_SETWINDOWPARAMS, &wp, nullptr);
}

inline ULONG style_of(HWND hwnd) { return WinQueryWindowULong(hwnd, QWL_STYLE); }

// A control painted at once (CS_SYNCPAINT) repaints inside its WM_SETFOCUS,
// and while it handles the one that takes the focus away the window system
// still names it as the focus window. `losing_focus` is the control doing
// so on this thread; `has_focus` answers as the control is to look once the
// change is done, so its focus frame or cursor goes with the focus.
inline thread_local HWND losing_focus = 0;
inline bool has_focus(HWND hwnd) { return hwnd != losing_focus && WinQueryFocus(HWND_DESKTOP) == hwnd; }

// Repaints a control for its WM_SETFOCUS (mp2 as the message has it): the
// focus frame or cursor comes or goes. `repaint` invalidates it.
template <class Repaint>
void repaint_for_focus(HWND hwnd, MPARAM mp2, Repaint repaint) {
  const HWND was = losing_focus;
  if (!SHORT1FROMMP(mp2)) losing_focus = hwnd;
  repaint();
  losing_focus = was;
}
inline void repaint_for_focus(HWND hwnd, MPARAM mp2) {
  repaint_for_focus(hwnd, mp2, [hwnd] { WinInvalidateRect(hwnd, nullptr, FALSE); });
}

// WM_CHAR parts.
struct Key {
  USHORT fs;
  USHORT ch;
  USHORT vk;
  bool down() const { return !(fs & KC_KEYUP); }
  bool virt() const { return (fs & KC_VIRTUALKEY) != 0; }
  bool chr() const { return (fs & KC_CHAR) != 0; }
  bool ctrl() const { return (fs & KC_CTRL) != 0; }
  bool shift() const { return (fs & KC_SHIFT) != 0; }
  bool alt() const { return (fs & KC_ALT) != 0; }
};
inline Key key_of(MPARAM mp1, MPARAM mp2) { return Key{SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)}; }

// Row height of list-like controls: the system font's maximum baseline extent.
constexpr LONG kRowHeight = 16;

// Selects into hps the font the window's own PP_FONTNAMESIZE names (such as
// "10.System Monospaced", from its template or WinSetPresParam) when the
// catalogue has that face at that size; otherwise hps keeps its font.
inline void use_pres_font(HWND hwnd, HPS hps) {
  char buf[FACESIZE + 8] = {};
  ULONG n = WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, nullptr, sizeof buf - 1, buf, QPF_NOINHERIT);
  std::string s(buf, strnlen(buf, std::min<size_t>(n, sizeof buf - 1)));
  size_t dot = s.find('.');
  if (dot == 0 || dot == std::string::npos || dot > 3 || dot + 1 >= s.size()) return;
  LONG points = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (s[i] < '0' || s[i] > '9') return;
    points = points * 10 + (s[i] - '0');
  }
  const std::string face = s.substr(dot + 1);
  LONG none = 0, count = GpiQueryFonts(hps, QF_PUBLIC, face.c_str(), &none, 0, nullptr);
  if (count <= 0) return;
  std::vector<FONTMETRICS> fm(static_cast<size_t>(count));
  GpiQueryFonts(hps, QF_PUBLIC, face.c_str(), &count, sizeof(FONTMETRICS), fm.data());
  for (LONG i = 0; i < count && i < LONG(fm.size()); ++i) {
    if (fm[size_t(i)].sNominalPointSize != points * 10) continue;
    FATTRS fa{};
    fa.usRecordLength = sizeof fa;
    fa.lMatch = fm[size_t(i)].lMatch;
    std::memcpy(fa.szFacename, fm[size_t(i)].szFacename, FACESIZE);
    constexpr LONG kPresFont = 1;
    if (GpiCreateLogFont(hps, nullptr, kPresFont, &fa) == FONT_MATCH) GpiSetCharSet(hps, kPresFont);
    return;
  }
}

}  // namespace pm::controls
