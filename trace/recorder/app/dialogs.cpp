// KSYLVO's start-up and settings dialogs and the diagram selection: each
// modal on the desktop, owned by the window it was opened from, placed by
// the common rule.
#include <cstdio>
#include <cstring>

#include "ksylvo_app.h"
#include "os2/os2.h"
#include "trace_common.h"

namespace ksylvo_app {
namespace {

// Copied in by setDialogContext; the titles and captions below read it, so it is set before a
// dialog opens.
DialogContext g_context;

constexpr ULONG kTextLimit = 255;  // what the 256-byte buffers hold
// The program's and the trace file's entries take a whole path, as long as
// the system allows one (CCHMAXPATH with its NUL).
constexpr ULONG kPathLimit = CCHMAXPATH - 1;

// The zeroed buffer makes a missing string come back empty; at most 255 characters are kept.
std::string load_string(ULONG id) {
  char text[256] = {};
  WinLoadString(WinQueryAnchorBlock(HWND_DESKTOP), 0, id, sizeof text, text);
  return text;
}

// The buffer fits the longest entry, the path ones, so every entry's text fits.
std::string item_text(HWND dlg, ULONG id) {
  char text[kPathLimit + 1] = {};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  return text;
}

// An entry field's limit comes before its text: it takes 32 characters
// until told more.
void set_entry(HWND dlg, ULONG id, const std::string& text, ULONG limit = kTextLimit) {
  WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(limit), nullptr);
  WinSetDlgItemText(dlg, id, text.c_str());
}

// SPBQ_DONOTUPDATE reads the value without taking typed text into the control; a failed query
// gives 0.
LONG spin_value(HWND dlg, ULONG id) {
  LONG value = 0;
  WinSendDlgItemMsg(dlg, id, SPBM_QUERYVALUE, MPFROMP(&value), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
  return value;
}

void set_spin(HWND dlg, ULONG id, LONG value) {
  WinSendDlgItemMsg(dlg, id, SPBM_SETCURRENTVALUE, MPFROMLONG(value), nullptr);
}

// Ended by 0, as trimSystemMenu expects.
constexpr USHORT kKeepSystemItems[] = {SC_MOVE, SC_CLOSE, SC_TASKMANAGER, 0};

// Every dialog keeps Move, Close and Window list in its system menu.
void open_dialog(HWND dlg, bool append_title) {
  if (append_title) appendProgramToTitle(dlg);
  trimSystemMenu(dlg, kKeepSystemItems);
  trace_common::placeDialog(dlg);
}

// Module 0 takes the dialog from the program's own resources. `data` arrives as WM_INITDLG's mp2
// and each procedure keeps it in QWL_USER; it may point to the caller's locals because WinDlgBox
// returns only after WinDismissDlg.
ULONG run_dialog(HWND owner, PFNWP proc, ULONG id, void* data) {
  return WinDlgBox(HWND_DESKTOP, owner, proc, 0, id, data);
}

// ---- Startup Information (800) ----
struct StartupData {
  std::string program, parameters;
};

MRESULT EXPENTRY startup_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Null until WM_INITDLG stores it; it is used only in the command branch.
  auto* d = static_cast<StartupData*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      set_entry(hwnd, 803, "", kPathLimit);
      set_entry(hwnd, 804, "");
      open_dialog(hwnd, false);
      return nullptr;
    case WM_CLOSE:
    case WM_COMMAND: {
      // Close acts as OK (801), so it too needs a program name; 802 and Cancel return 1.
      const USHORT cmd = msg == WM_CLOSE ? 801 : SHORT1FROMMP(mp1);
      if (cmd == 802 || cmd == DID_CANCEL) {
        WinDismissDlg(hwnd, 1);
      } else if (cmd == 801) {
        d->program = item_text(hwnd, 803);
        // An empty program entry beeps and keeps the dialog open.
        if (d->program.empty()) {
          trace_common::errorBeep();
          return nullptr;
        }
        d->parameters = item_text(hwnd, 804);
        WinDismissDlg(hwnd, 0);
      }
      return nullptr;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Select Clock (200) ----
MRESULT EXPENTRY clock_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Two values: [0] the timeStamps passed in and returned, [1] the choice being made.
  auto* value = static_cast<std::int32_t*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      value = static_cast<std::int32_t*>(mp2);
      // 201 is the button for stamps on, 203 the one for none.
      const ULONG id = value[0] != 0 ? 201 : 203;
      WinSendDlgItemMsg(hwnd, id, BM_SETCHECK, MPFROMSHORT(1), nullptr);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, id));
      open_dialog(hwnd, true);
      return MRFROMSHORT(TRUE);
    }
    case WM_CONTROL:
      // A click on 201 chooses -1, every event stamped; a click on any other button chooses 0.
      if (SHORT2FROMMP(mp1) == BN_CLICKED) value[1] = SHORT1FROMMP(mp1) == 201 ? -1 : 0;
      return nullptr;
    case WM_COMMAND:
      // Only command 1 commits the choice; any other command leaves [0] as it was passed.
      if (SHORT1FROMMP(mp1) == 1) value[0] = value[1];
      WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Set Call Depth (100) ----
