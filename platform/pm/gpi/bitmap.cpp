// Bitmaps (created, loaded, selected into memory presentation spaces) and the
// blits between presentation spaces and from bitmaps. A blit copies the
// source pixels into its display-list entry, so a list replays the same.
#include <algorithm>

#include "../core/pm_internal.h"
#include "gpi_internal.h"
#include "os2/seam.h"

namespace pm::gpi {

// The op's source text for a bitmap: a 32 by 16 4-bit bitmap loaded as resource 7 gives "bitmap
// 32x16x4 res 7", and a created bitmap (res_id 0) has no " res" part.
std::string Bitmap::describe() const {
  std::string s = "bitmap " + std::to_string(cx) + "x" + std::to_string(cy) + "x" + std::to_string(bits);
  if (res_id) s += " res " + std::to_string(res_id);
  return s;
}

}  // namespace pm::gpi

using namespace pm;
using namespace pm::gpi;

namespace {

// The largest side of a created or loaded bitmap. A blit's source area may be no more than this
// side squared (67,108,864 pels).
constexpr LONG kMaxBitmapSide = 8192;

// The handle is taken from gstate().next_bm, which is post-incremented so each bitmap gets a new
// handle. The pels start as opaque black, and the map in gstate() owns the bitmap until
// GpiDeleteBitmap erases it. Every caller holds the GPI lock around this call and keeps both sides
// at or below kMaxBitmapSide.
HBITMAP new_bitmap(LONG cx, LONG cy, USHORT planes, USHORT bits, ULONG res_id) {
  auto b = std::make_unique<Bitmap>();
  b->hbm = gstate().next_bm++;
  b->cx = cx;
  b->cy = cy;
  b->planes = planes;
  b->bits = bits;
  b->res_id = res_id;
  b->pixels.assign(size_t(cx) * size_t(cy), 0xFF000000);
  HBITMAP h = b->hbm;
  gstate().bitmaps[h] = std::move(b);
  return h;
}

// A bitmap resource's size and picture (null for a generated image), from
// the resource lookups the window system has.
bool resource_bitmap(HMODULE hmod, ULONG id, LONG& cx, LONG& cy, const BYTE*& picture) {
  // This takes the window system's lock, not the GPI lock, and GpiLoadBitmap calls it before it
  // takes the GPI lock. The picture is reset first, so a false return, or a provider without
  // bitmap_picture, leaves it null.
  Lock lk(state().lock);
  const PMRESOURCEPROVIDER* r = state().resources;
  picture = nullptr;
  if (!r || !r->bitmap || id > 0xFFFF || !r->bitmap(hmod, id, &cx, &cy)) return false;
  if (r->bitmap_picture) picture = r->bitmap_picture(hmod, id);
  return true;
}

// Compares the raster-op bits chosen with the source set against those chosen with it clear. For
// 0xCC the two sides are 0x33 and 0x00, so it reads the source. For 0xF0 both sides are 0x30, so
// the source is never read.
bool rop_uses_source(LONG rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }

// The pixels of r (clamped to the source) from a cx by cy image.
std::shared_ptr<std::vector<uint32_t>> cut(const std::vector<uint32_t>& px, LONG cx, LONG cy, RECTL r) {
  // An inverted rectangle gives a zero width or height and so an empty image. Pels that fall
  // outside the source, or any pel when px does not hold cx*cy values, stay opaque black. With r =
  // {-2,0,3,1} over a 4 by 1 image, w is 5: out pels 0 and 1 are black, and pels 2 to 4 copy
  // source pels 0 to 2.
  LONG w = std::max(LONG(0), r.xRight - r.xLeft), h = std::max(LONG(0), r.yTop - r.yBottom);
  auto out = std::make_shared<std::vector<uint32_t>>(size_t(w) * size_t(h), 0xFF000000);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      LONG sx = r.xLeft + x, sy = r.yBottom + y;
      if (sx >= 0 && sy >= 0 && sx < cx && sy < cy && px.size() == size_t(cx) * size_t(cy))
        (*out)[pixel_at(w, h, x, y)] = px[pixel_at(cx, cy, sx, sy)];
    }
  return out;
}

