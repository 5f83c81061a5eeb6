// The software rasteriser: turns display-list operations into pixels over a
// cairo image surface, without antialiasing, so that images compare exactly.
// Lines, boxes, areas and fills go through cairo; blits, pointers and scrolls
// work on the pixels directly (raster operations are bitwise). A shape drawn
// with a mix other than overpaint (exclusive or, invert, ...) is rendered
// into a mask first and combined with the image pel by pel.
//
// A printed document replays the same drawing through a PDF surface.
//
// Text is drawn glyph by glyph, one per character cell of the catalogue's
// metrics (glyphs.cpp).
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../../dos/syscalls.h"
#include "../gpi/gpi_internal.h"
#include "glyphs.h"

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
// A box's path; round holds the full axes of its corners' ellipse (0: square corners).
void box_path(cairo_t* cr, POINTL a, POINTL b, bool outline, POINTL round = {0, 0}) {
  double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x) + 1, y1 = std::max(a.y, b.y) + 1;
  if (outline) x0 += 0.5, y0 += 0.5, x1 -= 0.5, y1 -= 0.5;
  double rx = std::min(round.x / 2.0, (x1 - x0) / 2), ry = std::min(round.y / 2.0, (y1 - y0) / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    return;
  }
  // Each corner a quarter of the ellipse, drawn on a circle scaled to it.
  const double kQuarter = 1.5707963267948966;
  const double corners[4][3] = {{x1 - rx, y0 + ry, -kQuarter}, {x1 - rx, y1 - ry, 0}, {x0 + rx, y1 - ry, kQuarter},
                                {x0 + rx, y0 + ry, 2 * kQuarter}};
  cairo_new_sub_path(cr);
  for (const auto& c : corners) {
    cairo_save(cr);
    cairo_translate(cr, c[0], c[1]);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, c[2], c[2] + kQuarter);
    cairo_restore(cr);
  }
  cairo_close_path(cr);
}

double line_width(const Attrs& a) { return std::max(1.0, double(a.line_width) / 65536.0); }

// Mixes the rasteriser combines pel by pel; the others overpaint.
bool overpaints(LONG mix) {
  return mix != FM_OR && mix != FM_XOR && mix != FM_LEAVEALONE && mix != FM_AND && mix != FM_INVERT;
}

// The message-box icons (SPTR_ICONINFORMATION .. SPTR_ICONWARNING) as 16 by
// 16 pictures, top row first, drawn at the pointer's size: '.' leaves the
// pel, K is black, W white, B blue, G green, R red, Y yellow.
const char* const kSystemIcons[4][16] = {
    {".....KKKKKK.....", "...KKBBBBBBKK...", "..KBBBBBBBBBBK..", ".KBBBBBWWBBBBBK.", ".KBBBBBWWBBBBBK.",
     "KBBBBBBBBBBBBBBK", "KBBBBBWWWBBBBBBK", "KBBBBBBWWBBBBBBK", "KBBBBBBWWBBBBBBK", "KBBBBBBWWBBBBBBK",
     "KBBBBBBWWBBBBBBK", ".KBBBBBWWBBBBBK.", ".KBBBBWWWWBBBBK.", "..KBBBBBBBBBBK..", "...KKBBBBBBKK...",
     ".....KKKKKK....."},  // information: an i in a blue disc
    {".....KKKKKK.....", "...KKGGGGGGKK...", "..KGGGGGGGGGGK..", ".KGGGGWWWWGGGGK.", ".KGGGWWGGWWGGGK.",
     "KGGGGGGGGWWGGGGK", "KGGGGGGGGWWGGGGK", "KGGGGGGGWWGGGGGK", "KGGGGGGWWGGGGGGK", "KGGGGGGWWGGGGGGK",
     "KGGGGGGGGGGGGGGK", ".KGGGGGWWGGGGGK.", ".KGGGGGWWGGGGGK.", "..KGGGGGGGGGGK..", "...KKGGGGGGKK...",
     ".....KKKKKK....."},  // question: a question mark in a green disc
    {"....KKKKKKKK....", "...KRRRRRRRRK...", "..KRRRRRRRRRRK..", ".KRRRRRRRRRRRRK.", "KRRRWWRRRRWWRRRK",
     "KRRRWWWRRWWWRRRK", "KRRRRWWWWWWRRRRK", "KRRRRRWWWWRRRRRK", "KRRRRRWWWWRRRRRK", "KRRRRWWWWWWRRRRK",
     "KRRRWWWRRWWWRRRK", "KRRRWWRRRRWWRRRK", ".KRRRRRRRRRRRRK.", "..KRRRRRRRRRRK..", "...KRRRRRRRRK...",
     "....KKKKKKKK...."},  // error: a white cross in a red octagon
    {".......KK.......", "......KYYK......", "......KYYK......", ".....KYYYYK.....", ".....KYKKYK.....",
     "....KYYKKYYK....", "....KYYKKYYK....", "...KYYYKKYYYK...", "...KYYYKKYYYK...", "..KYYYYKKYYYYK..",
     "..KYYYYYYYYYYK..", ".KYYYYYKKYYYYYK.", ".KYYYYYKKYYYYYK.", "KYYYYYYYYYYYYYYK", "KKKKKKKKKKKKKKKK",
     "................"},  // warning: an exclamation mark in a yellow triangle
};

