// The help manager, as a recorder: help instances with their tables and
// libraries, associations with frames, the requests programs make and the
// F1 resolution through help tables. Panels are logged; on a screen each
// instance also shows a small window naming the panel asked for last (the
// libraries' contents are not read).
#include <dirent.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "../../dos/thread_internal.h"
#include "../controls/control_paint.h"
#include "../core/pm_internal.h"

namespace pm {

namespace {

// One record per help instance, keyed in instances() by the instance's object window handle.
struct HelpInstance {
  HWND hwnd = 0;
  const HELPTABLE* table = nullptr;
  std::string title;
  std::vector<std::string> libraries;
  HWND panel_window = 0;  // on a screen: the window naming the last panel
};

// Heap-allocated on first use and never deleted; every access in this file takes place under the
// state lock.
std::map<HWND, HelpInstance>& instances() {
  static auto* m = new std::map<HWND, HelpInstance>;
  return *m;
}

// A library is found as given, along HELP, or in the current directory; names compare without case.
bool library_found(const std::string& name) {
  // An empty directory means the current one.
  auto in_dir = [&](const std::string& dir) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        found = true;
        break;
      }
    closedir(d);
    return found;
  };
  // A name containing a path separator is looked up only in its own directory. For example,
  // "docs\\App.HLP" becomes dir "docs" and base "App.HLP", which matches "app.hlp"; a name like
  // "/x.hlp" gives an empty dir and opens "/".
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    std::string n = name;
    for (char& c : n)
      if (c == '\\') c = '/';
    size_t slash = n.rfind('/');
    std::string dir = n.substr(0, slash), base = n.substr(slash + 1);
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, base.c_str()) == 0) found = true;
    closedir(d);
    return found;
  }
  // HELP is split on ';' and empty entries are skipped; the current directory is tried only after
  // all of them.
  if (const char* help = std::getenv("HELP")) {
    std::stringstream dirs(help);
    std::string dir;
    while (std::getline(dirs, dir, ';'))
      if (!dir.empty() && in_dir(dir)) return true;
  }
  return in_dir("");
}

constexpr char kPanelClass[] = "#HelpPanel";

// The panel window: the instance's title over the panel asked for; a click
// or the help manager's dismissal closes it.
MRESULT EXPENTRY panel_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      // The window text is "title\nkind panel N": the part before the newline goes in the upper
      // half, the rest in the lower half.
      char text[256] = "";
      WinQueryWindowText(hwnd, sizeof text, text);
      std::string t = text;
      size_t nl = t.find('\n');
      controls::paint_fill(hps, r, SYSCLR_WINDOW);
      controls::paint_frame(hps, r, SYSCLR_WINDOWTEXT);
      // Both halves are inset 6 units from the sides and 4 units from the top or bottom edge.
      RECTL top{r.xLeft + 6, (r.yBottom + r.yTop) / 2, r.xRight - 6, r.yTop - 4};
      RECTL bottom{r.xLeft + 6, r.yBottom + 4, r.xRight - 6, (r.yBottom + r.yTop) / 2};
      controls::paint_text(hps, t.substr(0, nl), top, SYSCLR_WINDOWTEXT, SYSCLR_WINDOW, DT_LEFT | DT_VCENTER);
      if (nl != std::string::npos)
        controls::paint_text(hps, t.substr(nl + 1), bottom, SYSCLR_WINDOWTEXT, SYSCLR_WINDOW, DT_LEFT | DT_VCENTER);
      WinEndPaint(hps);
      return nullptr;
    }
    // A click or HM_DISMISS_WINDOW destroys the window; the next request then creates a new one.
    case WM_BUTTON1DOWN:
    case HM_DISMISS_WINDOW:
      WinDestroyWindow(hwnd);
      return MRFROMSHORT(TRUE);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Shows (or updates) the instance's panel window at the screen's top right.
