// The default window procedure and the table of standard window classes.
#include <algorithm>
#include <cstring>

#include "../frame/frame_paint.h"
#include "pm_internal.h"

namespace pm {

namespace {

// Procedure for classes with no behaviour of their own, such as "#39" in the table below.
MRESULT EXPENTRY plain_control_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY titlebar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_BUTTON1DBLCLK) {
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    SWP swp;
    WinQueryWindowPos(frame, &swp);
    // Double-clicking toggles the frame: a maximized frame is restored, any other is maximized,
    // through a posted WM_SYSCOMMAND.
    WinPostMsg(frame, WM_SYSCOMMAND, MPFROMSHORT((swp.fl & SWP_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE),
               MPFROM2SHORT(CMDSRC_OTHER, TRUE));
    return MRFROMSHORT(TRUE);
  }
  if (msg == WM_PAINT) {
    std::string text;
    bool active = false;
    {
      Lock lk(state().lock);
      Window* t = find_window(hwnd);
      if (!t) return nullptr;
      text = t->text;
      active = state().active && state().active == t->parent;
    }
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    paint_title_bar(hps, r, text, active);
    WinEndPaint(hps);
    return nullptr;
  }
  if (msg == WM_BUTTON1DOWN || msg == WM_MOUSEMOVE || msg == WM_BUTTON1UP) {
    Lock lk(state().lock);
    Window* t = find_window(hwnd);
    // When frame_track_mouse takes the mouse message for the parent frame, the bar answers TRUE
    // and the default procedure never sees it.
    if (t && frame_track_mouse(lk, hwnd, t->parent, msg, mp1, true)) return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The standard classes. Controls not modelled yet behave as plain windows.
struct StandardClass {
  const char* name;
  PFNWP pfn;
  ULONG style;
  ULONG cbData;
};
// Each entry gives the name, procedure, class style and window-data bytes. The frame's data
// extends 8 bytes past QWL_HWNDFOCUSSAVE, so set_focus can store the saved focus there.
const StandardClass kStandardClasses[] = {
    {"#1", frame_proc, CS_FRAME | CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_SAVEBITS, QWL_HWNDFOCUSSAVE + 8},
    {"#2", controls::combobox_proc, CS_PARENTCLIP, 8},
    {"#3", button_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#4", menu_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#5", controls::static_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#6", controls::entryfield_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#7", controls::listbox_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#8", controls::scrollbar_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#9", titlebar_proc, CS_PARENTCLIP | CS_SYNCPAINT, 8},
    {"#10", controls::mle_proc, CS_PARENTCLIP, 8},
    {"#32", controls::spinbutton_proc, CS_PARENTCLIP, 8},
    {"#37", controls::container_proc, CS_PARENTCLIP, 8},
    {"#38", controls::slider_proc, CS_PARENTCLIP, 8},
    {"#39", plain_control_proc, CS_PARENTCLIP, 8},
    {"#40", controls::notebook_proc, CS_PARENTCLIP, 8},
};

HWND top_frame(HWND hwnd) {
  HWND top = top_level_of(hwnd);
  return top;
}

// A frame's title bar shows whether the frame is active: it repaints when that changes.
void invalidate_title(Lock& lk, HWND frame) {
  Window* f = find_window(frame);
  if (!f) return;
  for (HWND c : f->children) {
    Window* cw = find_window(c);
    // Only the first title bar that is not being destroyed is invalidated.
    if (cw && cw->id == FID_TITLEBAR && !cw->destroying) {
      invalidate(lk, c, false);
      return;
    }
  }
}

// Default WM_FOCUSCHANGE handling. Losing focus sends deselection and focus loss and deactivates
// the top-level frame. Gaining focus activates that frame and brings it to the front, then sends
// selection and focus. Each step can be suppressed by its FC_ flag.
void default_focus_change(Lock& lk, HWND hwnd, HWND other, bool set, USHORT flags) {
  Pm& p = state();
  HWND mine = top_frame(hwnd);
  HWND theirs = top_frame(other);
  if (!set) {
    if (!(flags & FC_NOLOSESELECTION)) send(lk, hwnd, WM_SETSELECTION, MPFROMSHORT(FALSE), nullptr);
    if (!(flags & FC_NOLOSEFOCUS)) send(lk, hwnd, WM_SETFOCUS, MPFROMHWND(other), MPFROMSHORT(FALSE));
    // Deactivation happens only when focus leaves the active top-level frame for another. Moving
    // between two controls of one frame leaves p.active unchanged.
    if (mine && mine != theirs && !(flags & FC_NOLOSEACTIVE) && p.active == mine) {
      p.active = 0;
      send(lk, mine, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(theirs));
      invalidate_title(lk, mine);
    }
    return;
  }
  if (mine && mine != theirs && !(flags & FC_NOSETACTIVE) && p.active != mine) {
    HWND was = p.active;
    p.active = mine;
    // The previously active frame's title repaints as inactive before the new frame is sent
    // WM_ACTIVATE.
    if (was) invalidate_title(lk, was);
    Window* m = find_window(mine);
    if (m && !(flags & FC_NOBRINGTOTOP)) {
      Window* parent = find_window(m->parent);
      if (parent) {
        auto& c = parent->children;
        // Moves the frame to the front of its parent's child list, the order that activate_next
        // walks on the desktop.
        c.erase(std::remove(c.begin(), c.end(), mine), c.end());
        c.insert(c.begin(), mine);
      }
    }
    send(lk, mine, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(hwnd));
    invalidate_title(lk, mine);
  }
  if (!(flags & FC_NOSETSELECTION)) send(lk, hwnd, WM_SETSELECTION, MPFROMSHORT(TRUE), nullptr);
  if (!(flags & FC_NOSETFOCUS)) send(lk, hwnd, WM_SETFOCUS, MPFROMHWND(other), MPFROMSHORT(TRUE));
}

}  // namespace

void register_standard_classes(Lock& lk) {
  Pm& p = state();
  // Runs once per state; the callers hold the lock.
  if (p.classes_registered) return;
  p.classes_registered = true;
  for (const StandardClass& c : kStandardClasses) p.classes[c.name] = ClassRec{c.name, c.pfn, c.style, c.cbData};
}

}  // namespace pm

using namespace pm;

OS2API MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window(hwnd);
  if (!w) return nullptr;
  switch (msg) {
    case WM_SETWINDOWPARAMS: {
      auto* wp = static_cast<PWNDPARAMS>(mp1);
      if (!wp) return nullptr;
      // With WPM_CCHTEXT the length is cchText, otherwise strlen; a null pszText clears the text.
      if (wp->fsStatus & WPM_TEXT)
        w->text.assign(wp->pszText ? wp->pszText : "",
                       wp->pszText ? ((wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(wp->pszText)) : 0);
      return MRFROMSHORT(TRUE);
    }
    case WM_QUERYWINDOWPARAMS: {
      auto* wp = static_cast<PWNDPARAMS>(mp1);
      if (!wp) return nullptr;
      if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText > 0) {
        // Truncates to cchText - 1 characters plus a terminator and reports the copied length in
        // cchText.
        size_t n = std::min<size_t>(w->text.size(), wp->cchText - 1);
        std::memcpy(wp->pszText, w->text.data(), n);
        wp->pszText[n] = 0;
        wp->cchText = ULONG(n);
      } else if (wp->fsStatus & WPM_CCHTEXT) {
        wp->cchText = ULONG(w->text.size());
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_FOCUSCHANGE:
      default_focus_change(lk, hwnd, HWNDFROMMP(mp1), SHORT1FROMMP(mp2) != 0, SHORT2FROMMP(mp2));
      return nullptr;
    case WM_PAINT:
      w->invalid = false;
      return nullptr;
    case WM_CLOSE:
      // WM_QUIT goes to the thread's queue (window 0) and ends its message loop.
      post(lk, 0, WM_QUIT, nullptr, nullptr);
      return nullptr;
    case WM_CHAR: {
      // Keys a window does not use travel up the owner chain.
      HWND owner = w->owner;
      // The owner's answer becomes the result; an owner that is missing or is the desktop ends the
      // chain with nullptr.
      if (owner && !is_desktop(owner) && find_window(owner)) return send(lk, owner, msg, mp1, mp2);
      return nullptr;
    }
    case WM_HELP:
      // Help nobody handled goes to the help instance of the window's frame.
      if (help_for_window) return help_for_window(lk, hwnd, msg, mp1, mp2);
      return nullptr;
    case WM_CONTROLPOINTER:
      // Keeps the pointer offered in mp2.
      return mp2;
    case WM_MOUSEMOVE:
      return MRFROMSHORT(TRUE);
    case WM_BUTTON2UP:
      // A button-2 click asks the window under the pointer for its context
      // menu, at the pointer's position (second word FALSE: not from the keyboard).
      send(lk, hwnd, WM_CONTEXTMENU, mp1, MPFROM2SHORT(0, FALSE));
      return MRFROMSHORT(TRUE);
    // Both drag messages answer nullptr, as does every message not listed.
    case DM_DRAGOVER:
    case DM_DROP:
      return nullptr;
    default:
      return nullptr;
  }
}