uint32_t icon_colour(char c) {
  switch (c) {
    case 'W': return 0xFFFFFF;
    case 'B': return 0x0000AA;
    case 'G': return 0x008000;
    case 'R': return 0xCC0000;
    case 'Y': return 0xFFD800;
    default: return 0x000000;
  }
}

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
      // Only the part of the target on the image.
      LONG y0 = std::max(LONG(0), -tl.y), y1 = std::min(th, c.cy - tl.y);
      LONG x0 = std::max(LONG(0), -tl.x), x1 = std::min(tw, c.cx - tl.x);
      for (LONG y = y0; y < y1; ++y)
        for (LONG x = x0; x < x1; ++x) {
          LONG dx = tl.x + x, dy = tl.y + y;
          if (!visible(a, dx, dy)) continue;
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
      POINTL p = op.pts[0];
      LONG size = op.pts[1].x - p.x;
      if (op.source == "system") {
        ULONG icon = std::clamp<ULONG>(op.id, SPTR_ICONINFORMATION, SPTR_ICONWARNING) - SPTR_ICONINFORMATION;
        const char* const* art = kSystemIcons[icon];
        for (LONG y = 0; y < size; ++y)
          for (LONG x = 0; x < size; ++x) {
            char k = art[15 - y * 16 / size][x * 16 / size];
            LONG dx = p.x + x, dy = p.y + y;
            if (k == '.' || dx < 0 || dy < 0 || dx >= c.cx || dy >= c.cy || !visible(a, dx, dy)) continue;
            uint32_t& d = c.px[pixel_at(c.cx, c.cy, dx, dy)];
            d = 0xFF000000 | ((op.control & DP_INVERTED) ? d ^ 0xFFFFFF : icon_colour(k));
          }
        break;
      }
      // A pictured icon, scaled to the drawn size (nearest pel): a colour pel
      // is drawn, an inverting one flips the pel under it, a transparent one
      // leaves it; inverted drawing flips every pel the picture covers.
      if (op.pixels && op.src_cx > 0 && op.src_cy > 0 && op.pixels->size() == size_t(op.src_cx) * size_t(op.src_cy)) {
        LONG cy = op.pts[1].y - p.y;
        for (LONG y = 0; y < cy; ++y)
          for (LONG x = 0; x < size; ++x) {
            LONG dx = p.x + x, dy = p.y + y;
            if (dx < 0 || dy < 0 || dx >= c.cx || dy >= c.cy || !visible(a, dx, dy)) continue;
            LONG sx = LONG(int64_t(x) * op.src_cx / size), sy = LONG(int64_t(y) * op.src_cy / cy);
            uint32_t src = (*op.pixels)[pixel_at(op.src_cx, op.src_cy, sx, sy)];
            if ((src >> 24) == 0) continue;
            uint32_t& d = c.px[pixel_at(c.cx, c.cy, dx, dy)];
            bool flip = (src >> 24) != 0xFF || (op.control & DP_INVERTED);
            d = 0xFF000000 | (flip ? d ^ 0xFFFFFF : src);
          }
        break;
      }
      // Any other pointer is an arrow outline in a square: inverted drawing flips those pels.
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
      if (p.x < 0 || p.y < 0 || p.x >= c.cx || p.y >= c.cy || !visible(a, p.x, p.y)) break;
      uint32_t& d = c.px[pixel_at(c.cx, c.cy, p.x, p.y)];
      d = 0xFF000000 | (apply_mix(a.mix, resolve_rgb(a.color, false), d) & 0xFFFFFF);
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

// The op's foreground shape (lines, boxes, areas, character cells), filled
// or stroked with the source already set on cr.
void paint_shape(cairo_t* cr, const Op& op) {
  const Attrs& a = op.attrs;
  cairo_new_path(cr);
  switch (op.kind) {
    case OpKind::line:
      if (op.pts.size() < 2) break;
      cairo_move_to(cr, op.pts[0].x + 0.5, op.pts[0].y + 0.5);
      for (size_t i = 1; i < op.pts.size(); ++i) cairo_line_to(cr, op.pts[i].x + 0.5, op.pts[i].y + 0.5);
      cairo_set_line_width(cr, line_width(a));
      cairo_stroke(cr);
      break;
    case OpKind::box:
      if (op.pts.size() < 2) break;
      if (op.control & DRO_FILL) {
        box_path(cr, op.pts[0], op.pts[1], false, op.pts.size() > 2 ? op.pts[2] : POINTL{0, 0});
        cairo_fill(cr);
      }
      if (op.control & DRO_OUTLINE) {
        box_path(cr, op.pts[0], op.pts[1], true, op.pts.size() > 2 ? op.pts[2] : POINTL{0, 0});
        cairo_set_line_width(cr, line_width(a));
        cairo_stroke(cr);
      }
      break;
    case OpKind::area:
      for (const auto& poly : op.polys) {
        if (poly.empty()) continue;
        cairo_move_to(cr, poly[0].x, poly[0].y);
        for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
        cairo_close_path(cr);
      }
      cairo_set_fill_rule(cr, (op.control & BA_WINDING) ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill_preserve(cr);
      if (op.control & BA_BOUNDARY) {
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      }
      cairo_new_path(cr);
      break;
    case OpKind::text: paint_glyphs(cr, op); break;
    default: break;
  }
}

// Text with an overpainting background mix first fills its character box
// in the back colour.
void paint_text_background(cairo_t* cr, const Op& op) {
  const Attrs& a = op.attrs;
  if (op.kind != OpKind::text || a.back_mix != BM_OVERPAINT || op.pts.empty()) return;
  const FontFace& f = a.font.face ? *a.font.face : default_font();
  set_rgb(cr, resolve_rgb(a.back_color, true));
  cairo_new_path(cr);
  cairo_rectangle(cr, op.pts[0].x, op.pts[0].y - f.max_descender,
                  double(text_advance(f, op.text.data(), op.text.size())), f.max_baseline_ext);
  cairo_fill(cr);
}

// Mixes other than overpaint: the shape goes into a mask, then each pel under
// it becomes the mix of the drawn colour with the pel that is there.
void paint_mixed(Canvas& c, const Op& op, uint32_t fg) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, c.cx, c.cy);
  cairo_t* mcr = cairo_create(mask);
  cairo_set_antialias(mcr, CAIRO_ANTIALIAS_NONE);
  cairo_translate(mcr, 0, c.cy);
  cairo_scale(mcr, 1, -1);
  apply_clip(mcr, op.attrs);
  cairo_set_source_rgba(mcr, 0, 0, 0, 1);
  paint_shape(mcr, op);
  cairo_destroy(mcr);
  cairo_surface_flush(mask);
  cairo_surface_flush(c.surface);
  const unsigned char* m = cairo_image_surface_get_data(mask);
  int stride = cairo_image_surface_get_stride(mask);
  if (m && cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS)
    for (LONG row = 0; row < c.cy; ++row)
      for (LONG x = 0; x < c.cx; ++x)
        if (m[size_t(row) * size_t(stride) + size_t(x)]) {
          uint32_t& d = c.px[size_t(row) * size_t(c.cx) + size_t(x)];
          d = 0xFF000000 | (apply_mix(op.attrs.mix, fg, d) & 0xFFFFFF);
        }
  cairo_surface_destroy(mask);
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
  if (op.kind == OpKind::fill_rect) {
    // A window fill paints its colour whatever the mix.
    if (op.pts.size() >= 2) {
      set_rgb(cr, resolve_rgb(op.control, false));
      cairo_new_path(cr);
      cairo_rectangle(cr, op.pts[0].x, op.pts[0].y, op.pts[1].x - op.pts[0].x, op.pts[1].y - op.pts[0].y);
      cairo_fill(cr);
    }
  } else {
    paint_text_background(cr, op);
    ULONG fg = resolve_rgb(a.color, false);
    if (overpaints(a.mix)) {
      set_rgb(cr, fg);
      paint_shape(cr, op);
    } else if (a.mix != FM_LEAVEALONE) {
      cairo_reset_clip(cr);
      paint_mixed(c, op, fg);
    }
  }
  cairo_reset_clip(cr);
}

