// The outline window (class "DIAGRAM"): fonts, layout, drawing, scrolling,
// keys, mouse, the popup menu and the Edit menu.
#include <algorithm>
#include <cstring>

#include "outline_internal.h"
#include "trace_common.h"

namespace ksylvo_app {

namespace {

// Local font ids.
constexpr LONG kItalicId = 1, kMarkerId = 2, kExecutableId = 3;
// Size of the buffer for public font metrics. Fonts past this count are not examined.
constexpr LONG kMaxFonts = 287;
// Scroll commands of the keyboard: by an executable's two rows.
constexpr USHORT kScrollExecutableDown = 100, kScrollExecutableUp = 101;
// Up to four popup items take ids starting at kFirstPopupItem, and the keyboard's popup command
// uses the id right after them.
constexpr USHORT kFirstPopupItem = 411, kPopupFromKeyboard = 415;
// The id of the separator the Edit menu inserts between its groups.
constexpr USHORT kEditSeparator = 74;

// Metrics cached per font. The defaults stand until createFonts replaces them.
struct Font {
  LONG id = LCID_DEFAULT;
  LONG average = 8, emInc = 10, extent = 16, descender = 4;
};

// State of the one outline window. WM_DESTROY returns it to these defaults, which makes
// outlineWindow() return null.
struct Window {
  HWND hwnd = NULLHANDLE;
  HPS hps = NULLHANDLE;
  LONG h = 16;  // row height: the normal font's maximum baseline extent
  Font normal, italic, executable, marker;
  LONG subscriptHeight = 0, subscriptOffset = 0;  // marker font's offset (0 when it is the normal font)
  // Client size in pels, set by layout().
  LONG cx = 0, cy = 0;
  // visibleRows counts whole rows only. hScrollMax is in units of the executable font's average
  // character width.
  int visibleRows = 0, maxTopRow = 0, hScrollMax = 0;
  bool showSelection = true;
};

OutlineTexts g_texts;
Window g_win;
HWND g_popup = NULLHANDLE;
// The action for each popup item, by its offset from kFirstPopupItem. showPopup fills it and
// WM_COMMAND reads it.
int g_popupActions[4] = {};

OutlineModel& m() { return model(); }

// Reads the font currently selected in hps; id only labels the result, so the caller selects the
// font first. average is kept at 1 or more because layout divides by it.
Font metricsOf(HPS hps, LONG id) {
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  Font f;
  f.id = id;
  f.average = std::max<LONG>(1, fm.lAveCharWidth);
  f.emInc = fm.lEmInc;
  f.extent = fm.lMaxBaselineExt;
  f.descender = fm.lMaxDescender;
  return f;
}

// The first bitmap font fit for mixing whose maximum baseline extent lies in
// [lo, hi], trying each face in turn ("" any), made local font `id`. False
// when none is found or it cannot be created or selected.
bool searchFont(HPS hps, LONG lo, LONG hi, const std::vector<std::string>& faces, LONG id, Font& out) {
  std::vector<FONTMETRICS> fonts(kMaxFonts);
  LONG n = kMaxFonts;
  if (GpiQueryFonts(hps, QF_PUBLIC, nullptr, &n, sizeof(FONTMETRICS), fonts.data()) == GPI_ALTERROR) return false;
  // n is clamped to the buffer's size before it is used as an index.
  n = std::clamp<LONG>(n, 0, kMaxFonts);
  for (const std::string& face : faces) {
    for (LONG i = 0; i < n; ++i) {
      const FONTMETRICS& fm = fonts[std::size_t(i)];
      if ((fm.fsDefn & FM_DEFN_OUTLINE) || (fm.fsCapabilities & FM_CAP_NOMIX)) continue;
      if (fm.lMaxBaselineExt < lo || fm.lMaxBaselineExt > hi) continue;
      // An empty face matches any font; otherwise the name must match over FACESIZE characters.
      if (!face.empty() && std::strncmp(face.c_str(), fm.szFacename, FACESIZE) != 0) continue;
      FATTRS fa{};
      fa.usRecordLength = sizeof fa;
      fa.lMatch = fm.lMatch;
      std::memcpy(fa.szFacename, fm.szFacename, FACESIZE);
      fa.usCodePage = fm.usCodePage;
      fa.lMaxBaselineExt = fm.lMaxBaselineExt;
      fa.lAveCharWidth = fm.lAveCharWidth;
      // Only the first font that passes these tests is tried. A failure to create or select it
      // ends the search.
      if (GpiCreateLogFont(hps, nullptr, id, &fa) == GPI_ERROR) return false;
      if (!GpiSetCharSet(hps, id)) {
        GpiDeleteSetId(hps, id);
        return false;
      }
      // Metrics are read while the new font is selected, and then the default is put back.
      out = metricsOf(hps, id);
      GpiSetCharSet(hps, LCID_DEFAULT);
      return true;
    }
  }
  return false;
}

// Row height comes from the default font. The italic font copies its face and size. The executable
// font is the first fit between 1.25 and 2 row heights, for example 20 to 32 pels when h = 16, and
// the marker font must match the subscript size exactly. Each falls back to the normal font when
// it cannot be had. Returns false only when the default font's metrics cannot be read.
bool createFonts(HPS hps) {
  FONTMETRICS fm{};
  if (!GpiQueryFontMetrics(hps, sizeof fm, &fm)) return false;
  Window& w = g_win;
  w.normal = metricsOf(hps, LCID_DEFAULT);
  w.h = std::max<LONG>(1, fm.lMaxBaselineExt);
  w.subscriptHeight = fm.lSubscriptYSize;
  FATTRS fa{};
  fa.usRecordLength = sizeof fa;
  fa.fsSelection = FATTR_SEL_ITALIC;
  std::memcpy(fa.szFacename, fm.szFacename, FACESIZE);
  fa.usCodePage = fm.usCodePage;
  fa.lMaxBaselineExt = fm.lMaxBaselineExt;
  fa.lAveCharWidth = fm.lAveCharWidth;
  w.italic = w.normal;
  if (GpiCreateLogFont(hps, nullptr, kItalicId, &fa) != GPI_ERROR) w.italic.id = kItalicId;
  const std::string face = fm.szFacename;
  if (!searchFont(hps, 5 * w.h / 4, 2 * w.h, {face, "Tms Rmn", ""}, kExecutableId, w.executable))
    w.executable = w.normal;
  w.subscriptOffset = fm.lSubscriptYOffset;
  if (!searchFont(hps, fm.lSubscriptYSize, fm.lSubscriptYSize, {face, "System Monospaced", ""}, kMarkerId,
                  w.marker)) {
    w.marker = w.normal;
    w.subscriptOffset = 0;
  }
  return true;
}

// The scroll bars and the buttons bar share the outline window's parent. Returns null when the
// outline window is absent.
HWND sibling(ULONG id) { return g_win.hwnd ? WinWindowFromID(WinQueryWindow(g_win.hwnd, QW_PARENT), id) : NULLHANDLE; }

// ---- Layout and scrolling ----

void layout() {
  // Derives the scroll limits from the window size. Example: cy = 200 and h = 16 give 12 visible
  // rows, so 30 rows allow top rows 0 to 18. Horizontally the unit is the executable font's
  // average width: with emInc 10, widestName 40 and a unit of 8, the extent is 50 units, and a
  // 320-pel window shows 40 of them, leaving a maximum of 10. A scroll bar with nothing to scroll
  // is disabled.
  Window& w = g_win;
  if (!w.hwnd) return;
  RECTL rc{};
  WinQueryWindowRect(w.hwnd, &rc);
  w.cx = rc.xRight - rc.xLeft;
  w.cy = rc.yTop - rc.yBottom;
  w.visibleRows = int(w.cy / w.h);
  const int total = m().totalRows();
  w.maxTopRow = std::max(0, total - w.visibleRows);
  // topRow is pulled back when the window grows or rows disappear.
  m().topRow = std::min(m().topRow, w.maxTopRow);
  if (HWND sb = sibling(kVScrollId)) {
    WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(m().topRow), MPFROM2SHORT(0, w.maxTopRow));
    if (w.maxTopRow != 0) WinSendMsg(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(w.visibleRows, total), 0);
    WinEnableWindow(sb, w.maxTopRow != 0);
  }
  const LONG unit = w.executable.average;
  const LONG extent = std::max(w.normal.emInc * m().widestName / unit, w.executable.emInc * m().widestExecutable / unit);
  w.hScrollMax = int(std::max<LONG>(0, extent - w.cx / unit));
  m().hScrollPos = std::min(m().hScrollPos, w.hScrollMax);
  if (HWND sb = sibling(kHScrollId)) {
    WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(m().hScrollPos), MPFROM2SHORT(0, w.hScrollMax));
    if (w.hScrollMax != 0) WinSendMsg(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(w.cx / unit, extent), 0);
    WinEnableWindow(sb, w.hScrollMax != 0);
  }
}