// aptl[0] and aptl[1] are the target corners and aptl[2] the source's lower-left corner. With
// three points, the source is as large as the target, so there is no stretch. For a target of
// (10,10)-(30,20) and a source at (0,0), sr becomes (20,10). The cut pixels are shared by the op,
// so replaying the list draws the source as it was at the time of the call.
LONG blit(Ps& target, const std::vector<uint32_t>& px, LONG cx, LONG cy, const std::string& source, LONG lCount,
          const POINTL* aptl, LONG rop, OpKind kind = OpKind::blit) {
  POINTL tl = aptl[0], tr = aptl[1], sl = aptl[2];
  POINTL sr = lCount >= 4 ? aptl[3] : POINTL{sl.x + (tr.x - tl.x), sl.y + (tr.y - tl.y)};
  Op op;
  op.kind = kind;
  op.pts = {tl, tr, sl, sr};
  op.control = rop;
  op.source = source;
  RECTL src{std::min(sl.x, sr.x), std::min(sl.y, sr.y), std::max(sl.x, sr.x), std::max(sl.y, sr.y)};
  // The area is computed in 64 bits, so two sides near the LONG range cannot wrap to a small
  // product.
  if (int64_t(src.xRight - src.xLeft) * int64_t(src.yTop - src.yBottom) > int64_t(kMaxBitmapSide) * kMaxBitmapSide) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  op.pixels = cut(px, cx, cy, src);
  op.src_cx = src.xRight - src.xLeft;
  op.src_cy = src.yTop - src.yBottom;
  emit(target, std::move(op));
  return GPI_OK;
}

}  // namespace

// Only the header is read, and the other arguments are ignored. The header must give both sides
// from 1 to 8192, one plane, and 1, 4, 8 or 24 bits; anything else gets PARAMETER_OUT_OF_RANGE.
// The new bitmap is opaque black with no resource id.
OS2API HBITMAP GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG, PBYTE, PVOID) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return 0;
  if (!pbmpNew || pbmpNew->cx == 0 || pbmpNew->cy == 0 || pbmpNew->cx > ULONG(kMaxBitmapSide) ||
      pbmpNew->cy > ULONG(kMaxBitmapSide) || pbmpNew->cPlanes != 1 ||
      (pbmpNew->cBitCount != 1 && pbmpNew->cBitCount != 4 && pbmpNew->cBitCount != 8 && pbmpNew->cBitCount != 24)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return 0;
  }
  return new_bitmap(LONG(pbmpNew->cx), LONG(pbmpNew->cy), pbmpNew->cPlanes, pbmpNew->cBitCount, 0);
}

OS2API HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG idBitmap, LONG lWidth, LONG lHeight) {
  clear_error();
  // The resource's own size, asked of the window system before the GPI lock.
  LONG rcx = 0, rcy = 0;
  const BYTE* picture = nullptr;
  bool found = resource_bitmap(hmod, idBitmap, rcx, rcy, picture);
  // The picture's colours: the default colour table's first sixteen.
  uint32_t palette[16] = {};
  // The palette is filled only when the resource has a picture. rgb starts at 0 on each pass, so
  // an index that gets no colour becomes opaque black.
  for (LONG i = 0; i < 16 && picture; ++i) {
    ULONG rgb = 0;
    rgb_of_index(i, rgb);
    palette[i] = 0xFF000000 | rgb;
  }
  GLock g(gpi_lock());
  if (!find_ps(hps)) return 0;
  // Errors are reported in this order: a bad presentation space, then bad sizes or an id of 0,
  // then a missing or oversized resource.
  if (lWidth < 0 || lHeight < 0 || lWidth > kMaxBitmapSide || lHeight > kMaxBitmapSide || idBitmap == 0) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return 0;
  }
  if (!found || rcx <= 0 || rcy <= 0 || rcx > kMaxBitmapSide || rcy > kMaxBitmapSide) {
    set_error(pmerr(PMERR_RESOURCE_NOT_FOUND));
    return 0;
  }
  // A width or height of 0 keeps the resource's; others stretch it.
  LONG cx = lWidth ? lWidth : rcx, cy = lHeight ? lHeight : rcy;
  // A loaded bitmap is always one plane of 4 bits, and it keeps the resource id for describe().
  HBITMAP h = new_bitmap(cx, cy, 1, 4, idBitmap);
  Bitmap& b = *gstate().bitmaps[h];
  // A picture's pels are scaled to the bitmap's size (nearest pel); a
  // resource that holds only a size is a fixed pattern made from the id.
  for (LONG y = 0; y < cy; ++y)
    for (LONG x = 0; x < cx; ++x) {
      // Each target pel takes the nearest source pel, computed in 64 bits. With rcx 16 and cx 32,
      // x = 5 reads sx = 80/32 = 2. The picture's rows are read in reverse order of y, and each
      // pel's low four bits pick a palette entry. Without a picture, the pattern is 4 by 4 checker
      // cells: the cell at sx 5, sy 2 has (1+0)&1 = 1, so it takes the id's colour, while its even
      // neighbours are white.
      LONG sx = LONG(int64_t(x) * rcx / cx), sy = LONG(int64_t(y) * rcy / cy);
      b.pixels[pixel_at(cx, cy, x, y)] =
          picture ? palette[picture[size_t(rcy - 1 - sy) * size_t(rcx) + size_t(sx)] & 15]
          : ((sx / 4 + sy / 4) & 1) ? 0xFF000000 | (idBitmap * 0x3F2A17u & 0xFFFFFF)
                                    : 0xFFFFFFFF;
    }
  return h;
}

