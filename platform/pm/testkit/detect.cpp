// The window detector: looks at a window as a person sees it, its tree of
// shown windows, the fonts' metrics and the picture, and names what looks
// wrong (cut text, controls outside their parent or under a title bar,
// overlapping siblings, controls that drew nothing, disabled controls drawn
// as enabled, windows pictured before they painted, menus with stray
// separators or checked items without a mark).
//
// The room a control gives its text is the control's own layout: a push
// button inside its one-pel frame, a check box or radio button right of its
// 12-pel mark and 4-pel gap, a group box's title 6 pels in from each side,
// a static text its whole window (over as many lines as fit with
// DT_WORDBREAK), a list box's rows inside its border and left of its
// vertical bar, rows of the system font's height.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "../controls/control_util.h"
#include "../core/pm_internal.h"
#include "../gpi/gpi_internal.h"
#include "os2/pmwin.h"
#include "pm_record.h"
#include "pm_testkit.h"

namespace pmtest {

std::string window_text(HWND hwnd) {
  char buf[1024] = {};
  WinQueryWindowText(hwnd, sizeof buf, buf);
  return buf;
}

std::string window_class(HWND hwnd) {
  char buf[64] = {};
  WinQueryClassName(hwnd, sizeof buf, buf);
  return buf;
}

std::vector<HWND> child_windows(HWND parent) {
  std::vector<HWND> out;
  HENUM e = WinBeginEnumWindows(parent);
  if (!e) return out;
  while (HWND h = WinGetNextWindow(e)) out.push_back(h);
  WinEndEnumWindows(e);
  return out;
}

namespace {

constexpr LONG kMark = 16;          // a check box's or radio button's mark and gap
constexpr LONG kGroupInset = 6;     // a group box's title from each side
constexpr LONG kMenuCheckColumn = 14;

bool is_frame_control(USHORT id) { return id >= FID_SYSMENU && id <= FID_HORZSCROLL; }

// A readable name of a control's kind: the class, and for buttons and
// statics the style that decides how it looks.
std::string kind_name(const std::string& cls, ULONG style) {
  if (cls == "#1") return "frame";
  if (cls == "#2") return "combo box";
  if (cls == "#3") {
    switch (style & BS_PRIMARYSTYLES) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
        return "check box";
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        return "radio button";
      default:
        return "push button";
    }
  }
  if (cls == "#4") return "menu";
  if (cls == "#5") {
    switch (style & 0x3F) {
      case SS_TEXT:
        return "static";
      case SS_GROUPBOX:
        return "group box";
      case SS_ICON:
      case SS_SYSICON:
        return "icon";
      case SS_BITMAP:
        return "bitmap";
      default:
        return "rectangle";
    }
  }
  if (cls == "#6") return "entry field";
  if (cls == "#7") return "list box";
  if (cls == "#8") return "scroll bar";
  if (cls == "#9") return "title bar";
  if (cls == "#10") return "multi-line entry";
  if (cls == "#32") return "spin button";
  if (cls == "#37") return "container";
  if (cls == "#38") return "slider";
  if (cls == "#39") return "value set";
  if (cls == "#40") return "notebook";
  return cls;
}

// A shown window of the tree, its rectangle in the root's coordinates and
// the part of it its ancestors let show.
struct Node {
  HWND hwnd = 0, parent = 0;
  std::string cls, kind, text;
  ULONG style = 0;
  USHORT id = 0;
  RECTL rect{}, shown{};
  // The part its siblings must keep clear of: a drop-down combo box shows
  // only its field (a row of the system font and its edges, 20 pels); its
  // list opens over the desktop.
  RECTL occupied{};
  bool disabled = false;  // itself or an ancestor below the root
  // A control of the system's own dialogs (a message box, the file dialog),
  // whose texts hold the program's data, such as a path.
  bool system = false;
};

bool in_system_dialog(HWND h) {
  pm::Lock lk(pm::state().lock);
  const pm::Window* w = pm::find_window(h);
  return w && w->dialog && w->dialog->system_dialog;
}

RECTL intersect(RECTL a, RECTL b) {
  RECTL r{std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
          std::min(a.yTop, b.yTop)};
  if (r.xRight < r.xLeft) r.xRight = r.xLeft;
  if (r.yTop < r.yBottom) r.yTop = r.yBottom;
  return r;
}
bool empty(RECTL r) { return r.xRight <= r.xLeft || r.yTop <= r.yBottom; }
bool overlaps(RECTL a, RECTL b) { return !empty(intersect(a, b)); }
bool inside(RECTL in, RECTL out) {
  return in.xLeft >= out.xLeft && in.yBottom >= out.yBottom && in.xRight <= out.xRight && in.yTop <= out.yTop;
}

RECTL in_root(HWND hwnd, HWND root) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  POINTL p[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
  WinMapWindowPoints(hwnd, root, p, 2);
  return RECTL{p[0].x, p[0].y, p[1].x, p[1].y};
}

// Whether a top-level window belongs to top: top is on its way up by
// owners (else parents).
bool belongs_to(HWND h, HWND top) {
  for (int i = 0; h && i < 32; ++i) {
    if (h == top) return true;
    HWND up = WinQueryWindow(h, QW_OWNER);
    h = up ? up : WinQueryWindow(h, QW_PARENT);
    if (h == HWND_DESKTOP) return false;
  }
  return false;
}

// What is open over a window: its pulled-down column menus and dropped
// combo-box lists, bottom first.
std::vector<HWND> open_popups(HWND top) {
  std::vector<HWND> out;
  for (HWND h : child_windows(HWND_DESKTOP)) {
    if (h == top || !WinIsWindowVisible(h)) continue;
    const std::string cls = window_class(h);
    if ((cls == "#4" || cls == "#ComboDrop") && belongs_to(h, top)) out.push_back(h);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<HWND> open_menus(HWND top) {
  std::vector<HWND> out;
  for (HWND h : open_popups(top))
    if (window_class(h) == "#4") out.push_back(h);
  return out;
}

void collect(HWND hwnd, HWND root, const Node* parent, std::vector<Node>& out, int depth) {
  if (depth > 64) return;
  for (HWND c : child_windows(hwnd)) {
    if (!(WinQueryWindowULong(c, QWL_STYLE) & WS_VISIBLE)) continue;
    Node n;
    n.hwnd = c;
    n.parent = hwnd;
    n.cls = window_class(c);
    n.style = WinQueryWindowULong(c, QWL_STYLE);
    n.kind = kind_name(n.cls, n.style);
    n.id = WinQueryWindowUShort(c, QWS_ID);
    n.text = window_text(c);
    n.rect = in_root(c, root);
    RECTL room = parent ? parent->shown : in_root(root, root);
    n.shown = intersect(n.rect, room);
    n.occupied = n.rect;
    if (n.cls == "#2" && (n.style & (CBS_DROPDOWN | CBS_DROPDOWNLIST)))
      n.occupied.yBottom = std::max(n.rect.yBottom, n.rect.yTop - 20);
    n.disabled = (n.style & WS_DISABLED) || (parent && parent->disabled);
    n.system = parent ? parent->system : in_system_dialog(hwnd);
    out.push_back(n);
    Node copy = out.back();
    collect(c, root, &copy, out, depth + 1);
  }
}

// Measuring text in a window's font: the font its own PP_FONTNAMESIZE names
// when the catalogue has it, else the system font.
class Measure {
 public:
  Measure() {
    dc_ = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL page{64, 64};
    hps_ = GpiCreatePS(0, dc_, &page, PU_PELS | GPIF_LONG | GPIA_ASSOC);
  }
  ~Measure() {
    if (hps_) GpiDestroyPS(hps_);
    if (dc_) DevCloseDC(dc_);
  }
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;

  void use(HWND hwnd) {
    GpiSetCharSet(hps_, LCID_DEFAULT);
    if (lcid_) {
      GpiDeleteSetId(hps_, lcid_);
      lcid_ = 0;
    }
    // The control's own font, chosen as the controls choose it.
    pm::controls::use_pres_font(hwnd, hps_);
    if (GpiQueryCharSet(hps_) != LCID_DEFAULT) lcid_ = GpiQueryCharSet(hps_);
  }
  LONG width(const std::string& s) {
    if (s.empty()) return 0;
    POINTL pts[TXTBOX_COUNT] = {};
    GpiQueryTextBox(hps_, LONG(s.size()), const_cast<PCH>(s.data()), TXTBOX_COUNT, pts);
    return pts[TXTBOX_CONCAT].x;
  }
  LONG height() {
    FONTMETRICS fm{};
    GpiQueryFontMetrics(hps_, sizeof fm, &fm);
    return fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 16;
  }

 private:
  HDC dc_ = 0;
  HPS hps_ = 0;
  LONG lcid_ = 0;
};

std::string without_mnemonic(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '~') out += c;
  return out;
}

// The lines a text takes at a width, broken at blanks and newlines; a word
// wider than the width sets *too_wide and is broken, as text is drawn, on a
// line of its own at the last character that fits.
std::vector<std::string> broken(Measure& m, const std::string& text, LONG cx, bool* too_wide) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string para = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t sp = para.find(' ', i);
      std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      i = sp == std::string::npos ? para.size() : sp + 1;
      if (word.empty()) continue;
      if (m.width(word) > cx) {
        *too_wide = true;
        if (!line.empty()) lines.push_back(line);
        line.clear();
        while (m.width(word) > cx) {
          size_t fit = 1;
          while (fit < word.size() && m.width(word.substr(0, fit + 1)) <= cx) ++fit;
          lines.push_back(word.substr(0, fit));
          word.erase(0, fit);
        }
      }
      std::string longer = line.empty() ? word : line + " " + word;
      if (!line.empty() && m.width(longer) > cx) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
    }
    lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

struct Picture {
  const std::vector<uint32_t>& px;
  LONG cx, cy;  // the picture
  LONG ox, oy;  // the root's origin in the picture, from the picture's bottom left
  // The pels of a rectangle in root coordinates, inside the picture.
  template <class F>
  void each(RECTL r, F f) const {
    for (LONG y = std::max<LONG>(r.yBottom + oy, 0); y < std::min<LONG>(r.yTop + oy, cy); ++y)
      for (LONG x = std::max<LONG>(r.xLeft + ox, 0); x < std::min<LONG>(r.xRight + ox, cx); ++x)
        f(px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] & 0xFFFFFF);
  }
  // The pels of a rectangle that are of one colour, as are their four
  // neighbours inside it: a filled area, not a line.
  long filled(RECTL r, uint32_t colour) const {
    const LONG x0 = std::max<LONG>(r.xLeft + ox, 0), x1 = std::min<LONG>(r.xRight + ox, cx);
    const LONG y0 = std::max<LONG>(r.yBottom + oy, 0), y1 = std::min<LONG>(r.yTop + oy, cy);
    auto is = [&](LONG x, LONG y) {
      return x >= x0 && x < x1 && y >= y0 && y < y1 &&
             (px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] & 0xFFFFFF) == colour;
    };
    long n = 0;
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x)
        if (is(x, y) && is(x - 1, y) && is(x + 1, y) && is(x, y - 1) && is(x, y + 1)) ++n;
    return n;
  }
};

