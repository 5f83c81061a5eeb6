// KSYLVO's program flow: the start-up, the set-up frame with its menus and
// settings dialogs, the end of the set-up with the trace run, and the
// diagram selection. Every end goes through the one clean-up at the bottom
// of ksylvoMain, which returns the exit code: failures end with 1, the
// user's Cancel of the Startup Information or Profile Directory dialog and
// a complete run with 0.
#include <array>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ksylvo_app.h"
#include "os2/os2.h"
#include "recorder.h"
#include "trace_common.h"

namespace ksylvo_app {
namespace {

// Resource and window ids.
constexpr ULONG kFrameId = 10;
constexpr ULONG kDlgProductInfo = 700;
constexpr USHORT kIdProductOk = 1, kIdProductClose = 701;
enum : USHORT {
  kCmdSelectClock = 15, kCmdCallDepth = 16, kCmdNameTraceFile = 17, kCmdBufferControl = 18, kCmdDefaultSetup = 19,
  kCmdTimeoutControl = 21, kCmdProductInfo = 22, kCmdHelpUsing = 27, kCmdHelpGeneral = 28, kCmdHelpKeys = 29,
  kCmdHelpIndex = 30, kCmdFileAccess = 31
};
enum : USHORT { kIdButtons = 50, kIdOutline = 51, kIdVScroll = 52, kIdTrace = 53, kIdHScroll = 55, kIdSaveSettings = 56 };

// Strings.
enum : ULONG {
  kStrTitle = 6001, kStrCantLoad = 6002, kStrCantLoadTail = 6003, kStrCantRun = 6004, kStrRc = 6005,
  kStrRcEnd = 6006, kStrCannotOpenTrace = 6007, kStrWriteError = 6019, kStrInternalError = 6020, kStrGo = 6237,
  kStrDiskFull = 6249,
  kStrNoDriver = 6274, kStrNoHook = 6275, kStrNoDebugInfo = 6276, kStrTrigger = 6278, kStrOutlineFirst = 6259
};

constexpr const char kClientClass[] = "SYLVO";
constexpr const char kDriverDevice[] = "$SYLVO";

// Ends the program: thrown on the entry's thread and caught by ksylvoMain.
struct ProgramEnd {
  int code;
};

// What the clean-up releases.
struct Program {
  HAB hab = 0;
  HMQ hmq = 0;
  ksylvo::TracedProgram traced;
  bool loaded = false;  // a traced program exists (run or not)
};

Program* g_program = nullptr;
std::thread::id g_entry_thread;
std::atomic<int> g_thread_end{0};  // an end asked for on another thread
std::atomic<PID> g_traced_pid{0};

bool sameWord(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string loadString(ULONG id, ULONG size = 256) {
  std::vector<char> text(size + 1, '\0');
  WinLoadString(g_program ? g_program->hab : 0, 0, id, LONG(size), text.data());
  return text.data();
}

// Ends the program with `code` and does not return. On another thread (a
// run thread's internal error) the traced program is killed, so the run on
// the entry's thread finishes, and that thread ends; the entry then ends
// with the code.
[[noreturn]] void endProgram(int code) {
  if (std::this_thread::get_id() == g_entry_thread) throw ProgramEnd{code};
  g_thread_end.store(code);
  if (PID pid = g_traced_pid.load()) DosKillProcess(DKP_PROCESS, pid);
  DosExit(EXIT_THREAD, 0);
}

// The loader's boxes: message 14 from the table, the defective-program text
// formatted; a Cancel there ends the program like any formatted box's.
class LoaderMessages final : public ksylvo::Messages {
 public:
  void table_message(HWND owner, int id, ULONG style) override {
    trace_common::showTableMessage(owner, ULONG(id), style, false);
  }
  bool formatted(HWND, ULONG style, const std::string& text) override {
    return showFormatted(style, "%s", text.c_str()) == MBID_OK;
  }
};

}  // namespace

// ---- Message and window routines ----

USHORT showFormatted(ULONG style, const char* format, ...) {
  char text[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const USHORT answer = USHORT(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, setupState().mainTitle.c_str(), 0, style));
  if (answer == MBID_CANCEL) endProgram(1);
  return answer;
}

[[noreturn]] void showFatal(const std::string& text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), "", 0, MB_OK | MB_CRITICAL);
  endProgram(1);
}

