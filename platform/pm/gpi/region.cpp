// Regions and clipping. A region is a set of rectangles kept sorted and
// non-overlapping (bands bottom to top, left to right within a band); the
// combination modes work on the grid that the edges of both operands make.
#include <algorithm>

#include "../core/pm_internal.h"
#include "gpi_internal.h"

namespace pm::gpi {

namespace {

// Right and top edges are exclusive, so a zero-width or inverted rectangle covers nothing.
bool empty_rect(const RECTL& r) { return r.xLeft >= r.xRight || r.yBottom >= r.yTop; }

// The per-cell truth table; for example CRGN_DIFF keeps cells inside a and outside b. An unknown
// mode keeps no cell, which gives an empty result.
bool apply_mode(bool a, bool b, LONG mode) {
  switch (mode) {
    case CRGN_OR: return a || b;
    case CRGN_COPY: return a;
    case CRGN_XOR: return a != b;
    case CRGN_AND: return a && b;
    case CRGN_DIFF: return a && !b;
  }
  return false;
}

// Cells of the grid inside the rectangles of r, as a bit map over the grid.
std::vector<bool> cover(const Rects& r, const std::vector<LONG>& xs, const std::vector<LONG>& ys) {
  size_t nx = xs.size() - 1, ny = ys.size() - 1;
  std::vector<bool> in(nx * ny, false);
  for (const RECTL& rc : r) {
    size_t x0 = size_t(std::lower_bound(xs.begin(), xs.end(), rc.xLeft) - xs.begin());
    size_t x1 = size_t(std::lower_bound(xs.begin(), xs.end(), rc.xRight) - xs.begin());
    size_t y0 = size_t(std::lower_bound(ys.begin(), ys.end(), rc.yBottom) - ys.begin());
    size_t y1 = size_t(std::lower_bound(ys.begin(), ys.end(), rc.yTop) - ys.begin());
    for (size_t y = y0; y < y1; ++y)
      for (size_t x = x0; x < x1; ++x) in[y * nx + x] = true;
  }
  return in;
}

}  // namespace

// The grid has one cell per pair of distinct x and y edges, so the cost grows with their product.
// The result comes back in band form.
Rects combine(const Rects& a, const Rects& b, LONG mode) {
  std::vector<LONG> xs, ys;
  for (const Rects* r : {&a, &b})
    for (const RECTL& rc : *r) {
      if (empty_rect(rc)) continue;
      xs.insert(xs.end(), {rc.xLeft, rc.xRight});
      ys.insert(ys.end(), {rc.yBottom, rc.yTop});
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // Fewer than two distinct edges on an axis means no non-empty rectangle in either operand.
  if (xs.size() < 2 || ys.size() < 2) return {};
  // Empty rectangles are dropped because their edges were never added to the grid, and cover needs
  // to find each edge.
  Rects clean_a, clean_b;
  for (const RECTL& rc : a)
    if (!empty_rect(rc)) clean_a.push_back(rc);
  for (const RECTL& rc : b)
    if (!empty_rect(rc)) clean_b.push_back(rc);
  std::vector<bool> ia = cover(clean_a, xs, ys), ib = cover(clean_b, xs, ys);
  size_t nx = xs.size() - 1, ny = ys.size() - 1;
  // Runs per grid row, then rows with equal runs merge into bands.
  Rects out;
  std::vector<std::pair<size_t, size_t>> prev_runs;
  std::vector<size_t> open;  // indexes in out of the previous row's rectangles
  for (size_t y = 0; y < ny; ++y) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t x = 0; x < nx;) {
      if (!apply_mode(ia[y * nx + x], ib[y * nx + x], mode)) {
        ++x;
        continue;
      }
      size_t s = x;
      while (x < nx && apply_mode(ia[y * nx + x], ib[y * nx + x], mode)) ++x;
      runs.emplace_back(s, x);
    }
    // A row with the same non-empty runs as the row below extends those rectangles' tops. An empty
    // row clears open, so no band stretches across a gap.
    if (runs == prev_runs && !runs.empty()) {
      for (size_t i : open) out[i].yTop = ys[y + 1];
    } else {
      open.clear();
      for (auto [s, e] : runs) {
        open.push_back(out.size());
        out.push_back(RECTL{xs[s], ys[y], xs[e], ys[y + 1]});
      }
    }
    prev_runs = std::move(runs);
  }
  return out;
}

// ORing with nothing merges overlaps and drops empty rectangles, giving the band form that
// complexity relies on.
Rects normalise(const Rects& in) { return combine(in, {}, CRGN_OR); }

// Counts rectangles, so a normalised region of one rectangle is RGN_RECT.
LONG complexity(const Rects& r) { return r.empty() ? RGN_NULL : r.size() == 1 ? RGN_RECT : RGN_COMPLEX; }

RECTL bounds(const Rects& r) {
  // An empty region has the zero rectangle as its bounds.
  if (r.empty()) return RECTL{0, 0, 0, 0};
  RECTL b = r[0];
  for (const RECTL& rc : r) {
    b.xLeft = std::min(b.xLeft, rc.xLeft);
    b.yBottom = std::min(b.yBottom, rc.yBottom);
    b.xRight = std::max(b.xRight, rc.xRight);
    b.yTop = std::max(b.yTop, rc.yTop);
  }
  return b;
}

bool contains(const Rects& r, LONG x, LONG y) {
  for (const RECTL& rc : r)
    if (x >= rc.xLeft && x < rc.xRight && y >= rc.yBottom && y < rc.yTop) return true;
  return false;
}

}  // namespace pm::gpi