// Clamps the new top row, scrolls the contents by whole rows (a positive move shifts them up),
// updates the scroll bar and then invalidates the whole window.
void scrollTo(int newTop) {
  Window& w = g_win;
  newTop = std::clamp(newTop, 0, w.maxTopRow);
  const int move = newTop - m().topRow;
  if (move == 0) return;
  m().topRow = newTop;
  if (w.hwnd) {
    WinScrollWindow(w.hwnd, 0, move * w.h, nullptr, nullptr, NULLHANDLE, nullptr, SW_INVALIDATERGN);
    if (HWND sb = sibling(kVScrollId)) WinSendMsg(sb, SBM_SETPOS, MPFROMSHORT(newTop), 0);
    WinInvalidateRect(w.hwnd, nullptr, FALSE);
  }
}

// A line step moves two rows instead of one when the row it reaches belongs to an executable,
// which spans two. A page step that would put an executable's second row on top is shortened by
// one: going down it lands on that executable's first row, going up on the row after it. Example:
// with top 10 and page 8, if row 18 is an executable's second row, the move becomes 7.
void scrollVertical(USHORT command, int position) {
  const int top = m().topRow;
  const int page = std::max(1, g_win.visibleRows);
  int move = 0;
  switch (command) {
    case SB_LINEUP:
      move = -(m().at(top - 1).level == 1 ? 2 : 1);
      break;
    case SB_LINEDOWN:
      move = m().at(top + 1).level == 1 ? 2 : 1;
      break;
    case SB_PAGEUP:
    case SB_PAGEDOWN: {
      move = command == SB_PAGEUP ? -page : page;
      const OutlinePath p = m().at(top + move);
      if (p.level == 1 && p.position == 1) move += move < 0 ? 1 : -1;
      break;
    }
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION:
      move = position - top;
      break;
    // Moves three rows instead of two when that lands exactly on maxTopRow, or when leaving
    // maxTopRow upwards.
    case kScrollExecutableDown:
      move = top + 3 == g_win.maxTopRow ? 3 : 2;
      break;
    case kScrollExecutableUp:
      move = -(top == g_win.maxTopRow ? 3 : 2);
      break;
    default:
      return;
  }
  scrollTo(top + move);
}

