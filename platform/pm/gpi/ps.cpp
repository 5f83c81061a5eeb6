// Presentation spaces: the cached micro spaces of WinBeginPaint and WinGetPS,
// spaces created on window, memory and printer device contexts, their
// attributes, and the display-list brackets they open on the back end.
#include <algorithm>

#include "../core/pm_internal.h"
#include "gpi_internal.h"

namespace pm::gpi {

// A function-local static, so the mutex is built on its first call whatever order the translation
// units are initialised in.
std::mutex& gpi_lock() {
  static std::mutex m;
  return m;
}

// Every map here is read and written by this file's functions with gpi_lock() held; handles come
// from the next_* counters, which only grow.
State& gstate() {
  static State s;
  return s;
}

void set_gpi_error(ULONG id) { set_error(pmerr(USHORT(id))); }

// The pointer comes from the map's unique_ptr, so it stays valid until that entry is erased, not
// just until the next insertion.
Ps* find_ps(HPS hps) {
  auto it = gstate().ps.find(hps);
  if (it == gstate().ps.end()) {
    set_gpi_error(PMERR_INVALID_HPS);
    return nullptr;
  }
  return it->second.get();
}

// Points at the map's own value; std::map keeps it in place while other regions are added or
// removed.
Rects* find_region(HRGN hrgn) {
  auto it = gstate().regions.find(hrgn);
  if (it == gstate().regions.end()) {
    set_gpi_error(PMERR_INVALID_HRGN);
    return nullptr;
  }
  return &it->second;
}

Bitmap* find_bitmap(HBITMAP hbm) {
  auto it = gstate().bitmaps.find(hbm);
  if (it == gstate().bitmaps.end()) {
    set_gpi_error(PMERR_INVALID_HBITMAP);
    return nullptr;
  }
  return it->second.get();
}

// Takes the window system's lock, so it must run before gpi_lock() is taken. On an unknown window
// it returns false and leaves cx and cy as they were; callers start them at 0, which gives a 0 by
// 0 page.
bool window_size(HWND hwnd, LONG& cx, LONG& cy) {
  Lock lk(state().lock);
  Window* w = find_window(hwnd);
  if (!w) return false;
  cx = w->cx;
  cy = w->cy;
  return true;
}

namespace {
// Geometry is copied before the depth test, so past 64 levels a node keeps its position but lists
// no children. Children are walked in reverse of Window::children, and hidden ones are skipped
// together with their whole subtree.
void fill_tree(WindowTree& t, const Window& w, int depth) {
  t.x = w.x;
  t.y = w.y;
  t.cx = w.cx;
  t.cy = w.cy;
  if (depth > 64) return;  // deeper nesting than any dialog
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    const Window* c = find_window(*it);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    WindowTree ct;
    ct.hwnd = *it;
    fill_tree(ct, *c, depth + 1);
    t.children.push_back(std::move(ct));
  }
}
}  // namespace

// The window lock is held across the whole walk, so the Window pointers that find_window answers
// stay valid. An unknown window gives an empty tree with hwnd 0.
WindowTree window_tree(HWND hwnd) {
  Lock lk(state().lock);
  WindowTree t;
  const Window* w = find_window(hwnd);
  if (!w) return t;
  t.hwnd = hwnd;
  fill_tree(t, *w, 0);
  return t;
}

ULONG pointer_resource_id(HPOINTER hptr) {
  Lock lk(state().lock);
  auto it = state().pointers.find(hptr);
  // A handle missing from the pointer table is answered as its own id.
  return it == state().pointers.end() ? hptr : it->second.second;
}

// CLR_DEFAULT becomes CLR_BACKGROUND for a background and CLR_NEUTRAL for a foreground. An index
// that rgb_of_index knows gives its RGB. Any other non-negative value is taken as RGB with its top
// byte dropped, so 0x01FF0000 gives 0xFF0000. Any other negative value gives white for a
// background and black otherwise.
ULONG resolve_rgb(LONG color, bool back) {
  if (color == CLR_DEFAULT) color = back ? CLR_BACKGROUND : CLR_NEUTRAL;
  ULONG rgb = 0;
  if (rgb_of_index(color, rgb)) return rgb;
  if (color >= 0) return ULONG(color) & 0xFFFFFF;  // an RGB value
  return back ? 0xFFFFFF : 0;
}