struct DepthData {
  // A copy the dialog edits; callDepthDialog copies it back only on OK.
  std::array<std::int32_t, kThreads> work;
  // Page Up and Page Down act on this spin button.
  ULONG last = 7101;  // the spin button that last notified the dialog
};

MRESULT EXPENTRY depth_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* d = static_cast<DepthData*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      d = static_cast<DepthData*>(mp2);
      for (int t = 0; t < kThreads; ++t) {
        // Each of the 16 spin buttons, 7101 to 7116, takes 0 to 128.
        WinSendDlgItemMsg(hwnd, 7101 + t, SPBM_SETLIMITS, MPFROMLONG(128), MPFROMLONG(0));
        set_spin(hwnd, 7101 + t, d->work[t]);
      }
      d->last = 7101;
      open_dialog(hwnd, true);
      return nullptr;
    case WM_CONTROL: {
      const ULONG id = SHORT1FROMMP(mp1);
      // Controls other than the 16 spin buttons (7101 + 15 = 7116) are ignored.
      if (id < 7101 || id > 7116) return nullptr;
      const USHORT code = SHORT2FROMMP(mp1);
      if (code == SPBN_CHANGE || code == SPBN_SETFOCUS || code == SPBN_UPARROW || code == SPBN_DOWNARROW)
        d->last = id;
      if (code == SPBN_CHANGE) {
        LONG value = 0;
        // A valid value is taken into `work`; invalid text sounds the alarm and the old depth
        // stays.
        if (WinSendDlgItemMsg(hwnd, id, SPBM_QUERYVALUE, MPFROMP(&value), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID)))
          d->work[id - 7101] = std::int32_t(value);
        else
          WinAlarm(HWND_DESKTOP, WA_ERROR);
      }
      return nullptr;
    }
    case WM_CHAR: {
      const USHORT flags = SHORT1FROMMP(mp1), vkey = SHORT2FROMMP(mp2);
      if (!(flags & KC_VIRTUALKEY) || (flags & KC_KEYUP) || (vkey != VK_PAGEUP && vkey != VK_PAGEDOWN))
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
      const bool up = vkey == VK_PAGEUP;
      // Ctrl+Page Up jumps to 128 and Ctrl+Page Down to 0; without Ctrl, pageCallDepth steps by 15
      // and wraps within 0-128.
      const LONG value = (flags & KC_CTRL) ? (up ? 128 : 0) : pageCallDepth(spin_value(hwnd, d->last), up);
      set_spin(hwnd, d->last, value);
      return MRFROMSHORT(TRUE);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case 197:
        case 198:
          // 198 sets every depth to 128, 197 every depth to 0.
          for (int t = 0; t < kThreads; ++t) set_spin(hwnd, 7101 + t, SHORT1FROMMP(mp1) == 198 ? 128 : 0);
          return nullptr;
        case 199: {
          bool any = false;
          // OK (199) needs at least one nonzero depth; with all zero, message 6254 is shown and
          // the dialog stays.
          for (int t = 0; t < kThreads; ++t) any = any || d->work[t] != 0;
          if (!any) {
            DosBeep(300, 50);
            WinMessageBox(HWND_DESKTOP, hwnd, load_string(6254).c_str(), g_context.mainTitle.c_str(), 0,
                          MB_OK | MB_CRITICAL);
            return nullptr;
          }
          WinDismissDlg(hwnd, 1);
          return nullptr;
        }
        default:
          // Any other command dismisses with 0, so callDepthDialog returns false and leaves the
          // depths alone.
          WinDismissDlg(hwnd, 0);
          return nullptr;
      }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Name Trace File (96) ----
