// Lines, boxes, areas and pels, and the window system's drawing calls made of
// them: WinFillRect, WinDrawText, WinDrawPointer and WinScrollWindow.
#include <algorithm>
#include <cstring>

#include "../core/pm_internal.h"
#include "gpi_internal.h"

using namespace pm;
using namespace pm::gpi;

namespace {

// Points of one polyline call, at most.
constexpr LONG kMaxPolyPoints = 65536;

// An area with no figure yet starts one at the current position; points always extend the last
// figure.
void add_to_area(Ps& ps, const std::vector<POINTL>& pts) {
  if (ps.area.empty()) ps.area.push_back({ps.pos});
  ps.area.back().insert(ps.area.back().end(), pts.begin(), pts.end());
}

// n must be at least 1, which both callers ensure. In an area, the points extend the current
// figure; otherwise one line op runs from the current position through them. From (0,0) through
// (5,0),(5,5), the op holds all three points and the position ends at (5,5).
LONG lines(Ps& ps, const POINTL* pts, LONG n) {
  std::vector<POINTL> v(pts, pts + n);
  if (ps.in_area) {
    add_to_area(ps, v);
  } else {
    Op op;
    op.kind = OpKind::line;
    op.pts.push_back(ps.pos);
    op.pts.insert(op.pts.end(), v.begin(), v.end());
    emit(ps, std::move(op));
  }
  ps.pos = pts[n - 1];
  return GPI_OK;
}

}  // namespace

OS2API LONG GpiLine(HPS hps, PPOINTL pptlEndPoint) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !pptlEndPoint) return GPI_ERROR;
  return lines(*ps, pptlEndPoint, 1);
}

// At most 65536 points are taken. A count of 0 succeeds without drawing or moving the position.
OS2API LONG GpiPolyLine(HPS hps, LONG lCount, PPOINTL aptlPoints) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return GPI_ERROR;
  if (lCount < 0 || lCount > kMaxPolyPoints || (lCount > 0 && !aptlPoints)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  if (lCount == 0) return GPI_OK;
  return lines(*ps, aptlPoints, lCount);
}

// The box runs from the current position to the given corner, and the position does not move. In
// an area it adds a closed five-point rectangle figure, and both rounding and lControl are dropped
// there. Rounding values of 0 add no third point.
OS2API LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !pptlPoint) return GPI_ERROR;
  if (lControl < DRO_FILL || lControl > DRO_OUTLINEFILL || lHRound < 0 || lVRound < 0) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  POINTL a = ps->pos, b = *pptlPoint;
  if (ps->in_area) {
    ps->area.push_back({a, POINTL{b.x, a.y}, b, POINTL{a.x, b.y}, a});
    return GPI_OK;
  }
  Op op;
  op.kind = OpKind::box;
  op.pts = {a, b};
  if (lHRound || lVRound) op.pts.push_back(POINTL{lHRound, lVRound});  // the corners' ellipse axes
  op.control = lControl;
  emit(*ps, std::move(op));
  return GPI_OK;
}

// Areas do not nest. The first figure starts at the current position, and the options wait for
// GpiEndArea.
OS2API BOOL GpiBeginArea(HPS hps, ULONG flOptions) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  if (ps->in_area) {
    set_gpi_error(PMERR_INV_IN_AREA);
    return FALSE;
  }
  ps->in_area = true;
  ps->area.clear();
  ps->area.push_back({ps->pos});
  ps->area_options = flOptions;
  return TRUE;
}

// Figures with fewer than three points are dropped, such as the lone start point when nothing was
// drawn. The op is emitted only if a figure survives, yet the call succeeds either way.
OS2API LONG GpiEndArea(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return GPI_ERROR;
  if (!ps->in_area) {
    set_gpi_error(PMERR_NOT_IN_AREA);
    return GPI_ERROR;
  }
  ps->in_area = false;
  Op op;
  op.kind = OpKind::area;
  for (auto& fig : ps->area)
    if (fig.size() >= 3) op.polys.push_back(std::move(fig));
  ps->area.clear();
  op.control = LONG(ps->area_options);
  if (!op.polys.empty()) emit(*ps, std::move(op));
  return GPI_OK;
}