// The default font, upright, is used both for LCID_DEFAULT and for a local id that was never set.
FontRef current_font(const Ps& ps) {
  auto it = ps.fonts.find(ps.charset);
  if (ps.charset != LCID_DEFAULT && it != ps.fonts.end()) return it->second;
  return FontRef{&default_font(), false};
}

namespace {

BracketKind kind_of(PsKind k) {
  switch (k) {
    case PsKind::cached: return BracketKind::get_ps;
    case PsKind::window: return BracketKind::window_ps;
    case PsKind::memory: return BracketKind::memory;
    case PsKind::printer: return BracketKind::print;
  }
  // Reached only by a value outside the enumerators.
  return BracketKind::get_ps;
}

// Handles are never reused, so a stale HPS cannot match a later space.
HPS new_ps(PsKind kind, HWND hwnd, HDC hdc, ULONG units) {
  auto ps = std::make_unique<Ps>();
  ps->hps = gstate().next_ps++;
  ps->kind = kind;
  ps->hwnd = hwnd;
  ps->hdc = hdc;
  ps->units = units;
  HPS h = ps->hps;
  gstate().ps[h] = std::move(ps);
  return h;
}

// The list is closed before anything else goes, so the back end sees the close while the space
// still exists. The space's clip region is deleted with it. The erase must stay last, because it
// frees ps.
void destroy_ps(Ps& ps) {
  close_bracket(ps);
  if (ps.clip_region) gstate().regions.erase(ps.clip_region);
  if (ps.bitmap)
    if (Bitmap* b = find_bitmap(ps.bitmap)) b->selected_in = 0;
  if (ps.hdc) {
    auto it = gstate().dcs.find(ps.hdc);
    // The device context is unlinked only if it still points at this space; another space may have
    // been associated since.
    if (it != gstate().dcs.end() && it->second->ps == ps.hps) it->second->ps = 0;
  }
  gstate().ps.erase(ps.hps);
}

// A window bracket (paint or GetPS) on a cached or private space.
void open_window_bracket(Ps& ps, BracketKind kind, const RECTL& clip, const RECTL& cause, LONG cx, LONG cy) {
  // One space has at most one open list, so any earlier bracket is closed first. An empty or
  // inverted clip rectangle normalises to no rectangles; with has_base_clip set, emit then marks
  // each op clip_all.
  close_bracket(ps);
  ps.base_clip = normalise({clip});
  ps.has_base_clip = true;
  ps.cause = cause;
  ps.bracket_kind = kind;
  ps.page = SIZEL{cx, cy};
  ps.bracket = backend().open(kind, ps.hwnd, cause, ps.page, "");
}

// ---- The window system's paint hooks ----

HPS begin_paint(HWND hwnd, const RECTL& update) {
  // The size is asked for before the GPI lock is taken, keeping the lock order. Each paint gets a
  // fresh cached space clipped to the update rectangle.
  LONG cx = 0, cy = 0;
  window_size(hwnd, cx, cy);
  GLock g(gpi_lock());
  HPS h = new_ps(PsKind::cached, hwnd, 0, PU_PELS);
  open_window_bracket(*gstate().ps[h], BracketKind::paint, update, update, cx, cy);
  return h;
}

// An unknown handle is ignored. A space without a window, such as one whose window was destroyed,
// adopts this one.
void paint_private(HWND hwnd, HPS hps, const RECTL& update) {
  LONG cx = 0, cy = 0;
  window_size(hwnd, cx, cy);
  GLock g(gpi_lock());
  auto it = gstate().ps.find(hps);
  if (it == gstate().ps.end()) return;
  Ps& ps = *it->second;
  if (!ps.hwnd) ps.hwnd = hwnd;
  open_window_bracket(ps, BracketKind::paint, update, update, cx, cy);
}

void end_paint(HPS hps) {
  GLock g(gpi_lock());
  auto it = gstate().ps.find(hps);
  if (it == gstate().ps.end()) return;
  Ps& ps = *it->second;
  // A cached space ends with its paint. A private one keeps living, and dropping the base clip
  // lets ensure_bracket clip later drawing to the whole window.
  if (ps.kind == PsKind::cached) {
    destroy_ps(ps);
  } else {
    close_bracket(ps);
    ps.has_base_clip = false;
  }
}

HPS get_ps(HWND hwnd) {
  LONG cx = 0, cy = 0;
  window_size(hwnd, cx, cy);
  GLock g(gpi_lock());
  HPS h = new_ps(PsKind::cached, hwnd, 0, PU_PELS);
  RECTL all{0, 0, cx, cy};
  // A GetPS bracket clips to, and reports as its cause, the whole window: 0,0 to cx,cy.
  open_window_bracket(*gstate().ps[h], BracketKind::get_ps, all, all, cx, cy);
  return h;
}

void release_ps(HPS hps) {
  GLock g(gpi_lock());
  auto it = gstate().ps.find(hps);
  // Only cached spaces are released; a GpiCreatePS handle passed here is left alone.
  if (it != gstate().ps.end() && it->second->kind == PsKind::cached) destroy_ps(*it->second);
}

// A private space outlives its window only as a handle to destroy: drawing
// on it records nothing for a window.
void window_destroyed(HWND hwnd) {
  GLock g(gpi_lock());
  // Cached handles are gathered first and destroyed after the loop, because destroy_ps erases from
  // the map being iterated.
  std::vector<HPS> cached;
  for (auto& [h, ps] : gstate().ps)
    if (ps->hwnd == hwnd) {
      if (ps->kind == PsKind::cached) {
        cached.push_back(h);
      } else {
        close_bracket(*ps);
        ps->hwnd = 0;
        ps->has_base_clip = false;
      }
    }
  for (HPS h : cached) destroy_ps(*gstate().ps[h]);
  // The window's device context outlives the window, only losing its hwnd; the back end hears of
  // the destruction last.
  auto it = gstate().window_dcs.find(hwnd);
  if (it != gstate().window_dcs.end()) {
    auto dc = gstate().dcs.find(it->second);
    if (dc != gstate().dcs.end()) dc->second->hwnd = 0;
    gstate().window_dcs.erase(it);
  }
  backend().window_destroyed(hwnd);
}

const PaintBackend kGpiPaint{begin_paint, end_paint, get_ps, release_ps, paint_private, window_destroyed};

// The comma expression installs the paint hooks during static initialisation; the bool exists only
// to run the call.
[[maybe_unused]] const bool g_installed = (set_paint_backend(&kGpiPaint), true);

}  // namespace