MRESULT EXPENTRY name_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* name = static_cast<std::string*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      set_entry(hwnd, 97, *static_cast<std::string*>(mp2), kPathLimit);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 97));
      open_dialog(hwnd, true);
      return MRFROMSHORT(TRUE);
    case WM_CLOSE:
    case WM_COMMAND: {
      // Close acts as OK (98); any other command dismisses with 0 and leaves the name as it was.
      const USHORT cmd = msg == WM_CLOSE ? 98 : SHORT1FROMMP(mp1);
      if (cmd != 98) {
        WinDismissDlg(hwnd, 0);
        return nullptr;
      }
      const std::string entered = item_text(hwnd, 97);
      // An empty entry is ignored and the dialog stays.
      if (entered.empty()) return nullptr;
      FILESTATUS3 status = {};
      const APIRET rc = DosQueryPathInfo(entered.c_str(), FIL_STANDARD, &status, sizeof status);
      // A name not found is accepted, as a file to be created; any other error shows string 6339.
      if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) {
        DosBeep(100, 35);
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, load_string(6339).c_str(), "", 0, MB_OK);
        return nullptr;
      }
      // An existing read-only or hidden file, or a directory, is refused: the title becomes string
      // 6341 and the dialog stays.
      if (rc == NO_ERROR && (status.attrFile & (FILE_READONLY | FILE_HIDDEN | FILE_DIRECTORY))) {
        WinSetWindowText(hwnd, load_string(6341).c_str());
        return nullptr;
      }
      *name = entered;
      WinDismissDlg(hwnd, 1);
      return nullptr;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Buffer Control (400) ----
struct BufferData {
  // Units of 64 KB, 1 to 32; the spin button's index is one less.
  std::uint16_t size;
  std::uint32_t wrap;
  std::int32_t stamps;
  // The template read from item 403 on WM_INITDLG, before the first show_buffer_text replaces that
  // text.
  std::string templ;
};

// Index i shows (i+1)*64 KB: index 0 is "64", index 31 is "2048".
const char* const kSizes[32] = {"64",   "128",  "192",  "256",  "320",  "384",  "448",  "512",
                                "576",  "640",  "704",  "768",  "832",  "896",  "960",  "1024",
                                "1088", "1152", "1216", "1280", "1344", "1408", "1472", "1536",
                                "1600", "1664", "1728", "1792", "1856", "1920", "1984", "2048"};

void show_buffer_text(HWND hwnd, const BufferData& d, int size) {
  WinSetDlgItemText(hwnd, 403,
                    bufferControlText(d.templ, size, d.stamps != 0, load_string(6342), load_string(6343)).c_str());
}

