// VORNDALE's start-up, main window and commands: the frame with the client
// "VolmWin" holding the graph window, the builder thread that loads and
// builds, and the client procedure that answers the builder, the menus and
// the mouse.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/dos_misc.h"
#include "os2/dos_nls.h"
#include "os2/dos_thread.h"
#include "program.h"
#include "trace_common.h"
#include "vorndale_app.h"

// The client window, exported from the executable for other modules.
extern "C" {
// Set when the client is created and cleared at both the start and the end of vorndale_main, so it
// is 0 whenever no client window exists.
__attribute__((visibility("default"))) HWND hwndClientWindow = 0;
}

namespace vorndale_main {

using namespace vorndale;

namespace {

// Event count at which the start-up asks before loading: 0x80000 is 524288, so a trace of 524287
// events goes on without the question.
constexpr ULONG kLargeTrace = 0x80000;
constexpr ULONG kBuilderStack = 1 << 20;  // the sanitizers need far more than 32000 bytes
// The start-up dialog is opened again as long as WinDlgBox returns this value and the user has not
// cancelled.
constexpr ULONG kDialogAgain = 609;
// Compared with the notice's lCode after both are taken as ULONG, so the code matched is -345 seen
// as unsigned.
constexpr ULONG kOverviewClosedCode = ULONG(-345);

// Filled by the start-up dialog's OK, with its size bounding WinQueryDlgItemText; the field's
// limit of CCHMAXPATH - 1 characters fits inside it.
char g_startup_name[512];
// Set by Cancel or the dialog's cancel id; it ends the reopening loop and keeps the program from
// loading.
bool g_startup_cancelled = false;
// The graph window's own procedure, returned by WinSubclassWindow; while it is null the subclass
// falls back to WinDefWindowProc.
PFNWP g_graph_proc = nullptr;

HWND menu_of(HWND frame) { return WinWindowFromID(frame, FID_MENU); }

// Enables or disables an item of the frame's menu, searching submenus too; nothing happens when
// the frame has no menu.
void enable_item(USHORT id, bool on) {
  if (HWND menu = menu_of(state().frame))
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, on ? 0 : MIA_DISABLED));
}

// Replaces each "%s" in turn with a, b and then c, and a fourth or later "%s" gets c again; any
// other '%' is copied as it is. Example: "%s %s %s\n" with "rc", "5" and "x" gives "rc 5 x\n".
std::string format(const char* pattern, const std::string& a, const std::string& b, const std::string& c) {
  std::string out;
  int n = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '%' && p[1] == 's') {
      out += n == 0 ? a : n == 1 ? b : c;
      ++n, ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Program messages: a box on the desktop owned by the frame; type 1 and 4
// are errors, 5 a warning.
class Messages final : public LoadMessages {
 public:
  void show(int type, const std::string& text) override { showMessage(type, text); }
};
// The single instance given to the builder through s.builder.messages and returned by
// loadMessages.
Messages g_messages;

}  // namespace

// True for a non-zero error that is not one of the four severity and code pairs treated as
// expected; zero shows nothing.
bool createErrorShown(ERRORID error) {
  const USHORT code = ERRORIDERROR(error), severity = ERRORIDSEV(error);
  const bool expected = (severity == 8 && (code == 0x1012 || code == 0x2006)) ||
                        (severity == 4 && (code == 0x1012 || code == 0x1202));
  return error != 0 && !expected;
}

// A function-local static, so there is one MainState for the process; vorndale_main rebuilds it in
// place at each start.
MainState& state() {
  static MainState s;
  return s;
}

// Time of the message being handled, compared with last_cursor_paint so that scroll messages
// stamped earlier are dropped.
ULONG currentMessageTime() { return WinQueryMsgTime(state().hab); }

// Text longer than 255 characters is cut to the 256-byte buffer, and a missing id leaves the
// zeroed buffer, so the result is empty.
std::string loadString(ULONG id) {
  char text[256] = {};
  WinLoadString(state().hab, 0, id, sizeof text, text);
  return text;
}


LoadMessages& loadMessages() { return g_messages; }

