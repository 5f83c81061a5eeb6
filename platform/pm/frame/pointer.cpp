// Icons and pointers: loading from resources, the system pointers, and the
// one desktop pointer with its position.
#include "../core/pm_internal.h"

namespace pm {

// Asks the resource provider for the bitmap's size. On failure nothing is recorded and 0 comes
// back; on success a fresh handle maps to module, id and size.
HBITMAP load_resource_bitmap(HMODULE hmod, ULONG id) {
  const PMRESOURCEPROVIDER* r = state().resources;
  LONG cx = 0, cy = 0;
  if (!r || !r->bitmap || !r->bitmap(hmod, id, &cx, &cy)) return 0;
  HBITMAP h = alloc_handle();
  state().bitmaps[h] = ResourceBitmap{hmod, id, cx, cy};
  return h;
}

void free_resource_bitmap(HBITMAP hbm) { state().bitmaps.erase(hbm); }

// Needs both the pointer record and its size record, and the size exists only when the provider
// gave an image at load. Pels may be set even when the result is false.
bool pointer_picture(HPOINTER hptr, LONG& cx, LONG& cy, const BYTE*& pels) {
  Lock lk(state().lock);
  const PMRESOURCEPROVIDER* r = state().resources;
  auto it = state().pointers.find(hptr);
  auto size = state().pointer_sizes.find(hptr);
  if (!r || !r->pointer_picture || it == state().pointers.end() || size == state().pointer_sizes.end()) return false;
  pels = r->pointer_picture(it->second.first, it->second.second);
  cx = size->second.x;
  cy = size->second.y;
  return pels && cx > 0 && cy > 0;
}

}  // namespace pm

using namespace pm;

OS2API HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres) {
  clear_error();
  Lock lk(state().lock);
  const PMRESOURCEPROVIDER* r = state().resources;
  // Without a provider or a matching resource no handle is allocated.
  if (!r || !r->pointer || !r->pointer(hmod, idres)) {
    set_error(pmerr(PMERR_RESOURCE_NOT_FOUND));
    return 0;
  }
  HPOINTER h = alloc_handle();
  state().pointers[h] = {hmod, idres};
  LONG cx, cy, xh, yh;
  // The hot spot and size are recorded only when the provider supplies an image. Without them the
  // pointer's info falls back to the centred hot spot, and its picture is refused.
  if (r->pointer_image && r->pointer_image(hmod, idres, &cx, &cy, &xh, &yh)) {
    state().pointer_hotspots[h] = POINTL{xh, yh};
    state().pointer_sizes[h] = POINTL{cx, cy};
  }
  set_error(0);
  return h;
}

OS2API BOOL WinDestroyPointer(HPOINTER hptr) {
  clear_error();
  Lock lk(state().lock);
  // The side records are erased before the check. System pointer handles are never in the pointers
  // map, so destroying one fails with PMERR_INVALID_HPTR.
  state().pointer_hotspots.erase(hptr);
  state().pointer_sizes.erase(hptr);
  if (!state().pointers.erase(hptr)) {
    set_error(pmerr(PMERR_INVALID_HPTR));
    return FALSE;
  }
  // Clearing the current pointer keeps it from naming a destroyed handle.
  if (state().pointer == hptr) state().pointer = 0;
  return TRUE;
}

// System pointers are the handles 1 .. SPTR_PROGRAM.
OS2API HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
  clear_error();
  // fLoad is ignored. A valid index is itself the handle, so SPTR_ARROW returns
  // HPOINTER(SPTR_ARROW).
  if (iptr < SPTR_ARROW || iptr > SPTR_PROGRAM) {
    Lock lk(state().lock);
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return 0;
  }
  return HPOINTER(iptr);
}

OS2API BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
  clear_error();
  Lock lk(state().lock);
  // Handles up to SPTR_PROGRAM, 0 included, are accepted without lookup.
  if (hptrNew > SPTR_PROGRAM && !state().pointers.count(hptrNew)) {
    set_error(pmerr(PMERR_INVALID_HPTR));
    return FALSE;
  }
  state().pointer = hptrNew;
  // The screen is told while the lock is still held, and it receives the lock.
  if (Screen* s = screen.load()) s->pointer_changed(lk);
  return TRUE;
}

OS2API HPOINTER WinQueryPointer(HWND hwndDesktop) {
  clear_error();
  Lock lk(state().lock);
  return state().pointer;
}

OS2API BOOL WinQueryPointerInfo(HPOINTER hptr, PPOINTERINFO pPointerInfo) {
  clear_error();
  Lock lk(state().lock);
  // Unlike WinSetPointer, handle 0 is refused here.
  if (!pPointerInfo || (hptr > SPTR_PROGRAM && !state().pointers.count(hptr)) || hptr == 0) {
    set_error(pmerr(PMERR_INVALID_HPTR));
    return FALSE;
  }
  // A loaded pointer has the hot spot its resource gives; the others theirs
  // in the middle of the standard size.
  POINTL hot{sysvalue(SV_CXPOINTER) / 2, sysvalue(SV_CYPOINTER) / 2};
  // If SV_CXPOINTER were 32, a pointer without a recorded hot spot would report x as 16.
  if (auto it = state().pointer_hotspots.find(hptr); it != state().pointer_hotspots.end()) hot = it->second;
  *pPointerInfo = POINTERINFO{TRUE, hot.x, hot.y, 0, 0, 0, 0};
  return TRUE;
}

OS2API BOOL WinSetPointerPos(HWND hwndDesktop, LONG x, LONG y) {
  clear_error();
  Lock lk(state().lock);
  // The position is stored as given, with no clamping and no screen notification.
  state().pointer_pos = POINTL{x, y};
  return TRUE;
}

OS2API BOOL WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl) {
  clear_error();
  Lock lk(state().lock);
  // A null pointer returns FALSE without recording an error.
  if (!pptl) return FALSE;
  *pptl = state().pointer_pos;
  return TRUE;
}
