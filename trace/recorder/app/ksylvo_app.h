// KSYLVO's program side: the per-program trace settings (TraceOptions) kept
// in the private profile, and the rules the set-up and its dialogs follow
// (default trace file, parameter string, Buffer Control text, call-depth
// paging, the diagram selection's buttons).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os2/os2.h"

namespace ksylvo {
class Reader;
}

namespace ksylvo_app {

// ---- TraceOptions: 152 bytes, little-endian, no padding ----
constexpr std::size_t kTraceOptionsSize = 152;
constexpr std::size_t kTraceFileNameSize = 64;
constexpr int kThreads = 16;
constexpr const char* kOptionsKey = "OPTIONS";

struct TraceOptions {
  std::array<std::int16_t, 4> windowPos{64, 200, 512, 256};  // x, y, cx, cy
  std::int32_t timeStamps = -1;                               // -1 every event stamped, 0 none
  std::uint16_t bufferSize = 4;                               // units of 64 KB, 1 to 32
  std::uint32_t bufferWrap = 0;
  std::uint32_t fileAccess = 0;
  std::uint16_t timeout = 0;  // seconds, 0 to 3600; 0 no limit
  std::array<std::int32_t, kThreads> callDepth{128, 128, 128, 128, 128, 128, 128, 128,
                                               128, 128, 128, 128, 128, 128, 128, 128};
  std::string traceFileName;  // at most 63 characters
};

// The record's bytes; the name is cut to 63 characters and NUL-filled.
std::array<std::uint8_t, kTraceOptionsSize> encodeTraceOptions(const TraceOptions& options);
// Reads a stored record: only exactly 152 bytes whose values are in range
// (buffer size 1 to 32, depths 0 to 128, timeout at most 3600, a NUL in the
// name) are used. Returns false and leaves `options` alone otherwise.
bool decodeTraceOptions(const std::uint8_t* data, std::size_t size, TraceOptions& options);

// Reads "OPTIONS" of application `app` from the private profile at
// `profile`; true when a record was used. A profile that cannot be opened or
// a rejected record leaves the defaults.
bool readTraceOptions(const std::string& profile, const std::string& app, TraceOptions& options);
// Writes the record; false when the profile cannot be opened.
bool writeTraceOptions(const std::string& profile, const std::string& app, const TraceOptions& options);

// ---- TraceMarks: the outline's marks, key "PROGRAM" ----
constexpr const char* kMarksKey = "PROGRAM";
constexpr std::uint8_t kMarkDisabled = 0x80, kMarkTrigger = 0x10, kMarkBits = kMarkDisabled | kMarkTrigger;

// One record: level 1 executable, 2 object file, 3 function; its mark bits;
// its name.
struct MarkRecord {
  std::uint8_t level = 0;
  std::uint8_t marks = 0;
  std::string name;
  bool operator==(const MarkRecord&) const = default;
};

// Records of 1 level byte, 1 mark byte, a 16-bit little-endian name length
// and the name, without header. Only the bits 0x90 are kept; a record whose
// name runs past the end ends the reading (the records before it stay).
std::vector<MarkRecord> decodeTraceMarks(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> encodeTraceMarks(const std::vector<MarkRecord>& records);
// Reads "PROGRAM" (only an entry longer than 3 bytes, read whole); false
// when there are no marks to apply.
bool readTraceMarks(const std::string& profile, const std::string& app, std::vector<MarkRecord>& records);
// Stores the records; with none the stored entry is deleted, so old marks
// never come back. False when the profile cannot be opened.
bool writeTraceMarks(const std::string& profile, const std::string& app, const std::vector<MarkRecord>& records);

// ---- The set-up's process-wide state ----
// One instance for the whole run of KSYLVO, filled by the start-up; the
// outline and the buttons bar read it and set the two requests.
struct SetupState {
  std::string mainTitle = "SYLVO - ";  // frame title and formatted boxes' caption, at most 79
  std::string programName;             // as the user gave it, whole
  std::string programParameters;
  bool unattended = false;     // SYLVO=GO
  bool offerDiagrams = true;   // the diagram selection follows a complete run
  std::string currentTraceFile, defaultTraceFile;
  bool traceRequested = false, saveSettingsRequested = false;
  int logoTime = -1;  // ms the product information stays; -1 until OK
  std::array<std::string, 13> outlineTexts;  // strings 6259 to 6271
  std::string triggerWord;                   // string 6278
  TraceOptions options;
  std::string profilePath;  // the private profile (as stored, case kept)
  std::string application;  // the profile application: the executable's file name
  ksylvo::Reader* reader = nullptr;  // the traced program's tables, once loaded
  HWND frame = 0, client = 0;        // the set-up frame and its client
};
SetupState& setupState();

// ---- The program ----
// KSYLVO's entry: `main` returns what it returns. Tests run it on a thread
// of their own under the window system's test driver, one run at a time.
int ksylvoMain(int argc, char** argv);

// A box on the desktop with the printf-style text (at most 767 characters),
// caption mainTitle, the given style. Cancel ends the program (exit code 1);
// otherwise the answer is returned.
USHORT showFormatted(ULONG style, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text with the critical icon, no caption, OK; then the program ends
// with exit code 1. From a thread other than the entry's the traced program
// is killed and that thread ends; the entry ends once the run is over.
[[noreturn]] void showFatal(const std::string& text);
// Deletes every system-menu item whose id is not in `keep` (ended by 0).
void trimSystemMenu(HWND window, const USHORT* keep);
// The frame's title becomes text1 + text2 when it has a window-list entry.
void setFrameTitle(HWND frame, const std::string& text1, const std::string& text2);

// ---- Start-up rules ----
// The trace file beside the executable: its full path without the last
// component's extension, then ".TRC"; the file's name in upper case, its
// directories as they stand.
std::string defaultTraceFile(const std::string& executablePath);
// The traced program's parameter string from KSYLVO's arguments after the
// program: joined by blanks, an argument with blanks or quotes (or an empty
// one) in quotes with \" for a quote, so the program gets the same arguments.
std::string joinParameters(const std::vector<std::string>& arguments);

// ---- Dialog rules ----
// Buffer Control's text: the template's placeholders "%" in order take the
// size ("64K"), the calls the buffer holds ("4,681") and, when present,
// `stampsOn` or `stampsOff`.
std::string bufferControlText(const std::string& templ, int bufferSize, bool timeStamps, const std::string& stampsOn,
                              const std::string& stampsOff);
// Page Up (+15) and Page Down (-15) on a call depth, wrapping within 0-128.
int pageCallDepth(int value, bool up);

// The diagram selection's buttons after a run.
struct DiagramButton {
  int id;
  const char* program;
  bool fullName;  // the parameter is fullFileName of the trace file
  bool enabled;
};
struct DiagramChoice {
  std::vector<DiagramButton> buttons;  // 502 to 506
  bool largeBox = false;               // string 6256, caption 6255
  bool noEventsBox = false;            // string 6319, caption 6318
};
DiagramChoice diagramChoice(const std::string& summary, bool timeStamps, bool largeTrace, bool overOneHour);

// ---- Dialogs (need the window system and KSYLVO's resources) ----
// What the dialogs show of the run: the message-box caption and the traced
// program's names.
struct DialogContext {
  std::string mainTitle = "SYLVO - ";
  std::string programName;      // as the user gave it
  std::string programBaseName;  // executable's name without directory, cut at its first "."
};
void setDialogContext(const DialogContext& context);
// Appends the program's base name to a dialog's title (255 characters in all).
void appendProgramToTitle(HWND dialog);

// Startup Information (800): 0 OK (program and parameters read), 1 Cancel.
int startupDialog(std::string& program, HWND owner, std::string& parameters);
// Select Clock (200): the new timeStamps.
std::int32_t selectClock(HWND owner, std::int32_t timeStamps);
// Set Call Depth (100): true on OK, and only then the depths are copied back.
bool callDepthDialog(HWND owner, std::array<std::int32_t, kThreads>& depths);
// Name Trace File (96): the new name (the current one on Cancel).
std::string nameTraceFile(HWND owner, const std::string& current);
// Buffer Control (400): the new buffer size; `wrap` takes the wrap choice.
std::uint16_t bufferControl(HWND owner, std::uint16_t bufferSize, std::uint32_t* wrap, std::int32_t timeStamps);
// Timeout Control (600): the new timeout.
std::uint16_t timeoutControl(HWND owner, std::uint16_t timeout);
// Diagram selection (500) after a run: starts the program chosen.
void diagramSelection(const std::string& summary, std::int32_t timeStamps, const std::string& traceFile,
                      bool largeTrace, bool overOneHour);

// ---- The set-up's requests (the set-up window and the buttons bar set them) ----
// The set-up's state (traceRequested, saveSettingsRequested, unattended):
// SetupState and setupState() above.

// ---- The outline of the traced program ("DIAGRAM"), the buttons bar
// ("BUTTONS") and the marks ----
// The program's order: setOutlineTexts(loadOutlineTexts(...)) and
// registerOutlineClasses at start-up; the set-up window's client creates the
// outline, the bar and the scroll bars; buildOutline(reader); with the
// settings readTraceMarks; the bar sets setupState() and posts WM_QUIT; then
// writeTraceMarks when saving, applyMarks and triggerCount() > 0 for the run.
// Node flags; the marks store 0x80 and 0x10.
constexpr std::uint16_t kNodeTraceable = 0x0001, kNodeExpandable = 0x0002, kNodeExpanded = 0x0004,
                        kNodeTrigger = 0x0010, kNodeTriggerAllowed = 0x0020, kNodeDisabled = 0x0080,
                        kNodeParentDisabled = 0x0100, kNodeTraced = 0x0200, kNodeChildrenDisabled = 0x0400,
                        kNodeEdited = 0x0800;

// One node: an executable (2 rows collapsed), an object file or a function
// (1 row). `rows` counts the rows the node occupies with its shown children.
struct OutlineNode {
  std::uint16_t flags = 0;
  std::uint16_t rows = 1;
  std::string name;    // an executable's full path; an object file's or function's name
  bool loaded = false;  // children were read from the reader
  std::vector<OutlineNode> children;
};

// What the outline asks of the executable reader; indexes are 1-based.
class OutlineSource {
 public:
  struct Item {
    std::string name;
    std::uint16_t flags = 0;
  };
  virtual ~OutlineSource() = default;
  // Full names; flags 0x0001 carries the hook object, 0x0002 symbols read.
  virtual std::vector<Item> modules() = 0;
  virtual std::string moduleBaseName(std::size_t module) = 0;
  // Flags 0x0001 traceable, 0x0002 has functions.
  virtual std::vector<Item> objectFiles(std::size_t module) = 0;
  // Flags 0x0001 traceable, 0x0020 may be a trigger.
  virtual std::vector<Item> functions(std::size_t module, std::size_t objectFile) = 0;
  virtual int activateModuleHooks(std::size_t module, bool apply) = 0;
  virtual int setFunctionHook(std::size_t module, std::size_t objectFile, std::size_t function, bool enable,
                              bool trigger) = 0;
};
std::unique_ptr<OutlineSource> readerOutlineSource(ksylvo::Reader& reader);

// The texts of the outline, its popup and Edit menus and the buttons bar.
struct OutlineTexts {
  // Strings 6259 to 6271.
  std::array<std::string, 13> popup{"Show object files", "Hide object files", "Enable object files",
                                    "Disable object files", "Show functions", "Hide functions", "Enable functions",
                                    "Disable functions", "Enable ", "Disable ", "Set trigger function",
                                    "Reset trigger function", "Trigger function"};
  std::string function = "function", objectFile = "object file", executableFile = "executable file";  // 6008-6010
  std::string trigger = "trigger";                                                                       // 6278
  // Strings 6300 to 6313: the Edit menu's items 60 to 73.
  std::array<std::string, 14> edit{"~Show object files", "~Hide object files", "~Enable executable file",
                                   "~Disable executable file", "E~nable object files", "D~isable object files",
                                   "~Show functions", "~Hide functions", "~Enable object file",
                                   "~Disable object file", "E~nable functions", "D~isable functions",
                                   "~Enable function", "~Disable function"};
  std::string traceButton = "~Trace", saveSettings = "~Save settings";  // 6244, 6246
};
// The texts from the program's string resources; a missing one keeps its
// default.
OutlineTexts loadOutlineTexts(HAB hab, HMODULE module = NULLHANDLE);
void setOutlineTexts(const OutlineTexts& texts);

// Start-up: the executables of the reader's module table, collapsed, with
// their derived bits. Replaces any earlier outline.
void buildOutline(ksylvo::Reader& reader);
void buildOutline(std::unique_ptr<OutlineSource> source);
const std::vector<OutlineNode>& outlineExecutables();

// Reads "PROGRAM" and applies the records to the nodes (executables matched
// by base name, then object files and functions by name; unmatched records
// are skipped with everything below them). True when marks were read.
bool readTraceMarks(const std::string& profile, const std::string& app);
// Applies records to the outline as readTraceMarks does.
void applyMarkRecords(const std::vector<MarkRecord>& records);
// The records of the disabled, trigger and edited nodes and their ancestors
// (which become edited), in outline order.
std::vector<MarkRecord> outlineMarkRecords();
// Stores outlineMarkRecords(); none deletes the stored entry.
bool writeTraceMarks(const std::string& profile, const std::string& app);
// Before the run: switches on the hooks of traced executables and reports
// the loaded functions' states to the reader.
void applyMarks();
// Functions marked as trigger.
int triggerCount();
// Default setup: drops the object files and functions and their marks.
void resetOutline();

// 1 executable, 2 object file, 3 function: the one operation that changes
// marks and expansion. Actions on an executable or object file: 1 expand or
// collapse, 2 toggle disabled, 3 enable all children, 4 disable all
// children; on a function: 1 toggle disabled, 2 toggle trigger. A refused
// action beeps and changes nothing; false then.
bool outlineCommand(int row, int action);
// The level at a row (0 past the end).
int nodeLevelAtRow(int row);

// The outline's window state.
struct OutlineView {
  int topRow = 0, selectedRow = -1, totalRows = 0, maxTopRow = 0, visibleRows = 0;
  int hScrollPos = 0, hScrollMax = 0;
  bool showSelection = true;
};
OutlineView outlineView();

// The window classes "DIAGRAM" (the outline, child 51 of the set-up
// window's client) and "BUTTONS" (the bar, child 50, with Trace 53 and Save
// settings 56).
constexpr ULONG kOutlineId = 51, kButtonsId = 50, kVScrollId = 52, kHScrollId = 55, kTraceButtonId = 53,
                kSaveSettingsId = 56, kEditMenuId = 40, kPopupMenuId = 410;
bool registerOutlineClasses(HAB hab);
// The Edit menu (40) on its WM_INITMENU: its items for the selected node.
void initEditMenu(HWND editMenu);
// The popup menu (template 410) of a row.
void showPopup(HWND window, int row);
// The set-up window's client hands over WM_INITMENU, WM_MENUEND, WM_VSCROLL,
// WM_HSCROLL and the commands 48, 49, 60-73, 411-415; true when the message
// was the outline's (then *result holds the answer).
bool outlineClientMessage(HWND client, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result);

}  // namespace ksylvo_app