// Columns are the executable font's average width, and a page is the window width in those
// columns. The position is clamped to 0..hScrollMax, and the contents move left as it grows.
void scrollHorizontal(USHORT command, int position) {
  Window& w = g_win;
  const int pos = m().hScrollPos;
  int move = 0;
  switch (command) {
    case SB_LINELEFT: move = -1; break;
    case SB_LINERIGHT: move = 1; break;
    case SB_PAGELEFT: move = -int(w.cx / w.executable.average); break;
    case SB_PAGERIGHT: move = int(w.cx / w.executable.average); break;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION: move = position - pos; break;
    default: return;
  }
  const int next = std::clamp(pos + move, 0, w.hScrollMax);
  move = next - pos;
  if (move == 0) return;
  m().hScrollPos = next;
  if (w.hwnd) {
    WinScrollWindow(w.hwnd, -move * w.executable.average, 0, nullptr, nullptr, NULLHANDLE, nullptr, SW_INVALIDATERGN);
    if (HWND sb = sibling(kHScrollId)) WinSendMsg(sb, SBM_SETPOS, MPFROMSHORT(next), 0);
    WinInvalidateRect(w.hwnd, nullptr, FALSE);
  }
}

// ---- Drawing ----

// A row's bottom edge in window coordinates.
LONG rowBottom(int row) { return g_win.cy - (row - m().topRow + 1) * g_win.h - 1; }

// Where a node's text starts, its baseline, and the font to draw it with.
struct Placement {
  LONG x = 0, baseline = 0;
  const Font* font = nullptr;
};

// Text starts three executable-font columns in, less the horizontal scroll, and each level past
// the first adds two normal-font columns. An executable's text is centred on its two rows: with h
// = 16, extent 24 and descender 6, its baseline is 4 + 6 = 10 pels above its second row's bottom.
// A node whose children are all disabled is drawn in italic, which replaces the level's font after
// the baseline is chosen.
Placement place(const OutlineNode& n, int level, int row) {
  const Window& w = g_win;
  Placement p;
  p.x = 3 * w.executable.average - w.executable.average * m().hScrollPos;
  if (level > 1) p.x += 2 * w.normal.average * (level - 1);
  if (level == 1) {
    p.font = &w.executable;
    p.baseline = rowBottom(row + 1) + (w.executable.extent - w.h) / 2 + w.executable.descender;
  } else {
    p.font = &w.normal;
    p.baseline = rowBottom(row) + w.normal.descender;
  }
  if (n.flags & kNodeChildrenDisabled) p.font = &w.italic;
  return p;
}

// Width of the text in the char set currently selected, taken as the concatenation point of its
// text box. Returns 0 for empty text or a failed query.
LONG textWidth(HPS hps, const std::string& text) {
  POINTL box[TXTBOX_COUNT] = {};
  if (text.empty() || !GpiQueryTextBox(hps, LONG(text.size()), const_cast<PCH>(text.c_str()), TXTBOX_COUNT, box))
    return 0;
  return box[TXTBOX_CONCAT].x;
}