// Moves the overview back onto the screen when any part of it lies outside; nothing happens when
// there is no overview.
void keepOverviewOnScreen(HWND graph) {
  VOLMSETTINGS s{};
  s.flMask = VOLMS_OVERVIEW;
  WinSendMsg(graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&s));
  if (!s.hwndOverview) return;
  SWP swp{};
  WinQueryWindowPos(s.hwndOverview, &swp);
  POINTL at{swp.x, swp.y};
  // The position is relative to the parent, so it is mapped to the desktop for the screen test,
  // and the new spot is mapped back before the move.
  WinMapWindowPoints(WinQueryWindow(s.hwndOverview, QW_PARENT), HWND_DESKTOP, &at, 1);
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  if (at.x >= 0 && at.y >= 0 && at.x + swp.cx <= cx && at.y + swp.cy <= cy) return;
  // A negative coordinate becomes 0; otherwise the overhang past the screen's edge is subtracted.
  // Example: screen width 1024 and the overview at x 900 with width 200 gives an overhang of 76
  // and a new x of 824.
  LONG x = at.x < 0 ? 0 : at.x - std::max(LONG(0), at.x + swp.cx - cx);
  LONG y = at.y < 0 ? 0 : at.y - std::max(LONG(0), at.y + swp.cy - cy);
  POINTL to{x, y};
  WinMapWindowPoints(HWND_DESKTOP, WinQueryWindow(s.hwndOverview, QW_PARENT), &to, 1);
  WinSetWindowPos(s.hwndOverview, 0, to.x, to.y, 0, 0, SWP_MOVE);
}

namespace {

// The start-up dialog that asks for the trace file's name: OK with an empty field beeps and keeps
// it open, and a typed name dismisses it with 1.
MRESULT EXPENTRY startupDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      vorndale_app::pruneSystemMenu(dlg);
      WinSetDlgItemText(dlg, kIdStartupName, "");
      vorndale_app::placeDialog(dlg);
      // A whole path, as long as the system allows one (CCHMAXPATH with its NUL).
      WinSendDlgItemMsg(dlg, kIdStartupName, EM_SETTEXTLIMIT, MPFROMSHORT(CCHMAXPATH - 1), nullptr);
      return nullptr;
    }
    // Closing works as OK, so the dialog closes this way only once a name has been typed.
    case WM_CLOSE: WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdStartupOk), nullptr); return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case kIdStartupOk:
          WinQueryDlgItemText(dlg, kIdStartupName, sizeof g_startup_name, g_startup_name);
          if (g_startup_name[0]) WinDismissDlg(dlg, 1);
          else trace_common::errorBeep();
          return nullptr;
        case kIdStartupCancel:
        case DID_CANCEL:
          g_startup_cancelled = true;
          WinDismissDlg(dlg, DID_CANCEL);
          return nullptr;
        default: return nullptr;
      }
    default: return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

// Double clicks on the graph window pick and open the object's dialog. The
// library keeps clicks and keys to itself, so they go on to the client here.
MRESULT EXPENTRY graphSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Button presses and keys go to the client, and its result is returned at once, so the graph's
  // own procedure never sees them.
  if ((msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_CHAR) && state().client)
    return WinSendMsg(state().client, msg, mp1, mp2);
  // Only while the client has the focus: the object under the point is picked with a one-pixel
  // rectangle. A different object is first selected through buttonOnGraph, and then the picked
  // object's dialog opens if there is one.
  if (msg == WM_BUTTON1DBLCLK && WinQueryFocus(HWND_DESKTOP) == state().client) {
    const LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
    const ULONG objects = WinQueryWindowULong(state().client, kWordObjects);
    const ULONG object = pickObject(hwnd, objects, x, y, x, y);
    if (object != state().picked_object) buttonOnGraph(hwnd, x, y);
    if (state().picked_object) openObjectDialog(hwnd, state().picked_object);
  }
  return g_graph_proc ? g_graph_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Handles the WM_USER that vorndale_main sends: it creates and subclasses the graph child and