// Only reached with no list open, so the update clip that a paint set in open_window_bracket is
// never replaced here. A memory space is labelled with its bitmap's description, and a printer
// space with its job title.
void ensure_bracket(Ps& ps) {
  if (ps.bracket) return;
  ps.bracket_kind = kind_of(ps.kind);
  std::string label;
  if (ps.kind == PsKind::memory && ps.bitmap)
    if (Bitmap* b = find_bitmap(ps.bitmap)) label = b->describe();
  if (ps.kind == PsKind::printer) {
    auto it = gstate().dcs.find(ps.hdc);
    if (it != gstate().dcs.end()) label = it->second->title;
  }
  if (ps.hwnd && ps.kind == PsKind::window) {
    // A private space drawing outside a paint sees the whole window.
    LONG cx = ps.page.cx, cy = ps.page.cy;
    ps.base_clip = normalise({RECTL{0, 0, cx, cy}});
    // A private space of 0 by 0 gets no base clip at all, so its drawing is not limited, rather
    // than being clipped away.
    ps.has_base_clip = cx > 0 || cy > 0;
  }
  ps.cause = RECTL{0, 0, ps.page.cx, ps.page.cy};
  ps.bracket = backend().open(ps.bracket_kind, ps.hwnd, ps.cause, ps.page, label);
}

void close_bracket(Ps& ps) {
  if (!ps.bracket) return;
  backend().close(ps.bracket);
  ps.bracket = 0;
}

