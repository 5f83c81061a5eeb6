// The container: records it allocates (RECORDCORE or MINIRECORDCORE plus
// the caller's extra bytes), inserted as a tree in item order, with emphasis,
// view attributes, sorting, filtering and searching. It owns the records'
// memory: what is still allocated when the window goes is freed then.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

struct Node {
  PRECORDCORE parent = nullptr;
  std::vector<PRECORDCORE> children;
};

struct CnrModel {
  struct Block {
    std::unique_ptr<unsigned char[]> mem;
    size_t size = 0;  // the structure and the caller's extra bytes
  };
  std::unordered_map<PRECORDCORE, Block> allocated;  // lookup only
  std::unordered_map<PRECORDCORE, Node> inserted;                              // lookup only
  std::vector<PRECORDCORE> roots;
  std::unordered_map<PFIELDINFO, std::unique_ptr<FIELDINFO>> fields_allocated;  // lookup only
  std::vector<PFIELDINFO> fields;  // the detail view's columns, in order
  CNRINFO info{};
  LONG fore = SYSCLR_WINDOWTEXT, back = SYSCLR_WINDOW;  // from the colour parameters
  std::vector<PRECORDCORE>& siblings(PRECORDCORE parent) { return parent ? inserted[parent].children : roots; }
};

// Outlives the windows that the end of the process destroys.
ModelTable<CnrModel>& g_cnrs = *new ModelTable<CnrModel>;

// The error answer of the queries that return a record: (PRECORDCORE)-1.
const MRESULT kBadRecord = reinterpret_cast<MRESULT>(~ULONG_PTR(0));

bool mini(HWND hwnd) { return (style_of(hwnd) & CCS_MINIRECORDCORE) != 0; }
bool multi(HWND hwnd) { return (style_of(hwnd) & (CCS_MULTIPLESEL | CCS_EXTENDSEL)) != 0; }

// Every inserted record in item order (depth first).
void walk(const CnrModel& m, const std::vector<PRECORDCORE>& list, std::vector<PRECORDCORE>& out, bool shown_only) {
  for (PRECORDCORE r : list) {
    if (shown_only && (r->flRecordAttr & CRA_FILTERED)) continue;
    out.push_back(r);
    auto it = m.inserted.find(r);
    if (it == m.inserted.end()) continue;
    if (shown_only && (!(m.info.flWindowAttr & CV_TREE) || !(r->flRecordAttr & CRA_EXPANDED))) continue;
    walk(m, it->second.children, out, shown_only);
  }
}

std::vector<PRECORDCORE> in_order(const CnrModel& m, bool shown_only = false) {
  std::vector<PRECORDCORE> out;
  walk(m, m.roots, out, shown_only);
  return out;
}

int depth(const CnrModel& m, PRECORDCORE r) {
  int d = 0;
  for (auto it = m.inserted.find(r); it != m.inserted.end() && it->second.parent; it = m.inserted.find(it->second.parent))
    ++d;
  return d;
}

void remove_subtree(CnrModel& m, PRECORDCORE r, bool free_it) {
  auto it = m.inserted.find(r);
  if (it == m.inserted.end()) return;
  std::vector<PRECORDCORE> kids = it->second.children;
  for (PRECORDCORE k : kids) remove_subtree(m, k, free_it);
  auto& sib = m.siblings(it->second.parent);
  sib.erase(std::remove(sib.begin(), sib.end(), r), sib.end());
  m.inserted.erase(r);
  if (free_it) m.allocated.erase(r);
}

void emphasis_notice(HWND hwnd, PRECORDCORE r, ULONG mask) {
  NOTIFYRECORDEMPHASIS n{hwnd, r, mask};
  notify(hwnd, CN_EMPHASIS, &n);
}

// Sets or clears emphasis; selection is single unless the style says otherwise
// and only one record is cursored. Tells the owner of each record that changed.
bool set_emphasis(HWND hwnd, CnrModel& m, PRECORDCORE r, bool on, ULONG mask) {
  if (!r || !m.inserted.count(r)) return false;
  std::vector<std::pair<PRECORDCORE, ULONG>> changes;
  if (on) {
    ULONG unique = (multi(hwnd) ? 0 : CRA_SELECTED) | CRA_CURSORED;
    for (PRECORDCORE o : in_order(m))
      if (o != r && (o->flRecordAttr & mask & unique)) {
        changes.emplace_back(o, o->flRecordAttr & mask & unique);
        o->flRecordAttr &= ~(mask & unique);
      }
  }
  ULONG before = r->flRecordAttr;
  r->flRecordAttr = on ? (before | mask) : (before & ~mask);
  if (r->flRecordAttr != before) changes.emplace_back(r, mask);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  for (auto& [rec, bits] : changes) emphasis_notice(hwnd, rec, bits);
  return true;
}

// The views' geometry. Records lie a row each from the top: in the icon view
// a row holds the icon above the name, in the name view the icon beside it;
// the detail view's rows start under the column titles.
bool tree_view(const CnrModel& m) { return (m.info.flWindowAttr & CV_TREE) != 0; }
bool detail_view(const CnrModel& m) { return !tree_view(m) && (m.info.flWindowAttr & CV_DETAIL); }
bool icon_view(const CnrModel& m) { return !tree_view(m) && !detail_view(m) && (m.info.flWindowAttr & CV_ICON); }
bool name_view(const CnrModel& m) {
  return !tree_view(m) && !detail_view(m) && !icon_view(m) && (m.info.flWindowAttr & CV_NAME);
}

SIZEL icon_size(const CnrModel& m) {
  LONG cx = m.info.slBitmapOrIcon.cx > 0 ? m.info.slBitmapOrIcon.cx : 32;
  LONG cy = m.info.slBitmapOrIcon.cy > 0 ? m.info.slBitmapOrIcon.cy : 32;
  return SIZEL{cx, cy};
}

LONG line_of(const CnrModel& m) {
  LONG base = kRowHeight;
  if (icon_view(m)) base = icon_size(m).cy + kRowHeight;
  if (name_view(m)) base = std::max<LONG>(icon_size(m).cy, kRowHeight);
  return base + std::max<LONG>(0, m.info.cyLineSpacing);
}

bool titles_shown(const CnrModel& m) { return detail_view(m) && (m.info.flWindowAttr & CA_DETAILSVIEWTITLES); }

// Where the records' rows begin, from the window's top.
LONG rows_top(HWND hwnd, const CnrModel& m) {
  RECTL win;
  WinQueryWindowRect(hwnd, &win);
  return win.yTop - (titles_shown(m) ? kRowHeight : 0);
}