MRESULT EXPENTRY buffer_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* d = static_cast<BufferData*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      d = static_cast<BufferData*>(mp2);
      d->templ = item_text(hwnd, 403);
      WinSendDlgItemMsg(hwnd, 401, SPBM_SETARRAY, MPFROMP(kSizes), MPFROMLONG(32));
      // Example: size 4 sets index 3, shown as "256".
      set_spin(hwnd, 401, d->size - 1);
      // 406 stands for wrap on, 405 for off.
      WinSendDlgItemMsg(hwnd, d->wrap ? 406 : 405, BM_SETCHECK, MPFROMSHORT(1), nullptr);
      show_buffer_text(hwnd, *d, d->size);
      open_dialog(hwnd, true);
      return nullptr;
    }
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == 401 && SHORT2FROMMP(mp1) == SPBN_CHANGE)
        show_buffer_text(hwnd, *d, int(spin_value(hwnd, 401)) + 1);
      return nullptr;
    case WM_CLOSE:
    case WM_COMMAND: {
      // Close acts as OK (404); 407 and Cancel dismiss with 0; other commands are ignored.
      const USHORT cmd = msg == WM_CLOSE ? 404 : SHORT1FROMMP(mp1);
      if (cmd == 404) {
        d->size = std::uint16_t(spin_value(hwnd, 401) + 1);
        // Only 406 is read: checked gives 1, otherwise 0.
        d->wrap = SHORT1FROMMR(WinSendDlgItemMsg(hwnd, 406, BM_QUERYCHECK, nullptr, nullptr)) ? 1 : 0;
        WinDismissDlg(hwnd, 1);
      } else if (cmd == 407 || cmd == DID_CANCEL) {
        WinDismissDlg(hwnd, 0);
      }
      return nullptr;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Timeout Control (600) ----
MRESULT EXPENTRY timeout_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* value = static_cast<std::uint16_t*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      // The timeout in seconds, 0 to 3600.
      WinSendDlgItemMsg(hwnd, 601, SPBM_SETLIMITS, MPFROMLONG(3600), MPFROMLONG(0));
      set_spin(hwnd, 601, *static_cast<std::uint16_t*>(mp2));
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 601));
      open_dialog(hwnd, true);
      return MRFROMSHORT(TRUE);
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == 601 && SHORT2FROMMP(mp1) == SPBN_CHANGE) {
        LONG v = 0;
        // Here invalid text only sounds the alarm; nothing is stored until OK.
        if (!WinSendDlgItemMsg(hwnd, 601, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE)))
          WinAlarm(HWND_DESKTOP, WA_ERROR);
      }
      return nullptr;
    case WM_CLOSE:
    case WM_COMMAND: {
      const USHORT cmd = msg == WM_CLOSE ? 603 : SHORT1FROMMP(mp1);
      if (cmd == 603) {
        LONG v = 0;
        // OK with invalid text sounds the alarm and keeps the dialog open; a valid value goes into
        // the caller's variable.
        if (!WinSendDlgItemMsg(hwnd, 601, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID))) {
          WinAlarm(HWND_DESKTOP, WA_ERROR);
          return nullptr;
        }
        *value = std::uint16_t(v);
        WinDismissDlg(hwnd, 1);
      } else if (cmd == 604 || cmd == DID_CANCEL) {
        // Cancel leaves the variable as passed, so timeoutControl returns the old timeout.
        WinDismissDlg(hwnd, 0);
      }
      return nullptr;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// ---- Diagram selection (500) ----
struct SelectionData {
  std::string summary, traceFile;
  DiagramChoice choice;
};