// Colour shows the trace state: traced nodes in the default colour, traceable but untraced ones
// brown, and non-traceable ones dark cyan, each with a lighter variant on the highlight. A trigger
// gets a box round its name and the trigger word in the marker font beside it. An expandable node
// gets a box left of its name with a horizontal bar, plus a vertical bar when collapsed.
void drawNode(HPS hps, const OutlineNode& n, int level, int row, int selected) {
  Window& w = g_win;
  const int rows = level == 1 ? 2 : 1;
  const Placement p = place(n, level, row);
  const bool traced = n.flags & kNodeTraced, traceable = n.flags & kNodeTraceable;
  const LONG plain = traced ? CLR_DEFAULT : traceable ? CLR_BROWN : CLR_DARKCYAN;
  LONG colour = plain;
  // An executable's second row selects it as its first does.
  if (selected >= row && selected < row + rows && w.showSelection) {
    // The highlight runs from just left of the text to the window's right edge, over both rows of
    // an executable.
    RECTL box{p.x - 2, rowBottom(row + rows - 1) + 1, w.cx, rowBottom(row) + w.h + 1};
    WinFillRect(hps, &box, SYSCLR_HILITEBACKGROUND);
    colour = traced ? CLR_WHITE : traceable ? CLR_YELLOW : CLR_CYAN;
  }
  GpiSetCharSet(hps, p.font->id);
  GpiSetColor(hps, colour);
  POINTL at{p.x, p.baseline};
  GpiCharStringAt(hps, &at, LONG(n.name.size()), const_cast<PCH>(n.name.c_str()));
  if (n.flags & kNodeTrigger) {
    // The width is measured in the node's font, which is selected at this point.
    const LONG width = textWidth(hps, n.name);
    POINTL corner{p.x - 1, p.baseline - p.font->descender};
    GpiMove(hps, &corner);
    POINTL opposite{p.x + width, corner.y + p.font->extent - 1};
    GpiBox(hps, DRO_OUTLINE, &opposite, 0, 0);
    GpiSetCharSet(hps, w.marker.id);
    // The marker text is lowered by the subscript offset, which is 0 when the marker font is the
    // normal one.
    POINTL word{p.x + width + w.normal.average / 2, p.baseline - w.subscriptOffset};
    GpiCharStringAt(hps, &word, LONG(g_texts.trigger.size()), const_cast<PCH>(g_texts.trigger.c_str()));
  }
  // The default font is restored before the expander box, which is drawn in the un-highlighted
  // colour.
  GpiSetCharSet(hps, LCID_DEFAULT);
  if (n.flags & kNodeExpandable) {
    const LONG a = p.font->average, e = p.font->extent;
    GpiSetColor(hps, plain);
    POINTL corner{p.x - 2 * a, p.baseline};
    GpiMove(hps, &corner);
    POINTL opposite{p.x - a, p.baseline + e / 2};
    GpiBox(hps, DRO_OUTLINE, &opposite, 0, 0);
    POINTL bar0{p.x - 2 * a, p.baseline + e / 4}, bar1{p.x - a, p.baseline + e / 4};
    GpiMove(hps, &bar0);
    GpiLine(hps, &bar1);
    if (!(n.flags & kNodeExpanded)) {
      POINTL up0{p.x - 2 * a + a / 2, p.baseline}, up1{p.x - 2 * a + a / 2, p.baseline + e / 2};
      GpiMove(hps, &up0);
      GpiLine(hps, &up1);
    }
  }
}

// Repaints the update rectangle by walking the nodes in row order and drawing only those that
// reach into it. The walk ends once the next executable starts below the rectangle. A missing
// selection is set to the top row here.
void paint(HWND hwnd) {
  Window& w = g_win;
  RECTL update{};
  HPS hps = WinBeginPaint(hwnd, w.hps, &update);
  WinFillRect(hps, &update, SYSCLR_WINDOW);
  if (m().selectedRow < 0) m().selectedRow = m().topRow;
  const int selected = m().selectedRow;
  int row = 0;
  auto visible = [&](int first, int rows) {
    const LONG bottom = rowBottom(first + rows - 1) + 1, top = rowBottom(first) + w.h + 1;
    return bottom < update.yTop && top > update.yBottom;
  };
  for (const OutlineNode& e : m().exes) {
    if (visible(row, 2)) drawNode(hps, e, 1, row, selected);
    int r = row + 2;
    if (e.flags & kNodeExpanded) {
      for (const OutlineNode& o : e.children) {
        if (visible(r, 1)) drawNode(hps, o, 2, r, selected);
        ++r;
        if (o.flags & kNodeExpanded) {
          for (const OutlineNode& f : o.children) {
            if (visible(r, 1)) drawNode(hps, f, 3, r, selected);
            ++r;
          }
        }
      }
    }
    row += e.rows;
    if (rowBottom(row) + w.h < update.yBottom) break;
  }
  WinEndPaint(hps);
}

// ---- Keys and mouse ----

bool rowVisible(int row) { return row >= m().topRow && row < m().topRow + g_win.visibleRows; }

void select(int row) {
  m().selectedRow = row;
  if (g_win.hwnd) WinInvalidateRect(g_win.hwnd, nullptr, FALSE);
}

// Moves the selection by one node: an executable counts as one step of two rows, and moving up
// lands on the previous node's first row. If the old row was shown and the new node is fully
// shown, nothing scrolls. If the old row was shown, the view moves by one node. If it was off
// screen, the view jumps to put the new row on top.
void stepSelection(bool down) {
  const int total = m().totalRows();
  const int old = m().selectedRow < 0 ? m().topRow : m().selectedRow;
  const OutlinePath here = m().at(old);
  int next = old;
  if (down) {
    const int after = here.firstRow + (here.level == 1 ? 2 : 1);
    if (after < total) next = after;
  } else if (here.firstRow > 0) {
    next = m().at(here.firstRow - 1).firstRow;
  }
  if (next == old) return;
  const bool wasVisible = rowVisible(old);
  select(next);
  if (wasVisible && rowVisible(next) && (m().at(next).level != 1 || rowVisible(next + 1))) return;
  if (wasVisible) {
    if (m().at(next).level == 1)
      scrollVertical(down ? kScrollExecutableDown : kScrollExecutableUp, 0);
    else
      scrollVertical(down ? SB_LINEDOWN : SB_LINEUP, 0);
  } else {
    scrollTo(next);
  }
}