class Detector {
 public:
  Detector(HWND root, const Picture& pic) : root_(root), pic_(pic) {}

  std::vector<Finding> run() {
    collect(root_, root_, nullptr, nodes_, 0);
    // A dropped list's own controls, as they lie over the window.
    for (HWND p : open_popups(root_))
      if (window_class(p) != "#4") collect(p, root_, nullptr, nodes_, 0);
    for (const Node& n : nodes_) {
      cut_text(n);
      outside_parent(n);
      drew_nothing(n);
      disabled_looks_enabled(n);
      unpainted(n.hwnd, n.id, n.kind, n.text, n.shown);
    }
    {
      const RECTL whole = in_root(root_, root_);
      const std::string kind = kind_name(window_class(root_), WinQueryWindowULong(root_, QWL_STYLE));
      unpainted(root_, WinQueryWindowUShort(root_, QWS_ID), kind, window_text(root_), whole);
    }
    under_title(root_);
    for (const Node& n : nodes_)
      if (n.cls == "#1") under_title(n.hwnd);
    overlap();
    menus();
    return std::move(found_);
  }

 private:
  void add(const Node& n, const std::string& kind, const std::string& reason) {
    add(n.hwnd, n.id, n.kind, n.text, n.rect, kind, reason);
  }
  void add(HWND hwnd, USHORT id, const std::string& cls, const std::string& text, RECTL r, const std::string& kind,
           const std::string& reason) {
    Finding f;
    f.kind = kind;
    f.id = id;
    f.cls = cls;
    f.text = text;
    f.x = r.xLeft + pic_.ox;
    f.y = pic_.cy - (r.yTop + pic_.oy);
    f.cx = r.xRight - r.xLeft;
    f.cy = r.yTop - r.yBottom;
    f.reason = reason;
    f.hwnd = hwnd;
    found_.push_back(f);
  }