void trimSystemMenu(HWND window, const USHORT* keep) {
  const HWND sysmenu = WinWindowFromID(window, FID_SYSMENU);
  if (!sysmenu) return;
  MENUITEM top = {};
  const USHORT first = SHORT1FROMMR(WinSendMsg(sysmenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr));
  if (!WinSendMsg(sysmenu, MM_QUERYITEM, MPFROM2SHORT(first, FALSE), MPFROMP(&top)) || !top.hwndSubMenu) return;
  const HWND sub = top.hwndSubMenu;
  SHORT position = 0;
  // Walks by position; after a deletion the next item has moved up into it.
  while (position < SHORT1FROMMR(WinSendMsg(sub, MM_QUERYITEMCOUNT, nullptr, nullptr))) {
    const USHORT id = SHORT1FROMMR(WinSendMsg(sub, MM_ITEMIDFROMPOSITION, MPFROMSHORT(position), nullptr));
    bool kept = false;
    for (const USHORT* k = keep; *k; ++k) kept |= *k == id;
    if (kept) {
      ++position;
    } else {
      WinSendMsg(sub, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), nullptr);
    }
  }
}

void setFrameTitle(HWND frame, const std::string& text1, const std::string& text2) {
  const HSWITCH entry = WinQuerySwitchHandle(frame, 0);
  if (!entry) return;
  SWCNTRL control = {};
  if (WinQuerySwitchEntry(entry, &control) != 0) return;
  std::snprintf(control.szSwtitle, sizeof control.szSwtitle, "%s%s", text1.c_str(), text2.c_str());
  WinSetWindowText(frame, control.szSwtitle);
}

namespace {

constexpr USHORT kKeepSystemItems[] = {SC_MOVE, SC_CLOSE, SC_TASKMANAGER, 0};

// ---- Product information (700) ----
MRESULT EXPENTRY productProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      trimSystemMenu(hwnd, kKeepSystemItems);
      trace_common::placeDialog(hwnd);
      if (setupState().logoTime > 0) WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, 1, ULONG(setupState().logoTime));
      return nullptr;
    case WM_TIMER:
      WinStopTimer(WinQueryAnchorBlock(hwnd), hwnd, 1);
      WinDismissDlg(hwnd, 1);
      return nullptr;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == kIdProductOk || SHORT1FROMMP(mp1) == kIdProductClose ||
          SHORT1FROMMP(mp1) == DID_CANCEL)
        WinDismissDlg(hwnd, 1);
      return nullptr;
    case WM_CLOSE:
      WinDismissDlg(hwnd, 1);
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

void showProductInformation(HWND owner) { WinDlgBox(HWND_DESKTOP, owner, productProc, 0, kDlgProductInfo, nullptr); }

// ---- The set-up window ----
HWND buttonsBar() { return WinWindowFromID(setupState().client, kIdButtons); }

bool saveSettingsChecked() {
  const HWND bar = buttonsBar();
  return bar && SHORT1FROMMR(WinSendDlgItemMsg(bar, kIdSaveSettings, BM_QUERYCHECK, nullptr, nullptr)) == 1;
}

void checkFileAccess(bool on) {
  const HWND menu = WinWindowFromID(setupState().frame, FID_MENU);
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(kCmdFileAccess, TRUE), MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));
}

void defaultSetup(HWND client) {
  TraceOptions& o = setupState().options;
  const auto position = o.windowPos;
  o = TraceOptions{};
  o.windowPos = position;
  setupState().currentTraceFile = setupState().defaultTraceFile;
  checkFileAccess(false);
  resetOutline();
  SWP swp = {};
  WinQueryWindowPos(client, &swp);
  WinSendMsg(client, WM_SIZE, MPFROM2SHORT(swp.cx, swp.cy), MPFROM2SHORT(swp.cx, swp.cy));
}