// With the selection on screen, this pages the view and selects its new top row. Otherwise it
// moves the selection a page from where it was, snaps it to a node's first row and scrolls that
// row to the top. An empty outline does nothing.
void pageSelection(bool down) {
  const int total = m().totalRows();
  if (total == 0) return;
  const int old = m().selectedRow < 0 ? m().topRow : m().selectedRow;
  if (rowVisible(old)) {
    scrollVertical(down ? SB_PAGEDOWN : SB_PAGEUP, 0);
    select(m().topRow);
    return;
  }
  const int page = std::max(1, g_win.visibleRows);
  const int next = m().at(std::clamp(old + (down ? page : -page), 0, total - 1)).firstRow;
  select(next);
  scrollTo(next);
}

// Returns true when the key is used. Tab and Back-tab move focus to the buttons bar's two
// controls, Space opens the popup for the selection, and the arrow and page keys move the
// selection. Key releases are ignored.
bool handleChar(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  const USHORT fs = SHORT1FROMMP(mp1);
  if (fs & KC_KEYUP) return false;
  const USHORT vkey = SHORT2FROMMP(mp2);
  const USHORT ch = SHORT1FROMMP(mp2);
  if (fs & KC_VIRTUALKEY) {
    switch (vkey) {
      case VK_TAB:
        if (traceButton()) WinSetFocus(HWND_DESKTOP, traceButton());
        return true;
      case VK_BACKTAB:
        if (saveSettingsBox()) WinSetFocus(HWND_DESKTOP, saveSettingsBox());
        return true;
      case VK_SPACE:
        showPopup(hwnd, m().selectedRow);
        return true;
      case VK_UP:
      case VK_DOWN:
        stepSelection(vkey == VK_DOWN);
        return true;
      case VK_PAGEUP:
      case VK_PAGEDOWN:
        pageSelection(vkey == VK_PAGEDOWN);
        return true;
      default:
        break;
    }
  }
  if ((fs & KC_CHAR) || (fs & (KC_CTRL | KC_ALT))) {
    const char c = char(ch);
    if ((fs & (KC_CTRL | KC_ALT)) && (c == 's' || c == 'S')) {
      toggleSaveSettings();
      return true;
    }
    if ((fs & (KC_CTRL | KC_ALT)) && (c == 't' || c == 'T')) {
      pressTrace();
      return true;
    }
    // '+' only expands a collapsed node and '-' only collapses an expanded one. Either key is
    // consumed even when nothing happens.
    if (c == '+' || c == '-') {
      const OutlinePath p = m().at(m().selectedRow);
      const OutlineNode* n = m().node(p);
      if (n && p.level < 3 && (n->flags & kNodeExpandable) &&
          (c == '+') == !(n->flags & kNodeExpanded))
        outlineCommand(m().selectedRow, 1);
      return true;
    }
  }
  return false;
}

// Turns a window y, which counts up from the bottom edge, into a row index counted down from
// topRow at the top edge. The result is never below 0.
int rowAt(LONG y) { return std::max<int>(0, int((g_win.cy - y - 1) / g_win.h) + m().topRow); }

// A click on an unfocused outline only takes focus. False tells the caller to do nothing more with
// it.
bool outlineHasFocus(HWND hwnd) {
  if (WinQueryFocus(HWND_DESKTOP) == hwnd) return true;
  WinSetFocus(HWND_DESKTOP, hwnd);
  return false;
}

// Selects the clicked node's first row, then toggles expansion when the click falls on the
// expander box. Horizontally that is between one and two executable-font columns, plus two
// normal-font columns per level past the first. Vertically it runs from the baseline up half the
// font's extent.
void button1Down(HWND hwnd, LONG x, LONG y) {
  if (!outlineHasFocus(hwnd)) return;
  const OutlinePath p = m().at(rowAt(y));
  if (p.level == 0) return;
  select(p.firstRow);
  const OutlineNode* n = m().node(p);
  if (!n || p.level == 3 || !(n->flags & kNodeExpandable)) return;
  const Window& w = g_win;
  const LONG a = w.normal.average, ew = w.executable.average;
  const LONG left = ew + 2 * a * (p.level - 1), right = 2 * ew + 2 * a * (p.level - 1);
  const Placement at = place(*n, p.level, p.firstRow);
  if (x >= left && x <= right && y >= at.baseline && y <= at.baseline + at.font->extent / 2)
    outlineCommand(p.firstRow, 1);
}

