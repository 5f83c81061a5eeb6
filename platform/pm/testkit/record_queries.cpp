// The recording queries behind pm_record.h: what the recording back end kept,
// handed to tests, and the questions tests ask of it.
#include <algorithm>

#include "../gpi/gpi_internal.h"
#include "../record/recorder.h"
#include "pm_record.h"

using namespace pm::gpi;

namespace pmtest {
namespace {
// Formats a point as "(x,y)" for the header line that format_list builds.
std::string point(POINTL p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }
}  // namespace

std::vector<RecList> recorded_lists() { return pm::gpi::recorded_lists(); }

// Takes the list vector that recorded_lists returned by value and moves the lists for this window
// out of it, since that temporary is dropped at the end of the loop.
std::vector<RecList> recorded_lists_for(HWND hwnd) {
  std::vector<RecList> out;
  for (RecList& l : recorded_lists())
    if (l.hwnd == hwnd) out.push_back(std::move(l));
  return out;
}

std::vector<PaintLogEntry> paint_log() { return recorded_paint_log(); }

void clear_recording() { clear_recorded(); }

std::vector<RecOp> window_ops(HWND hwnd) { return recorded_window_ops(hwnd); }

std::string format_op(const RecOp& op, bool attributes) { return format_op_record(op, attributes); }

std::string format_list(const RecList& list, bool attributes) {
  // The header gives the cause rectangle from bottom left to top right, then the size, e.g. "paint
  // (0,0)-(100,50) size 100x50".
  std::string s = list.kind + " " + point(POINTL{list.cause.xLeft, list.cause.yBottom}) + "-" +
                  point(POINTL{list.cause.xRight, list.cause.yTop}) + " size " + std::to_string(list.size.cx) +
                  "x" + std::to_string(list.size.cy);
  if (!list.label.empty()) s += " \"" + list.label + "\"";
  s += "\n";
  for (const RecOp& op : list.ops) s += "  " + format_op(op, attributes) + "\n";
  return s;
}

std::vector<RecOp> ops_of_kind(const std::vector<RecOp>& ops, const std::string& kind) {
  std::vector<RecOp> out;
  for (const RecOp& op : ops)
    if (op.kind == kind) out.push_back(op);
  return out;
}

// The first text op whose text matches exactly wins. The pointer is into ops and is valid only
// while that vector is unchanged. Null when no text op matches.
const RecOp* find_text(const std::vector<RecOp>& ops, const std::string& text) {
  for (const RecOp& op : ops)
    if (op.kind == "text" && op.text == text) return &op;
  return nullptr;
}

// Orders the first two points into a rectangle, e.g. (5,9) and (2,3) give left 2, bottom 3, right
// 5, top 9. An op with fewer than two points gives an empty rectangle at the origin.
RECTL extent(const RecOp& op) {
  if (op.pts.size() < 2) return RECTL{0, 0, 0, 0};
  POINTL a = op.pts[0], b = op.pts[1];
  return RECTL{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Finds the latest fill, or filled box, drawn before the text whose area holds the text's first
// point, so the one that lies right under the text is found.
const RecOp* box_under_text(const std::vector<RecOp>& ops, const std::string& text) {
  const RecOp* t = find_text(ops, text);
  if (!t || t->pts.empty()) return nullptr;
  POINTL p = t->pts[0];
  // The `i-- > 0` form walks from just below the text op down to index 0 without wrapping the
  // unsigned index.
  for (size_t i = size_t(t - ops.data()); i-- > 0;) {
    const RecOp& op = ops[i];
    bool fill = op.kind == "fill";
    if (!fill && !(op.kind == "box" && (op.control & DRO_FILL))) continue;
    // A box's corners are inside it; a window fill's top right is not.
    RECTL r = extent(op);
    // For a box with right edge 10, x = 10 still counts as inside; for a fill it does not.
    LONG end = fill ? 0 : 1;
    if (p.x >= r.xLeft && p.x < r.xRight + end && p.y >= r.yBottom && p.y < r.yTop + end) return &op;
  }
  return nullptr;
}

// A fill op carries its colour in control; every other op carries it in color.
LONG painted_color(const RecOp& op) { return op.kind == "fill" ? op.control : op.color; }

// An empty label matches lists of any label.
std::vector<RecList> lists_of_kind(const std::vector<RecList>& lists, const std::string& kind,
                                   const std::string& label) {
  std::vector<RecList> out;
  for (const RecList& l : lists)
    if (l.kind == kind && (label.empty() || l.label == label)) out.push_back(l);
  return out;
}

std::vector<uint32_t> render_window(HWND hwnd, LONG& cx, LONG& cy) { return recorded_window_pixels(hwnd, cx, cy); }

std::vector<uint32_t> bitmap_pixels(HBITMAP hbm, LONG& cx, LONG& cy) {
  GLock g(gpi_lock());
  // For an unknown handle, cx and cy are zero and the vector is empty.
  cx = cy = 0;
  Bitmap* b = find_bitmap(hbm);
  if (!b) return {};
  cx = b->cx;
  cy = b->cy;
  std::vector<uint32_t> px = b->pixels;
  // Drops the top byte so pixels compare as plain RGB, e.g. 0xFF336699 becomes 0x336699.
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}


void remove_search_fonts(bool removed) { set_search_fonts_removed(removed); }

std::string spool_directory() { return pm::gpi::spool_directory(); }

}  // namespace pmtest
