// The main window's internals: resource ids, the client window's words and
// the view operations the client procedure calls.
#pragma once

#include <cstdint>
#include <string>

#include "callgraph.h"
#include "os2/os2.h"
#include "volm.h"

// The client window, exported from the executable.
extern "C" HWND hwndClientWindow;

namespace vorndale_main {

// Strings.
constexpr ULONG kStrReturnCode = 11001, kStrFromSemRequest = 11002, kStrTitlePrefix = 11003;
constexpr ULONG kStrLargeTrace1 = 11004, kStrLargeTrace2 = 11005, kStrLargeTrace3 = 11006;
constexpr ULONG kStrNoThread = 11007, kStrFromSemWait = 11009, kStrNoGraphControl = 11010;
constexpr ULONG kStrAfterCreate = 11011, kStrProgramTitle = 11012;
constexpr ULONG kStrMultipleSelections = 11017, kStrComment = 11018;
constexpr ULONG kStrOpenFailed1 = 11028, kStrOpenFailed2 = 11029, kStrOpenFailed3 = 11030;
constexpr ULONG kStrNoEvents = 11075;

// Resources and commands.
constexpr ULONG kMainResources = 256, kCursorPointer = 100;
constexpr USHORT kDlgStartup = 800, kIdStartupName = 602, kIdStartupOk = 801, kIdStartupCancel = 802;
constexpr USHORT kIdGraphWindow = 254;
enum Command : USHORT {
  kCmdHelpUsing = 27, kCmdHelpGeneral = 28, kCmdHelpKeys = 29, kCmdHelpIndex = 30,
  kCmdSavePosition = 145, kCmdRelay = 262, kCmdClose = 263, kCmdNothing = 264, kCmdRestore = 265,
  kCmdOpenVorndale = 266, kCmdOpenNesting = 267, kCmdOpenDensity = 268, kCmdOpenStatistics = 269,
  kCmdOpenTimeLine = 270, kCmdProductInfo = 271, kCmdZoomIn = 272, kCmdZoomOut = 273, kCmdPrint = 274,
  kCmdSearch = 282, kCmdOverview = 600, kCmdExpand = 710, kCmdAbridge = 711, kCmdSelectThreads = 714,
  kMenuFile = 830, kMenuOpen = 831, kMenuViews = 833, kMenuHelp = 835
};

// Client window words ("VolmWin", 12 bytes).
constexpr LONG kWordGraph = 0, kWordObjects = 4, kWordFlags = 8;
constexpr ULONG kFlagActive = 1;

// Kinds of the current object.
constexpr int kKindNode = 7, kKindArc = 56;

// The main thread's state: one per process, reset by each run of the entry.
struct MainState {
  HAB hab = 0;
  HMQ hmq = 0;
  HWND frame = 0, client = 0, graph = 0;
  std::string program_path;  // argv[0] in upper case
  std::string trace_file;    // the trace being shown; empty until one is named
  vorndale::TraceData data;
  vorndale::GraphBuilder builder;
  HMQ builder_queue = 0;
  ULONG picked_object = 0;
  ULONG last_cursor_paint = 0;  // millisecond count after the last cursor drawing
  HPOINTER wait_pointer = 0, graph_pointer = 0;
  std::string large_trace_question;  // the large-trace question's text; empty when it was not asked
  int exit_code = 0;
};
MainState& state();

// The program's entry: runs VORNDALE and returns its exit code.
int vorndale_main(int argc, char** argv);

// Queue time of the message being handled (the main loop's record).
ULONG currentMessageTime();
// A string of the program's table ("" when missing).
std::string loadString(ULONG id);

// Program messages of types 0 to 5: a box on the desktop owned by the frame.
ULONG showMessage(int type, const std::string& text);
vorndale::LoadMessages& loadMessages();
// Whether the last error after the frame's creation is shown: any error but
// 0x1012 or 0x2006 at severity 8 and 0x1012 or 0x1202 at severity 4.
bool createErrorShown(ERRORID error);

// ---- Services of the program's other parts (side.cpp) ----
// A builder request is posted and not yet answered.
bool builderBusy();
void setTitle(HWND frame, const std::string& title);
void savePosition();
// The frame's place from the preferences; false when the program ends.
bool loadPosition(SWP& place);
void productInformation(HWND client);
void printGraph();
// The paint callback's first call: printing is set up with this window.
void paintedFirst(HWND graph, HPS ps);
ULONG searchFunction(HWND client, HWND graph);
void selectThreads(HWND client, HWND graph);
void endPrograms();
// Fills (and at the end clears) vorndale_app::programState() from state().
void shareState();
void clearSharedState();

// ---- View operations (view.cpp) ----
// After a build: the root becomes the selected object with the cursor on it.
void graphRebuilt(HWND graph);
// The first view of a loaded trace: zoomed out, a step at a time, until the
// whole graph lies in the window, centred on it.
void fitGraph(HWND graph);
ULONG currentObject();
void loadCursor(HWND graph);
void destroyCursor();
void installPaintCallback(HWND graph);
ULONG pickObject(HWND graph, ULONG objects, LONG x1, LONG y1, LONG x2, LONG y2);
void selectObject(HWND graph, ULONG object);
void deselectObject(HWND graph);
void moveCursor(HWND graph, LONG x, LONG y);
void moveCursorBy(HWND graph, LONG dx, LONG dy);
void moveCursorToObject(HWND graph, ULONG node);
void scrollToPoint(HWND graph, LONG x, LONG y, bool move);
void pageScroll(HWND graph, int direction);
void zoomGraph(HWND frame, HWND graph, int direction);
// The zoom items' states from the view's zoom data (WM_INITMENU).
void setZoomItems(HWND frame, HWND graph);
MRESULT handleGraphKey(HWND client, USHORT flags, USHORT ch, USHORT vkey);
void restoreGraph(HWND graph);
void showSearchResult(HWND graph, ULONG node);
void toggleOverview(HWND graph);
// The mouse's button 1 on the client or the graph window (window units).
void buttonOnGraph(HWND graph, LONG x, LONG y);
// The cursor's point (window units) and whether a build enabled it.
POINTL cursorPoint();
bool cursorEnabled();
// The object's user data: a ProcedureRecord for a node, the packed caller
// and callee (vorndale::arc_ends) for an arc.
void* objectRecord(HWND graph, ULONG object);
// Opens the current (or given) object's dialog.
void openObjectDialog(HWND graph, ULONG object);
// Resets the view state for a new run (tests run the entry many times).
void resetView();

}  // namespace vorndale_main