// A pel is drawn even inside an area, and it does not move the current position.
OS2API LONG GpiSetPel(HPS hps, PPOINTL pptlPoint) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !pptlPoint) return GPI_ERROR;
  Op op;
  op.kind = OpKind::pel;
  op.pts = {*pptlPoint};
  emit(*ps, std::move(op));
  return GPI_OK;
}

// The rectangle's corners are passed as given, unchecked and unordered, and the colour travels in
// control.
OS2API BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !prcl) return FALSE;
  Op op;
  op.kind = OpKind::fill_rect;
  op.pts = {POINTL{prcl->xLeft, prcl->yBottom}, POINTL{prcl->xRight, prcl->yTop}};
  op.control = lColor;
  emit(*ps, std::move(op));
  return TRUE;
}

// Lays out one line of text in the rectangle; DT_QUERYEXTENT answers the
// extent in prcl instead of drawing. Answers the characters drawn.
OS2API LONG WinDrawText(HPS hps, LONG cchText, PCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                        ULONG flCmd) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !prcl || !lpchText) return 0;
  // A negative count means the text ends at its NUL. At most 512 characters are laid out.
  size_t n = cchText < 0 ? std::strlen(lpchText) : size_t(cchText);
  n = std::min(n, size_t(512));
  const FontFace& f = *current_font(*ps).face;
  LONG w = prcl->xRight - prcl->xLeft;
  // Breaking happens only when the whole text is wider than the rectangle.
  if ((flCmd & DT_WORDBREAK) && text_advance(f, lpchText, n) > w) {
    // Only whole words that fit; at least one character.
    size_t fit = 0;
    // fit counts the leading characters whose summed advances stay within the width.
    for (LONG used = 0; fit < n && (used += char_advance(f, static_cast<unsigned char>(lpchText[fit]))) <= w;) ++fit;
    // Steps back to the last space at or before fit, and the space itself is not drawn. With 8-pel
    // characters, "ab cd" and a width of 30 give fit 3 and cut 2, so "ab" is drawn. Text with no
    // such space keeps fit characters, and always at least one.
    size_t cut = fit;
    while (cut > 0 && lpchText[cut] != ' ') --cut;
    n = cut > 0 ? cut : std::max(fit, size_t(1));
  }
  // Text is left-aligned and top-aligned unless flags say otherwise. A 40-pel text centred in a
  // 100-pel rectangle starts 30 pels in.
  LONG tw = text_advance(f, lpchText, n), th = f.max_baseline_ext;
  LONG x = prcl->xLeft;
  if (flCmd & DT_CENTER) x = prcl->xLeft + (w - tw) / 2;
  else if (flCmd & DT_RIGHT) x = prcl->xRight - tw;
  LONG ybottom = prcl->yTop - th;
  if (flCmd & DT_VCENTER) ybottom = (prcl->yBottom + prcl->yTop - th) / 2;
  else if (flCmd & DT_BOTTOM) ybottom = prcl->yBottom;
  // The extent is answered before any attribute is changed or anything is drawn.
  if (flCmd & DT_QUERYEXTENT) {
    *prcl = RECTL{x, ybottom, x + tw, ybottom + th};
    return LONG(n);
  }
  // Unless DT_TEXTATTRS, the given colours replace the space's own for this call, including the
  // erase fill. They are restored afterwards.
  Attrs saved = ps->attrs;
  if (!(flCmd & DT_TEXTATTRS)) {
    ps->attrs.color = clrFore;
    ps->attrs.back_color = clrBack;
  }
  if (flCmd & DT_ERASERECT) {
    Op fill;
    fill.kind = OpKind::fill_rect;
    fill.pts = {POINTL{prcl->xLeft, prcl->yBottom}, POINTL{prcl->xRight, prcl->yTop}};
    fill.control = ps->attrs.back_color;
    emit(*ps, std::move(fill));
  }
  Op op;
  op.kind = OpKind::text;
  // The op's point is the baseline, which sits the font's descender above the text's bottom.
  op.pts = {POINTL{x, ybottom + f.max_descender}};
  op.text.assign(lpchText, n);
  emit(*ps, std::move(op));
  ps->attrs = saved;
  return LONG(n);
}

namespace {
// The pels of a pictured icon that are not colour indexes (pointer_picture).
constexpr BYTE kPelTransparent = 16, kPelInverted = 17;
}  // namespace