LONG tree_step(const CnrModel& m) { return std::max<LONG>(16, m.info.cxTreeIndent); }

// A shown record's rectangle: one row each. In the tree view a row starts a
// step in per level, after the column of its expand/collapse button.
RECTL row_rect(HWND hwnd, const CnrModel& m, PRECORDCORE r, LONG row) {
  RECTL win;
  WinQueryWindowRect(hwnd, &win);
  LONG line = line_of(m), top = rows_top(hwnd, m);
  LONG indent = tree_view(m) ? (depth(m, r) + 1) * tree_step(m) : 0;
  return RECTL{indent, top - (row + 1) * line, win.xRight, top - row * line};
}

bool has_children(const CnrModel& m, PRECORDCORE r) {
  auto it = m.inserted.find(r);
  return it != m.inserted.end() && !it->second.children.empty();
}

// The expand/collapse button of a tree row whose record has children: a
// small box centred in the step before the row.
RECTL tree_button(const CnrModel& m, const RECTL& row) {
  LONG cx = row.xLeft - tree_step(m) / 2, cy = (row.yBottom + row.yTop) / 2;
  return RECTL{cx - 4, cy - 4, cx + 5, cy + 5};
}

// The text a record shows in a view; a MINIRECORDCORE has only its icon text.
PSZ view_text(HWND hwnd, PRECORDCORE r, ULONG view) {
  if (mini(hwnd) || (view & (CV_ICON | CV_DETAIL))) return r->pszIcon;
  if (view & CV_TREE) return r->pszTree;
  if (view & CV_NAME) return r->pszName;
  if (view & CV_TEXT) return r->pszText;
  return r->pszIcon;
}

PSZ shown_text(HWND hwnd, const CnrModel& m, PRECORDCORE r) {
  return view_text(hwnd, r, tree_view(m) ? ULONG(CV_TREE) : m.info.flWindowAttr);
}

constexpr LONG kCellGap = 8;

// Texts are measured by their glyphs' advances in the container's font, for
// the cells that hit tests use as for the painting.
Advances advances_of(HWND hwnd) {
  HPS hps = WinGetPS(hwnd);
  Advances adv(hps);
  WinReleasePS(hps);
  return adv;
}

LONG text_cx(const Advances& adv, const std::string& s) { return adv.of(s, 0, std::min<size_t>(s.size(), 512)); }
LONG text_cx(const Advances& adv, PSZ s) { return s ? text_cx(adv, std::string(s, strnlen(s, 512))) : 0; }

bool flowed(const CnrModel& m) {
  return !tree_view(m) && !detail_view(m) && !icon_view(m) && (m.info.flWindowAttr & CV_FLOW);
}

// Where the shown records lie. The icon view places each record (its icon
// over its name) with the lower-left corner at its ptlIcon, or, with
// CCS_AUTOPOSITION, arranges them in rows from the top left, as many to a
// row as the window's width holds. A flowed name or text view fills a
// column from the top, then the next column to its right. The other views
// give each record a row.
struct Cells {
  std::vector<PRECORDCORE> records;
  std::vector<RECTL> rects;
  LONG across = 1;  // records to a row (arranged icon view)
  LONG down = 1;    // records to a column (flowed views)
};

LONG icon_cell_cx(HWND hwnd, const CnrModel& m, const std::vector<PRECORDCORE>& records) {
  LONG w = icon_size(m).cx;
  const Advances adv = advances_of(hwnd);
  for (PRECORDCORE r : records) w = std::max(w, text_cx(adv, shown_text(hwnd, m, r)) + 4);
  return w + kCellGap;
}

// The arranged icon view's grid.
std::vector<RECTL> arranged_cells(HWND hwnd, const CnrModel& m, const std::vector<PRECORDCORE>& records,
                                  LONG& across) {
  RECTL win;
  WinQueryWindowRect(hwnd, &win);
  LONG w = icon_cell_cx(hwnd, m, records), line = line_of(m), top = rows_top(hwnd, m);
  across = std::max<LONG>(1, (win.xRight - win.xLeft) / w);
  std::vector<RECTL> out;
  for (size_t i = 0; i < records.size(); ++i) {
    LONG col = LONG(i) % across, row = LONG(i) / across;
    out.push_back(RECTL{col * w, top - (row + 1) * line, (col + 1) * w, top - row * line});
  }
  return out;
}

Cells layout(HWND hwnd, const CnrModel& m) {
  Cells c;
  c.records = in_order(m, true);
  LONG line = line_of(m), top = rows_top(hwnd, m);
  if (icon_view(m)) {
    if (style_of(hwnd) & CCS_AUTOPOSITION) {
      c.rects = arranged_cells(hwnd, m, c.records, c.across);
    } else {
      LONG w = icon_cell_cx(hwnd, m, c.records);
      for (PRECORDCORE r : c.records)
        c.rects.push_back(RECTL{r->ptlIcon.x, r->ptlIcon.y, r->ptlIcon.x + w, r->ptlIcon.y + line});
    }
  } else if (flowed(m)) {
    LONG w = 0;
    bool icons = name_view(m) && !mini(hwnd);
    const Advances adv = advances_of(hwnd);
    for (PRECORDCORE r : c.records) w = std::max(w, text_cx(adv, shown_text(hwnd, m, r)));
    w += (icons ? icon_size(m).cx + 4 : 0) + kCellGap;
    c.down = std::max<LONG>(1, top / line);
    for (size_t i = 0; i < c.records.size(); ++i) {
      LONG col = LONG(i) / c.down, row = LONG(i) % c.down;
      c.rects.push_back(RECTL{col * w, top - (row + 1) * line, (col + 1) * w, top - row * line});
    }
  } else {
    for (size_t i = 0; i < c.records.size(); ++i) c.rects.push_back(row_rect(hwnd, m, c.records[i], LONG(i)));
  }
  return c;
}

// The record drawn at a point: the last drawn wins where cells overlap. In
// the views of one record to a row, the whole row counts, indent included.
PRECORDCORE record_at(HWND hwnd, const CnrModel& m, LONG x, LONG y) {
  if (y >= rows_top(hwnd, m)) return nullptr;
  Cells c = layout(hwnd, m);
  bool rows = !icon_view(m) && !flowed(m);
  for (size_t i = c.rects.size(); i-- > 0;) {
    const RECTL& r = c.rects[i];
    if ((rows || (x >= r.xLeft && x < r.xRight)) && y >= r.yBottom && y < r.yTop) return c.records[i];
  }
  return nullptr;
}