// The clip an op carries is the base clip ANDed with the application's region, whichever of the
// two apply. For example, a base of 0,0,40,20 and a region of 50,0,60,10 give no rectangles, so
// clip_all is set and nothing draws. With neither, the clip is empty and clip_all is false, which
// means unlimited. A region handle that has vanished sets PMERR_INVALID_HRGN and is skipped.
void emit(Ps& ps, Op op) {
  ensure_bracket(ps);
  op.attrs = ps.attrs;
  op.attrs.font = current_font(ps);
  Rects clip;
  bool limited = false;
  if (ps.has_base_clip) {
    clip = ps.base_clip;
    limited = true;
  }
  if (ps.clip_region) {
    if (Rects* r = find_region(ps.clip_region)) {
      clip = limited ? combine(clip, *r, CRGN_AND) : *r;
      limited = true;
    }
  }
  op.attrs.clip = clip;
  op.attrs.clip_all = limited && clip.empty();
  if (ps.kind == PsKind::memory && ps.bitmap) {
    if (Bitmap* b = find_bitmap(ps.bitmap)) {
      // A bitmap without a matching image is started as opaque black before the single op is
      // painted into it.
      if (b->pixels.size() != size_t(b->cx) * size_t(b->cy)) b->pixels.assign(size_t(b->cx) * size_t(b->cy), 0xFF000000);
      rasterise({op}, b->pixels, b->cx, b->cy);
      // A 1-bit bitmap holds black and white only: each pel by its brightness.
      if (b->bits == 1)
        for (uint32_t& px : b->pixels) {
          // Luma weights 299, 587 and 114 per thousand, applied to the whole bitmap after each op.
          // Pure red gives 255*299/1000 = 76, which becomes black; grey CCCCCC gives 204, which
          // becomes white.
          const uint32_t luma = ((px >> 16 & 0xFF) * 299 + (px >> 8 & 0xFF) * 587 + (px & 0xFF) * 114) / 1000;
          px = (px & 0xFF000000) | (luma >= 128 ? 0xFFFFFF : 0);
        }
    }
  }
  if (ps.kind == PsKind::printer && ps.hdc) {
    auto it = gstate().dcs.find(ps.hdc);
    // Operations are kept only between the document's start and end; the first page's list is
    // created on the first op.
    if (it != gstate().dcs.end() && it->second->in_doc) {
      Dc& dc = *it->second;
      dc.page += format_op_line(op) + "\n";
      if (dc.pages.empty()) dc.pages.emplace_back();
      dc.pages.back().push_back(op);
    }
  }
  backend().draw(ps.bracket, op);
}

}  // namespace pm::gpi

using namespace pm;
using namespace pm::gpi;

// The context's window is read under the GPI lock, then the lock is dropped to ask the window
// system for the size. The context is looked up again afterwards because it may have been
// destroyed in between.
OS2API HPS GpiCreatePS(HAB, HDC hdc, PSIZEL psizlPage, ULONG flOptions) {
  clear_error();
  HWND hwnd = 0;
  {
    GLock g(gpi_lock());
    auto it = gstate().dcs.find(hdc);
    if (it == gstate().dcs.end()) {
      set_gpi_error(PMERR_INVALID_HDC);
      return 0;
    }
    hwnd = it->second->hwnd;
  }
  LONG cx = 0, cy = 0;
  if (hwnd) window_size(hwnd, cx, cy);
  GLock g(gpi_lock());
  auto it = gstate().dcs.find(hdc);
  if (it == gstate().dcs.end()) {
    set_gpi_error(PMERR_INVALID_HDC);
    return 0;
  }
  Dc& dc = *it->second;
  PsKind kind = PsKind::memory;
  switch (dc.kind) {
    case DcKind::window: kind = PsKind::window; break;
    case DcKind::memory: kind = PsKind::memory; break;
    case DcKind::queued:
    case DcKind::info: kind = PsKind::printer; break;
  }
  // Only the masked unit bits of flOptions are kept; zero means PU_PELS.
  ULONG units = flOptions & 0x00FC;
  HPS h = new_ps(kind, hwnd, hdc, units ? units : PU_PELS);
  Ps& ps = *gstate().ps[h];
  // A window space takes the window's size; other spaces take the caller's size. A printer space
  // with no positive size falls back to the current form.
  if (kind == PsKind::window) ps.page = SIZEL{cx, cy};
  else if (psizlPage) ps.page = *psizlPage;
  if (kind == PsKind::printer && (ps.page.cx <= 0 || ps.page.cy <= 0)) ps.page = printer_page();
  if ((flOptions & GPIA_ASSOC) || kind == PsKind::window) dc.ps = h;
  return h;
}

OS2API BOOL GpiDestroyPS(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  // Cached spaces are refused with PMERR_INVALID_HPS; they end through end_paint or release_ps.
  if (!ps || ps->kind == PsKind::cached) {
    if (ps) set_gpi_error(PMERR_INVALID_HPS);
    return FALSE;
  }
  destroy_ps(*ps);
  return TRUE;
}