// A null pointer is refused, but only after its resource id has been looked up. The picture is
// built before the GPI lock. A pel with no colour for its index is opaque black. The drawn square
// is 16 pels for DP_MINI and 32 otherwise, and a picture of another size is kept with its own size
// in src_cx and src_cy.
OS2API BOOL WinDrawPointer(HPS hps, LONG x, LONG y, HPOINTER hptr, ULONG fs) {
  clear_error();
  ULONG id = pointer_resource_id(hptr);
  if (!hptr) return FALSE;
  // A pictured icon's pels, asked of the window system before the GPI lock:
  // a colour is opaque, a transparent pel has alpha 0 and an inverting one 1.
  LONG pcx = 0, pcy = 0;
  const BYTE* pels = nullptr;
  std::shared_ptr<std::vector<uint32_t>> picture;
  if (pointer_picture(hptr, pcx, pcy, pels)) {
    picture = std::make_shared<std::vector<uint32_t>>(size_t(pcx) * size_t(pcy));
    for (size_t i = 0; i < picture->size(); ++i) {
      ULONG rgb = 0;
      (*picture)[i] = pels[i] == kPelTransparent  ? 0u
                      : pels[i] == kPelInverted   ? 0x01000000u
                      : rgb_of_index(pels[i], rgb) ? 0xFF000000u | rgb
                                                   : 0xFF000000u;
    }
  }
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  LONG size = (fs & DP_MINI) ? 16 : 32;
  Op op;
  op.kind = OpKind::pointer;
  op.pts = {POINTL{x, y}, POINTL{x + size, y + size}};
  op.control = LONG(fs);
  op.id = id;
  if (picture) {
    op.pixels = std::move(picture);
    op.src_cx = pcx;
    op.src_cy = pcy;
  }
  // The message-box icons are pictures of their own; other pointers are arrows.
  if (hptr >= SPTR_ICONINFORMATION && hptr <= SPTR_ICONWARNING) op.source = "system";
  emit(*ps, std::move(op));
  return TRUE;
}

// The window size is read with no GPI lock held. The scroll area is the given rectangle, or the
// whole window, cut to the clip. Exposed is what the moved area no longer covers. For an area
// {0,0,100,100} and dy 10, moved is {0,10,100,100} and exposed is {0,0,100,10}. The scroll is its
// own one-op bracket, clipped to the area. The invalidation happens after the lock is released,
// and the result is the exposed region's complexity.
OS2API LONG WinScrollWindow(HWND hwnd, LONG dx, LONG dy, PRECTL prclScroll, PRECTL prclClip, HRGN hrgnUpdate,
                            PRECTL prclUpdate, ULONG rgfsw) {
  clear_error();
  LONG cx = 0, cy = 0;
  if (!window_size(hwnd, cx, cy)) {
    set_error(pmerr(PMERR_INVALID_HWND));
    return RGN_ERROR;
  }
  RECTL area = prclScroll ? *prclScroll : RECTL{0, 0, cx, cy};
  Rects scroll = normalise({area});
  if (prclClip) scroll = combine(scroll, {*prclClip}, CRGN_AND);
  Rects moved;
  for (RECTL r : scroll) moved.push_back(RECTL{r.xLeft + dx, r.yBottom + dy, r.xRight + dx, r.yTop + dy});
  moved = combine(moved, scroll, CRGN_AND);
  Rects exposed = combine(scroll, moved, CRGN_DIFF);
  {
    GLock g(gpi_lock());
    RECTL b = bounds(scroll);
    ULONG serial = backend().open(BracketKind::scroll, hwnd, b, SIZEL{cx, cy}, "");
    Op op;
    op.kind = OpKind::scroll;
    op.pts = {POINTL{b.xLeft, b.yBottom}, POINTL{b.xRight, b.yTop}, POINTL{dx, dy}};
    op.attrs.clip = scroll;
    backend().draw(serial, op);
    backend().close(serial);
    if (hrgnUpdate)
      if (Rects* r = find_region(hrgnUpdate)) *r = exposed;
  }
  if (prclUpdate) *prclUpdate = bounds(exposed);
  if (rgfsw & SW_INVALIDATERGN)
    for (RECTL r : exposed) WinInvalidateRect(hwnd, &r, (rgfsw & SW_SCROLLCHILDREN) != 0);
  return complexity(exposed);
}