// The records after `after` (CMA_FIRST: from the first) in item order, or
// false when `after` is not among them.
bool records_after(const std::vector<PRECORDCORE>& all, PRECORDCORE after, size_t& from) {
  from = 0;
  if (reinterpret_cast<ULONG_PTR>(after) == CMA_FIRST) return true;
  auto it = std::find(all.begin(), all.end(), after);
  if (it == all.end()) return false;
  from = size_t(it - all.begin()) + 1;
  return true;
}

MRESULT search_string(HWND hwnd, const CnrModel& m, const SEARCHSTRING* ss, PRECORDCORE after) {
  if (!ss || !ss->pszSearch) return kBadRecord;
  auto all = in_order(m);
  size_t from;
  if (!records_after(all, after, from)) return kBadRecord;
  auto fold = [&](std::string t) {
    if (!ss->fsCaseSensitive)
      for (char& c : t) c = char(std::toupper((unsigned char)c));
    return t;
  };
  std::string want = fold(ss->pszSearch);
  for (size_t i = from; i < all.size(); ++i) {
    PSZ text = view_text(hwnd, all[i], ss->usView);
    if (!text || (all[i]->flRecordAttr & CRA_FILTERED)) continue;
    std::string t = fold(text);
    if (ss->fsPrefix ? t.compare(0, want.size(), want) == 0 : t.find(want) != std::string::npos) return MRFROMP(all[i]);
  }
  return nullptr;
}

MRESULT record_from_rect(HWND hwnd, const CnrModel& m, PRECORDCORE after, const QUERYRECFROMRECT* q) {
  if (!q) return kBadRecord;
  Cells c = layout(hwnd, m);
  const std::vector<PRECORDCORE>& rows = c.records;
  size_t from;
  if (!records_after(rows, after, from)) return kBadRecord;
  const RECTL& want = q->rect;
  for (size_t i = from; i < rows.size(); ++i) {
    const RECTL& r = c.rects[i];
    bool hit = (q->fsSearch & CMA_COMPLETE)
                   ? r.xLeft >= want.xLeft && r.xRight <= want.xRight && r.yBottom >= want.yBottom && r.yTop <= want.yTop
                   : r.xLeft < want.xRight && want.xLeft < r.xRight && r.yBottom < want.yTop && want.yBottom < r.yTop;
    if (hit) return MRFROMP(rows[i]);
  }
  return nullptr;
}

PRECORDCORE cursored(const CnrModel& m) {
  for (PRECORDCORE r : in_order(m))
    if (r->flRecordAttr & CRA_CURSORED) return r;
  return nullptr;
}

// A detail view cell: the text of a string, number, date or time column, or
// the icon (or, with CA_DRAWBITMAP, the bitmap) of a CFA_BITMAPORICON column,
// read from the record at the column's offset when the record is large
// enough to hold it.
struct Cell {
  std::string text;
  LHANDLE image = 0;
};

// Dates and times in the system's default form: month-day-year and a
// 24-hour clock, each field of two digits (the year of four).
std::string date_text(const CDATE& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%04u", unsigned(d.month), unsigned(d.day), unsigned(d.year));
  return buf;
}

std::string time_text(const CTIME& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hours), unsigned(t.minutes), unsigned(t.seconds));
  return buf;
}

Cell cell_of(const CnrModel& m, PRECORDCORE r, PFIELDINFO f) {
  Cell c;
  auto it = m.allocated.find(r);
  if (it == m.allocated.end()) return c;
  size_t size = it->second.size, off = f->offStruct;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(r);
  // The column's value, when the record holds all of it.
  auto read = [&](auto& v) {
    if (off > size || sizeof v > size - off) return false;
    std::memcpy(&v, base + off, sizeof v);
    return true;
  };
  if (f->flData & CFA_STRING) {
    PSZ p = nullptr;
    if (read(p) && p) c.text = p;
  } else if (f->flData & CFA_ULONG) {
    if (ULONG v = 0; read(v)) c.text = std::to_string(v);
  } else if (f->flData & CFA_DATE) {
    if (CDATE d{}; read(d)) c.text = date_text(d);
  } else if (f->flData & CFA_TIME) {
    if (CTIME t{}; read(t)) c.text = time_text(t);
  } else if (f->flData & CFA_BITMAPORICON) {
    read(c.image);
  }
  return c;
}

ULONG cell_align(ULONG fl) {
  return (fl & CFA_RIGHT) ? DT_RIGHT : (fl & CFA_CENTER) ? DT_CENTER : DT_LEFT;
}

std::string title_of(PFIELDINFO f) {
  if ((f->flTitle & CFA_BITMAPORICON) || !f->pTitleData) return "";
  return static_cast<const char*>(f->pTitleData);
}

// The columns shown and where they lie: a column without a width is as wide
// as its widest text.
struct Column {
  PFIELDINFO f;
  LONG x0, x1;
};

std::vector<Column> columns(const CnrModel& m, const std::vector<PRECORDCORE>& rows, const Advances& adv) {
  std::vector<Column> out;
  LONG x = 0;
  for (PFIELDINFO f : m.fields) {
    if (f->flData & CFA_INVISIBLE) continue;
    LONG w = LONG(std::min<ULONG>(f->cxWidth, 0x7FFF));
    if (w == 0) {
      LONG widest = text_cx(adv, title_of(f));
      for (PRECORDCORE r : rows) widest = std::max(widest, text_cx(adv, cell_of(m, r, f).text));
      w = std::max<LONG>(widest, (f->flData & CFA_BITMAPORICON) ? 16 : 0) + 8;
    }
    out.push_back(Column{f, x, x + w});
    x += w;
  }
  return out;
}

void paint_icon(HPS hps, HPOINTER icon, LONG x, LONG y, bool mini) {
  if (icon) WinDrawPointer(hps, x, y, icon, mini ? DP_MINI : DP_NORMAL);
}

// An icon column holds bitmaps instead when the container draws bitmaps.
bool draws_bitmaps(const CnrModel& m) {
  return (m.info.flWindowAttr & CA_DRAWBITMAP) && !(m.info.flWindowAttr & CA_DRAWICON);
}

