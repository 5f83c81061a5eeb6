// The standard file dialog: a real dialog (label 257, entry 258, directory
// list 264, file list 266, OK, Cancel, Help 267) whose custom procedure sees
// every message; the responder's answer is applied after WM_INITDLG, then OK
// or Cancel is pressed. Answered by a person, the default procedure browses:
// WM_INITDLG fills the lists from the entry's directory and pattern (through
// DosFindFirst), the lists change directory and pick files, and OK ends the
// dialog with the full paths chosen.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "os2/bsedos.h"

#include "../../dos/thread_internal.h"
#include "../core/pm_internal.h"

namespace pm {
namespace {

PMDLGTEMPLATE file_dialog_template(const FILEDLG& fd, std::vector<PMDLGITEM>& items) {
  const ULONG kVis = WS_VISIBLE;
  const bool save = (fd.fl & FDS_SAVEAS_DIALOG) != 0;
  items = {
      {WC_STATIC, DID_FILENAME_TXT, save ? "Save as filename:" : "Open filename:", 8, 150, 120, 8, kVis | SS_TEXT | DT_LEFT, nullptr, nullptr},
      {WC_ENTRYFIELD, DID_FILENAME_ED, fd.szFullFile, 8, 138, 200, 10, kVis | WS_TABSTOP, nullptr, nullptr},
      {WC_STATIC, DID_DIRECTORY_TXT, "Directory:", 8, 124, 90, 8, kVis | SS_TEXT | DT_LEFT, nullptr, nullptr},
      {WC_LISTBOX, DID_DIRECTORY_LB, "", 8, 40, 90, 82, kVis | WS_TABSTOP, nullptr, nullptr},
      {WC_STATIC, DID_FILES_TXT, "File:", 110, 124, 90, 8, kVis | SS_TEXT | DT_LEFT, nullptr, nullptr},
      {WC_LISTBOX, DID_FILES_LB, "", 110, 40, 100, 82,
       kVis | WS_TABSTOP | ((fd.fl & FDS_ENABLEFILELB) || (fd.fl & FDS_OPEN_DIALOG) ? 0 : WS_DISABLED) |
           ((fd.fl & FDS_MULTIPLESEL) ? ULONG(LS_MULTIPLESEL) : 0u),
       nullptr, nullptr},
      {WC_BUTTON, DID_OK_PB, fd.pszOKButton ? fd.pszOKButton : "OK", 8, 8, 40, 14,
       kVis | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, nullptr, nullptr},
      {WC_BUTTON, DID_CANCEL_PB, "Cancel", 56, 8, 40, 14, kVis | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
  };
  if (fd.fl & FDS_HELPBUTTON)
    items.push_back({WC_BUTTON, DID_HELP_PB, "Help", 104, 8, 40, 14,
                     kVis | WS_TABSTOP | BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS, nullptr, nullptr});
  PCSZ title = fd.pszTitle ? fd.pszTitle : save ? "Save as" : "Open";
  return PMDLGTEMPLATE{USHORT(fd.usDlgId ? fd.usDlgId : DID_FILE_DIALOG), title, fd.x, fd.y, 220, 174,
                       FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, items.data(), ULONG(items.size())};
}


// ---- The directory and file lists ----
// A dialog's browsing state lives beside its window (QWL_USER holds the
// FILEDLG, as applications expect): the directory shown, as a full Linux
// path, and the pattern of the file list.
struct Browse {
  PFILEDLG fd = nullptr;
  std::string dir;
  std::string pattern = "*";
  bool scripted = false;            // the responder ends it: OK and Cancel just dismiss
  std::vector<std::string> chosen;  // full paths, set when OK ends it
};

std::mutex g_browse_lock;
std::map<HWND, std::shared_ptr<Browse>>& g_browse = *new std::map<HWND, std::shared_ptr<Browse>>;

std::shared_ptr<Browse> browse_of(HWND dlg) {
  std::lock_guard g(g_browse_lock);
  auto it = g_browse.find(dlg);
  return it == g_browse.end() ? nullptr : it->second;
}

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool has_drive(const std::string& s) { return s.size() >= 2 && s[1] == ':' && std::isalpha((unsigned char)s[0]); }

bool is_absolute(const std::string& s) { return !s.empty() && (s[0] == '/' || s[0] == '\\' || has_drive(s)); }

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The full name through the path layer (drive letters mapped, "." and ".."
// folded); "" when the layer refuses it.
std::string full_name(const std::string& path) {
  std::string out(4096, '\0');
  if (DosQueryPathInfo(path.c_str(), FIL_QUERYFULLNAME, out.data(), ULONG(out.size())) != NO_ERROR) return "";
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A typed name against the dialog's directory, as a full name.
std::string resolve(const std::string& dir, const std::string& name) {
  std::string joined = is_absolute(name) ? name : join(dir, name);
  std::string full = full_name(joined);
  return full.empty() ? joined : full;
}

bool is_directory(const std::string& path) {
  FILESTATUS3 fs{};
  return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs) == NO_ERROR && (fs.attrFile & FILE_DIRECTORY);
}

// The names in dir that DosFindFirst gives for pattern and attributes, in
// byte order, without "." and "..", and only those whose full path fits.
std::vector<std::string> find_names(const std::string& dir, const std::string& pattern, ULONG attributes) {
  std::vector<std::string> out;
  if (dir.empty()) return out;
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf{};
  ULONG count = 1;
  APIRET rc = DosFindFirst(join(dir, pattern).c_str(), &h, attributes, &buf, sizeof buf, &count, FIL_STANDARD);
  while (rc == NO_ERROR && count == 1) {
    std::string name(buf.achName, std::min<size_t>(buf.cchName, sizeof buf.achName));
    if (name != "." && name != ".." && join(dir, name).size() < CCHMAXPATH) out.push_back(name);
    count = 1;
    rc = DosFindNext(h, &buf, sizeof buf, &count);
  }
  if (h != HDIR_CREATE) DosFindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

void fill(HWND list, const std::vector<std::string>& names) {
  WinSendMsg(list, LM_DELETEALL, nullptr, nullptr);
  for (const std::string& n : names) WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(n.c_str()));
}

// Shows dir: ".." (but at the root) and its subdirectories, and the regular
// files matching the pattern. An unreadable directory leaves both lists empty.
void change_to(HWND dlg, Browse& b, const std::string& dir, const std::string& pattern) {
  b.dir = dir;
  b.pattern = pattern.empty() ? "*" : pattern;
  std::vector<std::string> dirs = find_names(dir, "*", MUST_HAVE_DIRECTORY | FILE_DIRECTORY);
  if (!dir.empty() && dir != "/" && is_directory(dir)) dirs.insert(dirs.begin(), "..");
  fill(WinWindowFromID(dlg, DID_DIRECTORY_LB), dirs);
  fill(WinWindowFromID(dlg, DID_FILES_LB), find_names(dir, b.pattern, FILE_NORMAL));
}

std::string entry_text(HWND dlg) {
  char text[CCHMAXPATH] = "";
  WinQueryDlgItemText(dlg, DID_FILENAME_ED, sizeof text, text);
  std::string s = text;
  size_t a = s.find_first_not_of(' '), z = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, z - a + 1);
}

std::string item_text(HWND list, LONG index) {
  char text[CCHMAXPATH] = "";
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(SHORT(index), sizeof text), MPFROMP(text));
  return text;
}

// Splits a typed name at its last separator (or after a drive letter).
void split(const std::string& text, std::string& dir_part, std::string& name) {
  size_t cut = text.find_last_of("/\\");
  if (cut == std::string::npos && has_drive(text)) cut = 1;
  if (cut == std::string::npos) {
    dir_part.clear();
    name = text;
  } else {
    dir_part = text.substr(0, cut + 1);
    name = text.substr(cut + 1);
  }
}

// The entry's text on WM_INITDLG: a directory, a pattern or a file name,
// each with or without a directory before it.
void start_browsing(HWND dlg, Browse& b) {
  WinSendDlgItemMsg(dlg, DID_FILENAME_ED, EM_SETTEXTLIMIT, MPFROMSHORT(CCHMAXPATH - 1), nullptr);
  std::string text = b.fd->szFullFile[0] ? std::string(b.fd->szFullFile, strnlen(b.fd->szFullFile, CCHMAXPATH)) : "";
  WinSetDlgItemText(dlg, DID_FILENAME_ED, text.c_str());  // the whole name, past the field's first limit
  std::string cwd = full_name(".");
  std::string dir_part, name;
  split(text, dir_part, name);
  if (!text.empty() && !has_wildcards(name) && is_directory(resolve(cwd, text))) {
    change_to(dlg, b, resolve(cwd, text), "*");
    WinSetDlgItemText(dlg, DID_FILENAME_ED, "*");
    return;
  }
  change_to(dlg, b, dir_part.empty() ? cwd : resolve(cwd, dir_part), has_wildcards(name) ? name : "*");
  if (!dir_part.empty()) WinSetDlgItemText(dlg, DID_FILENAME_ED, name.c_str());
}

// After a change of directory the entry shows the pattern, unless it holds
// a file name (a name to save under stays).
void show_pattern(HWND dlg, const Browse& b) {
  std::string text = entry_text(dlg);
  if (text.empty() || has_wildcards(text) || text.find_first_of("/\\") != std::string::npos ||
      is_directory(resolve(b.dir, text)))
    WinSetDlgItemText(dlg, DID_FILENAME_ED, b.pattern.c_str());
}

// OK: several selected files end the dialog with all of them; otherwise the
// entry's pattern or directory is shown, or its file ends the dialog.
void press_ok(HWND dlg, Browse& b) {
  if (b.fd->fl & FDS_MULTIPLESEL) {
    HWND files = WinWindowFromID(dlg, DID_FILES_LB);
    std::vector<std::string> picked;
    for (LONG i = LONGFROMMR(WinSendMsg(files, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)); i >= 0;
         i = LONGFROMMR(WinSendMsg(files, LM_QUERYSELECTION, MPFROMSHORT(SHORT(i)), nullptr)))
      picked.push_back(join(b.dir, item_text(files, i)));
    if (picked.size() > 1) {
      b.chosen = picked;
      WinDismissDlg(dlg, DID_OK);
      return;
    }
  }
  std::string text = entry_text(dlg);
  std::string dir_part, name;
  split(text, dir_part, name);
  if (has_wildcards(name)) {
    change_to(dlg, b, dir_part.empty() ? b.dir : resolve(b.dir, dir_part), name);
    WinSetDlgItemText(dlg, DID_FILENAME_ED, name.c_str());
    return;
  }
  std::string path = text.empty() ? "" : resolve(b.dir, text);
  if (!path.empty() && is_directory(path)) {
    change_to(dlg, b, path, b.pattern);
    WinSetDlgItemText(dlg, DID_FILENAME_ED, b.pattern.c_str());
    return;
  }
  if (is_absolute(text)) path = text;
  if (name.empty() || path.size() >= CCHMAXPATH) {  // nothing named, or a name that does not fit
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return;
  }
  b.chosen = {path};
  WinDismissDlg(dlg, DID_OK);
}

void on_control(HWND dlg, Browse& b, USHORT id, USHORT code) {
  HWND list = WinWindowFromID(dlg, id);
  LONG sel = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
  if (id == DID_FILES_LB && code == LN_SELECT && sel >= 0) {
    WinSetDlgItemText(dlg, DID_FILENAME_ED, item_text(list, sel).c_str());
  } else if (id == DID_FILES_LB && code == LN_ENTER) {
    press_ok(dlg, b);
  } else if (id == DID_DIRECTORY_LB && code == LN_ENTER && sel >= 0) {
    std::string name = item_text(list, sel);
    change_to(dlg, b, resolve(b.dir, name), b.pattern);
    show_pattern(dlg, b);
  }
}

// One block: the pointer array, then CCHMAXPATH bytes per name.
PAPSZ name_list(const std::vector<std::string>& names) {
  auto* list = new (std::nothrow) PSZ[names.size() + 1];
  if (!list) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    list[i] = new char[CCHMAXPATH];
    std::snprintf(list[i], CCHMAXPATH, "%s", names[i].c_str());
  }
  list[names.size()] = nullptr;
  return reinterpret_cast<PAPSZ>(list);
}

}  // namespace
}  // namespace pm

using namespace pm;

OS2API HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
  clear_error();
  os2::threads::CallScope call("WinFileDlg");
  if (!pfild) return 0;
  // FDS_CENTER centres the dialog over its owner (over its parent when the
  // owner is none or the desktop), on the screen; otherwise it stands at
  // the x and y given.
  RECTL over{0, 0, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN)};
  const LONG screen_cx = over.xRight, screen_cy = over.yTop;
  const HWND centre_on = hwndOwner && !is_desktop(hwndOwner) ? hwndOwner : hwndParent;
  if ((pfild->fl & FDS_CENTER) && centre_on && !is_desktop(centre_on) && WinIsWindow(0, centre_on)) {
    WinQueryWindowRect(centre_on, &over);
    WinMapWindowPoints(centre_on, HWND_DESKTOP, reinterpret_cast<PPOINTL>(&over), 2);
  }
  POINTL parent_origin{0, 0};
  if (hwndParent && !is_desktop(hwndParent)) WinMapWindowPoints(hwndParent, HWND_DESKTOP, &parent_origin, 1);
  Lock lk(state().lock);
  if (!me().queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    return 0;
  }
  register_standard_classes(lk);
  pfild->lReturn = 0;
  pfild->ulFQFCount = 0;
  pfild->papszFQFilename = nullptr;
  std::vector<PMDLGITEM> items;
  PMDLGTEMPLATE t = file_dialog_template(*pfild, items);
  if (pfild->fl & FDS_CENTER) {
    const LONG cx = t.cx * kDialogUnitX, cy = t.cy * kDialogUnitY;
    const LONG x = std::clamp<LONG>((over.xLeft + over.xRight - cx) / 2, 0, std::max<LONG>(0, screen_cx - cx));
    const LONG y = std::clamp<LONG>((over.yBottom + over.yTop - cy) / 2, 0, std::max<LONG>(0, screen_cy - cy));
    t.x = SHORT((x - parent_origin.x) / kDialogUnitX);
    t.y = SHORT((y - parent_origin.y) / kDialogUnitY);
  }
  PFNWP proc = pfild->pfnDlgProc ? pfild->pfnDlgProc : WinDefFileDlgProc;
  HWND dlg = create_dialog(lk, hwndParent, hwndOwner, proc, t, pfild);
  if (!dlg) return 0;
  find_window(dlg)->dialog->system_dialog = true;
  FileDialogRequest req{pfild->usDlgId, pfild->fl, t.pszTitle, pfild->szFullFile};
  ULONG result = DID_CANCEL;
  std::vector<std::string> names;
  std::function<void(HWND)> by_person;
  auto responder = state().filedlg_responder;
  auto log = state().log;
  lk.unlock();
  bool answered = responder && responder(req, result, names, by_person);
  // A test acting as the person: the dialog stays up and the script runs in it.
  bool scripted_person = answered && by_person;
  std::string log_line = "id=" + std::to_string(pfild->usDlgId) + " flags=" + std::to_string(pfild->fl) +
                         " title=\"" + req.title + "\" initial=\"" + req.initial + "\" answer=";
  if (log && !scripted_person) log("filedlg", log_line + std::to_string(result));
  if (!answered) result = DID_CANCEL;
  if (!scripted_person && result == DID_OK && !names.empty()) {
    std::snprintf(pfild->szFullFile, sizeof pfild->szFullFile, "%s", names[0].c_str());
    WinSetDlgItemText(dlg, DID_FILENAME_ED, pfild->szFullFile);
    pfild->ulFQFCount = ULONG(names.size());
    if (pfild->fl & FDS_MULTIPLESEL) pfild->papszFQFilename = name_list(names);
  }
  // On a screen without the driver a person fills the dialog in and ends it.
  bool person = scripted_person || (!responder && screen.load());
  std::shared_ptr<Browse> browse = browse_of(dlg);
  if (browse) browse->scripted = !person;
  if (scripted_person) {
    Lock l(state().lock);
    if (Window* w = find_window(dlg); w && w->dialog) w->dialog->on_start = [by_person, dlg] { by_person(dlg); };
  } else if (!person) {
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(result == DID_OK ? DID_OK : DID_CANCEL),
               MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  }
  ULONG ended = WinProcessDlg(dlg);
  if (person && ended == DID_OK) {
    std::vector<std::string> chosen;
    if (browse) chosen = browse->chosen;
    if (chosen.empty()) {  // ended by the application's own procedure: the entry's name
      char text[CCHMAXPATH] = "";
      WinQueryDlgItemText(dlg, DID_FILENAME_ED, sizeof text, text);
      std::string dir = browse ? browse->dir : full_name(".");
      chosen.push_back(is_absolute(text) ? std::string(text) : resolve(dir, text));
    }
    std::snprintf(pfild->szFullFile, sizeof pfild->szFullFile, "%s", chosen[0].c_str());
    pfild->ulFQFCount = ULONG(chosen.size());
    if (pfild->fl & FDS_MULTIPLESEL) pfild->papszFQFilename = name_list(chosen);
  }
  {
    std::lock_guard g(g_browse_lock);
    g_browse.erase(dlg);
  }
  pfild->lReturn = LONG(ended == DID_OK ? DID_OK : DID_CANCEL);
  if (log && scripted_person) log("filedlg", log_line + std::to_string(pfild->lReturn));
  return dlg;
}

OS2API MRESULT WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      if (auto* fd = static_cast<PFILEDLG>(PVOIDFROMMP(mp2))) {
        auto b = std::make_shared<Browse>();
        b->fd = fd;
        {
          std::lock_guard g(g_browse_lock);
          g_browse[hwnd] = b;
        }
        start_browsing(hwnd, *b);
      }
      return MRFROMSHORT(FALSE);
    }
    case WM_CONTROL:
      if (auto b = browse_of(hwnd); b && !b->scripted) on_control(hwnd, *b, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
      break;
    case WM_COMMAND:
      if (auto b = browse_of(hwnd); b && !b->scripted && SHORT1FROMMP(mp1) == DID_OK) {
        press_ok(hwnd, *b);
        return nullptr;
      }
      WinDismissDlg(hwnd, SHORT1FROMMP(mp1) == DID_OK ? DID_OK : DID_CANCEL);
      return nullptr;
    case WM_DESTROY: {
      std::lock_guard g(g_browse_lock);
      g_browse.erase(hwnd);
      break;
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

OS2API BOOL WinFreeFileDlgList(PAPSZ papszFQFilename) {
  clear_error();
  if (!papszFQFilename) return FALSE;
  PSZ* list = reinterpret_cast<PSZ*>(papszFQFilename);
  for (PSZ* p = list; *p; ++p) delete[] *p;
  delete[] list;
  return TRUE;
}
