// The standard file dialog: a real dialog (label 257, entry 258, directory
// list 264, file list 266, OK, Cancel, Help 267) whose custom procedure sees
// every message; the responder's answer is applied after WM_INITDLG, then OK
// or Cancel is pressed.
#include <cstdio>
#include <cstring>
#include <new>

#include "../../dos/thread_internal.h"
#include "../core/pm_internal.h"

namespace pm {
namespace {

PMDLGTEMPLATE file_dialog_template(const FILEDLG& fd, std::vector<PMDLGITEM>& items) {
  const ULONG kVis = WS_VISIBLE;
  items = {
      {WC_STATIC, DID_FILENAME_TXT, "Open filename:", 8, 150, 120, 8, kVis, nullptr, nullptr},
      {WC_ENTRYFIELD, DID_FILENAME_ED, fd.szFullFile, 8, 138, 200, 10, kVis | WS_TABSTOP, nullptr, nullptr},
      {WC_STATIC, DID_DIRECTORY_TXT, "Directory:", 8, 124, 90, 8, kVis, nullptr, nullptr},
      {WC_LISTBOX, DID_DIRECTORY_LB, "", 8, 40, 90, 82, kVis | WS_TABSTOP, nullptr, nullptr},
      {WC_STATIC, DID_FILES_TXT, "File:", 110, 124, 90, 8, kVis, nullptr, nullptr},
      {WC_LISTBOX, DID_FILES_LB, "", 110, 40, 100, 82,
       kVis | WS_TABSTOP | ((fd.fl & FDS_ENABLEFILELB) || (fd.fl & FDS_OPEN_DIALOG) ? 0 : WS_DISABLED), nullptr,
       nullptr},
      {WC_BUTTON, DID_OK_PB, fd.pszOKButton ? fd.pszOKButton : "OK", 8, 8, 40, 14,
       kVis | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, nullptr, nullptr},
      {WC_BUTTON, DID_CANCEL_PB, "Cancel", 56, 8, 40, 14, kVis | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
  };
  if (fd.fl & FDS_HELPBUTTON)
    items.push_back({WC_BUTTON, DID_HELP_PB, "Help", 104, 8, 40, 14,
                     kVis | WS_TABSTOP | BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS, nullptr, nullptr});
  PCSZ title = fd.pszTitle ? fd.pszTitle : (fd.fl & FDS_SAVEAS_DIALOG) ? "Save as" : "Open";
  return PMDLGTEMPLATE{USHORT(fd.usDlgId ? fd.usDlgId : DID_FILE_DIALOG), title, fd.x, fd.y, 220, 162,
                       FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, items.data(), ULONG(items.size())};
}

}  // namespace
}  // namespace pm

using namespace pm;

OS2API HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
  clear_error();
  os2::threads::CallScope call("WinFileDlg");
  if (!pfild) return 0;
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
  PFNWP proc = pfild->pfnDlgProc ? pfild->pfnDlgProc : WinDefFileDlgProc;
  HWND dlg = create_dialog(lk, hwndParent, hwndOwner, proc, t, pfild);
  if (!dlg) return 0;
  find_window(dlg)->dialog->system_dialog = true;
  FileDialogRequest req{pfild->usDlgId, pfild->fl, t.pszTitle, pfild->szFullFile};
  ULONG result = DID_CANCEL;
  std::vector<std::string> names;
  auto responder = state().filedlg_responder;
  auto log = state().log;
  lk.unlock();
  bool answered = responder && responder(req, result, names);
  if (log)
    log("filedlg", "id=" + std::to_string(pfild->usDlgId) + " flags=" + std::to_string(pfild->fl) + " title=\"" +
                       req.title + "\" initial=\"" + req.initial + "\" answer=" + std::to_string(result));
  if (!answered) result = DID_CANCEL;
  if (result == DID_OK && !names.empty()) {
    std::snprintf(pfild->szFullFile, sizeof pfild->szFullFile, "%s", names[0].c_str());
    WinSetDlgItemText(dlg, DID_FILENAME_ED, pfild->szFullFile);
    pfild->ulFQFCount = ULONG(names.size());
    if (pfild->fl & FDS_MULTIPLESEL) {
      // One block: the pointer array, then CCHMAXPATH bytes per name.
      auto* list = new (std::nothrow) PSZ[names.size() + 1];
      if (list) {
        for (size_t i = 0; i < names.size(); ++i) {
          list[i] = new char[CCHMAXPATH];
          std::snprintf(list[i], CCHMAXPATH, "%s", names[i].c_str());
        }
        list[names.size()] = nullptr;
        pfild->papszFQFilename = reinterpret_cast<PAPSZ>(list);
      }
    }
  }
  // On a screen without the driver a person fills the dialog in and ends it.
  bool person = !responder && screen.load();
  if (!person)
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(result == DID_OK ? DID_OK : DID_CANCEL),
               MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  ULONG ended = WinProcessDlg(dlg);
  if (person && ended == DID_OK) {
    WinQueryDlgItemText(dlg, DID_FILENAME_ED, sizeof pfild->szFullFile, pfild->szFullFile);
    pfild->ulFQFCount = 1;
  }
  pfild->lReturn = LONG(ended == DID_OK ? DID_OK : DID_CANCEL);
  return dlg;
}

OS2API MRESULT WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      return MRFROMSHORT(FALSE);
    case WM_COMMAND:
      WinDismissDlg(hwnd, SHORT1FROMMP(mp1) == DID_OK ? DID_OK : DID_CANCEL);
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

OS2API BOOL WinFreeFileDlgList(PAPSZ papszFQFilename) {
  clear_error();
  if (!papszFQFilename) return FALSE;
  PSZ* list = reinterpret_cast<PSZ*>(papszFQFilename);
  for (PSZ* p = list; *p; ++p) delete[] *p;
  delete[] list;
  return TRUE;
}