// One detail cell as the container draws it: a small icon or bitmap at the
// cell's left, or the value's text in the column's alignment.
void paint_cell(HPS hps, const CnrModel& m, const Cell& cell, PFIELDINFO f, RECTL box, LONG fore, LONG back) {
  if (!(f->flData & CFA_BITMAPORICON)) {
    paint_text(hps, cell.text, RECTL{box.xLeft + 4, box.yBottom, box.xRight - 4, box.yTop}, fore, back,
               cell_align(f->flData) | DT_VCENTER);
    return;
  }
  constexpr LONG kMini = 16;
  LONG x = box.xLeft + 4, y = box.yBottom + (box.yTop - box.yBottom - kMini) / 2;
  if (!draws_bitmaps(m)) {
    paint_icon(hps, cell.image, x, y, true);
  } else if (cell.image) {
    RECTL to{x, y, x + kMini, y + kMini};
    WinDrawBitmap(hps, cell.image, nullptr, reinterpret_cast<PPOINTL>(&to), 0, 0, DBM_STRETCH | DBM_IMAGEATTRS);
  }
}

// Asks the owner to draw a CFA_OWNER column's cell (WM_DRAWITEM); true when
// it did.
bool owner_draws(HWND hwnd, HPS hps, PRECORDCORE r, PFIELDINFO f, RECTL box) {
  CNRDRAWITEMINFO info{r, f};
  ULONG state = (r->flRecordAttr & CRA_SELECTED) ? TRUE : FALSE;
  OWNERITEM oi{hwnd, hps, state, 0, state, 0, box, (f->flData & CFA_BITMAPORICON) ? LONG(CMA_ICON) : LONG(CMA_TEXT),
               reinterpret_cast<ULONG_PTR>(&info)};
  HWND owner = WinQueryWindow(hwnd, QW_OWNER);
  USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
  return owner && SHORT1FROMMR(WinSendMsg(owner, WM_DRAWITEM, MPFROMSHORT(id), MPFROMP(&oi)));
}

// The container's model while the record (and the column, when given) is
// still in it; null once the owner, asked to draw, removed either.
const CnrModel* still_shown(HWND hwnd, PRECORDCORE r, PFIELDINFO f) {
  const CnrModel* m = g_cnrs.find(hwnd);
  if (!m || !m->inserted.count(r)) return nullptr;
  if (f && std::find(m->fields.begin(), m->fields.end(), f) == m->fields.end()) return nullptr;
  return m;
}

// The detail view: the column titles across the top (with the separators the
// columns ask for), then a row per record with each column's value;
// emphasis as in the other views. The owner draws the cells of CFA_OWNER
// columns it wants to; what it leaves the container draws. Since the owner
// may change the container meanwhile, the paint stops when the container,
// the record or the column is gone.
void paint_details(HWND hwnd, HPS hps, RECTL win) {
  const CnrModel* m = g_cnrs.find(hwnd);
  if (!m) return;
  auto rows = in_order(*m, true);
  LONG line = line_of(*m);
  auto cols = columns(*m, rows, Advances(hps));
  if (titles_shown(*m)) {
    for (const Column& c : cols) {
      RECTL t{c.x0 + 4, win.yTop - kRowHeight, c.x1 - 4, win.yTop};
      paint_text(hps, title_of(c.f), t, m->fore, m->back, cell_align(c.f->flTitle) | DT_VCENTER);
      if (c.f->flTitle & CFA_HORZSEPARATOR)
        paint_line(hps, POINTL{c.x0, win.yTop - kRowHeight}, POINTL{c.x1 - 1, win.yTop - kRowHeight},
                   SYSCLR_WINDOWFRAME);
    }
  }
  LONG y = rows_top(hwnd, *m);
  for (PRECORDCORE r : rows) {
    if (y <= win.yBottom) break;
    if (!(m = still_shown(hwnd, r, nullptr))) return;
    RECTL row{win.xLeft, y - line, win.xRight, y};
    bool selected = (r->flRecordAttr & CRA_SELECTED) != 0;
    LONG back = selected ? SYSCLR_HILITEBACKGROUND : m->back;
    LONG fore = selected ? SYSCLR_HILITEFOREGROUND : m->fore;
    if (selected) paint_fill(hps, row, back);
    for (const Column& c : cols) {
      RECTL box{c.x0, row.yBottom, c.x1, row.yTop};
      if (!(m = still_shown(hwnd, r, c.f))) return;
      if ((c.f->flData & CFA_OWNER) && owner_draws(hwnd, hps, r, c.f, box)) continue;
      if (!(m = still_shown(hwnd, r, c.f))) return;
      paint_cell(hps, *m, cell_of(*m, r, c.f), c.f, box, fore, back);
    }
    if (!(m = still_shown(hwnd, r, nullptr))) return;
    if (r->flRecordAttr & CRA_CURSORED) paint_dotted_frame(hps, row, m->fore);
    y -= line;
  }
  for (const Column& c : cols)
    if (std::find(m->fields.begin(), m->fields.end(), c.f) != m->fields.end() && (c.f->flData & CFA_SEPARATOR))
      paint_line(hps, POINTL{c.x1 - 1, win.yBottom}, POINTL{c.x1 - 1, win.yTop - 1}, SYSCLR_WINDOWFRAME);
}