  static std::string px(LONG v) { return std::to_string(v); }

  void cut_text(const Node& n) {
    const LONG cx = n.rect.xRight - n.rect.xLeft, cy = n.rect.yTop - n.rect.yBottom;
    if (cx <= 0 || cy <= 0) return;
    measure_.use(n.hwnd);
    const LONG h = measure_.height();
    auto one_line = [&](const std::string& shown, LONG room_x, LONG room_y) {
      if (shown.empty()) return;
      LONG w = measure_.width(shown);
      if (w > room_x)
        add(n, "cut-text", "text " + px(w) + " pels wide in " + px(room_x) + " pels of room");
      else if (h > room_y)
        add(n, "cut-text", "text " + px(h) + " pels high in " + px(room_y) + " pels of room");
    };
    if (n.kind == "static") {
      std::string shown = (n.style & DT_MNEMONIC) ? without_mnemonic(n.text) : n.text;
      if (shown.empty()) return;
      if (n.style & DT_WORDBREAK) {
        bool too_wide = false;
        std::vector<std::string> lines = broken(measure_, shown, cx, &too_wide);
        // A word too wide for its line (a path in a message box) is broken
        // at the line's end; in a label of the program's own that is a fault.
        if (too_wide && !n.system)
          add(n, "cut-text", "a word is wider than the " + px(cx) + " pels of room");
        else if (LONG(lines.size()) * h > cy)
          add(n, "cut-text", px(LONG(lines.size())) + " lines of " + px(h) + " pels in " + px(cy) + " pels of room");
      } else {
        one_line(shown.substr(0, shown.find('\n')), cx, cy);
      }
    } else if (n.kind == "group box") {
      std::string shown = without_mnemonic(n.text);
      if (!shown.empty() && measure_.width(shown) > cx - 2 * kGroupInset)
        add(n, "cut-text",
            "title " + px(measure_.width(shown)) + " pels wide in " + px(cx - 2 * kGroupInset) + " pels of room");
    } else if (n.kind == "push button") {
      one_line(without_mnemonic(n.text.substr(0, n.text.find('\n'))), cx - 2, cy - 2);
    } else if (n.kind == "check box" || n.kind == "radio button") {
      one_line(without_mnemonic(n.text.substr(0, n.text.find('\n'))), cx - kMark, cy);
    } else if (n.kind == "entry field") {
      if (h > cy) add(n, "cut-text", "text " + px(h) + " pels high in " + px(cy) + " pels of room");
    } else if (n.kind == "list box") {
      list_rows(n, cx, cy, h);
    }
  }