// stores the graph, its object list and zero flags in the client's window words. It returns 1 when
// the graph cannot be created, and that ends start-up.
MRESULT createGraphWindow(HWND client) {
  MainState& s = state();
  s.client = client;
  hwndClientWindow = client;
  // The first size is the full-screen width minus one vertical scroll bar plus 1, and the height
  // minus the horizontal scroll bar and the menu plus 1. Example: 1024 - 20 + 1 = 1005. WM_SIZE
  // later fits it to the client.
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXFULLSCREEN) - WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL) + 1;
  const LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYFULLSCREEN) - WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL) -
                  WinQuerySysValue(HWND_DESKTOP, SV_CYMENU) + 1;
  const HWND graph =
      WinCreateWindow(client, VOLM_CLASS, "", WS_VISIBLE, 0, 0, cx, cy, client, HWND_TOP, kIdGraphWindow, nullptr,
                      nullptr);
  if (!graph) return MRFROMLONG(1);
  s.graph = graph;
  g_graph_proc = WinSubclassWindow(graph, graphSubclassProc);
  WinSetWindowULong(client, kWordGraph, graph);
  VOLMSETTINGS set{};
  // Tells the graph which of the frame's scroll bars to use.
  set.flMask = VOLMS_SCROLLBARS;
  set.hwndHScroll = WinWindowFromID(s.frame, FID_HORZSCROLL);
  set.hwndVScroll = WinWindowFromID(s.frame, FID_VERTSCROLL);
  WinSendMsg(graph, VM_SETSETTINGS, nullptr, MPFROMP(&set));
  VOLMSETTINGS q{};
  q.flMask = VOLMS_OBJECTS;
  WinSendMsg(graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&q));
  WinSetWindowULong(client, kWordObjects, q.hlistObjects);
  WinSetWindowULong(client, kWordFlags, 0);
  loadCursor(graph);
  installPaintCallback(graph);
  // Print and the Views menu stay disabled until traceLoaded enables them.
  enable_item(kCmdPrint, false);
  enable_item(kMenuViews, false);
  return MRFROMLONG(0);
}

// Expand (+1) and abridge (-1): a level step, or the box saying it cannot go further.
void stepLevels(HWND client, int direction) {
  MainState& s = state();
  // Does nothing while a request is pending or before any levels are known (max_level 0).
  if (vorndale_app::builderBusy() || s.builder.max_level == 0) return;
  // Abridging needs level_limit above 1 and expanding needs it below max_level. Example: with a
  // limit of 3 and a maximum of 3, expand shows the box and abridge posts a step of -1.
  const bool can = direction < 0 ? s.builder.level_limit > 1 : s.builder.level_limit < s.builder.max_level;
  if (!can) {
    WinMessageBox(HWND_DESKTOP, client,
                  direction < 0 ? "The graph is already abridged\nto the maximum extent.\n\n"
                                : "The graph is already expanded\nto the maximum extent.\n\n",
                  "KESTOVAR", 1, MB_CANCEL | MB_NOICON);
    return;
  }
  // A successful post raises the pending count; the request is deleted here only when the post
  // fails.
  auto* r = new (std::nothrow) BuilderRequest;
  if (!r) return;
  r->graph = s.graph;
  r->step = direction;
  if (WinPostQueueMsg(s.builder_queue, kBuilderRequest, MPFROMLONG(kBuildLevelStep), MPFROMP(r)))
    ++vorndale_app::programState().requests_pending;
  else
    delete r;
}

void traceLoaded() {
  MainState& s = state();
  // Runs only after a successful build result; otherwise the menus stay as they are.
  if (s.builder.last_result != 0) return;
  const std::uint8_t* info = s.data.info;
  // Little-endian fields of the trace's info block: a signed 16-bit value in bytes 62-63 and an
  // unsigned 32-bit count in bytes 64-67.
  const std::int16_t stamp = std::int16_t(info[62] | info[63] << 8);
  const std::uint32_t events = std::uint32_t(info[64] | info[65] << 8 | info[66] << 16 | std::uint32_t(info[67]) << 24);
  // Density and time line are disabled unless that value is -1 and the trace does not span more
  // than an hour.
  if (stamp != -1 || s.data.over_one_hour) {
    enable_item(kCmdOpenDensity, false);
    enable_item(kCmdOpenTimeLine, false);
  }
  // 0x7FFFF is 524287, so the same 524288-event limit as the start-up question disables nesting
  // and time line.
  if (events > 0x7FFFF) {
    enable_item(kCmdOpenNesting, false);
    enable_item(kCmdOpenTimeLine, false);
  }
  enable_item(kCmdPrint, true);
  enable_item(kMenuViews, true);
}