// The shown records in their cells, with the text of the view: in the icon
// view under the record's icon, in the name view (and a tree's icon or name
// view) beside it. Selected names are highlighted, the cursored record
// framed, and in a tree with lines a stub leads to each child.
void paint(HWND hwnd, const CnrModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL win;
  WinQueryWindowRect(hwnd, &win);
  paint_fill(hps, win, m.back);
  if (detail_view(m)) {
    paint_details(hwnd, hps, win);
    WinEndPaint(hps);
    return;
  }
  ULONG attr = m.info.flWindowAttr;
  bool tree = tree_view(m);
  bool tree_icons = tree && (attr & (CV_ICON | CV_NAME));
  LONG line = line_of(m);
  LONG step = std::max<LONG>(16, m.info.cxTreeIndent);
  SIZEL icon = icon_size(m);
  Cells cells = layout(hwnd, m);
  const Advances adv(hps);
  for (size_t i = 0; i < cells.records.size(); ++i) {
    PRECORDCORE r = cells.records[i];
    const RECTL& row = cells.rects[i];
    if (row.yTop <= win.yBottom || row.yBottom >= win.yTop || row.xLeft >= win.xRight || row.xRight <= win.xLeft)
      continue;
    PSZ text = shown_text(hwnd, m, r);
    RECTL name = row;
    bool selected = (r->flRecordAttr & CRA_SELECTED) != 0;
    if (icon_view(m)) {
      // The icon centred over the name in the cell's lower line.
      LONG cell_cx = row.xRight - row.xLeft;
      paint_icon(hps, r->hptrIcon, row.xLeft + (cell_cx - icon.cx) / 2, row.yTop - icon.cy, false);
      name.yTop = name.yBottom + kRowHeight;
      LONG tw = text ? text_cx(adv, text) + 4 : 0;
      name.xLeft = std::max(row.xLeft, row.xLeft + (cell_cx - tw) / 2);
      name.xRight = std::min(row.xRight, name.xLeft + tw);
    } else if (name_view(m)) {
      paint_icon(hps, r->hptrIcon, row.xLeft, row.yBottom + (line - icon.cy) / 2, false);
      name.xLeft += icon.cx + 4;
    } else if (tree_icons) {
      paint_icon(hps, r->hptrIcon, row.xLeft, row.yBottom + (line - 16) / 2, true);
      name.xLeft += 18;
    }
    paint_row(hps, text ? text : "", name, selected, m.fore, m.back);
    if (r->flRecordAttr & CRA_CURSORED) paint_dotted_frame(hps, row, m.fore);
    if (!tree) continue;
    bool button = has_children(m, r);
    RECTL b = tree_button(m, row);
    LONG mid = (row.yBottom + row.yTop) / 2;
    // With lines a child is joined to its parent's button column: across to
    // its own button or row, and up to the row above it among its siblings
    // (or to its parent's button).
    auto parent = m.inserted.find(r);
    if ((attr & CA_TREELINE) && parent != m.inserted.end() && parent->second.parent) {
      LONG px = row.xLeft - step - step / 2;
      paint_line(hps, POINTL{px, mid}, POINTL{button ? b.xLeft - 1 : row.xLeft - 1, mid}, SYSCLR_WINDOWFRAME);
      const auto& sib = m.inserted.at(parent->second.parent).children;
      auto at = std::find(sib.begin(), sib.end(), r);
      PRECORDCORE above = at == sib.begin() ? parent->second.parent : *(at - 1);
      auto upper = std::find(cells.records.begin(), cells.records.end(), above);
      LONG top = upper == cells.records.end() ? win.yTop
                 : above == parent->second.parent ? tree_button(m, cells.rects[size_t(upper - cells.records.begin())]).yBottom - 1
                                                  : (cells.rects[size_t(upper - cells.records.begin())].yBottom +
                                                     cells.rects[size_t(upper - cells.records.begin())].yTop) / 2;
      if (top > mid) paint_line(hps, POINTL{px, mid}, POINTL{px, top}, SYSCLR_WINDOWFRAME);
    }
    if (button) {
      paint_fill(hps, b, m.back);
      paint_frame(hps, b, m.fore);
      LONG bx = (b.xLeft + b.xRight - 1) / 2, by = (b.yBottom + b.yTop - 1) / 2;
      paint_line(hps, POINTL{b.xLeft + 2, by}, POINTL{b.xRight - 3, by}, m.fore);
      if (!(r->flRecordAttr & CRA_EXPANDED)) paint_line(hps, POINTL{bx, b.yBottom + 2}, POINTL{bx, b.yTop - 3}, m.fore);
    }
  }
  WinEndPaint(hps);
}

// Moves the cursor (and a single selection) by `delta` records in item order.
void move_cursor(HWND hwnd, CnrModel* m, const std::vector<PRECORDCORE>& rows, LONG delta) {
  if (rows.empty()) return;
  auto it = std::find(rows.begin(), rows.end(), cursored(*m));
  LONG at = it == rows.end() ? 0 : LONG(it - rows.begin()) + delta;
  at = std::clamp<LONG>(at, 0, LONG(rows.size()) - 1);
  set_emphasis(hwnd, *m, rows[size_t(at)], true, CRA_CURSORED);
  if (!multi(hwnd) && (m = g_cnrs.find(hwnd))) set_emphasis(hwnd, *m, rows[size_t(at)], true, CRA_SELECTED);
}

MRESULT insert(HWND hwnd, CnrModel& m, PRECORDCORE first, PRECORDINSERT ri) {
  if (!first || !ri || ri->cRecordsInsert == 0) return MRFROMLONG(0);
  if (ri->pRecordParent && !m.inserted.count(ri->pRecordParent)) return MRFROMLONG(0);
  std::vector<PRECORDCORE> chain;
  PRECORDCORE r = first;
  for (ULONG i = 0; i < ri->cRecordsInsert; ++i) {
    if (!r || !m.allocated.count(r) || m.inserted.count(r) ||
        std::find(chain.begin(), chain.end(), r) != chain.end())
      return MRFROMLONG(0);
    chain.push_back(r);
    r = r->preccNextRecord;
  }
  auto& sib = m.siblings(ri->pRecordParent);
  size_t at;
  auto order = reinterpret_cast<ULONG_PTR>(ri->pRecordOrder);
  if (order == CMA_FIRST) {
    at = 0;
  } else if (order == CMA_END || !ri->pRecordOrder) {
    at = sib.size();
  } else {
    auto it = std::find(sib.begin(), sib.end(), ri->pRecordOrder);
    if (it == sib.end()) return MRFROMLONG(0);
    at = size_t(it - sib.begin()) + 1;
  }
  for (PRECORDCORE c : chain) m.inserted[c].parent = ri->pRecordParent;
  m.siblings(ri->pRecordParent).insert(m.siblings(ri->pRecordParent).begin() + at, chain.begin(), chain.end());
  if (ri->fInvalidateRecord) WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMLONG(m.roots.size());
}

void sort_list(CnrModel& m, std::vector<PRECORDCORE>& list, PFNCNRCOMPARE cmp, PVOID storage) {
  std::stable_sort(list.begin(), list.end(), [&](PRECORDCORE a, PRECORDCORE b) { return cmp(a, b, storage) < 0; });
  for (PRECORDCORE r : list) sort_list(m, m.inserted[r].children, cmp, storage);
}