  void list_rows(const Node& n, LONG cx, LONG cy, LONG h) {
    if (n.style & LS_OWNERDRAW) return;
    LONG bar = std::max<LONG>(0, std::min<LONG>(WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL), cx / 2));
    LONG rows_cx = cx - 2 - bar;
    LONG rows_cy = cy - 2 - ((n.style & LS_HORZSCROLL) ? bar : 0);
    const LONG row = pm::gpi::default_font().max_baseline_ext > 0 ? pm::gpi::default_font().max_baseline_ext : 16;
    LONG count = LONG(reinterpret_cast<intptr_t>(WinSendMsg(n.hwnd, LM_QUERYITEMCOUNT, nullptr, nullptr)));
    LONG top = LONG(reinterpret_cast<intptr_t>(WinSendMsg(n.hwnd, LM_QUERYTOPINDEX, nullptr, nullptr)));
    if (top < 0) top = 0;
    if (h > row && count > 0) {
      add(n, "cut-text", "rows of " + px(row) + " pels hold text " + px(h) + " pels high");
      return;
    }
    LONG whole = rows_cy / row;
    for (LONG i = top; i < count && i < top + whole; ++i) {
      char buf[512] = {};
      WinSendMsg(n.hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), buf);
      if (!(n.style & LS_HORZSCROLL) && measure_.width(buf) > rows_cx) {
        add(n, "cut-text",
            "item " + px(i) + " \"" + buf + "\" " + px(measure_.width(buf)) + " pels wide in " + px(rows_cx) +
                " pels of room");
        return;
      }
    }
    // A row below the last whole one that the list draws is seen cut.
    if (count - top > whole && rows_cy % row != 0) {
      char buf[512] = {};
      WinSendMsg(n.hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(top + whole, sizeof buf), buf);
      if (buf[0] && find_text(window_ops(n.hwnd), buf))
        add(n, "cut-text",
            "row " + px(top + whole) + " \"" + buf + "\" shows " + px(rows_cy % row) + " of its " + px(row) +
                " pels");
    }
  }

  // The area a parent gives its children: a frame's inside its border (the
  // title bar and menu count, under-title looks at those), another
  // window's whole rectangle.
  RECTL child_area(HWND parent) {
    RECTL r;
    WinQueryWindowRect(parent, &r);
    if (window_class(parent) == "#1") {
      RECTL client = r;
      WinCalcFrameRect(parent, &client, TRUE);
      LONG border = client.xLeft - r.xLeft;
      if (border >= 0 && border < r.xRight / 2) r = RECTL{r.xLeft + border, r.yBottom + border, r.xRight - border, r.yTop - border};
    }
    RECTL pr = in_root(parent, root_);
    return RECTL{r.xLeft + pr.xLeft, r.yBottom + pr.yBottom, r.xRight + pr.xLeft, r.yTop + pr.yBottom};
  }

  void outside_parent(const Node& n) {
    if (n.cls == "#4" || is_frame_control(n.id)) return;
    const RECTL r = n.occupied;
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
    RECTL area = child_area(n.parent);
    if (inside(r, area)) return;
    std::string sides;
    if (r.xLeft < area.xLeft) sides += " left by " + px(area.xLeft - r.xLeft);
    if (r.xRight > area.xRight) sides += " right by " + px(r.xRight - area.xRight);
    if (r.yBottom < area.yBottom) sides += " bottom by " + px(area.yBottom - r.yBottom);
    if (r.yTop > area.yTop) sides += " top by " + px(r.yTop - area.yTop);
    add(n, "outside-parent", "passes its parent's client area:" + sides);
  }

  void under_title(HWND frame) {
    std::vector<std::pair<RECTL, std::string>> bars;
    for (USHORT fid : {USHORT(FID_TITLEBAR), USHORT(FID_MENU)}) {
      HWND b = WinWindowFromID(frame, fid);
      if (b && WinIsWindowVisible(b)) bars.push_back({in_root(b, root_), fid == FID_TITLEBAR ? "title bar" : "menu"});
    }
    if (bars.empty()) return;
    for (const Node& n : nodes_) {
      if (n.parent != frame || is_frame_control(n.id)) continue;
      for (const auto& [bar, name] : bars)
        if (overlaps(n.occupied, bar)) {
          RECTL in = intersect(n.occupied, bar);
          add(n, "under-title", "overlaps the " + name + " by " + px(in.yTop - in.yBottom) + " pels");
          break;
        }
    }
  }

  // Siblings may not overlap, except: a group box and what it groups (or
  // anything else: it is only a frame and a title), rectangles and frames
  // drawn behind controls, and the frame's own controls, which the frame
  // lays out itself.
  static bool may_overlap(const Node& n) {
    return n.kind == "group box" || n.kind == "rectangle" || is_frame_control(n.id) || n.cls == "#4";
  }

  void overlap() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& a = nodes_[i];
      if (may_overlap(a) || empty(a.occupied)) continue;
      for (size_t j = i + 1; j < nodes_.size(); ++j) {
        const Node& b = nodes_[j];
        if (b.parent != a.parent || may_overlap(b) || empty(b.occupied)) continue;
        if (!overlaps(a.occupied, b.occupied)) continue;
        RECTL in = intersect(a.occupied, b.occupied);
        add(b, "overlap",
            "overlaps " + a.kind + " " + px(a.id) + " \"" + a.text + "\" over " + px(in.xRight - in.xLeft) + "x" +
                px(in.yTop - in.yBottom) + " pels");
      }
    }
  }

  bool has_content(const Node& n) {
    if (n.kind == "static" || n.kind == "group box") return !n.text.empty();
    if (n.kind == "push button") return !n.text.empty();
    if (n.kind == "check box" || n.kind == "radio button" || n.kind == "icon" || n.kind == "bitmap") return true;
    if (n.kind == "entry field" || n.kind == "multi-line entry") return !n.text.empty();
    if (n.kind == "list box")
      return LONG(reinterpret_cast<intptr_t>(WinSendMsg(n.hwnd, LM_QUERYITEMCOUNT, nullptr, nullptr))) > 0;
    return false;
  }

  void drew_nothing(const Node& n) {
    if (empty(n.shown) || n.shown.xRight - n.shown.xLeft < 3 || n.shown.yTop - n.shown.yBottom < 3) return;
    if (!has_content(n)) return;
    std::set<uint32_t> colours;
    pic_.each(n.shown, [&](uint32_t c) {
      if (colours.size() < 2) colours.insert(c);
    });
    if (colours.size() == 1) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "#%06X", unsigned(*colours.begin()));
      add(n, "drew-nothing", std::string("every pel shown is ") + buf + " though it has something to show");
    }
  }

  // A window pictured while part of what shows still waits for its
  // paint: the picture is not what a person sees once it has painted.
  void unpainted(HWND hwnd, USHORT id, const std::string& kind, const std::string& text, RECTL shown) {
    RECTL update;
    if (empty(shown) || !WinQueryUpdateRect(hwnd, &update)) return;
    const RECTL at = in_root(hwnd, root_);
    const RECTL pending{update.xLeft + at.xLeft, update.yBottom + at.yBottom, update.xRight + at.xLeft,
                        update.yTop + at.yBottom};
    if (!overlaps(pending, shown)) return;
    add(hwnd, id, kind, text, intersect(pending, shown), "unpainted",
        "pictured before it painted (an update is pending)");
  }

  void disabled_looks_enabled(const Node& n) {
    if (!n.disabled) return;
    // An entry field or editor on the enabled field colour looks editable,
    // text or none.
    if ((n.kind == "entry field" || n.kind == "multi-line entry") && !empty(n.shown)) {
      const uint32_t field = pm::gpi::resolve_rgb(SYSCLR_ENTRYFIELD, true) & 0xFFFFFF;
      const uint32_t dialog = pm::gpi::resolve_rgb(SYSCLR_DIALOGBACKGROUND, true) & 0xFFFFFF;
      RECTL in = n.shown;
      in.xLeft += 2, in.xRight -= 2, in.yBottom += 2, in.yTop -= 2;
      long on_field = 0, pels = 0;
      pic_.each(in, [&](uint32_t c) {
        ++pels;
        if (c == field) ++on_field;
      });
      if (field != dialog && pels > 0 && on_field * 2 > pels) {
        add(n, "disabled-looks-enabled",
            "disabled, yet " + px(on_field) + " of its " + px(pels) + " pels are the enabled field colour");
        return;
      }
    }
    // A slider whose shaft is filled with the shadow colour looks live; a
    // disabled one's shaft is hollow.
    if (n.kind == "slider" && !empty(n.shown)) {
      const uint32_t shadow = pm::gpi::resolve_rgb(SYSCLR_SHADOW, true) & 0xFFFFFF;
      const long live = pic_.filled(n.shown, shadow);
      if (live >= 8) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "#%06X", unsigned(shadow));
        add(n, "disabled-looks-enabled",
            "disabled, yet " + px(live) + " pels of its shaft are filled with the enabled colour " + buf);
      }
      return;
    }
    if (n.text.empty()) return;
    if (n.kind != "static" && n.kind != "group box" && n.kind != "push button" && n.kind != "check box" &&
        n.kind != "radio button" && n.kind != "entry field" && n.kind != "multi-line entry")
      return;
    std::set<uint32_t> enabled{pm::gpi::resolve_rgb(SYSCLR_WINDOWTEXT, false) & 0xFFFFFF,
                               pm::gpi::resolve_rgb(SYSCLR_WINDOWSTATICTEXT, false) & 0xFFFFFF};
    ULONG fore = 0, got = 0;
    if (WinQueryPresParam(n.hwnd, PP_FOREGROUNDCOLOR, 0, &got, sizeof fore, &fore, QPF_NOINHERIT) == sizeof fore)
      enabled.insert(fore & 0xFFFFFF);
    // Where the text stands: inside any frame, right of a button's mark; a
    // group box's title row.
    RECTL r = n.shown;
    r.xLeft += 2, r.xRight -= 2, r.yBottom += 2, r.yTop -= 2;
    if (n.kind == "check box" || n.kind == "radio button") r.xLeft = n.rect.xLeft + kMark;
    if (n.kind == "group box") r = intersect(n.shown, RECTL{n.rect.xLeft + kGroupInset, n.rect.yTop - 16,
                                                            n.rect.xRight - kGroupInset, n.rect.yTop});
    if (empty(r)) return;
    long inked = 0;
    uint32_t which = 0;
    pic_.each(r, [&](uint32_t c) {
      if (enabled.count(c)) ++inked, which = c;
    });
    if (inked >= 4) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "#%06X", unsigned(which));
      add(n, "disabled-looks-enabled", "disabled, yet " + px(inked) + " pels of its text are the enabled colour " + buf);
    }
  }

  // Menus: every column reachable from the shown frames' menus (a pulled
  // down one or not) for separators; the columns pulled down, as the
  // picture shows them, for check marks.
  // Menus as a person sees them: those pulled down now. A closed submenu
  // is not judged: programs fill some of them only as they open.
  // A popup menu pictured on its own is judged as one pulled down.
  void menus() {
    std::set<HWND> seen;
    std::vector<HWND> shown = open_menus(root_);
    if (window_class(root_) == "#4" && !(WinQueryWindowULong(root_, QWL_STYLE) & MS_ACTIONBAR))
      shown.insert(shown.begin(), root_);
    for (HWND m : shown) separators(m, m, seen, 0);
    for (HWND m : shown) check_marks(m);
  }

  struct Item {
    USHORT style, attr, id;
    HWND submenu;
    std::string text;
  };
  static std::vector<Item> items_of(HWND menu) {
    std::vector<Item> out;
    pm::Lock lk(pm::state().lock);
    pm::Window* w = pm::find_window(menu);
    if (!w || !w->menu) return out;
    for (const pm::MenuItem& it : w->menu->items) out.push_back(Item{it.style, it.attr, it.id, it.submenu, it.text});
    return out;
  }

  void separators(HWND menu, HWND top, std::set<HWND>& seen, int depth) {
    if (depth > 16 || !seen.insert(menu).second) return;
    std::vector<Item> items = items_of(menu);
    const bool column = menu != top || !(WinQueryWindowULong(menu, QWL_STYLE) & MS_ACTIONBAR);
    const bool row = WinQueryWindowUShort(menu, QWS_ID) == FID_SYSMENU && menu == top;
    if (column && !row) {
      for (size_t i = 0; i < items.size(); ++i) {
        if (!(items[i].style & MIS_SEPARATOR)) continue;
        std::string why;
        if (i == 0) why = "a separator first in its menu";
        else if (i + 1 == items.size()) why = "a separator last in its menu";
        else if (items[i - 1].style & MIS_SEPARATOR) why = "two separators in a row";
        if (why.empty()) continue;
        std::string after = i > 0 ? items[i - 1].text : std::string();
        if (i == 0 && items.size() > 1) after = items[1].text;
        add(menu, items[i].id, "menu", after, in_root(menu, root_), "double-separator",
            why + " (item " + std::to_string(i) + (after.empty() ? "" : ", next to \"" + after + "\"") + ")");
      }
    }
    for (const Item& it : items)
      if (it.submenu && WinIsWindowVisible(it.submenu)) separators(it.submenu, top, seen, depth + 1);
  }

  void check_marks(HWND menu) {
    std::vector<Item> items = items_of(menu);
    RECTL r = in_root(menu, root_);
    const LONG row = WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!(items[i].attr & MIA_CHECKED) || (items[i].style & MIS_SEPARATOR)) continue;
      RECTL col{r.xLeft + 1, r.yTop - LONG(i + 1) * row + 1, r.xLeft + 1 + kMenuCheckColumn, r.yTop - LONG(i) * row - 1};
      std::set<uint32_t> colours;
      long pels = 0;
      pic_.each(col, [&](uint32_t c) {
        ++pels;
        if (colours.size() < 2) colours.insert(c);
      });
      if (pels > 0 && colours.size() == 1)
        add(menu, items[i].id, "menu item", items[i].text, RECTL{r.xLeft, col.yBottom - 1, r.xRight, col.yTop + 1},
            "unmarked-check", "checked, but its check column is one colour");
    }
  }

  HWND root_;
  const Picture& pic_;
  std::vector<Node> nodes_;
  std::vector<Finding> found_;
  Measure measure_;
};