// ---- PDF: a printed page as vectors, blits as images over white paper ----

void pdf_image(cairo_t* cr, const Op& op) {
  if (op.pts.size() < 2) return;
  POINTL tl = op.pts[0], tr = op.pts[1];
  LONG tw = tr.x - tl.x, th = tr.y - tl.y;
  if (tw <= 0 || th <= 0) return;
  constexpr uint32_t kPaper = 0xFFFFFF;
  uint32_t pattern = resolve_rgb(op.attrs.color, false);
  bool has_source = op.pixels && op.src_cx > 0 && op.src_cy > 0 &&
                    op.pixels->size() == size_t(op.src_cx) * size_t(op.src_cy);
  if (!has_source) {
    set_rgb(cr, apply_rop(op.control, pattern, 0, kPaper) & 0xFFFFFF);
    cairo_new_path(cr);
    cairo_rectangle(cr, tl.x, tl.y, tw, th);
    cairo_fill(cr);
    return;
  }
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, op.src_cx, op.src_cy);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return;
  }
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  int stride = cairo_image_surface_get_stride(img);
  for (LONG row = 0; row < op.src_cy; ++row)
    for (LONG x = 0; x < op.src_cx; ++x) {
      uint32_t v = 0xFF000000 | (apply_rop(op.control, pattern, (*op.pixels)[size_t(row) * size_t(op.src_cx) + size_t(x)],
                                           kPaper) &
                                 0xFFFFFF);
      std::memcpy(data + size_t(row) * size_t(stride) + size_t(x) * 4, &v, 4);
    }
  cairo_surface_mark_dirty(img);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, tl.x, tl.y, tw, th);
  cairo_clip(cr);
  // The image's top row goes to the top of the target.
  cairo_translate(cr, tl.x, tl.y + th);
  cairo_scale(cr, double(tw) / op.src_cx, -double(th) / op.src_cy);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(img);
}