MRESULT insert_fields(HWND hwnd, CnrModel& m, PFIELDINFO first, const FIELDINFOINSERT* fi) {
  if (!first || !fi || fi->cFieldInfoInsert == 0) return MRFROMLONG(0);
  std::vector<PFIELDINFO> chain;
  PFIELDINFO f = first;
  for (ULONG i = 0; i < fi->cFieldInfoInsert; ++i) {
    if (!f || !m.fields_allocated.count(f) || std::find(m.fields.begin(), m.fields.end(), f) != m.fields.end() ||
        std::find(chain.begin(), chain.end(), f) != chain.end())
      return MRFROMLONG(0);
    chain.push_back(f);
    f = f->pNextFieldInfo;
  }
  size_t at;
  auto order = reinterpret_cast<ULONG_PTR>(fi->pFieldInfoOrder);
  if (order == CMA_FIRST) {
    at = 0;
  } else if (order == CMA_END || !fi->pFieldInfoOrder) {
    at = m.fields.size();
  } else {
    auto it = std::find(m.fields.begin(), m.fields.end(), fi->pFieldInfoOrder);
    if (it == m.fields.end()) return MRFROMLONG(0);
    at = size_t(it - m.fields.begin()) + 1;
  }
  m.fields.insert(m.fields.begin() + at, chain.begin(), chain.end());
  m.info.cFields = ULONG(m.fields.size());
  if (fi->fInvalidateFieldInfo) WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMLONG(m.fields.size());
}

MRESULT field_message(HWND hwnd, CnrModel& m, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const MRESULT bad = kBadRecord;
  switch (msg) {
    case CM_ALLOCDETAILFIELDINFO: {
      USHORT n = SHORT1FROMMP(mp1);
      if (n == 0) return nullptr;
      PFIELDINFO first = nullptr, prev = nullptr;
      for (USHORT i = 0; i < n; ++i) {
        auto mem = std::make_unique<FIELDINFO>();
        PFIELDINFO f = mem.get();
        f->cb = sizeof(FIELDINFO);
        m.fields_allocated[f] = std::move(mem);
        if (prev) prev->pNextFieldInfo = f;
        else first = f;
        prev = f;
      }
      return MRFROMP(first);
    }
    case CM_INSERTDETAILFIELDINFO:
      return insert_fields(hwnd, m, static_cast<PFIELDINFO>(mp1), static_cast<const FIELDINFOINSERT*>(mp2));
    case CM_QUERYDETAILFIELDINFO: {
      auto* base = static_cast<PFIELDINFO>(mp1);
      USHORT cmd = SHORT1FROMMP(mp2);
      if (cmd == CMA_FIRST) return MRFROMP(m.fields.empty() ? nullptr : m.fields.front());
      if (cmd == CMA_LAST) return MRFROMP(m.fields.empty() ? nullptr : m.fields.back());
      auto it = std::find(m.fields.begin(), m.fields.end(), base);
      if (it == m.fields.end() || (cmd != CMA_NEXT && cmd != CMA_PREV)) return bad;
      if (cmd == CMA_NEXT) return MRFROMP(it + 1 == m.fields.end() ? nullptr : *(it + 1));
      return MRFROMP(it == m.fields.begin() ? nullptr : *(it - 1));
    }
    case CM_REMOVEDETAILFIELDINFO: {
      auto* list = static_cast<PFIELDINFO*>(mp1);
      USHORT n = SHORT1FROMMP(mp2), flags = SHORT2FROMMP(mp2);
      std::vector<PFIELDINFO> gone;
      if (n == 0) {
        gone = m.fields;
      } else {
        if (!list) return MRFROMLONG(-1);
        for (USHORT i = 0; i < n; ++i) {
          if (std::find(m.fields.begin(), m.fields.end(), list[i]) == m.fields.end()) return MRFROMLONG(-1);
          gone.push_back(list[i]);
        }
      }
      for (PFIELDINFO f : gone) {
        m.fields.erase(std::remove(m.fields.begin(), m.fields.end(), f), m.fields.end());
        if (m.info.pFieldInfoLast == f) m.info.pFieldInfoLast = nullptr;
        if (m.info.pFieldInfoObject == f) m.info.pFieldInfoObject = nullptr;
        if (flags & CMA_FREE) m.fields_allocated.erase(f);
      }
      m.info.cFields = ULONG(m.fields.size());
      if (flags & CMA_INVALIDATE) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(m.fields.size());
    }
    case CM_FREEDETAILFIELDINFO: {
      auto* list = static_cast<PFIELDINFO*>(mp1);
      USHORT n = SHORT1FROMMP(mp2);
      if (!list && n) return MRFROMSHORT(FALSE);
      for (USHORT i = 0; i < n; ++i)
        if (!m.fields_allocated.count(list[i]) ||
            std::find(m.fields.begin(), m.fields.end(), list[i]) != m.fields.end())
          return MRFROMSHORT(FALSE);
      for (USHORT i = 0; i < n; ++i) m.fields_allocated.erase(list[i]);
      return MRFROMSHORT(TRUE);
    }
    default:  // CM_INVALIDATEDETAILFIELDINFO
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
  }
}

}  // namespace