// Answer to a builder request: mp1 carries the request code, of which the low 16 bits are
// compared, and mp2 carries the result.
void builderReplied(ULONG code, LONG result) {
  MainState& s = state();
  // The count never drops below zero, even for an answer with no counted request.
  if (vorndale_app::programState().requests_pending > 0) --vorndale_app::programState().requests_pending;
  // A failed load ends the program with exit code 1 by quitting the main message loop.
  if ((code & 0xFFFF) == kBuildLoad && result != 0) {
    s.exit_code = 1;
    WinPostQueueMsg(s.hmq, WM_QUIT, nullptr, nullptr);
    return;
  }
  setTitle(s.frame, s.builder.title);
  VOLMSETTINGS set{};
  set.flMask = VOLMS_POINTER;
  // Puts back the graph's own pointer in place of the wait pointer set during start-up.
  set.hptr = s.graph_pointer;
  WinSendMsg(s.graph, VM_SETSETTINGS, nullptr, MPFROMP(&set));
  // A loaded trace is first shown whole; later builds keep the user's zoom.
  if ((code & 0xFFFF) == kBuildLoad) {
    fitGraph(s.graph);
    setZoomItems(s.frame, s.graph);  // Ctrl+Left zooms out from the step it chose
  }
  // Other kinds of request get the title and the pointer but no graphRebuilt.
  if ((code & 0xFFFF) == kBuildLoad || (code & 0xFFFF) == kBuildThreads || (code & 0xFFFF) == kBuildLevelStep)
    graphRebuilt(s.graph);
}

// Menu and accelerator commands; the ones that read or change the built graph are skipped while
// builderBusy reports a pending request.
MRESULT command(HWND client, USHORT id) {
  MainState& s = state();
  const HWND graph = s.graph;
  switch (id) {
    case kCmdHelpUsing: trace_common::helpUsing(0, client); break;
    case kCmdHelpGeneral: trace_common::helpGeneral(0, client); break;
    case kCmdHelpKeys: trace_common::helpKeys(0, client); break;
    case kCmdHelpIndex: trace_common::helpIndex(0, client); break;
    case kCmdSavePosition: savePosition(); break;
    case kCmdRelay: WinPostMsg(graph, VM_RELAYOUT, nullptr, nullptr); break;
    case kCmdClose: WinPostMsg(client, WM_CLOSE, nullptr, nullptr); break;
    case kCmdRestore:
      if (!vorndale_app::builderBusy()) restoreGraph(graph);
      break;
    // Vorndale opens the loaded data's file name, and the other diagram programs open the trace
    // file named at start-up.
    case kCmdOpenVorndale: trace_common::startDiagramProgram("VORNDALE.EXE", s.data.file_name.c_str()); break;
    case kCmdOpenNesting: trace_common::startDiagramProgram("PEMBRAL.EXE", s.trace_file.c_str()); break;
    case kCmdOpenDensity: trace_common::startDiagramProgram("TALORIN.EXE", s.trace_file.c_str()); break;
    case kCmdOpenStatistics: trace_common::startDiagramProgram("MIRVEL.EXE", s.trace_file.c_str()); break;
    case kCmdOpenTimeLine: trace_common::startDiagramProgram("VOSK.EXE", s.trace_file.c_str()); break;
    case kCmdProductInfo: productInformation(client); break;
    case kCmdZoomIn: zoomGraph(s.frame, graph, +1); break;
    case kCmdZoomOut: zoomGraph(s.frame, graph, -1); break;
    case kCmdPrint: printGraph(); break;
    case kCmdSearch:
      if (vorndale_app::builderBusy()) break;
      if (ULONG node = searchFunction(client, graph)) showSearchResult(graph, node);
      break;
    case kCmdOverview: toggleOverview(graph); break;
    case kCmdExpand: stepLevels(client, +1); break;
    case kCmdAbridge: stepLevels(client, -1); break;
    case kCmdSelectThreads:
      if (!vorndale_app::builderBusy()) selectThreads(client, graph);
      break;
    default: break;
  }
  return nullptr;
}

MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MainState& s = state();
  switch (msg) {
    // Sent by vorndale_main during start-up; the result, 0 or 1, comes from createGraphWindow.
    case WM_USER: return createGraphWindow(hwnd);
    case WM_MOVE:
      if (s.graph) keepOverviewOnScreen(s.graph);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_SIZE:
      // The graph child is kept at the client's full size, and then the overview is kept on the
      // screen.
      if (s.graph) {
        WinSetWindowPos(s.graph, 0, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), SWP_SIZE);
        keepOverviewOnScreen(s.graph);
      }
      return nullptr;
    case WM_ACTIVATE: {
      // Keeps kFlagActive in the flags word in step with activation; a button press on an inactive
      // window activates the frame first.
      ULONG flags = WinQueryWindowULong(hwnd, kWordFlags);
      flags = SHORT1FROMMP(mp1) ? flags | kFlagActive : flags & ~kFlagActive;
      WinSetWindowULong(hwnd, kWordFlags, flags);
      return nullptr;
    }
    case WM_PAINT: {
      // Only validates the client; the graph child that covers it draws the content.
      HPS ps = WinBeginPaint(hwnd, 0, nullptr);
      WinEndPaint(ps);
      return nullptr;
    }
    case WM_CLOSE:
      // The position is saved before the cursor is destroyed and the loop is ended.
      savePosition();
      destroyCursor();
      WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
      return nullptr;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      // Scroll messages older than the last cursor paint are dropped. The graph gets a five-entry
      // block: the scroll bar, both parameters, the frame and the graph itself.
      if (currentMessageTime() < s.last_cursor_paint) return nullptr;
      MPARAM block[5] = {MPFROMHWND(WinWindowFromID(s.frame, msg == WM_VSCROLL ? FID_VERTSCROLL : FID_HORZSCROLL)),
                         mp1, mp2, MPFROMHWND(s.frame), MPFROMHWND(s.graph)};
      WinSendMsg(s.graph, VM_SCROLL, nullptr, MPFROMP(block));
      return nullptr;
    }
    case WM_INITMENU:
      if (s.graph) WinSendMsg(s.graph, msg, mp1, mp2);
      // The zoom items are refreshed each time the Views menu opens.
      if (SHORT1FROMMP(mp1) == kMenuViews) setZoomItems(s.frame, s.graph);
      return nullptr;
    case WM_BUTTON1DOWN:
      // Returning 1 marks the button messages as processed.
      if (!(WinQueryWindowULong(hwnd, kWordFlags) & kFlagActive)) WinSetActiveWindow(HWND_DESKTOP, s.frame);
      buttonOnGraph(s.graph, SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1)));
      return MRFROMLONG(1);
    case WM_BUTTON2DOWN: return MRFROMLONG(1);
    case WM_CHAR: return handleGraphKey(hwnd, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case WM_DESTROY: return nullptr;
    case kBuilderRequest: builderReplied(LONGFROMMP(mp1), LONGFROMMP(mp2)); return nullptr;
    case kTraceLoaded: traceLoaded(); return nullptr;
    case VOLM_OVERVIEW_CLOSED: {
      auto* notice = static_cast<const VOLMNOTICE*>(PVOIDFROMMP(mp2));
      // The overview item is enabled again only for a notice that carries the closed code.
      if (notice && ULONG(notice->lCode) == kOverviewClosedCode) enable_item(kCmdOverview, true);
      return nullptr;
    }
    case WM_COMMAND: return command(hwnd, SHORT1FROMMP(mp1));
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// The start-up's checks of the trace before the builder sees it. Returns
// false when the program ends here (exit code set).
bool checkTrace(const std::string& name) {
  // Opens the trace only to read its counts and closes it at once; only the event count is used
  // afterwards.
  MainState& s = state();
  PFHANDLE handle = nullptr;
  std::uint32_t events = 0, unused = 0, wrapped = 0, over_hour = 0;
  if (_pfOpen(name.c_str(), 540, 0, &handle, &events, &unused, &wrapped, &over_hour) != PF_OK) {
    std::string text = loadString(kStrOpenFailed1) + " \"" + name + "\" " + loadString(kStrOpenFailed2) + " " +
                       loadString(kStrOpenFailed3);
    // A failed open shows a type 4 box and sets exit code 1.
    showMessage(4, text);
    s.exit_code = 1;
    return false;
  }
  _pfClose(handle);
  const std::string caption = loadString(kStrTitlePrefix) + " " + name;
  if (events >= kLargeTrace) {
    const std::string text = loadString(kStrLargeTrace1) + loadString(kStrLargeTrace2) + loadString(kStrLargeTrace3);
    // The question's text is also the caption of the Function Search's box.
    s.large_trace_question = text;
    // Any answer but Yes ends start-up without setting the exit code.
    if (WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), caption.c_str(), 0, MB_YESNO | MB_INFORMATION) !=
        MBID_YES)
      return false;
  }
  // An empty trace stops start-up with a critical box that fills the string's "%s" with the name,
  // and exit code 1.
  if (events == 0) {
    const std::string text = format(loadString(kStrNoEvents).c_str(), name, "", "");
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), caption.c_str(), 0, MB_OK | MB_CRITICAL);
    s.exit_code = 1;
    return false;
  }
  return true;
}