using namespace pm;
using namespace pm::gpi;

namespace {

// A region count and array from a caller: at most this many rectangles (the
// combination grid grows with the square of the edges).
constexpr LONG kMaxRegionRects = 1024;

}  // namespace

// The space is only validated; the region belongs to no space. A count of 0 gives an empty region,
// and the count is checked before any rectangle is read.
OS2API HRGN GpiCreateRegion(HPS hps, LONG lCount, PRECTL arclRectangles) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return RGN_ERROR;
  if (lCount < 0 || lCount > kMaxRegionRects || (lCount > 0 && !arclRectangles)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return RGN_ERROR;
  }
  HRGN h = gstate().next_rgn++;
  gstate().regions[h] = normalise(Rects(arclRectangles, arclRectangles + lCount));
  return h;
}

OS2API BOOL GpiDestroyRegion(HPS hps, HRGN hrgn) {
  clear_error();
  GLock g(gpi_lock());
  // A region in use as some space's clip region cannot be destroyed.
  if (!find_ps(hps) || !find_region(hrgn)) return FALSE;
  for (auto& [h, ps] : gstate().ps)
    if (ps->clip_region == hrgn) {
      set_gpi_error(PMERR_INVALID_HRGN);  // still the clip region of a space
      return FALSE;
    }
  gstate().regions.erase(hrgn);
  return TRUE;
}

OS2API LONG GpiCombineRegion(HPS hps, HRGN hrgnDest, HRGN hrgnSrc1, HRGN hrgnSrc2, LONG lMode) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return RGN_ERROR;
  Rects* dest = find_region(hrgnDest);
  Rects* a = find_region(hrgnSrc1);
  if (!dest || !a) return RGN_ERROR;
  Rects none;
  Rects* b = &none;
  // CRGN_COPY ignores hrgnSrc2, so that handle may be anything. Handle errors are reported before
  // a bad mode.
  if (lMode != CRGN_COPY) {
    b = find_region(hrgnSrc2);
    if (!b) return RGN_ERROR;
  }
  if (lMode != CRGN_OR && lMode != CRGN_COPY && lMode != CRGN_XOR && lMode != CRGN_AND && lMode != CRGN_DIFF) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return RGN_ERROR;
  }
  *dest = combine(*a, *b, lMode);
  return complexity(*dest);
}

OS2API BOOL GpiSetRegion(HPS hps, HRGN hrgn, LONG lCount, PRECTL arclRectangles) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return FALSE;
  Rects* r = find_region(hrgn);
  if (!r) return FALSE;
  if (lCount < 0 || lCount > kMaxRegionRects || (lCount > 0 && !arclRectangles)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  *r = normalise(Rects(arclRectangles, arclRectangles + lCount));
  return TRUE;
}

OS2API BOOL GpiOffsetRegion(HPS hps, HRGN hrgn, PPOINTL pptlOffset) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return FALSE;
  Rects* r = find_region(hrgn);
  if (!r || !pptlOffset) return FALSE;
  // A translation keeps the rectangles sorted and apart, so no normalising is needed.
  for (RECTL& rc : *r) {
    rc.xLeft += pptlOffset->x;
    rc.xRight += pptlOffset->x;
    rc.yBottom += pptlOffset->y;
    rc.yTop += pptlOffset->y;
  }
  return TRUE;
}

OS2API LONG GpiQueryRegionBox(HPS hps, HRGN hrgn, PRECTL prclBound) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return RGN_ERROR;
  Rects* r = find_region(hrgn);
  if (!r || !prclBound) return RGN_ERROR;
  *prclBound = bounds(*r);
  return complexity(*r);
}

OS2API LONG GpiSetClipRegion(HPS hps, HRGN hrgn, PHRGN phrgnOld) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return RGN_ERROR;
  // A region clips one space at a time; setting it again on the same space is allowed, and hrgn 0
  // removes the clip.
  if (hrgn) {
    if (!find_region(hrgn)) return RGN_ERROR;
    for (auto& [h, other] : gstate().ps)
      if (other->clip_region == hrgn && h != hps) {
        set_gpi_error(PMERR_INVALID_HRGN);  // a region clips one space at a time
        return RGN_ERROR;
      }
  }
  if (phrgnOld) *phrgnOld = ps->clip_region;
  ps->clip_region = hrgn;
  // The answer is the complexity of the effective clip, not of the region alone: the base clip, or
  // else the whole page, ANDed with the region. After this call, destroying the space also deletes
  // the region.
  Rects clip = ps->has_base_clip ? ps->base_clip : Rects{RECTL{0, 0, ps->page.cx, ps->page.cy}};
  if (hrgn) clip = combine(clip, gstate().regions[hrgn], CRGN_AND);
  return complexity(clip);
}

OS2API HRGN GpiQueryClipRegion(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->clip_region : HRGN_ERROR;
}

OS2API LONG GpiQueryClipBox(HPS hps, PRECTL prclBound) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !prclBound) return RGN_ERROR;
  // Where emit sets no limit, this reports the page rectangle instead.
  Rects clip = ps->has_base_clip ? ps->base_clip : Rects{RECTL{0, 0, ps->page.cx, ps->page.cy}};
  if (ps->clip_region)
    if (Rects* r = find_region(ps->clip_region)) clip = combine(clip, *r, CRGN_AND);
  *prclBound = bounds(clip);
  return complexity(clip);
}