// ---- Menus ----

struct PopupItem {
  std::string text;
  int action;
};

// Builds up to four popup entries for a row and sets edits when any of them changes marks. A
// function gets an enable or disable entry by its state, plus set or clear trigger when triggers
// are allowed. Executables and object files get show or hide first. When marks are allowed they
// then get only enable all if every child is disabled, or the enable entry if the node is
// disabled, or else disable, enable all and disable all.
std::vector<PopupItem> popupItems(int row, bool& edits) {
  const OutlineTexts& t = g_texts;
  std::vector<PopupItem> items;
  edits = false;
  const OutlinePath p = m().at(row);
  const OutlineNode* n = m().node(p);
  if (!n) return items;
  const bool traceable = n->flags & kNodeTraceable, disabled = n->flags & kNodeDisabled;
  if (p.level == 3) {
    if (!m().parentsEnabled(p)) return items;
    if (disabled) {
      items.push_back({t.popup[8] + t.function, 1});
    } else {
      items.push_back({t.popup[9] + t.function, 1});
      if (n->flags & kNodeTriggerAllowed) items.push_back({n->flags & kNodeTrigger ? t.popup[11] : t.popup[10], 2});
    }
    edits = true;
    return items;
  }
  if (!(n->flags & kNodeExpandable)) return items;
  const bool exe = p.level == 1;
  const int base = exe ? 0 : 4;  // Show, Hide, Enable all, Disable all
  const std::string& what = exe ? t.executableFile : t.objectFile;
  items.push_back({t.popup[std::size_t(base + (n->flags & kNodeExpanded ? 1 : 0))], 1});
  if (traceable && m().parentsEnabled(p)) {
    edits = true;
    if (n->flags & kNodeChildrenDisabled) {
      items.push_back({t.popup[std::size_t(base + 2)], 3});
    } else if (disabled) {
      items.push_back({t.popup[8] + what, 2});
    } else {
      items.push_back({t.popup[9] + what, 2});
      items.push_back({t.popup[std::size_t(base + 2)], 3});
      items.push_back({t.popup[std::size_t(base + 3)], 4});
    }
  }
  return items;
}

// Inserts a menu item at the given position; a disabled item gets the disabled attribute.
void insertItem(HWND menu, SHORT position, USHORT id, USHORT style, const std::string& text, bool enabled) {
  MENUITEM mi{};
  mi.iPosition = position;
  mi.afStyle = style;
  mi.afAttribute = enabled ? 0 : MIA_DISABLED;
  mi.id = id;
  WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text.c_str()));
}

// The TRUE flag makes the menu search its submenus for id as well.
void enableItem(HWND menu, USHORT id, bool enabled) {
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
}

void commandOnSelection(int action) { outlineCommand(m().selectedRow, action); }

// Edit-menu commands: their action, by the level of the selected node.
int editAction(USHORT id, int level) {
  // Ids 60 to 65 serve executables and 66 to 71 object files, in pairs: show and hide expand or
  // collapse, enable and disable toggle the disabled mark, then come enable all and disable all.
  // Ids 72 and 73 toggle a function and are refused at other levels. Either id of a pair does the
  // same toggle; initEditMenu enables only the one that fits.
  switch (id) {
    case 60: case 61: case 66: case 67: return 1;
    case 62: case 63: case 68: case 69: return 2;
    case 72: case 73: return level == 3 ? 1 : 0;
    case 64: case 70: return 3;
    case 65: case 71: return 4;
    default: return 0;
  }
}

}  // namespace

// ---- The window procedure ----