void show_panel_window(Lock& lk, HWND instance, const char* kind, ULONG panel) {
  auto it = instances().find(instance);
  if (it == instances().end()) return;
  // With no title and panel 12 the text is "Help\ndisplay panel 12"; panel 0 drops the " panel N"
  // part.
  std::string text = (it->second.title.empty() ? std::string("Help") : it->second.title) + "\n" + kind +
                     (panel ? " panel " + std::to_string(panel) : std::string());
  HWND w = it->second.panel_window;
  // An existing panel window is reused: only its text changes, followed by a repaint and a screen
  // notification.
  if (Window* pw = find_window(w)) {
    pw->text = text;
    invalidate(lk, w, false);
    screen_changed(lk, w);
    return;
  }
  // The class is registered lazily, the first time a panel is shown.
  if (!state().classes.count(kPanelClass)) state().classes[kPanelClass] = ClassRec{kPanelClass, panel_proc, 0, 8};
  LONG cx = 240, cy = 48;
  // A 240 by 48 window, placed 8 units in from the screen's top-right corner.
  w = create_window(lk, HWND_DESKTOP, kPanelClass, text.c_str(), WS_VISIBLE, sysvalue(SV_CXSCREEN) - cx - 8,
                    sysvalue(SV_CYSCREEN) - cy - 8, cx, cy, 0, HWND_TOP, 0, nullptr, nullptr);
  // The instance is looked up again after creation; if it has been erased meanwhile, the new
  // window is not recorded against it.
  auto again = instances().find(instance);
  if (again == instances().end()) return;
  again->second.panel_window = w;
  // The panel window's own help goes to the same instance, and WinDestroyHelpInstance clears this
  // association.
  if (Window* pw = find_window(w)) pw->help_instance = instance;
}

// A "none" result is logged but never shown in a panel window.
void log_help(Lock& lk, HWND instance, const char* kind, ULONG panel, const char* trigger) {
  if (screen.load(std::memory_order_acquire) && std::strcmp(kind, "none") != 0)
    show_panel_window(lk, instance, kind, panel);
  // The log callback is copied first, then called with the state lock released, so it runs without
  // holding the lock.
  auto log = state().log;
  if (!log) return;
  std::string line = "instance=" + std::to_string(instance) + " kind=" + kind + " panel=" + std::to_string(panel) +
                     " trigger=" + trigger;
  lk.unlock();
  log("help", line);
  lk.lock();
}

// Scans until an entry whose idAppWindow is 0; a null table yields null.
const HELPTABLE* row_for(const HelpInstance& hi, USHORT window_id) {
  for (const HELPTABLE* t = hi.table; t && t->idAppWindow; ++t)
    if (t->idAppWindow == window_id) return t;
  return nullptr;
}

// The panel of item `id` in a subtable, or 0. Entries are {id, panel, ...}, ending with id 0.
USHORT subtable_panel(const HELPSUBTABLE* st, USHORT id) {
  if (!st) return 0;
  // st[0] gives the words per entry, at least 2. With st = {3, 10, 200, x, 11, 201, x, 0}, the
  // entries start at 10 and 11, and asking for 11 returns 201.
  USHORT words = st[0] < 2 ? 2 : st[0];
  for (const HELPSUBTABLE* e = st + 1; e[0]; e += words)
    if (e[0] == id) return e[1];
  return 0;
}

// The window the help manager talks to for a frame: its client, or the frame itself.
HWND app_window(HWND frame) {
  // The first child whose id is FID_CLIENT is used; a frame with no such child answers for itself.
  Window* f = find_window(frame);
  if (!f) return 0;
  for (HWND c : f->children)
    if (Window* cw = find_window(c); cw && cw->id == FID_CLIENT) return c;
  return frame;
}

MRESULT keys_help(Lock& lk, HWND instance, HWND frame) {
  HWND app = app_window(frame);
  // The application supplies the keys panel in the low short of its reply; the request is logged
  // even when the panel is 0.
  USHORT panel = app ? SHORT1FROMMR(send(lk, app, HM_QUERY_KEYS_HELP, nullptr, nullptr)) : 0;
  log_help(lk, instance, "keys", panel, "request");
  return nullptr;
}

// F1 and help buttons: the frame's row, the item in its subtable, else the extended panel.
MRESULT resolve_help(Lock& lk, HWND instance, HWND frame, USHORT item, SHORT mode) {
  auto it = instances().find(instance);
  if (it == instances().end()) return nullptr;
  Window* f = find_window(frame);
  const HELPTABLE* row = f ? row_for(it->second, f->id) : nullptr;
  // A frame with no row in the help table is logged as "none".
  if (!row) {
    log_help(lk, instance, "none", 0, "F1");
    return nullptr;
  }
  if (USHORT panel = subtable_panel(row->phstHelpSubTable, item)) {
    log_help(lk, instance, "display", panel, "F1");
    return nullptr;
  }
  USHORT ext = row->idExtPanel;
  HWND app = app_window(frame);
  // The application gets a chance first, with the mode and (frame id, item); a nonzero reply means
  // it handled the request, and the extended panel is logged only otherwise.
  MRESULT handled =
      app ? send(lk, app, HM_HELPSUBITEM_NOT_FOUND, MPFROMSHORT(mode), MPFROM2SHORT(f ? f->id : 0, item)) : nullptr;
  if (!handled) log_help(lk, instance, "display", ext, "F1-extended");
  return nullptr;
}