USHORT root_id(HWND root) { return WinQueryWindowUShort(root, QWS_ID); }

}  // namespace

std::vector<uint32_t> render_with_menus(HWND hwnd, LONG& cx, LONG& cy, LONG& ox, LONG& oy) {
  LONG wcx = 0, wcy = 0;
  std::vector<uint32_t> own = render_window(hwnd, wcx, wcy);
  // The canvas: the window and what is open over it, in desktop
  // coordinates; the rest in the desktop's colour.
  RECTL all = in_root(hwnd, HWND_DESKTOP);
  all.xRight = all.xLeft + wcx;
  all.yTop = all.yBottom + wcy;
  const RECTL window = all;
  std::vector<std::pair<RECTL, HWND>> popups;
  for (HWND m : open_popups(hwnd)) {
    RECTL mr = in_root(m, HWND_DESKTOP);
    popups.push_back({mr, m});
    all = RECTL{std::min(all.xLeft, mr.xLeft), std::min(all.yBottom, mr.yBottom), std::max(all.xRight, mr.xRight),
                std::max(all.yTop, mr.yTop)};
  }
  cx = all.xRight - all.xLeft;
  cy = all.yTop - all.yBottom;
  ox = window.xLeft - all.xLeft;
  oy = window.yBottom - all.yBottom;
  if (popups.empty()) return own;
  std::vector<uint32_t> px(size_t(cx) * size_t(cy), pm::gpi::resolve_rgb(SYSCLR_BACKGROUND, true) & 0xFFFFFF);
  auto blit = [&](const std::vector<uint32_t>& src, LONG scx, LONG scy, RECTL at) {
    for (LONG y = 0; y < scy; ++y)
      for (LONG x = 0; x < scx; ++x) {
        LONG dx = at.xLeft - all.xLeft + x, dy = (all.yTop - at.yTop) + y;
        if (dx >= 0 && dx < cx && dy >= 0 && dy < cy && size_t(y) * size_t(scx) + size_t(x) < src.size())
          px[size_t(dy) * size_t(cx) + size_t(dx)] = src[size_t(y) * size_t(scx) + size_t(x)];
      }
  };
  blit(own, wcx, wcy, window);
  for (const auto& [mr, m] : popups) {
    LONG mcx = 0, mcy = 0;
    std::vector<uint32_t> mp = render_window(m, mcx, mcy);
    blit(mp, mcx, mcy, RECTL{mr.xLeft, mr.yTop - mcy, mr.xLeft + mcx, mr.yTop});
  }
  return px;
}

