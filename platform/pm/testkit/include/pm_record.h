// What the recording drawing back end keeps, for tests: every presentation
// space bracket as a display list (points in device units, every attribute
// in force), the paint log, what each window shows, rendered pixels, and the
// font catalogue's test switch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../../record/op_record.h"
#include "os2/pmwin.h"

namespace pmtest {

// An operation, a bracket's list and a paint, as the recorder keeps them.
using RecOp = pm::gpi::OpRecord;
using RecList = pm::gpi::ListRecord;
using PaintLogEntry = pm::gpi::PaintLogEntry;

// Every bracket since the last clear, oldest first (the most recent 4096).
std::vector<RecList> recorded_lists();
std::vector<RecList> recorded_lists_for(HWND hwnd);
std::vector<PaintLogEntry> paint_log();
void clear_recording();
// What the window shows: the operations that make its current image.
std::vector<RecOp> window_ops(HWND hwnd);

// One line per operation, for goldens: kind, points, text or source, then
// the attributes (attributes false leaves them out).
std::string format_op(const RecOp& op, bool attributes = true);
std::string format_list(const RecList& list, bool attributes = true);

// ---- Questions tests ask of recorded operations ----
// The operations of one kind ("text", "box", "blit", ...), in drawing order.
std::vector<RecOp> ops_of_kind(const std::vector<RecOp>& ops, const std::string& kind);
// The first text operation that drew exactly this string, or null.
const RecOp* find_text(const std::vector<RecOp>& ops, const std::string& text);
// What the first text operation that drew this string stands on: the last
// filled box or window fill drawn before it that holds its starting point,
// or null.
const RecOp* box_under_text(const std::vector<RecOp>& ops, const std::string& text);
// The colour an operation paints in: a window fill's own, else the
// foreground colour.
LONG painted_color(const RecOp& op);
// The rectangle between an operation's first two points, lowest corner
// first: a box's corners (inclusive) or a blit's target (top right
// exclusive).
RECTL extent(const RecOp& op);
// The lists of one kind ("print", "paint", ...), with this label when one
// is given, oldest first.
std::vector<RecList> lists_of_kind(const std::vector<RecList>& lists, const std::string& kind,
                                   const std::string& label = "");

// Pixel images: 0xRRGGBB words, top row first.
std::vector<uint32_t> render_window(HWND hwnd, LONG& cx, LONG& cy);

// A window's pels as render_window gives them, with y counted from the
// bottom as the window system counts.
struct WindowPicture {
  std::vector<uint32_t> px;
  LONG cx = 0, cy = 0;
  explicit WindowPicture(HWND hwnd) { px = render_window(hwnd, cx, cy); }
  // A pel's colour; 0xDEADBEEF outside the picture.
  uint32_t at(LONG x, LONG y) const {
    if (x < 0 || y < 0 || x >= cx || y >= cy) return 0xDEADBEEF;
    return px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] & 0xFFFFFF;
  }
  // How many pels of colour c lie in r.
  int count(RECTL r, uint32_t c) const {
    int n = 0;
    for (LONG y = r.yBottom; y < r.yTop; ++y)
      for (LONG x = r.xLeft; x < r.xRight; ++x) n += at(x, y) == c;
    return n;
  }
  // The bounding box of the pels of colour c in r (empty when there are none).
  RECTL box(RECTL r, uint32_t c) const {
    RECTL b{r.xRight, r.yTop, r.xLeft, r.yBottom};
    for (LONG y = r.yBottom; y < r.yTop; ++y)
      for (LONG x = r.xLeft; x < r.xRight; ++x)
        if (at(x, y) == c)
          b = RECTL{std::min(b.xLeft, x), std::min(b.yBottom, y), std::max(b.xRight, x + 1), std::max(b.yTop, y + 1)};
    return b;
  }
};
std::vector<uint32_t> bitmap_pixels(HBITMAP hbm, LONG& cx, LONG& cy);

// Takes out of the public fonts the two that the outline's font searches
// find, to test their fallback.
void remove_search_fonts(bool removed);

// The spooler's directory (OS2_SPOOL_DIR, else "spool" in the profile
// directory); each queue is a folder in it.
std::string spool_directory();

}  // namespace pmtest