// The state lock is held while each request is handled, and released only before falling through
// to the default procedure.
MRESULT EXPENTRY instance_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Lock lk(state().lock);
  auto it = instances().find(hwnd);
  if (it == instances().end()) return nullptr;
  // Extended and keys help sent as messages resolve against the active window, not a frame given
  // by the caller.
  HWND active = state().active;
  switch (msg) {
    case HM_DISPLAY_HELP:
      log_help(lk, hwnd, "display", SHORT1FROMMP(mp1), "request");
      return nullptr;
    case HM_EXT_HELP: {
      Window* f = find_window(active);
      const HELPTABLE* row = f ? row_for(it->second, f->id) : nullptr;
      log_help(lk, hwnd, "extended", row ? row->idExtPanel : 0, "request");
      return nullptr;
    }
    case HM_KEYS_HELP:
      return keys_help(lk, hwnd, active);
    case HM_HELP_INDEX:
      log_help(lk, hwnd, "index", 0, "request");
      return nullptr;
    case HM_HELP_CONTENTS:
      log_help(lk, hwnd, "contents", 0, "request");
      return nullptr;
    // These are accepted and ignored: the table, title and library given at creation stay in
    // force.
    case HM_SET_ACTIVE_WINDOW:
    case HM_SET_HELP_WINDOW_TITLE:
    case HM_LOAD_HELP_TABLE:
    case HM_CREATE_HELP_TABLE:
    case HM_SET_SHOW_PANEL_ID:
    case HM_REPLACE_HELP_FOR_HELP:
    case HM_SET_HELP_LIBRARY_NAME:
      return nullptr;
    default:
      lk.unlock();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Installed as help_for_window by the static Install object; it handles system-menu help commands
// and WM_HELP for any window with an associated instance.
MRESULT help_for(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND frame = top_level_of(hwnd);
  HWND instance = help_instance_for(hwnd);
  if (!instance || !frame) return nullptr;
  if (msg == WM_SYSCOMMAND) {
    switch (SHORT1FROMMP(mp1)) {
      case SC_HELPINDEX: log_help(lk, instance, "index", 0, "menu"); break;
      case SC_HELPEXTENDED: {
        Window* f = find_window(frame);
        auto it = instances().find(instance);
        const HELPTABLE* row = f && it != instances().end() ? row_for(it->second, f->id) : nullptr;
        log_help(lk, instance, "extended", row ? row->idExtPanel : 0, "menu");
        break;
      }
      case SC_HELPKEYS: return keys_help(lk, instance, frame);
      case SC_HELPUSING: log_help(lk, instance, "using", 0, "menu"); break;
      default: break;
    }
    return nullptr;
  }
  // WM_HELP: a menu names its item; otherwise the focus window's id counts.
  USHORT source = SHORT1FROMMP(mp2);
  USHORT item = SHORT1FROMMP(mp1);
  SHORT mode = source == CMDSRC_MENU ? HLPM_MENU : HLPM_WINDOW;
  // Outside a menu, the item is the focus window's id if the focus lies inside the frame, else 0.
  if (source != CMDSRC_MENU) {
    Window* focus = find_window(state().focus);
    item = focus && is_ancestor(frame, focus->hwnd) ? focus->id : 0;
  }
  return resolve_help(lk, instance, frame, item, mode);
}

struct Install {
  Install() { help_for_window = help_for; }
} install;

}  // namespace

HWND help_instance_for(HWND hwnd) {
  // Walks at most 64 levels up. It follows the parent, or the owner once the parent is the
  // desktop. A stale handle for an erased instance is skipped, and reaching the desktop gives 0.
  for (int depth = 0; depth < 64 && hwnd; ++depth) {
    Window* w = find_window(hwnd);
    if (!w || is_desktop(hwnd)) return 0;
    if (w->help_instance && instances().count(w->help_instance)) return w->help_instance;
    hwnd = !is_desktop(w->parent) ? w->parent : w->owner;
  }
  return 0;
}

void help_for_message_box(Lock& lk, HWND owner, ULONG id) {
  HWND instance = help_instance_for(owner);
  auto it = instances().find(instance);
  if (it == instances().end()) return;
  USHORT panel = 0;
  // A row for the id gives its extended panel; otherwise every subtable is searched for the id,
  // and the first nonzero panel found wins.
  if (const HELPTABLE* row = row_for(it->second, USHORT(id))) panel = row->idExtPanel;
  for (const HELPTABLE* t = it->second.table; !panel && t && t->idAppWindow; ++t)
    panel = subtable_panel(t->phstHelpSubTable, USHORT(id));
  log_help(lk, instance, "display", panel, "message box");
}

}  // namespace pm

using namespace pm;

OS2API HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinit) {
  clear_error();
  os2::threads::CallScope call("WinCreateHelpInstance");
  // Two structure sizes are accepted for cb: 44 and sizeof(HELPINIT).
  if (!phinit || (phinit->cb != 44 && phinit->cb != sizeof(HELPINIT))) return 0;
  std::vector<std::string> libs;
  std::stringstream names(phinit->pszHelpLibraryName ? phinit->pszHelpLibraryName : "");
  // Library names are split on whitespace; every one must be found, and an empty list fails the
  // same way as a missing library.
  for (std::string n; names >> n;) libs.push_back(n);
  for (const std::string& n : libs)
    if (!library_found(n)) {
      phinit->ulReturnCode = HMERR_OPEN_LIB_FILE;
      return 0;
    }
  if (libs.empty()) {
    phinit->ulReturnCode = HMERR_OPEN_LIB_FILE;
    return 0;
  }
  Lock lk(state().lock);
  const HELPTABLE* table = phinit->phtHelpTable;
  ULONG_PTR raw = reinterpret_cast<ULONG_PTR>(table);
  // A pointer value whose upper 32 bits are zero and whose bits 16 to 31 are all set is a resource
  // id in its low 16 bits; for example 0xFFFF0005 loads help table 5 from hmodHelpTableModule
  // through the resource provider.
  if ((raw & 0xFFFF0000u) == 0xFFFF0000u && (raw >> 32) == 0) {
    const PMRESOURCEPROVIDER* r = state().resources;
    table = r && r->helptable
                ? static_cast<const HELPTABLE*>(r->helptable(phinit->hmodHelpTableModule, ULONG(raw & 0xFFFF)))
                : nullptr;
    if (!table) {
      phinit->ulReturnCode = HMERR_HELPTABLE_UNDEFINE;
      return 0;
    }
  }
  // This runs once, under the state lock, and registers the standard classes together with the
  // instance class.
  static bool registered = false;
  if (!registered) {
    registered = true;
    register_standard_classes(lk);
    state().classes["#HelpInstance"] = ClassRec{"#HelpInstance", instance_proc, 0, 8};
  }
  HWND h = create_window(lk, HWND_OBJECT, "#HelpInstance", phinit->pszHelpWindowTitle, 0, 0, 0, 0, 0, 0, HWND_TOP, 0,
                         nullptr, nullptr);
  if (!h) {
    phinit->ulReturnCode = HMERR_NO_MEMORY;
    return 0;
  }
  HelpInstance& hi = instances()[h];
  hi.hwnd = h;
  hi.table = table;
  hi.title = phinit->pszHelpWindowTitle ? phinit->pszHelpWindowTitle : "";
  hi.libraries = libs;
  phinit->ulReturnCode = 0;
  set_error(0);
  return h;
}

OS2API BOOL WinDestroyHelpInstance(HWND hwndHelpInstance) {
  clear_error();
  Lock lk(state().lock);
  auto it = instances().find(hwndHelpInstance);
  HWND panel = it != instances().end() ? it->second.panel_window : 0;
  // Erasing first makes a second destroy of the same handle fail with the invalid-handle error.
  if (!instances().erase(hwndHelpInstance)) {
    set_error(pmerr(PMERR_INVALID_HELP_INSTANCE_HDL));
    return FALSE;
  }
  // Every window associated with the instance is dissociated, including the panel window.
  for (auto& [hwnd, w] : state().windows)
    if (w->help_instance == hwndHelpInstance) w->help_instance = 0;
  // The panel window is destroyed here only if the calling thread owns it.
  if (Window* pw = find_window(panel); pw && pw->tid == os2::threads::current()) destroy_window(lk, panel);
  destroy_window(lk, hwndHelpInstance);
  return TRUE;
}

OS2API BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwndApp);
  // The desktop cannot carry a help instance.
  if (!w || is_desktop(hwndApp)) return FALSE;
  if (hwndHelpInstance && !instances().count(hwndHelpInstance)) {
    set_error(pmerr(PMERR_INVALID_HELP_INSTANCE_HDL));
    return FALSE;
  }
  w->help_instance = hwndHelpInstance;  // 0 dissociates
  set_error(0);
  return TRUE;
}

OS2API HWND WinQueryHelpInstance(HWND hwndApp) {
  clear_error();
  Lock lk(state().lock);
  return help_instance_for(hwndApp);
}