std::vector<Finding> detect_window(HWND hwnd, const std::vector<uint32_t>& pixels, LONG cx, LONG cy, LONG ox,
                                    LONG oy) {
  Picture pic{pixels, cx, cy, ox, oy};
  std::vector<Finding> all = Detector(hwnd, pic).run();
  std::vector<Finding> kept;
  const USHORT where = root_id(hwnd);
  for (Finding& f : all) {
    bool allowed = false;
    for (const DetectAllowance& a : detect_allowances())
      if ((a.window == 0 || a.window == where) && a.id == f.id && f.kind == a.kind) allowed = true;
    if (!allowed) kept.push_back(std::move(f));
  }
  return kept;
}

std::vector<Finding> detect_window(HWND hwnd) {
  LONG cx, cy, ox, oy;
  std::vector<uint32_t> px = render_with_menus(hwnd, cx, cy, ox, oy);
  return detect_window(hwnd, px, cx, cy, ox, oy);
}

std::string format_finding(const Finding& f) {
  std::string text;
  for (char c : f.text) text += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
  return f.kind + " " + std::to_string(f.id) + " " + f.cls + " \"" + text + "\" at " + std::to_string(f.x) + "," +
         std::to_string(f.y) + " " + std::to_string(f.cx) + "x" + std::to_string(f.cy) + ": " + f.reason;
}

long detect_picture(HWND hwnd, const std::string& path, const std::string& where, std::string& error) {
  const char* dir = std::getenv("OS2_PM_DETECT");
  if (!dir || !*dir) return 0;
  const size_t slash = path.find_last_of('/');
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string stem =
      base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0 ? base.substr(0, base.size() - 4) : base;
  LONG cx = 0, cy = 0, ox = 0, oy = 0;
  std::vector<uint32_t> px = render_with_menus(hwnd, cx, cy, ox, oy);
  const std::string picture = std::string(dir) + "/" + base, list = std::string(dir) + "/" + stem + ".findings";
  if (!write_png(px, cx, cy, picture)) {
    error = "cannot write \"" + picture + "\"";
    return -1;
  }
  std::vector<Finding> found = detect_window(hwnd, px, cx, cy, ox, oy);
  std::ofstream out(list, std::ios::binary);
  for (const Finding& f : found) {
    const std::string text = format_finding(f);
    out << text << "\n";
    std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), base.c_str(), text.c_str());
  }
  std::fflush(stderr);
  if (!out.flush()) {
    error = "cannot write \"" + list + "\"";
    return -1;
  }
  return long(found.size());
}

}  // namespace pmtest