// The end of the set-up: the frame closes with Trace or without.
void endSetup(bool trace) {
  if (trace) setupState().traceRequested = true;
  setupState().saveSettingsRequested = saveSettingsChecked();
  WinPostMsg(setupState().client, WM_QUIT, nullptr, nullptr);
}

MRESULT EXPENTRY mainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_USER: {
      // The outline last: it takes its scroll bars when it is created.
      WinCreateWindow(hwnd, "BUTTONS", "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, kIdButtons, nullptr, nullptr);
      WinCreateWindow(hwnd, WC_SCROLLBAR, "", WS_VISIBLE | SBS_VERT, 0, 0, 0, 0, hwnd, HWND_TOP, kIdVScroll, nullptr,
                      nullptr);
      WinCreateWindow(hwnd, WC_SCROLLBAR, "", WS_VISIBLE | SBS_HORZ, 0, 0, 0, 0, hwnd, HWND_TOP, kIdHScroll, nullptr,
                      nullptr);
      WinCreateWindow(hwnd, "DIAGRAM", "", WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, hwnd, HWND_TOP, kIdOutline, nullptr,
                      nullptr);
      const HWND bar = buttonsBar();
      if (bar) WinSetFocus(HWND_DESKTOP, WinWindowFromID(bar, kIdTrace));
      // Unattended: Trace is pressed at once. Without a buttons bar the
      // client takes the command itself.
      if (setupState().unattended) WinPostMsg(bar ? bar : hwnd, WM_COMMAND, MPFROMSHORT(kIdTrace), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return nullptr;
    }
    case WM_SIZE: {
      const SHORT cx = SHORT1FROMMP(mp2), cy = SHORT2FROMMP(mp2);
      auto place = [&](USHORT id, LONG x, LONG y, LONG w, LONG h) {
        if (HWND child = WinWindowFromID(hwnd, id)) WinSetWindowPos(child, 0, x, y, w, h, SWP_MOVE | SWP_SIZE);
      };
      place(kIdButtons, 0, 0, cx, 49);
      place(kIdOutline, 0, 69, cx - 18, cy - 69);
      place(kIdVScroll, cx - 18, 51, 18, cy - 51);
      place(kIdHScroll, 0, 51, cx - 18, 18);
      return nullptr;
    }
    case WM_PAINT: {
      RECTL update = {};
      HPS ps = WinBeginPaint(hwnd, 0, &update);
      RECTL all = {};
      WinQueryWindowRect(hwnd, &all);
      WinFillRect(ps, &all, SYSCLR_WINDOW);
      GpiSetColor(ps, CLR_BLACK);
      POINTL from = {0, 50}, to = {all.xRight, 50};
      GpiMove(ps, &from);
      GpiLine(ps, &to);
      WinEndPaint(ps);
      return nullptr;
    }
    case WM_ACTIVATE:
      if (const HWND bar = buttonsBar())
        WinSendDlgItemMsg(bar, kIdTrace, BM_SETDEFAULT, MPFROMSHORT(TRUE), nullptr);
      return nullptr;
    case WM_CLOSE:
      endSetup(false);
      return nullptr;
    case WM_INITMENU:
    case WM_MENUEND:
    case WM_VSCROLL:
    case WM_HSCROLL: {
      MRESULT result = nullptr;
      if (outlineClientMessage(hwnd, msg, mp1, mp2, &result)) return result;
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_COMMAND: {
      const USHORT cmd = SHORT1FROMMP(mp1);
      TraceOptions& o = setupState().options;
      switch (cmd) {
        case kIdTrace:  // pressed for the unattended run while no buttons bar exists
          endSetup(true);
          return nullptr;
        case kCmdSelectClock:
          o.timeStamps = selectClock(hwnd, o.timeStamps);
          return nullptr;
        case kCmdBufferControl:
          o.bufferSize = bufferControl(hwnd, o.bufferSize, &o.bufferWrap, o.timeStamps);
          return nullptr;
        case kCmdCallDepth:
          callDepthDialog(hwnd, o.callDepth);
          return nullptr;
        case kCmdNameTraceFile:
          setupState().currentTraceFile = nameTraceFile(hwnd, setupState().currentTraceFile);
          return nullptr;
        case kCmdTimeoutControl:
          o.timeout = timeoutControl(hwnd, o.timeout);
          return nullptr;
        case kCmdFileAccess:
          o.fileAccess = o.fileAccess ? 0 : 1;
          checkFileAccess(o.fileAccess != 0);
          return nullptr;
        case kCmdDefaultSetup:
          defaultSetup(hwnd);
          return nullptr;
        case kCmdHelpIndex:
          trace_common::helpIndex(hwnd, hwnd);
          return nullptr;
        case kCmdHelpGeneral:
          trace_common::helpGeneral(hwnd, hwnd);
          return nullptr;
        case kCmdHelpUsing:
          trace_common::helpUsing(hwnd, hwnd);
          return nullptr;
        case kCmdHelpKeys:
          trace_common::helpKeys(hwnd, hwnd);
          return nullptr;
        case kCmdProductInfo:
          showProductInformation(hwnd);
          return nullptr;
        default: {
          // The Edit menu, Set trigger and the popup's commands are the outline's.
          MRESULT result = nullptr;
          outlineClientMessage(hwnd, msg, mp1, mp2, &result);
          return result;
        }
      }
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

ksylvo::RunTexts runTexts() {
  ksylvo::RunTexts t;
  auto take = [](std::string& into, ULONG id) {
    const std::string s = loadString(id);
    if (!s.empty()) into = s;
  };
  take(t.events, 6273), take(t.bytes, 6272), take(t.gathering, 6251), take(t.flushing, 6252);
  take(t.terminated, 6253), take(t.termination_title, 6320), take(t.status_title, 6321), take(t.stop, 6277);
  take(t.no_timeout_thread, 6033), take(t.no_termination_thread, 6034), take(t.no_status_window, 6250);
  take(t.internal_error, kStrInternalError);
  return t;
}

// The base name of the traced executable for dialog titles: after the last
// separator, cut at its first ".".
std::string programBaseName(const std::string& fullPath) {
  const std::size_t slash = fullPath.find_last_of("\\/");
  std::string base = fullPath.substr(slash == std::string::npos ? 0 : slash + 1);
  return base.substr(0, base.find('.'));
}

// Steps 1 to 16 and the message loop; returns the exit code of an orderly end.
int runProgram(Program& p, int argc, char** argv) {
  SetupState& s = setupState();
  // 1 to 3.
  p.hab = WinInitialize(0);
  p.hmq = WinCreateMsgQueue(p.hab, 0);
  if (!p.hmq) return 1;
  setOutlineTexts(loadOutlineTexts(p.hab));
  for (ULONG i = 0; i < s.outlineTexts.size(); ++i) s.outlineTexts[i] = loadString(kStrOutlineFirst + i, 128);
  s.triggerWord = loadString(kStrTrigger, 128);
  // String 6001 cut before its "-" and the blank in front: the module name,
  // and the caption of every box until the program's name is known.
  const std::string titleString = loadString(kStrTitle);
  std::string module = titleString.substr(0, titleString.find('-'));
  while (!module.empty() && module.back() == ' ') module.pop_back();
  if (module.empty()) module = kClientClass;
  s.mainTitle = module;
  WinRegisterClass(p.hab, module.c_str(), mainWndProc, CS_SIZEREDRAW, 0);
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_TASKLIST | FCF_ICON |
                FCF_ACCELTABLE | FCF_NOBYTEALIGN | FCF_AUTOICON;
  s.frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, module.c_str(), "", 0, 0, kFrameId, &s.client);
  if (!s.frame) return 1;
  setFrameTitle(s.frame, module, "");
  trace_common::createHelp(s.frame, s.frame);

  // 4. Unattended mode.
  PCSZ go = nullptr;
  const std::string goWord = loadString(kStrGo);
  if (DosScanEnv("SYLVO", &go) == NO_ERROR && go && !goWord.empty() && sameWord(go, goWord)) {
    s.unattended = true;
    s.offerDiagrams = false;
  }

  // 5. The logo.
  trace_common::registerLogoClass(p.hab);
  s.logoTime = s.unattended ? 2000 : LONG(PrfQueryProfileInt(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", -1));
  if (s.logoTime != 0) showProductInformation(0);
  s.logoTime = -1;

  // 6 and 7. The program to trace.
  if (argc < 2 || argv[1][0] == '?') {
    std::string program, parameters;
    if (startupDialog(program, s.frame, parameters) != 0) return 0;
    s.programName = program;
    s.programParameters = parameters;
  } else {
    s.programName = argv[1];
    s.programParameters = joinParameters(std::vector<std::string>(argv + 2, argv + argc));
  }

  // 8. The trace driver must be installed.
  HFILE driver = 0;
  ULONG action = 0;
  if (DosOpen(kDriverDevice, &driver, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT, nullptr) != NO_ERROR) {
    showFormatted(MB_CANCEL, "%s", loadString(kStrNoDriver).c_str());
    return 1;
  }
  DosClose(driver);

  // 9. The private profile.
  char profile[256] = {};
  if (!trace_common::locateIniFile(profile)) return 0;
  s.profilePath = profile;

  // 10. Load the program under the debug interface.
  LoaderMessages messages;
  p.loaded = true;
  const ULONG rc = ksylvo::start_traced_program(s.programName, s.programParameters, 0, messages, p.traced);
  g_traced_pid.store(p.traced.debuggee.pid);
  // 0xFFFF follows the defective-program box (OK there goes on): it is
  // reported as any other code the start failed with.
  if (rc == ksylvo::kEndProgram) return 1;
  if (rc == ERROR_FILE_NOT_FOUND) {
    showFormatted(MB_OK, "%s \"%s\" %s", loadString(kStrCantLoad).c_str(), s.programName.c_str(),
                  loadString(kStrCantLoadTail).c_str());
    return 1;
  }
  if (rc != 0) {
    showFormatted(MB_OK, "%s \"%s\" %s%u%s", loadString(kStrCantRun).c_str(), s.programName.c_str(),
                  loadString(kStrRc).c_str(), unsigned(rc), loadString(kStrRcEnd).c_str());
    return 1;
  }
  ksylvo::Reader& reader = *p.traced.reader;
  s.reader = &reader;

  // 11. Something to trace.
  if (!reader.debug_info_found) {
    showFormatted(MB_CANCEL, "%s", loadString(kStrNoDebugInfo).c_str());
    return 1;
  }
  if (!reader.hook_found) {
    showFormatted(MB_CANCEL, "%s", loadString(kStrNoHook).c_str());
    return 1;
  }

  // 12. The set-up window.
  s.application = reader.module_base_name(1);
  s.mainTitle = (loadString(kStrTitle) + s.programName).substr(0, 79);
  setDialogContext({s.mainTitle, s.programName, programBaseName(p.traced.program_full_path)});
  registerOutlineClasses(p.hab);
  WinSendMsg(s.client, WM_USER, nullptr, nullptr);
  WinSetWindowText(s.frame, s.mainTitle.c_str());
  setFrameTitle(s.frame, s.mainTitle, "");
  trimSystemMenu(s.frame, kKeepSystemItems);

  // 13. The outline's executables.
  buildOutline(reader);

  // 14 and 15. The trace file and the stored settings.
  s.defaultTraceFile = defaultTraceFile(p.traced.program_full_path);
  s.currentTraceFile = s.defaultTraceFile;
  if (!s.profilePath.empty()) {
    if (readTraceOptions(s.profilePath, s.application, s.options)) s.currentTraceFile = s.options.traceFileName;
    readTraceMarks(s.profilePath, s.application);
  }

  // 16. The menu state, the frame, the loop.
  if (!reader.doscall_stub_present) {
    WinSendMsg(WinWindowFromID(s.frame, FID_MENU), MM_DELETEITEM, MPFROM2SHORT(kCmdFileAccess, TRUE), nullptr);
  } else {
    checkFileAccess(s.options.fileAccess != 0);
  }
  const auto& w = s.options.windowPos;
  WinSetWindowPos(s.frame, HWND_TOP, w[0], w[1], w[2], w[3], SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
  QMSG q;
  while (WinGetMsg(p.hab, &q, 0, 0, 0)) WinDispatchMsg(p.hab, &q);

  // The end of the set-up: the settings.
  if (s.saveSettingsRequested && !s.profilePath.empty()) {
    SWP swp = {};
    WinQueryWindowPos(s.frame, &swp);
    s.options.windowPos = {std::int16_t(swp.x), std::int16_t(swp.y), std::int16_t(swp.cx), std::int16_t(swp.cy)};
    s.options.traceFileName = s.currentTraceFile.substr(0, kTraceFileNameSize - 1);
    writeTraceOptions(s.profilePath, s.application, s.options);
    writeTraceMarks(s.profilePath, s.application);
  }
  if (!s.traceRequested) return 0;

  // The run.
  applyMarks();
  ksylvo::OutputFile file;
  while (file.create(s.currentTraceFile) != NO_ERROR) {
    showFormatted(MB_OKCANCEL, "%s", loadString(kStrCannotOpenTrace).c_str());
    s.currentTraceFile = nameTraceFile(s.client, s.currentTraceFile);
  }
  trace_common::destroyHelp();
  WinDestroyWindow(s.frame);
  s.frame = s.client = 0;

  ksylvo::RunSettings settings;
  const TraceOptions& o = s.options;
  settings.block.time_stamps = o.timeStamps == -1;
  for (int t = 0; t < kThreads; ++t) settings.block.call_depth[t] = std::uint32_t(o.callDepth[t]);
  settings.block.buffer_size = o.bufferSize;
  settings.block.wrap = o.bufferWrap != 0;
  settings.block.file_access = o.fileAccess != 0;
  settings.block.trigger_marked = triggerCount() > 0;
  settings.timeout = o.timeout;
  settings.windows.show = true;
  settings.windows.texts = runTexts();
  settings.windows.fatal = [](const std::string& text) { showFatal(text); };
  ksylvo::RunResult result;
  const ULONG run = ksylvo::run_trace(p.traced, file, s.currentTraceFile, settings, result);
  if (const int code = g_thread_end.load()) return code;
  if (result.head_write_failed) showFatal(loadString(kStrWriteError));
  if (run != 0) {
    showFormatted(MB_OK, "%s", result.message.c_str());
    return 1;
  }
  if (result.stop_flag) showFatal(loadString(kStrDiskFull));
  // A run the program or its hook start-up ended abnormally says why; the
  // trace holds what was recorded, and the exit code tells a script.
  if (result.init_error_message)
    trace_common::showTableMessage(HWND_DESKTOP, ULONG(result.init_error_message), MB_OK | MB_ERROR, false);
  else if (!result.message.empty())
    showFormatted(MB_OKCANCEL, "%s", result.message.c_str());
  if (s.offerDiagrams)
    diagramSelection(result.summary, o.timeStamps, s.currentTraceFile, result.large_trace, result.over_one_hour);
  return result.message.empty() ? 0 : 1;
}

}  // namespace

int ksylvoMain(int argc, char** argv) {
  Program p;
  g_program = &p;
  setupState() = SetupState{};
  g_entry_thread = std::this_thread::get_id();
  g_thread_end.store(0);
  g_traced_pid.store(0);
  int code = 0;
  try {
    code = runProgram(p, argc, argv);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  // The one clean-up every end goes through.
  if (p.loaded) ksylvo::terminate_debuggee(p.traced);
  trace_common::destroyHelp();
  if (setupState().frame) WinDestroyWindow(setupState().frame);
  setupState().frame = setupState().client = 0;
  setupState().reader = nullptr;
  if (p.hmq) WinDestroyMsgQueue(p.hmq);
  if (p.hab) WinTerminate(p.hab);
  g_traced_pid.store(0);
  g_program = nullptr;
  if (const int thread_code = g_thread_end.load()) code = thread_code;
  return code;
}

}  // namespace ksylvo_app