// Only the size, planes and bit count are written; the caller's other header fields are left as
// they were.
OS2API BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 pbmpData) {
  clear_error();
  GLock g(gpi_lock());
  Bitmap* b = find_bitmap(hbm);
  if (!b || !pbmpData) return FALSE;
  pbmpData->cx = ULONG(b->cx);
  pbmpData->cy = ULONG(b->cy);
  pbmpData->cPlanes = b->planes;
  pbmpData->cBitCount = b->bits;
  return TRUE;
}

// Only a memory presentation space takes a bitmap, and hbm 0 deselects the current one. A bitmap
// selected in another space is refused, while selecting it again in the same space is allowed. The
// old bitmap is released and the open bracket closed before the switch. The page then takes the
// new bitmap's size; deselecting leaves the page as it was. The previous handle is returned, or 0
// if there was none.
OS2API HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return HBM_ERROR;
  if (ps->kind != PsKind::memory) {
    set_gpi_error(PMERR_INVALID_HPS);
    return HBM_ERROR;
  }
  Bitmap* b = nullptr;
  if (hbm) {
    b = find_bitmap(hbm);
    if (!b) return HBM_ERROR;
    if (b->selected_in && b->selected_in != hps) {
      set_gpi_error(PMERR_BITMAP_IS_SELECTED);
      return HBM_ERROR;
    }
  }
  HBITMAP old = ps->bitmap;
  if (old)
    if (Bitmap* ob = find_bitmap(old)) ob->selected_in = 0;
  close_bracket(*ps);
  ps->bitmap = hbm;
  if (b) {
    b->selected_in = hps;
    ps->page = SIZEL{b->cx, b->cy};
  }
  clear_error();
  return old;
}

// A bitmap still selected into a presentation space cannot be deleted; erasing it from the map
// frees its pels.
OS2API BOOL GpiDeleteBitmap(HBITMAP hbm) {
  clear_error();
  GLock g(gpi_lock());
  Bitmap* b = find_bitmap(hbm);
  if (!b) return FALSE;
  if (b->selected_in) {
    set_gpi_error(PMERR_BITMAP_IS_SELECTED);
    return FALSE;
  }
  gstate().bitmaps.erase(hbm);
  return TRUE;
}