MRESULT EXPENTRY selection_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* d = static_cast<SelectionData*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(hwnd, QWL_USER, mp2);
      d = static_cast<SelectionData*>(mp2);
      // String 6338 followed by the program's full name, cut to 79 characters.
      std::string title = load_string(6338) + g_context.programName;
      if (title.size() > 79) title.resize(79);
      WinSetWindowText(hwnd, title.c_str());
      WinSetDlgItemText(hwnd, 507, d->summary.c_str());
      // The buttons diagramChoice marks as disabled are greyed out.
      for (const DiagramButton& b : d->choice.buttons) WinEnableWindow(WinWindowFromID(hwnd, b.id), b.enabled);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 501));
      trimSystemMenu(hwnd, kKeepSystemItems);
      trace_common::placeDialog(hwnd);
      // The boxes open during WM_INITDLG, owned by the dialog, the large-trace one first.
      if (d->choice.largeBox)
        WinMessageBox(HWND_DESKTOP, hwnd, load_string(6256).c_str(), load_string(6255).c_str(), 0,
                      MB_OK | MB_INFORMATION);
      if (d->choice.noEventsBox)
        WinMessageBox(HWND_DESKTOP, hwnd, load_string(6319).c_str(), load_string(6318).c_str(), 0,
                      MB_OK | MB_INFORMATION);
      return MRFROMSHORT(TRUE);
    }
    case WM_COMMAND: {
      const USHORT cmd = SHORT1FROMMP(mp1);
      // Only an enabled button matching the command starts its program, with either the trace
      // file's full name or its name as stored; startDiagramProgram's code is not checked. Every
      // command then closes the dialog.
      for (const DiagramButton& b : d->choice.buttons) {
        if (b.id != cmd || !b.enabled) continue;
        char full[CCHMAXPATH] = {};
        const char* parameter =
            b.fullName ? trace_common::fullFileName(full, d->traceFile.c_str()) : d->traceFile.c_str();
        trace_common::startDiagramProgram(b.program, parameter);
      }
      WinDismissDlg(hwnd, cmd);
      return nullptr;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void setDialogContext(const DialogContext& context) { g_context = context; }

void appendProgramToTitle(HWND dialog) {
  char title[256] = {};
  WinQueryWindowText(dialog, sizeof title, title);
  // The current title with the base name appended, cut to 255 characters.
  std::string text = std::string(title) + g_context.programBaseName;
  if (text.size() > 255) text.resize(255);
  WinSetWindowText(dialog, text.c_str());
}

int startupDialog(std::string& program, HWND owner, std::string& parameters) {
  StartupData d;
  // On Cancel it returns 1 and `program` and `parameters` stay as they were.
  if (run_dialog(owner, startup_proc, 800, &d) != 0) return 1;
  program = d.program;
  parameters = d.parameters;
  return 0;
}

std::int32_t selectClock(HWND owner, std::int32_t timeStamps) {
  // The choice starts from the radio button the dialog checks, so OK without a click normalizes
  // the value: 5 becomes -1, 0 stays 0.
  std::int32_t values[2] = {timeStamps, timeStamps != 0 ? -1 : 0};
  run_dialog(owner, clock_proc, 200, values);
  return values[0];
}

bool callDepthDialog(HWND owner, std::array<std::int32_t, kThreads>& depths) {
  DepthData d;
  d.work = depths;
  // Only a dismissal with 1, OK, copies the depths back.
  if (run_dialog(owner, depth_proc, 100, &d) != 1) return false;
  depths = d.work;
  return true;
}

std::string nameTraceFile(HWND owner, const std::string& current) {
  std::string name = current;
  // The result is not needed: name_proc writes `name` only when it accepts an entry.
  run_dialog(owner, name_proc, 96, &name);
  return name;
}

std::uint16_t bufferControl(HWND owner, std::uint16_t bufferSize, std::uint32_t* wrap,
                            std::int32_t timeStamps) {
  BufferData d{bufferSize, *wrap, timeStamps, {}};
  // Unless OK, the old size is returned and `wrap` is left as it was.
  if (run_dialog(owner, buffer_proc, 400, &d) != 1) return bufferSize;
  *wrap = d.wrap;
  return d.size;
}

std::uint16_t timeoutControl(HWND owner, std::uint16_t timeout) {
  std::uint16_t value = timeout;
  run_dialog(owner, timeout_proc, 600, &value);
  return value;
}

void diagramSelection(const std::string& summary, std::int32_t timeStamps, const std::string& traceFile,
                      bool largeTrace, bool overOneHour) {
  SelectionData d{summary, traceFile, diagramChoice(summary, timeStamps != 0, largeTrace, overOneHour)};
  // No owner, so placeDialog centres the dialog.
  run_dialog(0, selection_proc, 500, &d);
}

}  // namespace ksylvo_app
