// The clipboard: one item per format, opened by one thread at a time. CF_TEXT
// items are pointers to shared memory, bitmap items are bitmap handles; the
// clipboard owns both and frees them when it is emptied or the format is
// replaced, unless the owner frees them itself (CFI_OWNERFREE). On a screen,
// CF_TEXT is also the display's clipboard: text put here is offered to other
// clients when the clipboard closes, and another client's text replaces
// CF_TEXT when the clipboard opens.
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "os2/bsedos.h"
#include "os2/pm_gpi.h"
#include "os2/pmwin.h"
#include "../core/pm_internal.h"
#include "clipboard_text.h"

namespace pm::controls {

namespace {

struct Item {
  ULONG_PTR data = 0;
  ULONG info = 0;
};

struct Clipboard {
  std::mutex lock;
  std::condition_variable freed;
  TID opener = 0;  // 0: closed
  int depth = 0;
  std::map<ULONG, Item> items;
  bool text_changed = false;  // CF_TEXT was set or emptied while open
};

Clipboard& board() {
  static Clipboard* c = new Clipboard;  // lives as long as the process
  return *c;
}

void release(ULONG fmt, Item& it) {
  if (it.data && (it.info & CFI_POINTER)) DosFreeMem(reinterpret_cast<PVOID>(it.data));
  if (it.data && (it.info & CFI_HANDLE) && !(it.info & CFI_OWNERFREE) && (fmt == CF_BITMAP || fmt == CF_DSPBITMAP))
    GpiDeleteBitmap(HBITMAP(it.data));
  it.data = 0;
}

bool opened_by_me(Clipboard& c) { return c.opener == DosQueryCurrentThreadId(); }

// A giveable shared copy of text, NUL-terminated.
ULONG_PTR shared_text(const std::string& text) {
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, ULONG(text.size() + 1), fALLOCSHR) != 0) return 0;
  std::memcpy(p, text.c_str(), text.size() + 1);
  return reinterpret_cast<ULONG_PTR>(p);
}

}  // namespace

bool put_clipboard_text(const std::string& text) {
  HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
  if (!WinOpenClipbrd(hab)) return false;
  WinEmptyClipbrd(hab);
  ULONG_PTR data = shared_text(text);
  bool ok = data && WinSetClipbrdData(hab, data, CF_TEXT, CFI_POINTER);
  WinCloseClipbrd(hab);
  return ok;
}

bool get_clipboard_text(std::string& text) {
  HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
  if (!WinOpenClipbrd(hab)) return false;
  ULONG_PTR data = WinQueryClipbrdData(hab, CF_TEXT);
  if (data) text = reinterpret_cast<const char*>(data);
  WinCloseClipbrd(hab);
  return data != 0;
}

}  // namespace pm::controls

using pm::controls::board;
using pm::controls::Clipboard;

// Waits while another thread has the clipboard open; a thread may open it again.
OS2API BOOL WinOpenClipbrd(HAB) {
  Clipboard& c = board();
  std::unique_lock<std::mutex> g(c.lock);
  TID me = DosQueryCurrentThreadId();
  c.freed.wait(g, [&] { return c.opener == 0 || c.opener == me; });
  c.opener = me;
  if (++c.depth == 1) {
    if (pm::Screen* s = pm::screen.load()) {
      g.unlock();
      std::string text;
      bool fetched = s->clipboard_fetch(text);
      g.lock();
      if (fetched) {
        auto& it = c.items[CF_TEXT];
        pm::controls::release(CF_TEXT, it);
        it = {pm::controls::shared_text(text), CFI_POINTER};
      }
    }
    c.text_changed = false;
  }
  return TRUE;
}

OS2API BOOL WinCloseClipbrd(HAB) {
  Clipboard& c = board();
  std::unique_lock<std::mutex> g(c.lock);
  if (!pm::controls::opened_by_me(c)) return FALSE;
  if (--c.depth == 0) {
    std::string text;
    bool offer = false;
    if (c.text_changed) {
      auto it = c.items.find(CF_TEXT);
      offer = it != c.items.end() && it->second.data;
      if (offer) text = reinterpret_cast<const char*>(it->second.data);
    }
    c.text_changed = false;
    c.opener = 0;
    c.freed.notify_all();
    g.unlock();
    if (pm::Screen* s = pm::screen.load(); s && offer) s->clipboard_put(text);
  }
  return TRUE;
}

OS2API BOOL WinEmptyClipbrd(HAB) {
  Clipboard& c = board();
  std::lock_guard<std::mutex> g(c.lock);
  if (!pm::controls::opened_by_me(c)) return FALSE;
  for (auto& [fmt, it] : c.items) pm::controls::release(fmt, it);
  c.items.clear();
  c.text_changed = true;
  return TRUE;
}

OS2API BOOL WinSetClipbrdData(HAB, ULONG_PTR ulData, ULONG fmt, ULONG rgfFmtInfo) {
  Clipboard& c = board();
  std::lock_guard<std::mutex> g(c.lock);
  if (!pm::controls::opened_by_me(c)) return FALSE;
  if (fmt == CF_TEXT && ulData && !(rgfFmtInfo & CFI_POINTER)) return FALSE;
  auto& it = c.items[fmt];
  if (it.data != ulData) pm::controls::release(fmt, it);
  it = {ulData, rgfFmtInfo};
  if (fmt == CF_TEXT) c.text_changed = true;
  return TRUE;
}

OS2API ULONG_PTR WinQueryClipbrdData(HAB, ULONG fmt) {
  Clipboard& c = board();
  std::lock_guard<std::mutex> g(c.lock);
  if (!pm::controls::opened_by_me(c)) return 0;
  auto it = c.items.find(fmt);
  return it == c.items.end() ? 0 : it->second.data;
}

// Needs no open clipboard: this is how a program decides whether Paste is enabled.
OS2API BOOL WinQueryClipbrdFmtInfo(HAB, ULONG fmt, PULONG prgfFmtInfo) {
  pm::Screen* s = pm::screen.load();
  std::string text;
  if (fmt == CF_TEXT && s && s->clipboard_fetch(text)) {  // another client offers text
    if (prgfFmtInfo) *prgfFmtInfo = CFI_POINTER;
    return TRUE;
  }
  Clipboard& c = board();
  std::lock_guard<std::mutex> g(c.lock);
  auto it = c.items.find(fmt);
  if (it == c.items.end() || !it->second.data) return FALSE;
  if (prgfFmtInfo) *prgfFmtInfo = it->second.info;
  return TRUE;
}
