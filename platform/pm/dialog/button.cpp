// Push buttons, check boxes and radio buttons as the dialog manager needs
// them: clicking, checking, the default button and the help button.
#include <algorithm>
#include <limits>

#include "../controls/control_paint.h"
#include "../controls/control_util.h"
#include "../core/pm_internal.h"

namespace pm {

namespace {

ULONG kind_of(ULONG style) { return style & BS_PRIMARYSTYLES; }

// A button's text and background colours from its colour presentation
// parameters; kSystem where none is set, for the system's colour.
constexpr LONG kSystem = std::numeric_limits<LONG>::min();
struct Colours {
  LONG fore = kSystem, back = kSystem;
};

// Outlives the windows that the end of the process destroys.
controls::ModelTable<Colours>& g_colours = *new controls::ModelTable<Colours>;

bool is_radio(ULONG style) { return kind_of(style) == BS_RADIOBUTTON || kind_of(style) == BS_AUTORADIOBUTTON; }

// Siblings in the same WS_GROUP run as hwnd.
std::vector<HWND> group_of(HWND hwnd) {
  Window* w = find_window(hwnd);
  Window* p = w ? find_window(w->parent) : nullptr;
  std::vector<HWND> group;
  if (!p) return group;
  auto& c = p->children;
  size_t at = std::find(c.begin(), c.end(), hwnd) - c.begin();
  size_t start = at;
  while (start > 0 && !(find_window(c[start])->style & WS_GROUP)) --start;
  for (size_t i = start; i < c.size(); ++i) {
    if (i > start && (find_window(c[i])->style & WS_GROUP)) break;
    group.push_back(c[i]);
  }
  return group;
}

void click(Lock& lk, HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || (w->style & WS_DISABLED)) return;
  ULONG kind = kind_of(w->style);
  HWND owner = w->owner;
  USHORT id = w->id;
  if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
    ULONG msg = (w->style & BS_HELP) ? WM_HELP : (w->style & BS_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
    post(lk, owner, msg, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    return;
  }
  if (kind == BS_AUTOCHECKBOX) w->ctl_state = w->ctl_state ? 0 : 1;
  if (kind == BS_AUTO3STATE) w->ctl_state = (w->ctl_state + 1) % 3;
  if (kind == BS_AUTORADIOBUTTON) {
    for (HWND s : group_of(hwnd))
      if (Window* sw = find_window(s); sw && is_radio(sw->style)) sw->ctl_state = 0;
    w->ctl_state = 1;
  }
  if (kind == BS_AUTORADIOBUTTON) {
    for (HWND s : group_of(hwnd))
      if (Window* sw = find_window(s); sw && is_radio(sw->style)) invalidate(lk, s, false);
  } else if (kind == BS_AUTOCHECKBOX || kind == BS_AUTO3STATE) {
    invalidate(lk, hwnd, false);
  }
  send(lk, owner, WM_CONTROL, MPFROM2SHORT(id, BN_CLICKED), MPFROMHWND(hwnd));
}

// The button's fixed drawing: a push button's face and centred text, with a
// second frame for the default one; a check box's square (crossed when
// checked, shaded when indeterminate) or a radio button's round mark (with a
// dot when chosen), followed by the text, its mnemonic underlined. A focused
// button frames its text.
void paint(HWND hwnd, ULONG style, ULONG state, const std::string& text) {
  using namespace controls;
  Colours set;
  if (Colours* c = g_colours.find(hwnd)) set = *c;
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  ULONG kind = kind_of(style);
  bool focused = has_focus(hwnd);
  LONG fore = (style & WS_DISABLED) ? SYSCLR_MENUDISABLEDTEXT : set.fore != kSystem ? set.fore : SYSCLR_WINDOWTEXT;
  if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
    LONG back = set.back != kSystem ? set.back : SYSCLR_BUTTONMIDDLE;
    paint_fill(hps, r, back);
    paint_frame(hps, r, SYSCLR_BUTTONDARK);
    if (style & BS_DEFAULT) paint_frame(hps, RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1},
                                        SYSCLR_BUTTONDEFAULT);
    paint_mnemonic_text(hps, text, r, fore, back, DT_CENTER | DT_VCENTER);
    if (focused) paint_focus_frame(hps, without_mnemonic(text), r, DT_CENTER | DT_VCENTER, r);
  } else {
    LONG back = set.back != kSystem ? set.back : SYSCLR_DIALOGBACKGROUND;
    paint_fill(hps, r, back);
    constexpr LONG kMark = 12;
    LONG y = (r.yBottom + r.yTop - kMark) / 2;
    RECTL mark{r.xLeft, y, r.xLeft + kMark, y + kMark};
    if (is_radio(style)) {
      LONG old = GpiQueryColor(hps);
      GpiSetColor(hps, SYSCLR_BUTTONDARK);
      POINTL a{mark.xLeft, mark.yBottom}, b{mark.xRight - 1, mark.yTop - 1};
      GpiMove(hps, &a);
      GpiBox(hps, DRO_OUTLINE, &b, kMark, kMark);
      if (state) {
        POINTL c{mark.xLeft + 3, mark.yBottom + 3}, d{mark.xRight - 4, mark.yTop - 4};
        GpiSetColor(hps, fore);
        GpiMove(hps, &c);
        GpiBox(hps, DRO_FILL, &d, kMark / 2, kMark / 2);
      }
      GpiSetColor(hps, old);
    } else if (kind != BS_PUSHBUTTON) {
      // A disabled box is grey inside, as a disabled field is: it takes no click.
      paint_fill(hps, mark, (style & WS_DISABLED) ? SYSCLR_DIALOGBACKGROUND : SYSCLR_ENTRYFIELD);
      paint_frame(hps, mark, SYSCLR_BUTTONDARK);
      if (state == 1) {
        paint_line(hps, POINTL{mark.xLeft + 2, mark.yBottom + 2}, POINTL{mark.xRight - 3, mark.yTop - 3}, fore);
        paint_line(hps, POINTL{mark.xLeft + 2, mark.yTop - 3}, POINTL{mark.xRight - 3, mark.yBottom + 2}, fore);
      } else if (state == 2) {
        paint_fill(hps, RECTL{mark.xLeft + 2, mark.yBottom + 2, mark.xRight - 2, mark.yTop - 2}, SYSCLR_SHADOW);
      }
    }
    RECTL label{r.xLeft + kMark + 4, r.yBottom, r.xRight, r.yTop};
    paint_mnemonic_text(hps, text, label, fore, back, DT_LEFT | DT_VCENTER);
    if (focused)
      paint_focus_frame(hps, without_mnemonic(text), label, DT_LEFT | DT_VCENTER,
                        RECTL{label.xLeft - 2, r.yBottom, r.xRight, r.yTop});
  }
  WinEndPaint(hps);
}

}  // namespace

