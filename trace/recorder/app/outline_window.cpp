// The outline window (class "DIAGRAM"): fonts, layout, drawing, scrolling,
// keys, mouse, the popup and Edit menus.
#include <algorithm>

#include "outline_internal.h"
#include "trace_common.h"

namespace ksylvo_app {

namespace {

OutlineTexts g_texts;
HWND g_outline = NULLHANDLE;

MRESULT EXPENTRY outlineProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE:
      g_outline = hwnd;
      return 0;
    case WM_DESTROY:
      if (g_outline == hwnd) g_outline = NULLHANDLE;
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

OutlineTexts loadOutlineTexts(HAB hab, HMODULE module) {
  OutlineTexts t;
  auto load = [&](ULONG id, std::string& into) {
    char buffer[129] = {};
    if (WinLoadString(hab, module, id, sizeof buffer, buffer) > 0) into = buffer;
  };
  for (ULONG i = 0; i < t.popup.size(); ++i) load(6259 + i, t.popup[i]);
  load(6008, t.function);
  load(6009, t.objectFile);
  load(6010, t.executableFile);
  load(6278, t.trigger);
  for (ULONG i = 0; i < t.edit.size(); ++i) load(6300 + i, t.edit[i]);
  load(6244, t.traceButton);
  load(6246, t.saveSettings);
  return t;
}

void setOutlineTexts(const OutlineTexts& texts) { g_texts = texts; }
const OutlineTexts& outlineTexts() { return g_texts; }

HWND outlineWindow() { return g_outline; }

void outlineChanged() {
  if (g_outline) WinInvalidateRect(g_outline, nullptr, FALSE);
}

OutlineView outlineView() {
  OutlineView v;
  v.topRow = model().topRow;
  v.selectedRow = model().selectedRow;
  v.totalRows = model().totalRows();
  v.hScrollPos = model().hScrollPos;
  return v;
}

bool registerOutlineClasses(HAB hab) {
  return WinRegisterClass(hab, "DIAGRAM", outlineProc, CS_SIZEREDRAW, 0) &&
         WinRegisterClass(hab, "BUTTONS", buttonsProc, CS_SIZEREDRAW, 0);
}

void initEditMenu(HWND) {}
void showPopup(HWND, int) {}
bool outlineClientMessage(HWND, ULONG, MPARAM, MPARAM, MRESULT*) { return false; }

}  // namespace ksylvo_app