namespace {

// WM_CREATE builds a micro presentation space in pels on the window's device context and then the
// fonts; returning TRUE fails the creation. WM_DESTROY frees the fonts and the presentation space.
// Mouse messages are answered TRUE so default processing does not handle them.
MRESULT EXPENTRY outlineProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window& w = g_win;
  switch (msg) {
    case WM_CREATE: {
      HDC hdc = WinOpenWindowDC(hwnd);
      SIZEL page{0, 0};
      HPS hps = hdc ? GpiCreatePS(WinQueryAnchorBlock(hwnd), hdc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC) : NULLHANDLE;
      if (!hps) return MRFROMLONG(TRUE);
      if (!createFonts(hps)) {
        GpiDestroyPS(hps);
        return MRFROMLONG(TRUE);
      }
      w.hps = hps;
      w.hwnd = hwnd;
      w.showSelection = true;
      return 0;
    }
    case WM_DESTROY:
      // Only the window that owns the state tears it down.
      if (w.hwnd == hwnd) {
        GpiSetCharSet(w.hps, LCID_DEFAULT);
        for (LONG id : {kItalicId, kMarkerId, kExecutableId}) GpiDeleteSetId(w.hps, id);
        GpiDestroyPS(w.hps);
        w = Window{};
      }
      return 0;
    case WM_SIZE:
      layout();
      return 0;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_CHAR:
      if (handleChar(hwnd, mp1, mp2)) return MRFROMLONG(TRUE);
      break;
    case WM_BUTTON1DOWN:
      button1Down(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
      return MRFROMLONG(TRUE);
    case WM_BUTTON1DBLCLK:
      if (outlineHasFocus(hwnd)) outlineCommand(rowAt(SHORT2FROMMP(mp1)), 1);
      return MRFROMLONG(TRUE);
    case WM_BUTTON2UP: {
      if (!outlineHasFocus(hwnd)) return MRFROMLONG(TRUE);
      const OutlinePath p = m().at(rowAt(SHORT2FROMMP(mp1)));
      if (p.level == 0) return MRFROMLONG(TRUE);
      select(p.firstRow);
      showPopup(hwnd, p.firstRow);
      return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
      // The wait pointer stays while the model is busy expanding.
      WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, m().busy ? SPTR_WAIT : SPTR_ARROW, FALSE));
      return MRFROMLONG(TRUE);
    case WM_SETFOCUS: {
      const HWND other = HWNDFROMMP(mp1);
      const bool gaining = SHORT1FROMMP(mp2) != 0;
      // The selection is hidden only while focus is on the trace button or the save-settings box,
      // so it reappears when focus comes back.
      w.showSelection = gaining || !(other && (other == traceButton() || other == saveSettingsBox()));
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

// Loads each text by its string id from module. A string that fails to load leaves its field as
// constructed.
OutlineTexts loadOutlineTexts(HAB hab, HMODULE module) {
  OutlineTexts t;
  auto load = [&](ULONG id, std::string& into) {
    char buffer[129] = {};
    if (WinLoadString(hab, module, id, sizeof buffer, buffer) > 0) into = buffer;
  };
  for (ULONG i = 0; i < t.popup.size(); ++i) load(6259 + i, t.popup[i]);
  load(6008, t.function);
  load(6009, t.objectFile);
  load(6010, t.executableFile);
  load(6278, t.trigger);
  for (ULONG i = 0; i < t.edit.size(); ++i) load(6300 + i, t.edit[i]);
  load(6244, t.traceButton);
  load(6246, t.saveSettings);
  return t;
}

void setOutlineTexts(const OutlineTexts& texts) { g_texts = texts; }
const OutlineTexts& outlineTexts() { return g_texts; }

HWND outlineWindow() { return g_win.hwnd; }

// Does nothing until the outline window exists.
void outlineChanged() {
  if (!g_win.hwnd) return;
  layout();
  WinInvalidateRect(g_win.hwnd, nullptr, FALSE);
}

// A copy of the scroll and selection state for callers outside this file.
OutlineView outlineView() {
  OutlineView v;
  v.topRow = m().topRow;
  v.selectedRow = m().selectedRow;
  v.totalRows = m().totalRows();
  v.maxTopRow = g_win.maxTopRow;
  v.visibleRows = g_win.visibleRows;
  v.hScrollPos = m().hScrollPos;
  v.hScrollMax = g_win.hScrollMax;
  v.showSelection = g_win.showSelection;
  return v;
}

// The buttons class is registered only when the outline class was.
bool registerOutlineClasses(HAB hab) {
  return WinRegisterClass(hab, "DIAGRAM", outlineProc, CS_SIZEREDRAW, 0) &&
         WinRegisterClass(hab, "BUTTONS", buttonsProc, CS_SIZEREDRAW, 0);
}

// Shows the popup for a row at the pointer, or beeps when it would be empty. A node that offers
// mark changes is marked edited as soon as the menu opens. Any earlier popup is destroyed and a
// new one is loaded from its template, with the items appended and their actions kept in
// g_popupActions.
void showPopup(HWND window, int row) {
  bool edits = false;
  const std::vector<PopupItem> items = popupItems(row, edits);
  if (items.empty()) {
    trace_common::errorBeep();
    return;
  }
  if (edits) {
    if (OutlineNode* n = m().node(m().at(row))) n->flags |= kNodeEdited;
  }
  const HWND owner = WinQueryWindow(window, QW_PARENT);
  if (g_popup) WinDestroyWindow(g_popup);
  g_popup = WinLoadMenu(HWND_OBJECT, NULLHANDLE, kPopupMenuId);
  if (!g_popup) return;
  for (std::size_t k = 0; k < items.size() && k < 4; ++k) {
    insertItem(g_popup, MIT_END, USHORT(kFirstPopupItem + k), MIS_TEXT, items[k].text, true);
    g_popupActions[k] = items[k].action;
  }
  POINTL at{};
  WinQueryPointerPos(HWND_DESKTOP, &at);
  WinPopupMenu(HWND_DESKTOP, owner, g_popup, at.x, at.y, kFirstPopupItem,
               PU_POSITIONONITEM | PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}

// Refills the Edit menu for the selected node, or the top row when none is selected. Executables
// and object files get show, hide, enable and disable, a separator, then enable all and disable
// all, each enabled only where it applies; functions get enable and disable. Items 47, 48 and 49
// are enabled for an enabled, traceable function that allows triggers, 48 only without a trigger
// and 49 only with one.
void initEditMenu(HWND menu) {
  // Everything but the last two items (the separator and Set trigger) goes.
  for (LONG count = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, 0, 0)); count > 2; --count) {
    const USHORT id = USHORT(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), 0)));
    WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), 0);
  }
  const OutlinePath p = m().at(m().selectedRow < 0 ? m().topRow : m().selectedRow);
  const OutlineNode* n = m().node(p);
  const OutlineTexts& t = g_texts;
  bool triggerMenu = false, on = false, off = false;
  if (n && p.level < 3) {
    const USHORT first = p.level == 1 ? 60 : 66;
    const bool expandable = n->flags & kNodeExpandable, expanded = n->flags & kNodeExpanded;
    const bool marks = expandable && (n->flags & kNodeTraceable) && m().parentsEnabled(p);
    const bool allOff = n->flags & kNodeChildrenDisabled, disabled = n->flags & kNodeDisabled;
    // Example: an enabled executable with some children enabled offers show or hide by its state,
    // disable, enable all and disable all, but not enable.
    const bool enabled[6] = {expandable && !expanded, expandable && expanded, marks && !allOff && disabled,
                             marks && !allOff && !disabled, marks && (allOff || !disabled),
                             marks && !allOff && !disabled};
    const std::size_t text = p.level == 1 ? 0 : 6;
    SHORT pos = 0;
    for (int k = 0; k < 4; ++k) insertItem(menu, pos++, USHORT(first + k), MIS_TEXT, t.edit[text + std::size_t(k)], enabled[k]);
    insertItem(menu, pos++, kEditSeparator, MIS_SEPARATOR, "", false);
    // The template's own separator follows, before Set trigger.
    for (int k = 4; k < 6; ++k) insertItem(menu, pos++, USHORT(first + k), MIS_TEXT, t.edit[text + std::size_t(k)], enabled[k]);
  } else if (n) {
    const bool marks = (n->flags & kNodeTraceable) && m().parentsEnabled(p);
    const bool disabled = n->flags & kNodeDisabled;
    insertItem(menu, 0, 72, MIS_TEXT, t.edit[12], marks && disabled);
    insertItem(menu, 1, 73, MIS_TEXT, t.edit[13], marks && !disabled);
    triggerMenu = marks && !disabled && (n->flags & kNodeTriggerAllowed);
    on = triggerMenu && !(n->flags & kNodeTrigger);
    off = triggerMenu && (n->flags & kNodeTrigger);
  }
  enableItem(menu, 47, triggerMenu);
  enableItem(menu, 48, on);
  enableItem(menu, 49, off);
}

// Handles the client's menu, scroll and command messages meant for the outline and returns true
// when it did; *result is set to 0. WM_MENUEND is taken only for this file's popup, and scroll
// messages only from the outline's scroll bars.
bool outlineClientMessage(HWND client, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result) {
  if (result) *result = 0;
  switch (msg) {
    case WM_INITMENU:
      if (SHORT1FROMMP(mp1) != kEditMenuId) return false;
      initEditMenu(HWNDFROMMP(mp2));
      return true;
    case WM_MENUEND:
      if (HWNDFROMMP(mp2) != g_popup || !g_popup) return false;
      WinDestroyWindow(g_popup);
      g_popup = NULLHANDLE;
      return true;
    case WM_VSCROLL:
      if (SHORT1FROMMP(mp1) != kVScrollId) return false;
      scrollVertical(SHORT2FROMMP(mp2), SHORT1FROMMP(mp2));
      return true;
    case WM_HSCROLL:
      if (SHORT1FROMMP(mp1) != kHScrollId) return false;
      scrollHorizontal(SHORT2FROMMP(mp2), SHORT1FROMMP(mp2));
      return true;
    case WM_COMMAND: {
      const USHORT id = SHORT1FROMMP(mp1);
      // Ids 48 and 49 both toggle the trigger, and only for a function.
      if (id == 48 || id == 49) {
        if (m().at(m().selectedRow).level == 3)
          commandOnSelection(2);
        else
          trace_common::errorBeep();
        return true;
      }
      if (id >= 60 && id <= 73) {
        const int action = editAction(id, m().at(m().selectedRow).level);
        if (action)
          commandOnSelection(action);
        else
          trace_common::errorBeep();
        return true;
      }
      if (id >= kFirstPopupItem && id < kFirstPopupItem + 4) {
        commandOnSelection(g_popupActions[id - kFirstPopupItem]);
        return true;
      }
      // The keyboard popup moves the pointer 50 pels into the selected row, so the menu that
      // showPopup places at the pointer opens there.
      if (id == kPopupFromKeyboard) {
        const HWND outline = g_win.hwnd;
        if (!outline) return true;
        const int row = std::max(0, m().selectedRow);
        POINTL at{50, rowBottom(row) + g_win.h / 2};
        WinMapWindowPoints(outline, HWND_DESKTOP, &at, 1);
        WinSetPointerPos(HWND_DESKTOP, at.x, at.y);
        showPopup(outline, row);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
  (void)client;
}

}  // namespace ksylvo_app