MRESULT EXPENTRY button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The colours, kept outside the window lock: reading a parameter takes it.
  switch (msg) {
    case WM_CREATE: {
      Colours* c = g_colours.create(hwnd);
      controls::take_pres_colours(hwnd, c->fore, c->back);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_DESTROY:
      g_colours.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_PRESPARAMCHANGED:
      if (Colours* c = g_colours.find(hwnd)) {
        controls::take_pres_colour(hwnd, LONGFROMMP(mp1), c->fore, c->back);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_ENABLE:
      // A disabled button's text is greyed: enabling or disabling redraws it.
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
      break;
  }
  Lock lk(state().lock);
  Window* w = find_window(hwnd);
  if (!w) return nullptr;
  ULONG kind = kind_of(w->style);
  switch (msg) {
    case WM_QUERYDLGCODE: {
      ULONG code = DLGC_BUTTON;
      if (kind == BS_PUSHBUTTON) code |= DLGC_PUSHBUTTON | ((w->style & BS_DEFAULT) ? DLGC_DEFAULT : 0);
      if (is_radio(w->style)) code |= DLGC_RADIOBUTTON;
      if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE)
        code |= DLGC_CHECKBOX;
      return MRFROMLONG(code);
    }
    case BM_CLICK:
    case WM_BUTTON1UP:
      click(lk, hwnd);
      return MRFROMSHORT(TRUE);
    case WM_BUTTON1DBLCLK:
      // A push button takes a double click as a second click; the others report it.
      if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
        click(lk, hwnd);
      } else if (!(w->style & WS_DISABLED)) {
        HWND owner = w->owner;
        USHORT id = w->id;
        send(lk, owner, WM_CONTROL, MPFROM2SHORT(id, BN_DBLCLICKED), MPFROMHWND(hwnd));
      }
      return MRFROMSHORT(TRUE);
    case WM_BUTTON1DOWN:
      if (!(w->style & BS_NOPOINTERFOCUS)) set_focus(lk, hwnd, 0);
      return MRFROMSHORT(TRUE);
    case WM_CHAR: {
      USHORT fs = SHORT1FROMMP(mp1);
      if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_SPACE) {
        click(lk, hwnd);
        return MRFROMSHORT(TRUE);
      }
      break;
    }
    case WM_SETFOCUS:
      // The focus frame comes and goes.
      controls::repaint_for_focus(hwnd, mp2, [&] { invalidate(lk, hwnd, false); });
      break;
    case BM_SETCHECK: {
      ULONG old = w->ctl_state;
      w->ctl_state = SHORT1FROMMP(mp1);
      invalidate(lk, hwnd, false);
      return MRFROMLONG(old);
    }
    case BM_QUERYCHECK:
      return MRFROMLONG(w->ctl_state);
    case WM_PAINT: {
      ULONG style = w->style, checked = w->ctl_state;
      std::string text = w->text;
      lk.unlock();
      paint(hwnd, style, checked, text);
      return nullptr;
    }
    case BM_QUERYCHECKINDEX: {
      LONG index = 0;
      for (HWND s : group_of(hwnd)) {
        Window* sw = find_window(s);
        if (!sw || !is_radio(sw->style)) continue;
        if (sw->ctl_state) return MRFROMLONG(index);
        ++index;
      }
      return MRFROMLONG(ULONG(-1));
    }
    case BM_SETDEFAULT: {
      // The default moves: the other push buttons of the window lose it.
      std::vector<HWND> repaint{hwnd};
      if (SHORT1FROMMP(mp1)) {
        if (Window* p = find_window(w->parent))
          for (HWND s : p->children)
            if (Window* sw = find_window(s); sw && sw->cls == "#3" && s != hwnd && (sw->style & BS_DEFAULT)) {
              sw->style &= ~BS_DEFAULT;
              repaint.push_back(s);
            }
        w->style |= BS_DEFAULT;
      } else {
        w->style &= ~BS_DEFAULT;
      }
      for (HWND s : repaint) invalidate(lk, s, false);
      return MRFROMSHORT(TRUE);
    }
    default:
      break;
  }
  lk.unlock();
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm
