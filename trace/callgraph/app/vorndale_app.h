// VORNDALE's program side around the main window: printing the graph window,
// the window position kept in the private profile, the program message boxes
// by type, the ":n" window title, the product-information dialog 700 and the
// four graph dialogs (Function Information 810, Who Calls Whom 820, Function
// Search 280, Select Threads 500).
//
// Everything but the print thread runs on the main thread, which owns every
// window. The program's state is one process-wide ProgramState that the
// start-up fills (programState()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callgraph.h"
#include "os2/os2.h"

namespace vorndale_app {

// ---- Resource ids ----
constexpr ULONG kStringTitlePrefix = 11003;  // "Vorndale -", captions and titles
constexpr ULONG kStringProgramTitle = 11012;
constexpr ULONG kStringPrinterError = 2005;  // "Printer error.  Print function aborted"
constexpr ULONG kStringSelectThreadsTitle = 11019;
constexpr ULONG kStringInModule = 11020;
constexpr ULONG kStringExecutionTime = 11021;
constexpr ULONG kStringActiveTime = 11022;
constexpr ULONG kStringNoTime = 11023;  // "----"
constexpr ULONG kStringTotalOf = 11025;
constexpr ULONG kStringTimes = 11026;
constexpr ULONG kStringSingleTime = 11027;
constexpr ULONG kStringNoIniFile = 11067;
constexpr ULONG kStringRunSylvoFirst = 11068;
constexpr ULONG kStringMessageCaption0 = 11069;  // 11069 to 11073, by message type
constexpr ULONG kStringNotInThread = 11076;
constexpr ULONG kStringNoThreadSelected = 11078;

constexpr ULONG kDlgProductInfo = 700;
constexpr ULONG kDlgFunctionInfo = 810;
constexpr ULONG kDlgCallInfo = 820;
constexpr ULONG kDlgFunctionSearch = 280;
constexpr ULONG kDlgSelectThreads = 500;

// Controls of the dialogs.
constexpr ULONG kIdFunctionText = 800, kIdFunctionClose = 802;
constexpr ULONG kIdOwnLabel = 804, kIdInclusiveLabel = 805;
constexpr ULONG kIdOwnTime = 806, kIdInclusiveTime = 807, kIdOwnPercent = 808, kIdInclusivePercent = 809;
constexpr ULONG kIdWhoCallsMe = 811, kIdWhomDoICall = 812;
constexpr ULONG kIdCaller = 821, kIdCallee = 822, kIdFindCaller = 823, kIdFindCallee = 824, kIdCallCount = 827;
constexpr ULONG kIdSearchList = 281;
constexpr ULONG kIdThread1 = 501;  // 501 to 516 for threads 1 to 16
constexpr ULONG kIdSelectAll = 3304, kIdClearAll = 3305, kIdThreadsHelp = 3306;

// Commands the main window passes here.
constexpr ULONG kCmdSavePosition = 145;
constexpr ULONG kCmdProductInfo = 271;
constexpr ULONG kCmdPrint = 274;
constexpr ULONG kCmdSearchFunction = 282;
constexpr ULONG kCmdSelectThreads = 714;

// The exit code of a program that found no stored profile location.
constexpr int kExitNoProfileLocation = 1;

// ---- Preferences: x, y, cx, cy of the frame, signed 16-bit, 8 bytes ----
constexpr const char* kPreferencesKey = "PREFERENCES";
constexpr ULONG kPreferencesSize = 8;
struct Preferences {
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
};

// ---- The program's state, filled by the start-up ----
struct ProgramState {
  HAB hab = 0;
  HWND frame = 0, client = 0, graph = 0;
  HMQ builder_queue = 0;               // where requests (WM_USER+3) go
  int requests_pending = 0;            // requests posted and not yet answered (main thread only)
  std::string program_path;            // argv[0] in upper case: the profile application
  std::string trace_file;              // the trace file's name
  vorndale::TraceData* data = nullptr;  // the loaded trace
  vorndale::GraphBuilder* builder = nullptr;
  std::string large_trace_question;  // the large-trace question's text; empty when not asked
  Preferences preferences;
  // The view's selection (the program's): deselects the current object and
  // selects `node`. Null leaves the selection alone.
  void (*select_node)(HWND graph, ULONG node) = nullptr;
};
ProgramState& programState();

// ---- Printing (File > Print) ----
// Called by the paint callback on its first call: fills the print job for
// this graph window and the presentation space it paints with, creates
// "\SEM32\PRINT" and starts the print thread. A second instance, which finds
// the name taken, waits on an unnamed event semaphore of its own.
void setUpPrinting(HWND graph, HPS ps);
// Command 274: posts one print to the print thread and waits (wait pointer)
// until it has copied the window. Nothing when printing was never set up.
void printGraph();
// Ends the print thread after the print in progress and closes its
// semaphores; the next setUpPrinting starts again. For the program's end.
void endPrinting();

// ---- Preferences ----
enum PreferencesResult : int { kPrefsNotRead = 0, kPrefsRead = 1, kPrefsNoLocation = -1 };
// Reads "PREFERENCES" of application `programPath` into `prefs`: kPrefsRead
// for exactly 8 bytes; an entry of another size leaves zeros. Without a
// stored profile location: beep, the 11067/11068 box and kPrefsNoLocation,
// after which the program ends with kExitNoProfileLocation.
int loadPreferences(const std::string& programPath, Preferences& prefs);
// Takes the frame's position when it is neither minimised nor maximised
// (else `prefs` keeps the last values) and writes the 8 bytes. kPrefsRead
// when written, kPrefsNotRead when the profile could not be written,
// kPrefsNoLocation as for loading.
int savePreferences(const std::string& programPath, HWND frame, Preferences& prefs);
// The 8 stored bytes and back (little-endian).
void encodePreferences(const Preferences& prefs, BYTE out[kPreferencesSize]);
Preferences decodePreferences(const BYTE in[kPreferencesSize]);

// ---- Program messages ----
// Types 0 to 5: a box on the desktop owned by `owner` (the frame), caption
// string 11003 + the type's caption, the type's icon, OK, window id 1.
// Returns the button.
ULONG showProgramMessage(HWND owner, int type, const std::string& text);
// The loader's messages (types 4 and 5) through showProgramMessage.
class ProgramMessages : public vorndale::LoadMessages {
 public:
  explicit ProgramMessages(HWND owner) : owner_(owner) {}
  void show(int type, const std::string& text) override { showProgramMessage(owner_, type, text); }
  void set_owner(HWND owner) { owner_ = owner; }

 private:
  HWND owner_;
};

// ---- Window title ----
// Sets the frame's title to `title`, with ":n" appended when other
// processes' task-list entries already show it (n = the largest number
// they carry + 1, an entry without a number counting 1).
void setWindowTitle(HWND frame, const std::string& title);
// The ":n" rule alone: `others` are other processes' entry titles.
std::string numberedTitle(const std::string& title, const std::vector<std::string>& others);

// ---- Dialogs ----
// Product information (700), modal, owned by the client.
void showProductInformation(HWND client);
// Keeps only Move, Close and Window list in a dialog's system menu.
void pruneSystemMenu(HWND dialog);
// The dialog placement rule: 3 pixels inside the owner's top left corner,
// kept on the screen; centred without an owner.
void placeDialog(HWND dialog);

// Enter or a double click on the current object: Function Information (810)
// for a node, Who Calls Whom (820) for an arc; nothing when the object has
// no record. `cursor` is the cursor's point in desktop coordinates (820 opens
// beside it).
void openObjectDialog(HWND graph, ULONG object, POINTL cursor);
// Function Search (280), owned by the client: the node found, 0 when
// cancelled.
ULONG searchFunction(HWND client, HWND graph);
// Select Threads (500), owned by the frame: true when the selection changed,
// and then request 3 is posted to the builder.
bool selectThreads(HWND frame, HWND graph);

// Posts a builder request (WM_USER+3) to programState().builder_queue.
bool postBuilderRequest(ULONG code, HWND graph, ULONG node = 0);
// True while a request is posted and not yet answered: the builder may be
// writing its state, which the main thread then leaves alone.
bool builderBusy();

}  // namespace vorndale_app
