// The software rasteriser: turns display-list operations into pixels over a
// cairo image surface, without antialiasing, so that images compare exactly.
// Lines, boxes, areas and fills go through cairo; blits, pointers and scrolls
// work on the pixels directly (raster operations are bitwise).
//
// Text is drawn as one block per character cell (the fonts are metrics only):
// a cell is the font's average width wide and covers the lower two thirds of
// the ascender, less a pel on each side.
#include <cairo.h>

#include <algorithm>

#include "../gpi/gpi_internal.h"

namespace pm::gpi {

namespace {

struct Canvas {
  std::vector<uint32_t>& px;
  LONG cx, cy;
  cairo_surface_t* surface;
  cairo_t* cr;
};

void set_rgb(cairo_t* cr, ULONG rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void apply_clip(cairo_t* cr, const Attrs& a) {
  cairo_reset_clip(cr);
  if (a.clip.empty()) return;
  cairo_new_path(cr);
  for (const RECTL& r : a.clip)
    cairo_rectangle(cr, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom);
  cairo_clip(cr);
  cairo_new_path(cr);
}

bool visible(const Attrs& a, LONG x, LONG y) { return a.clip.empty() || contains(a.clip, x, y); }

// Inclusive corners of a box, as PM draws them.
void box_path(cairo_t* cr, POINTL a, POINTL b, bool outline) {
  double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x) + 1, y1 = std::max(a.y, b.y) + 1;
  if (outline) cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
  else cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
}

double line_width(const Attrs& a) { return std::max(1.0, double(a.line_width) / 65536.0); }

void manual(Canvas& c, const Op& op) {
  cairo_surface_flush(c.surface);
  const Attrs& a = op.attrs;
  switch (op.kind) {
    case OpKind::blit:
    case OpKind::bitmap: {
      POINTL tl = op.pts[0], tr = op.pts[1];
      LONG tw = tr.x - tl.x, th = tr.y - tl.y;
      if (tw <= 0 || th <= 0) break;
      uint32_t pattern = resolve_rgb(a.color, false);
      for (LONG y = 0; y < th; ++y)
        for (LONG x = 0; x < tw; ++x) {
          LONG dx = tl.x + x, dy = tl.y + y;
          if (dx < 0 || dy < 0 || dx >= c.cx || dy >= c.cy || !visible(a, dx, dy)) continue;
          uint32_t src = 0;
          if (op.pixels && op.src_cx > 0 && op.src_cy > 0) {
            LONG sx = LONG(int64_t(x) * op.src_cx / tw), sy = LONG(int64_t(y) * op.src_cy / th);
            src = (*op.pixels)[pixel_at(op.src_cx, op.src_cy, sx, sy)];
          }
          uint32_t& d = c.px[pixel_at(c.cx, c.cy, dx, dy)];
          d = 0xFF000000 | (apply_rop(op.control, pattern, src, d) & 0xFFFFFF);
        }
      break;
    }
    case OpKind::pointer: {
      // An arrow outline in a square: inverted drawing flips those pels.
      POINTL p = op.pts[0];
      LONG size = op.pts[1].x - p.x;
      for (LONG y = 0; y < size; ++y)
        for (LONG x = 0; x < size; ++x) {
          bool on = x == 0 || y == size - 1 || x == size - 1 - y;
          LONG dx = p.x + x, dy = p.y + y;
          if (!on || dx < 0 || dy < 0 || dx >= c.cx || dy >= c.cy || !visible(a, dx, dy)) continue;
          uint32_t& d = c.px[pixel_at(c.cx, c.cy, dx, dy)];
          d = (op.control & DP_INVERTED) ? (d ^ 0xFFFFFF) | 0xFF000000 : 0xFF000000;
        }
      break;
    }
    case OpKind::pel: {
      POINTL p = op.pts[0];
      if (p.x >= 0 && p.y >= 0 && p.x < c.cx && p.y < c.cy && visible(a, p.x, p.y))
        c.px[pixel_at(c.cx, c.cy, p.x, p.y)] = 0xFF000000 | resolve_rgb(a.color, false);
      break;
    }
    case OpKind::scroll: {
      LONG ddx = op.pts[2].x, ddy = op.pts[2].y;
      std::vector<uint32_t> old = c.px;
      for (LONG y = 0; y < c.cy; ++y)
        for (LONG x = 0; x < c.cx; ++x) {
          LONG sx = x - ddx, sy = y - ddy;
          if (!contains(a.clip, x, y) || !contains(a.clip, sx, sy)) continue;
          c.px[pixel_at(c.cx, c.cy, x, y)] = old[pixel_at(c.cx, c.cy, sx, sy)];
        }
      break;
    }
    default: break;
  }
  cairo_surface_mark_dirty(c.surface);
}

void draw(Canvas& c, const Op& op) {
  const Attrs& a = op.attrs;
  if (a.clip_all) return;
  if (op.kind == OpKind::blit || op.kind == OpKind::bitmap || op.kind == OpKind::pointer || op.kind == OpKind::pel ||
      op.kind == OpKind::scroll) {
    manual(c, op);
    return;
  }
  cairo_t* cr = c.cr;
  apply_clip(cr, a);
  cairo_new_path(cr);
  ULONG fg = resolve_rgb(a.color, false);
  switch (op.kind) {
    case OpKind::line:
      if (op.pts.size() < 2) break;
      cairo_move_to(cr, op.pts[0].x + 0.5, op.pts[0].y + 0.5);
      for (size_t i = 1; i < op.pts.size(); ++i) cairo_line_to(cr, op.pts[i].x + 0.5, op.pts[i].y + 0.5);
      set_rgb(cr, fg);
      cairo_set_line_width(cr, line_width(a));
      cairo_stroke(cr);
      break;
    case OpKind::box:
      set_rgb(cr, fg);
      if (op.control & DRO_FILL) {
        box_path(cr, op.pts[0], op.pts[1], false);
        cairo_fill(cr);
      }
      if (op.control & DRO_OUTLINE) {
        box_path(cr, op.pts[0], op.pts[1], true);
        cairo_set_line_width(cr, line_width(a));
        cairo_stroke(cr);
      }
      break;
    case OpKind::area:
      for (const auto& poly : op.polys) {
        cairo_move_to(cr, poly[0].x, poly[0].y);
        for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
        cairo_close_path(cr);
      }
      cairo_set_fill_rule(cr, (op.control & BA_WINDING) ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      set_rgb(cr, fg);
      cairo_fill_preserve(cr);
      if (op.control & BA_BOUNDARY) {
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      }
      cairo_new_path(cr);
      break;
    case OpKind::fill_rect:
      set_rgb(cr, resolve_rgb(op.control, false));
      cairo_rectangle(cr, op.pts[0].x, op.pts[0].y, op.pts[1].x - op.pts[0].x, op.pts[1].y - op.pts[0].y);
      cairo_fill(cr);
      break;
    case OpKind::text: {
      const FontFace& f = a.font.face ? *a.font.face : default_font();
      LONG w = f.ave_char_width, asc = f.max_baseline_ext - f.max_descender;
      POINTL p = op.pts[0];
      if (a.back_mix == BM_OVERPAINT) {
        set_rgb(cr, resolve_rgb(a.back_color, true));
        cairo_rectangle(cr, p.x, p.y - f.max_descender, double(w) * double(op.text.size()), f.max_baseline_ext);
        cairo_fill(cr);
      }
      set_rgb(cr, fg);
      for (size_t i = 0; i < op.text.size(); ++i) {
        if (op.text[i] == ' ') continue;
        double x = p.x + double(i) * w + 1;
        cairo_rectangle(cr, x, p.y, std::max(1.0, double(w) - 2), std::max(1.0, double(asc) * 2 / 3));
      }
      cairo_fill(cr);
      break;
    }
    default: break;
  }
  cairo_reset_clip(cr);
}

}  // namespace

uint32_t apply_rop(LONG rop, uint32_t pattern, uint32_t src, uint32_t dst) {
  uint32_t out = 0;
  for (int idx = 0; idx < 8; ++idx) {
    if (!((rop >> idx) & 1)) continue;
    uint32_t p = (idx & 4) ? pattern : ~pattern, s = (idx & 2) ? src : ~src, d = (idx & 1) ? dst : ~dst;
    out |= p & s & d;
  }
  return out;
}

void rasterise(const std::vector<Op>& ops, std::vector<uint32_t>& pixels, LONG cx, LONG cy) {
  if (cx <= 0 || cy <= 0 || pixels.size() != size_t(cx) * size_t(cy)) return;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, cx);
  if (stride != cx * 4) return;
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                           CAIRO_FORMAT_RGB24, cx, cy, stride);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // PM's y axis points up.
  cairo_translate(cr, 0, cy);
  cairo_scale(cr, 1, -1);
  Canvas c{pixels, cx, cy, s, cr};
  for (const Op& op : ops) draw(c, op);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
}

}  // namespace pm::gpi