void pdf_op(cairo_t* cr, const Op& op) {
  const Attrs& a = op.attrs;
  if (a.clip_all) return;
  apply_clip(cr, a);
  switch (op.kind) {
    case OpKind::blit:
    case OpKind::bitmap: pdf_image(cr, op); break;
    case OpKind::fill_rect:
      if (op.pts.size() < 2) break;
      set_rgb(cr, resolve_rgb(op.control, false));
      cairo_new_path(cr);
      cairo_rectangle(cr, op.pts[0].x, op.pts[0].y, op.pts[1].x - op.pts[0].x, op.pts[1].y - op.pts[0].y);
      cairo_fill(cr);
      break;
    case OpKind::pel:
      if (op.pts.empty() || a.mix == FM_LEAVEALONE) break;
      set_rgb(cr, resolve_rgb(a.color, false));
      cairo_new_path(cr);
      cairo_rectangle(cr, op.pts[0].x, op.pts[0].y, 1, 1);
      cairo_fill(cr);
      break;
    case OpKind::line:
    case OpKind::box:
    case OpKind::area:
    case OpKind::text:
      paint_text_background(cr, op);
      if (a.mix == FM_LEAVEALONE) break;
      set_rgb(cr, resolve_rgb(a.color, false));
      paint_shape(cr, op);
      break;
    default: break;  // pointers and scrolls belong to screens
  }
  cairo_reset_clip(cr);
}

}  // namespace

uint32_t apply_mix(LONG mix, uint32_t color, uint32_t dst) {
  switch (mix) {
    case FM_OR: return color | dst;
    case FM_XOR: return color ^ dst;
    case FM_LEAVEALONE: return dst;
    case FM_AND: return color & dst;
    case FM_INVERT: return ~dst;
    default: return color;
  }
}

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

bool write_pdf(int fd, const std::vector<std::vector<Op>>& pages, SIZEL page_mm, const std::string& title) {
  if (page_mm.cx <= 0 || page_mm.cy <= 0) return false;
  constexpr double kPointsPerMm = 72.0 / 25.4, kPelsPerMm = 10;
  double w = page_mm.cx * kPointsPerMm, h = page_mm.cy * kPointsPerMm;
  // Through the layer's system-call table, as every file the layer writes.
  auto sink = [](void* closure, const unsigned char* data, unsigned int length) {
    const int out = *static_cast<const int*>(closure);
    while (length > 0) {
      ssize_t n = os2::sys::calls().write(out, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
      data += n;
      length -= unsigned(n);
    }
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(sink, &fd, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  if (!title.empty()) cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Pels of 0.1 mm, y up from the bottom of the sheet.
  cairo_translate(cr, 0, h);
  cairo_scale(cr, kPointsPerMm / kPelsPerMm, -kPointsPerMm / kPelsPerMm);
  for (const std::vector<Op>& page : pages) {
    for (const Op& op : page) pdf_op(cr, op);
    cairo_show_page(cr);
  }
  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(s);
  ok = ok && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace pm::gpi