// Whether the source is a window is looked up under a brief GPI lock, and its child tree and the
// printer seam are read with no GPI lock held. The GPI lock is then taken again and everything is
// found afresh. The count must be 3 or 4 and the raster op 0 to 0xFF. A raster op that ignores the
// source blits an empty image, so its source is never looked up.
OS2API LONG GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptlPoints, LONG lRop, ULONG) {
  clear_error();
  // A window source shows its children too; their places come from the
  // window system, whose lock is taken before the GPI lock, never inside it.
  HWND source_window = 0;
  {
    GLock g(gpi_lock());
    // A missing source leaves source_window at 0 here; it is caught again once the source is
    // needed.
    if (Ps* s = find_ps(hpsSource); s && s->kind != PsKind::memory) source_window = s->hwnd;
  }
  WindowTree tree = source_window ? window_tree(source_window) : WindowTree{};
  const bool printer_blit_fails = SeamPrinterBlitFails() != FALSE;
  GLock g(gpi_lock());
  Ps* target = find_ps(hpsTarget);
  if (!target) return GPI_ERROR;
  if (lCount < 3 || lCount > 4 || !aptlPoints || lRop < 0 || lRop > 0xFF) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  if (printer_blit_fails && target->kind == PsKind::printer) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  if (!rop_uses_source(lRop)) return blit(*target, {}, 0, 0, "", lCount, aptlPoints, lRop);
  Ps* source = find_ps(hpsSource);
  if (!source) return GPI_ERROR;
  if (source->kind == PsKind::memory) {
    Bitmap* b = source->bitmap ? find_bitmap(source->bitmap) : nullptr;
    if (!b) {
      set_gpi_error(PMERR_INVALID_HBITMAP);
      return GPI_ERROR;
    }
    std::vector<uint32_t> px = b->pixels;  // the target may be the same bitmap
    return blit(*target, px, b->cx, b->cy, b->describe(), lCount, aptlPoints, lRop);
  }
  if (!source->hwnd) {
    set_gpi_error(PMERR_INVALID_HPS);
    return GPI_ERROR;
  }
  // What the window shows: its display list, rendered.
  LONG cx = source->page.cx, cy = source->page.cy;
  // If the tree is for another window, a tree of the source alone, covering its page and with no
  // children, takes its place.
  if (tree.hwnd != source->hwnd) tree = WindowTree{source->hwnd, 0, 0, cx, cy, {}};  // it changed meanwhile
  std::vector<uint32_t> px = backend().window_pixels(tree, cx, cy);
  return blit(*target, px, cx, cy, "window", lCount, aptlPoints, lRop);
}

// Validated as GpiBitBlt is, but the bitmap is named directly, so it need not be selected
// anywhere. Its pels are read whatever the raster op.
OS2API LONG GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG lCount, PPOINTL aptlPoints, LONG lRop, ULONG) {
  clear_error();
  GLock g(gpi_lock());
  Ps* target = find_ps(hpsTarget);
  if (!target) return GPI_ERROR;
  if (lCount < 3 || lCount > 4 || !aptlPoints || lRop < 0 || lRop > 0xFF) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  Bitmap* b = find_bitmap(hbmSource);
  if (!b) return GPI_ERROR;
  std::vector<uint32_t> px = b->pixels;
  return blit(*target, px, b->cx, b->cy, b->describe(), lCount, aptlPoints, lRop);
}

// The source defaults to the whole bitmap. Without DBM_STRETCH, the target has the source's size:
// src {0,0,32,16} drawn at (100,50) fills (100,50)-(132,66). The colours are set unless
// DBM_IMAGEATTRS, then restored after the blit.
OS2API BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL pwrcSrc, PPOINTL pptlDst, LONG clrFore, LONG clrBack,
                          ULONG fl) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hpsDst);
  if (!ps || !pptlDst) return FALSE;
  Bitmap* b = find_bitmap(hbm);
  if (!b) return FALSE;
  RECTL src = pwrcSrc ? *pwrcSrc : RECTL{0, 0, b->cx, b->cy};
  POINTL aptl[4];
  if (fl & DBM_STRETCH) {
    // When stretching, pptlDst must point to a whole RECTL, whose lower-left and upper-right
    // corners become the target.
    const RECTL* dst = reinterpret_cast<const RECTL*>(pptlDst);
    aptl[0] = POINTL{dst->xLeft, dst->yBottom};
    aptl[1] = POINTL{dst->xRight, dst->yTop};
  } else {
    aptl[0] = *pptlDst;
    aptl[1] = POINTL{pptlDst->x + src.xRight - src.xLeft, pptlDst->y + src.yTop - src.yBottom};
  }
  aptl[2] = POINTL{src.xLeft, src.yBottom};
  aptl[3] = POINTL{src.xRight, src.yTop};
  Attrs saved = ps->attrs;
  if (!(fl & DBM_IMAGEATTRS)) {
    ps->attrs.color = clrFore;
    ps->attrs.back_color = clrBack;
  }
  std::vector<uint32_t> px = b->pixels;
  LONG rc = blit(*ps, px, b->cx, b->cy, b->describe(), 4, aptl, (fl & DBM_INVERT) ? ROP_NOTSRCCOPY : ROP_SRCCOPY,
                 OpKind::bitmap);
  ps->attrs = saved;
  return rc == GPI_OK;
}