OS2API BOOL GpiAssociate(HPS hps, HDC hdc) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  // hdc 0 dissociates: the old context is unlinked only if it still names this space, and the open
  // list is closed. Associating with a new context changes neither the kind nor the page.
  if (!hdc) {
    if (ps->hdc) {
      auto it = gstate().dcs.find(ps->hdc);
      if (it != gstate().dcs.end() && it->second->ps == hps) it->second->ps = 0;
    }
    close_bracket(*ps);
    ps->hdc = 0;
    return TRUE;
  }
  auto it = gstate().dcs.find(hdc);
  if (it == gstate().dcs.end()) {
    set_gpi_error(PMERR_INVALID_HDC);
    return FALSE;
  }
  ps->hdc = hdc;
  it->second->ps = hps;
  return TRUE;
}

OS2API HDC GpiQueryDevice(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->hdc : HDC(-1);
}

OS2API BOOL GpiQueryPS(HPS hps, PSIZEL psizlSize) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  if (psizlSize) *psizlSize = ps->page;
  return TRUE;
}

OS2API BOOL GpiSetColor(HPS hps, LONG lColor) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  ps->attrs.color = lColor;
  return TRUE;
}

OS2API LONG GpiQueryColor(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->attrs.color : CLR_ERROR;
}

OS2API BOOL GpiSetBackColor(HPS hps, LONG lColor) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  ps->attrs.back_color = lColor;
  return TRUE;
}

OS2API LONG GpiQueryBackColor(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->attrs.back_color : CLR_ERROR;
}

OS2API BOOL GpiSetMix(HPS hps, LONG lMixMode) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  // Values below FM_DEFAULT or above 17 are rejected, and the mix in force is kept.
  if (lMixMode < FM_DEFAULT || lMixMode > 17) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  ps->attrs.mix = lMixMode;
  return TRUE;
}

OS2API LONG GpiQueryMix(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->attrs.mix : FM_ERROR;
}

OS2API BOOL GpiSetBackMix(HPS hps, LONG lMixMode) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  ps->attrs.back_mix = lMixMode;
  return TRUE;
}

OS2API LONG GpiQueryBackMix(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->attrs.back_mix : BM_ERROR;
}

OS2API BOOL GpiSetLineWidth(HPS hps, FIXED fxLineWidth) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  if (fxLineWidth < 0) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  // Negative widths fail; LINEWIDTH_DEFAULT is stored as LINEWIDTH_NORMAL, so a query afterwards
  // answers LINEWIDTH_NORMAL.
  ps->attrs.line_width = fxLineWidth == LINEWIDTH_DEFAULT ? LINEWIDTH_NORMAL : fxLineWidth;
  return TRUE;
}

OS2API FIXED GpiQueryLineWidth(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->attrs.line_width : 0;
}

OS2API BOOL GpiMove(HPS hps, PPOINTL pptlPoint) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !pptlPoint) return FALSE;
  ps->pos = *pptlPoint;
  // Inside an area, each move opens a new figure whose first vertex is the point.
  if (ps->in_area) ps->area.push_back({*pptlPoint});  // a move starts a new figure
  return TRUE;
}

OS2API BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !pptlPoint) return FALSE;
  *pptlPoint = ps->pos;
  return TRUE;
}

OS2API BOOL GpiErase(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  Op op;
  op.kind = OpKind::fill_rect;
  // The whole page is filled with CLR_BACKGROUND, clipped like any other op by emit.
  op.pts = {POINTL{0, 0}, POINTL{ps->page.cx, ps->page.cy}};
  op.control = CLR_BACKGROUND;
  emit(*ps, std::move(op));
  return TRUE;
}

OS2API HDC WinOpenWindowDC(HWND hwnd) {
  clear_error();
  if (!WinIsWindow(0, hwnd)) return 0;
  GLock g(gpi_lock());
  auto it = gstate().window_dcs.find(hwnd);
  // One context per window: repeated calls answer the same handle while it still exists in dcs,
  // and a stale mapping is replaced.
  if (it != gstate().window_dcs.end() && gstate().dcs.count(it->second)) return it->second;
  auto dc = std::make_unique<Dc>();
  dc->hdc = gstate().next_dc++;
  dc->kind = DcKind::window;
  dc->hwnd = hwnd;
  HDC h = dc->hdc;
  gstate().dcs[h] = std::move(dc);
  gstate().window_dcs[hwnd] = h;
  return h;
}

OS2API HDC WinQueryWindowDC(HWND hwnd) {
  clear_error();
  GLock g(gpi_lock());
  auto it = gstate().window_dcs.find(hwnd);
  // 0 when the window never opened a context.
  return it == gstate().window_dcs.end() ? 0 : it->second;
}