void startupError(const std::string& text) {
  showMessage(1, text);
  state().exit_code = 1;
}

}  // namespace

// Runs the whole program and returns its exit code. Each numbered step goes on only while go is
// true, and the end tears down whatever was created.
int vorndale_main(int argc, char** argv) {
  MainState& s = state();
  // The state is destroyed and rebuilt in place, and the globals below are reset, so a second call
  // starts from the same empty values.
  s.~MainState();
  new (&s) MainState();
  resetView();
  g_startup_cancelled = false;
  g_startup_name[0] = 0;
  hwndClientWindow = 0;

  // 1. The program's path in upper case names its preferences.
  for (char* p = argv[0]; p && *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
  s.program_path = argv[0] ? argv[0] : "";
  // Without an anchor block or a message queue nothing else is set up, and 1 is returned.
  s.hab = WinInitialize(0);
  s.hmq = s.hab ? WinCreateMsgQueue(s.hab, 0) : 0;
  if (!s.hab || !s.hmq) {
    if (s.hab) WinTerminate(s.hab);
    return 1;
  }
  HEV started = 0;
  TID builder_tid = 0;
  BuilderStart start;
  // 2. Classes.
  if (WinRegisterClass(s.hab, "VolmWin", clientProc, CS_SIZEREDRAW | CS_MOVENOTIFY, 12)) {
    trace_common::registerLogoClass(s.hab);
    // 3. The frame.
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                  FCF_VERTSCROLL | FCF_HORZSCROLL | FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE | FCF_DBE_APPSTAT;
    HWND client = 0;
    s.frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "VolmWin", " ", 0, 0, kMainResources, &client);
    const ERRORID error = WinGetLastError(s.hab);
    // The error is shown and exit code 1 is set, yet start-up goes on while the frame exists.
    if (createErrorShown(error)) {
      char text[128];
      std::snprintf(text, sizeof text, "%s 0X%08lx %s\n", loadString(kStrReturnCode).c_str(),
                    static_cast<unsigned long>(error), loadString(kStrAfterCreate).c_str());
      startupError(text);
    }
    if (!s.frame) {
      s.exit_code = 1;
    } else {
      s.client = client;
      hwndClientWindow = client;
      shareState();
      // 4. Title and help.
      WinSetWindowText(s.frame, loadString(kStrProgramTitle).c_str());
      trace_common::createHelp(s.frame, s.frame);
      // 5. The trace file's name.
      bool go = true;
      // With no argument, or one starting with '?', the name is asked for through the start-up
      // dialog.
      if (argc < 2 || !argv[1] || argv[1][0] == '?') {
        ULONG answer = kDialogAgain;
        while (answer == kDialogAgain && !g_startup_cancelled)
          answer = WinDlgBox(HWND_DESKTOP, s.frame, startupDlgProc, 0, kDlgStartup, nullptr);
        if (g_startup_cancelled || answer != 1) go = false;
        else s.trace_file = g_startup_name;
      } else {
        s.trace_file = argv[1];
      }
      // 6. The builder's start signal.
      if (go) {
        // An unnamed event semaphore, created reset; step 12 waits on it and then reads
        // start.queue.
        if (const APIRET rc = DosCreateEventSem(nullptr, &started, 0, FALSE); rc != NO_ERROR) {
          startupError(format("%s %s %s\n", loadString(kStrReturnCode), std::to_string(rc), loadString(kStrFromSemRequest)));
          started = 0;
          go = false;
        }
      }
      shareState();
      // 7-9. The trace's event count.
      if (go) go = checkTrace(s.trace_file);
      // 10. The builder thread.
      if (go) {
        s.builder.data = &s.data;
        s.builder.messages = &g_messages;
        start.builder = &s.builder;
        // start lives on this function's stack and is handed to the builder thread, which is why
        // the end waits for that thread before returning.
        start.started = started;
        if (DosCreateThread(&builder_tid, builder_thread, reinterpret_cast<ULONG_PTR>(&start), CREATE_READY,
                            kBuilderStack) != NO_ERROR) {
          builder_tid = 0;
          startupError(loadString(kStrNoThread));
          go = false;
        }
      }
      // 11. The graph window.
      if (go) {
        // A failed registration ends start-up with exit code 206, and a failed graph creation with
        // exit code 1.
        if (volmRegister(s.hab, 0) != 0) {
          showMessage(1, loadString(kStrNoGraphControl));
          s.exit_code = 206;
          go = false;
        } else if (LONGFROMMR(WinSendMsg(s.client, WM_USER, nullptr, nullptr)) != 0) {
          startupError(loadString(kStrNoGraphControl));
          go = false;
        }
      }
      shareState();
      if (go) {
        SWP place{};
        // A failed position load stops here. The frame appears only after it succeeds, with zoom
        // out disabled and the wait pointer on the graph until the first answer.
        go = loadPosition(place);
        if (go) {
          WinSetWindowPos(s.frame, HWND_TOP, place.x, place.y, place.cx, place.cy,
                          SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_ACTIVATE | SWP_SHOW);
          VOLMSETTINGS q{};
          q.flMask = VOLMS_POINTER;
          WinSendMsg(s.graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&q));
          s.graph_pointer = q.hptr;
          s.wait_pointer = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
          enable_item(kCmdZoomOut, false);
          VOLMSETTINGS set{};
          set.flMask = VOLMS_POINTER;
          set.hptr = s.wait_pointer;
          WinSendMsg(s.graph, VM_SETSETTINGS, nullptr, MPFROMP(&set));
        }
      }
      // 12. Wait for the builder's queue.
      if (go) {
        // Blocks until the start signal; a queue that is still missing after the signal counts as
        // a failure.
        const APIRET rc = DosWaitEventSem(started, SEM_INDEFINITE_WAIT);
        if (rc != NO_ERROR || !start.queue) {
          startupError(format("%s %s %s\n", loadString(kStrReturnCode), std::to_string(rc), loadString(kStrFromSemWait)));
          go = false;
        }
      }
      // 13. Load and build, then the message loop.
      if (go) {
        s.builder_queue = start.queue;
        shareState();
        // The first request loads the file, and its answer arrives in builderReplied.
        auto* r = new (std::nothrow) BuilderRequest;
        if (r) {
          r->graph = s.graph;
          r->file_name = s.trace_file;
          if (WinPostQueueMsg(s.builder_queue, kBuilderRequest, MPFROMLONG(kBuildLoad), MPFROMP(r)))
            ++vorndale_app::programState().requests_pending;
          else
            delete r;
        }
        QMSG q;
        while (WinGetMsg(s.hab, &q, 0, 0, 0)) WinDispatchMsg(s.hab, &q);
      }
    }
  }
  // 14-15. The builder ends before the windows it fills.
  if (builder_tid) {
    // When the queue is not yet known, the start signal is awaited first, so WM_QUIT reaches the
    // builder before DosWaitThread.
    if (start.queue) {
      WinPostQueueMsg(start.queue, WM_QUIT, nullptr, nullptr);
    } else {
      DosWaitEventSem(started, SEM_INDEFINITE_WAIT);
      if (start.queue) WinPostQueueMsg(start.queue, WM_QUIT, nullptr, nullptr);
    }
    // The thread is joined before the windows and the trace data it fills are freed.
    DosWaitThread(&builder_tid, DCWW_WAIT);
  }
  endPrograms();
  trace_common::destroyHelp();
  if (started) DosCloseEventSem(started);
  if (s.frame) WinDestroyWindow(s.frame);
  s.frame = s.client = s.graph = 0;
  hwndClientWindow = 0;
  free_trace_data(s.data);
  clearSharedState();
  WinDestroyMsgQueue(s.hmq);
  WinTerminate(s.hab);
  s.hmq = 0;
  s.hab = 0;
  // Returns the code that a step above or a failed load set, or else the state's default.
  return s.exit_code;
}

}  // namespace vorndale_main