MRESULT EXPENTRY container_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    CnrModel* m = g_cnrs.create(hwnd);
    m->info.cb = sizeof(CNRINFO);
    m->info.flWindowAttr = CV_ICON;
    take_pres_colours(hwnd, m->fore, m->back);
    return nullptr;
  }
  CnrModel* m = g_cnrs.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      g_cnrs.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case CM_ALLOCRECORD: {
      ULONG extra = LONGFROMMP(mp1);
      USHORT n = SHORT1FROMMP(mp2);
      size_t base = mini(hwnd) ? sizeof(MINIRECORDCORE) : sizeof(RECORDCORE);
      if (n == 0 || extra > 0x10000000u) return nullptr;
      PRECORDCORE first = nullptr, prev = nullptr;
      for (USHORT i = 0; i < n; ++i) {
        std::unique_ptr<unsigned char[]> mem(new (std::nothrow) unsigned char[base + extra]());
        if (!mem) return nullptr;
        auto* r = reinterpret_cast<PRECORDCORE>(mem.get());
        r->cb = ULONG(base);
        m->allocated[r] = CnrModel::Block{std::move(mem), base + extra};
        if (prev) prev->preccNextRecord = r;
        else first = r;
        prev = r;
      }
      return MRFROMP(first);
    }
    case CM_FREERECORD: {
      auto* list = static_cast<PRECORDCORE*>(mp1);
      USHORT n = SHORT1FROMMP(mp2);
      if (!list && n) return MRFROMSHORT(FALSE);
      for (USHORT i = 0; i < n; ++i)
        if (!m->allocated.count(list[i]) || m->inserted.count(list[i])) return MRFROMSHORT(FALSE);
      for (USHORT i = 0; i < n; ++i) m->allocated.erase(list[i]);
      return MRFROMSHORT(TRUE);
    }
    case CM_INSERTRECORD:
      return insert(hwnd, *m, static_cast<PRECORDCORE>(mp1), static_cast<PRECORDINSERT>(mp2));
    case CM_REMOVERECORD: {
      auto* list = static_cast<PRECORDCORE*>(mp1);
      USHORT n = SHORT1FROMMP(mp2), flags = SHORT2FROMMP(mp2);
      std::vector<PRECORDCORE> gone;
      if (n == 0) {
        gone = m->roots;
      } else {
        if (!list) return MRFROMLONG(-1);
        for (USHORT i = 0; i < n; ++i) {
          if (!m->inserted.count(list[i])) return MRFROMLONG(-1);
          gone.push_back(list[i]);
        }
      }
      for (PRECORDCORE r : gone) remove_subtree(*m, r, flags & CMA_FREE);
      if (flags & CMA_INVALIDATE) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(m->roots.size());
    }
    case CM_QUERYRECORD: {
      auto* r = static_cast<PRECORDCORE>(mp1);
      USHORT cmd = SHORT1FROMMP(mp2);
      auto sib_of = [&](PRECORDCORE x) -> std::vector<PRECORDCORE>* {
        auto it = m->inserted.find(x);
        return it == m->inserted.end() ? nullptr : &m->siblings(it->second.parent);
      };
      switch (cmd) {
        case CMA_FIRST: return MRFROMP(m->roots.empty() ? nullptr : m->roots.front());
        case CMA_LAST: return MRFROMP(m->roots.empty() ? nullptr : m->roots.back());
        case CMA_NEXT:
        case CMA_PREV: {
          auto* sib = sib_of(r);
          if (!sib) return kBadRecord;
          auto it = std::find(sib->begin(), sib->end(), r);
          if (cmd == CMA_NEXT) return MRFROMP(it + 1 == sib->end() ? nullptr : *(it + 1));
          return MRFROMP(it == sib->begin() ? nullptr : *(it - 1));
        }
        case CMA_FIRSTCHILD:
        case CMA_LASTCHILD: {
          auto it = m->inserted.find(r);
          if (it == m->inserted.end()) return kBadRecord;
          auto& kids = it->second.children;
          if (kids.empty()) return nullptr;
          return MRFROMP(cmd == CMA_FIRSTCHILD ? kids.front() : kids.back());
        }
        case CMA_PARENT: {
          auto it = m->inserted.find(r);
          return it == m->inserted.end() ? kBadRecord : MRFROMP(it->second.parent);
        }
        default:
          return kBadRecord;
      }
    }
    case CM_SETRECORDEMPHASIS:
      return MRFROMSHORT(set_emphasis(hwnd, *m, static_cast<PRECORDCORE>(mp1), SHORT1FROMMP(mp2) != 0,
                                      SHORT2FROMMP(mp2)));
    case CM_QUERYRECORDEMPHASIS: {
      auto after = static_cast<PRECORDCORE>(mp1);
      ULONG mask = SHORT1FROMMP(mp2);
      auto all = in_order(*m);
      size_t from = 0;
      if (reinterpret_cast<ULONG_PTR>(after) != CMA_FIRST) {
        auto it = std::find(all.begin(), all.end(), after);
        if (it == all.end()) return kBadRecord;
        from = size_t(it - all.begin()) + 1;
      }
      for (size_t i = from; i < all.size(); ++i)
        if ((all[i]->flRecordAttr & mask) == mask) return MRFROMP(all[i]);
      return nullptr;
    }
    case CM_QUERYRECORDRECT: {
      auto* rc = static_cast<PRECTL>(mp1);
      auto* q = static_cast<PQUERYRECORDRECT>(mp2);
      if (!rc || !q) return MRFROMSHORT(FALSE);
      Cells c = layout(hwnd, *m);
      auto it = std::find(c.records.begin(), c.records.end(), q->pRecord);
      if (it == c.records.end()) return MRFROMSHORT(FALSE);
      *rc = c.rects[size_t(it - c.records.begin())];
      return MRFROMSHORT(TRUE);
    }
    case CM_ALLOCDETAILFIELDINFO:
    case CM_INSERTDETAILFIELDINFO:
    case CM_QUERYDETAILFIELDINFO:
    case CM_REMOVEDETAILFIELDINFO:
    case CM_FREEDETAILFIELDINFO:
    case CM_INVALIDATEDETAILFIELDINFO:
      return field_message(hwnd, *m, msg, mp1, mp2);
    case CM_QUERYRECORDFROMRECT:
      return record_from_rect(hwnd, *m, static_cast<PRECORDCORE>(mp1), static_cast<const QUERYRECFROMRECT*>(mp2));
    case CM_SEARCHSTRING:
      return search_string(hwnd, *m, static_cast<const SEARCHSTRING*>(mp1), static_cast<PRECORDCORE>(mp2));
    case CM_FILTER: {
      // Hides the records the filter refuses; no filter shows them all again.
      auto keep = reinterpret_cast<PFNCNRFILTER>(mp1);
      for (PRECORDCORE r : in_order(*m)) {
        bool shown = !keep || keep(r, mp2);
        r->flRecordAttr = shown ? (r->flRecordAttr & ~CRA_FILTERED) : (r->flRecordAttr | CRA_FILTERED);
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case CM_SETCNRINFO: {
      auto* ci = static_cast<PCNRINFO>(mp1);
      ULONG fl = LONGFROMMP(mp2);
      if (!ci) return MRFROMSHORT(FALSE);
      if (fl & CMA_FLWINDOWATTR) m->info.flWindowAttr = ci->flWindowAttr;
      if (fl & CMA_CNRTITLE) m->info.pszCnrTitle = ci->pszCnrTitle;
      if (fl & CMA_PSORTRECORD) m->info.pSortRecord = ci->pSortRecord;
      if (fl & CMA_LINESPACING) m->info.cyLineSpacing = ci->cyLineSpacing;
      if (fl & CMA_CXTREEINDENT) m->info.cxTreeIndent = ci->cxTreeIndent;
      if (fl & CMA_CXTREELINE) m->info.cxTreeLine = ci->cxTreeLine;
      if (fl & CMA_SLBITMAPORICON) m->info.slBitmapOrIcon = ci->slBitmapOrIcon;
      if (fl & CMA_SLTREEBITMAPORICON) m->info.slTreeBitmapOrIcon = ci->slTreeBitmapOrIcon;
      if (fl & CMA_PTLORIGIN) m->info.ptlOrigin = ci->ptlOrigin;
      if (fl & CMA_DELTA) m->info.cDelta = ci->cDelta;
      if (fl & CMA_XVERTSPLITBAR) m->info.xVertSplitbar = ci->xVertSplitbar;
      if (fl & CMA_PFIELDINFOLAST) m->info.pFieldInfoLast = ci->pFieldInfoLast;
      if (fl & CMA_PFIELDINFOOBJECT) m->info.pFieldInfoObject = ci->pFieldInfoObject;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case CM_QUERYCNRINFO: {
      auto* ci = static_cast<PCNRINFO>(mp1);
      size_t cb = std::min<size_t>(SHORT1FROMMP(mp2), sizeof(CNRINFO));
      if (!ci) return MRFROMLONG(0);
      m->info.cRecords = ULONG(m->roots.size());
      std::memcpy(ci, &m->info, cb);
      return MRFROMLONG(cb);
    }
    case CM_SORTRECORD: {
      auto cmp = reinterpret_cast<PFNCNRCOMPARE>(mp1);
      if (!cmp) return MRFROMSHORT(FALSE);
      sort_list(*m, m->roots, cmp, mp2);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case CM_EXPANDTREE:
    case CM_COLLAPSETREE: {
      auto* r = static_cast<PRECORDCORE>(mp1);
      if (!m->inserted.count(r)) return MRFROMSHORT(FALSE);
      bool expand = msg == CM_EXPANDTREE;
      r->flRecordAttr = (r->flRecordAttr & ~(CRA_EXPANDED | CRA_COLLAPSED)) | (expand ? CRA_EXPANDED : CRA_COLLAPSED);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      notify(hwnd, expand ? CN_EXPANDTREE : CN_COLLAPSETREE, r);
      return MRFROMSHORT(TRUE);
    }
    case CM_ARRANGE:
      // The icon view's records get the arranged grid as their positions.
      if (icon_view(*m)) {
        std::vector<PRECORDCORE> records = in_order(*m, true);
        LONG across;
        std::vector<RECTL> cells = arranged_cells(hwnd, *m, records, across);
        for (size_t i = 0; i < records.size(); ++i) records[i]->ptlIcon = POINTL{cells[i].xLeft, cells[i].yBottom};
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case CM_INVALIDATERECORD:
    case CM_ERASERECORD:
    case CM_PAINTBACKGROUND:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case WM_BUTTON1DOWN: {
      WinSetFocus(HWND_DESKTOP, hwnd);
      if (!(m = g_cnrs.find(hwnd))) return MRFROMSHORT(TRUE);
      LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
      if (PRECORDCORE r = record_at(hwnd, *m, x, y); r && tree_view(*m) && has_children(*m, r)) {
        // A press on a row's expand/collapse button (or beside it, in its
        // step) opens or closes the record's branch.
        Cells c = layout(hwnd, *m);
        auto it = std::find(c.records.begin(), c.records.end(), r);
        const RECTL& row = c.rects[size_t(it - c.records.begin())];
        if (x >= row.xLeft - tree_step(*m) && x < row.xLeft) {
          bool open = (r->flRecordAttr & CRA_EXPANDED) != 0;
          return WinSendMsg(hwnd, open ? CM_COLLAPSETREE : CM_EXPANDTREE, MPFROMP(r), nullptr);
        }
      }
      if (PRECORDCORE r = record_at(hwnd, *m, x, y)) {
        bool on = !(multi(hwnd) && (r->flRecordAttr & CRA_SELECTED));
        set_emphasis(hwnd, *m, r, true, CRA_CURSORED);
        if ((m = g_cnrs.find(hwnd))) set_emphasis(hwnd, *m, r, on, CRA_SELECTED);
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1DBLCLK: {
      NOTIFYRECORDENTER n{hwnd, 0, record_at(hwnd, *m, SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1)))};
      notify(hwnd, CN_ENTER, &n);
      return MRFROMSHORT(TRUE);
    }
    case WM_CONTEXTMENU: {
      // From the pointer: the record under it (or none); from the keyboard: the cursored one.
      PRECORDCORE r = SHORT2FROMMP(mp2) ? cursored(*m) : record_at(hwnd, *m, SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1)));
      notify(hwnd, CN_CONTEXTMENU, r);
      return MRFROMSHORT(TRUE);
    }
    case WM_CHAR: {
      Key k = key_of(mp1, mp2);
      // In the tree view "+" and "-" open and close the cursored record's branch.
      if (k.down() && k.chr() && !k.virt() && tree_view(*m) && (k.ch == '+' || k.ch == '-')) {
        PRECORDCORE r = cursored(*m);
        if (r && has_children(*m, r))
          return WinSendMsg(hwnd, k.ch == '+' ? CM_EXPANDTREE : CM_COLLAPSETREE, MPFROMP(r), nullptr);
        return MRFROMSHORT(TRUE);
      }
      if (!k.down() || !k.virt()) break;
      if (k.vk == VK_ENTER || k.vk == VK_NEWLINE) {
        NOTIFYRECORDENTER n{hwnd, 1, cursored(*m)};
        notify(hwnd, CN_ENTER, &n);
        return MRFROMSHORT(TRUE);
      }
      if (k.vk == VK_F10 && k.shift()) return container_proc(hwnd, WM_CONTEXTMENU, nullptr, MPFROM2SHORT(0, TRUE));
      // Up and Down go a row, Left and Right a column: in the arranged icon
      // view a row holds `across` records, in a flowed view a column `down`.
      if (k.vk == VK_UP || k.vk == VK_DOWN || k.vk == VK_LEFT || k.vk == VK_RIGHT) {
        Cells c = layout(hwnd, *m);
        bool grid = icon_view(*m) && (style_of(hwnd) & CCS_AUTOPOSITION);
        bool vertical = k.vk == VK_UP || k.vk == VK_DOWN;
        LONG step = grid ? (vertical ? c.across : 1) : flowed(*m) ? (vertical ? 1 : c.down) : vertical ? 1 : 0;
        if (step == 0) break;
        move_cursor(hwnd, m, c.records, (k.vk == VK_DOWN || k.vk == VK_RIGHT) ? step : -step);
        return MRFROMSHORT(TRUE);
      }
      break;
    }
    case WM_SETFOCUS:
      notify(hwnd, SHORT1FROMMP(mp2) ? CN_SETFOCUS : CN_KILLFOCUS);
      return nullptr;
    case WM_PRESPARAMCHANGED:
      take_pres_colour(hwnd, LONGFROMMP(mp1), m->fore, m->back);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_PAINT:
      paint(hwnd, *m);
      return nullptr;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
