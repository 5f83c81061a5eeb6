// plughost: the project host's stand-in for testing option plug-ins. It
// opens a project file through FENDREL, shows the project's actions and
// files in its frame, loads an action's options plug-in by module name
// (DosLoadModule, so along LIBPATH, then beside the program and in its
// ../lib), resolves its exports by name and calls them on the host's own
// buffers, list boxes and callbacks.
//
//   plughost PROJECT [SCRIPT]
//
// Without SCRIPT the frame runs until it is closed (on a desktop with
// TOOLSET_PM_BACKEND=x11): the Project menu chooses Options, Target, Free
// dependencies, loads compiler output into the output list and turns its
// selected line into file, line and help panel.
//
// A script is read line by line; blank lines and lines starting with '#' are
// skipped. Each command is echoed as "> LINE", then its results are printed.
// TEXT runs to the end of the line and may use the escapes of
// toolset/text_escape.h (\" \\ \n \t \xhh); texts are printed in that form
// between quotes. On start the project is printed: its actions (title,
// class, options module, scope), files, each action's options record and
// the plug-ins' entries (application QVRNOPTS, key QVRN::FILE:: or
// QVRN::PRJ:: then CLASS::TITLE).
//
//   action INDEX            choose an action (the actions list box)
//   pick INDEX...           select files (the files list box); "pick" alone
//                           selects none
//   msgbox ID BUTTON [help] [png FILE]
//                           answer the message boxes of id ID in the next
//                           plug-in call (BUTTON: ok cancel yes no enter);
//                           with png, save the window the box belongs to
//                           (as it shows behind the box) in FILE, or log
//                           that none is shown
//   dialog ID STEP[; STEP]  script dialog ID of the next plug-in call; each
//                           step runs when the window system is idle:
//                             (CONTROL is an id, or PAGE/CONTROL: the control
//                             within the window of id PAGE, such as a notebook
//                             page's own Reset Page button)
//                             text CONTROL TEXT  set a control's text
//                             push CONTROL       the button's command to its owner
//                             click CONTROL      a button clicked (BM_CLICK: check
//                                                boxes and radio buttons notify)
//                             undo CONTROL       MLM_UNDO to a multi-line field
//                             items CONTROL      log a list box's items
//                             select CONTROL N   select item N of a list or
//                                                combination box
//                             focus              log the id of the focus window
//                             title              log the dialog's window title
//                             page NOTEBOOK      log the id of the notebook's top page
//                             look NOTEBOOK      turn to every page of the notebook
//                                                as it stands and log what a person
//                                                would see cut: the book outside the
//                                                dialog's client area, a page outside
//                                                the book's page area, a shown control
//                                                reaching out of its page
//                             read NOTEBOOK      turn to every page of the notebook
//                                                and log, a line a page, the texts
//                                                of its shown static texts, group
//                                                boxes and buttons (without the
//                                                mnemonic marks), as a person reads them
//                             png NOTEBOOK N FILE  turn the notebook to its Nth
//                                                page (from 1) and save the dialog
//                                                as a PNG picture in FILE
//                             diskfull on|off    project-file writes fail (or
//                                                succeed again) from here on
//                             key VK             a virtual key (F1, F2, ESC,
//                                                ENTER, DOWN, TAB) to the focus
//                             helperror CODE     a help manager error reported
//                                                to the dialog's help instance
//                             close              WM_CLOSE to the dialog
//   options [defaults]      the action's OPTIONS export (file scope unless
//                           the action's scope is the project); prints its
//                           result, the boxes shown, the host's buffer
//                           growth, the record and the plug-in's entry; a
//                           record handed back is written to the project
//   target [SIZE] [notargets] [nodependencies] [path0] [path=LIST] [refuse=KIND]
//                           the action's TARGET export on the picked files
//                           (all when none is picked), a command buffer of
//                           SIZE bytes (512), a search-path buffer of 4
//                           bytes (path0: of none, and every byte of it is
//                           printed; path=LIST: holding LIST); refuse=KIND
//                           refuses growing that buffer (command, path,
//                           targets, dependencies); prints the
//                           result, command,
//                           file flags, used count, targets, dependencies,
//                           search path, growth, notifications and the slot
//   free                    the action's FREEBUFFER export on the slot; clears it
//   filedlg TEXT            the name chosen in the next file dialog (relative
//                           to the script's folder)
//   loadoutput              the output list box from a file the file dialog
//                           chooses; prints the number of lines
//   goto                    the action's parse-error export on the output
//                           list, then the selected line's file, line and
//                           help panel (the resource-id export)
// (options, target, free, loadoutput and goto are the frame's menu commands)
//   load MODULE             load a plug-in; prints DosLoadModule's code
//   output TEXT             append a line to the output list box
//   file TEXT               append a name to the error-file list box
//   select INDEX            select an item of the output list box
//   clear                   empty the output and error-file list boxes
//   parseerror EXPORT       call the parse-error export (output list, 0,
//                           &first, &last, error-file list, &file): prints its
//                           result, the three cells, every output line's
//                           item handle and the error-file list
//   resourceid EXPORT TEXT  call the resource-id export on TEXT; prints the
//                           panel id
//   helpfile EXPORT         call the help-file export on a 64-byte buffer
//                           filled with 0xFF; prints its result and the bytes
//                           it wrote (up to the last one changed)
//   unload                  free the loaded plug-in
//   title TEXT              the title handed to later OPTIONS and TARGET
//                           calls ("plughost" until then)
//
// The exit code is 0 when every command ran, 1 when a command failed (a
// plug-in did not load, an export is missing, an export returned 8, a box or
// dialog went unanswered, a list box refused a command, a script line is
// malformed, a dialog step comes after the dialog was dismissed), 2 when
// the project or the script is missing, a directory, no regular file or
// cannot be read (the project is never made), 3 when
// OS2_PM_DETECT=DIR is set and the window detector found something in a
// picture the script saved (each picture and its findings also go to DIR,
// the findings to stderr).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "fendrel/fendrel.h"
#include "os2/os2.h"
#include "os2/seam.h"
#include "pm_testkit.h"
#include "toolset/text_escape.h"

// The window detector over a picture the script saved (OS2_PM_DETECT).
void detect(HWND hwnd, const std::string& file);

namespace {

typedef ULONG (*ParseErrorFn)(HWND, ULONG, PUSHORT, PUSHORT, HWND, PUSHORT);
typedef ULONG (*ResourceIdFn)(PSZ);
typedef ULONG (*HelpFileFn)(PSZ);
typedef ULONG (*OptionsFn)(HWND, HMODULE, const char*, const char*, const host_action*, ULONG, ULONG*, void*,
                           host_realloc_fn, ULONG);
typedef ULONG (*TargetFn)(void**, HWND, HMODULE, const char*, const char*, ULONG, ULONG, void*, ULONG, char*, ULONG,
                          char*, file_list*, name_list*, name_list*, host_realloc_fn, host_notify_fn, ULONG);
typedef void (*FreeFn)(void*);

constexpr size_t kItemRoom = 512;
constexpr char kOptionsApp[] = "QVRNOPTS";
constexpr char kTitle[] = "plughost";
constexpr ULONG kCommandRoom = 512, kPathRoom = 4, kNameRoom = 8;
enum : USHORT {
  kIdActions = 10,
  kIdFiles,
  kIdOutput,
  kIdErrorFiles,
  kCmdOptions = 110,
  kCmdTarget,
  kCmdFree,
  kCmdLoadOutput,
  kCmdGoToError,
  kCmdExit
};

// The exports of the plug-ins this host knows, by module name.
struct PluginExports {
  const char* module;
  const char* options;
  const char* target;
  const char* free;
  const char* parse_error;
  const char* resource_id;
};
constexpr PluginExports kPlugins[] = {
    {"QVRNYCX2", "FDLQUERYCOMPILEOPTIONS", "FDLQUERYCOMPILETARGET", "FDLCOMPILEFREEBUFFER", "FDLCOMPILEPARSEERROR",
     "FDLQUERYCOMPILERESOURCEID"},
    {"PLUGFIXT", "FDLQUERYFIXTOPTIONS", "FDLQUERYFIXTTARGET", "FDLFIXTFREEBUFFER", nullptr, nullptr},
    {"QVRNYLK2", "FDLQUERYLINKOPTIONS", "FDLQUERYLINKTARGET", nullptr, nullptr, nullptr},
    {"QVRNYBW2", "FDLQUERYBROWSEOPTIONS", "FDLQUERYBROWSETARGET", nullptr, nullptr, nullptr},
    {"QVRNSYL2", "FDLQUERYANALYZEOPTIONS", "FDLQUERYANALYZETARGET", nullptr, nullptr, nullptr},
};

const PluginExports* exports_of(const std::string& module) {
  for (const PluginExports& p : kPlugins)
    if (strcasecmp(p.module, module.c_str()) == 0) return &p;
  return nullptr;
}

std::string quoted(const std::string& text) { return "\"" + toolset::escape_text(text) + "\""; }

// The first window of id among parent's descendants (notebook pages
// included), or 0.
HWND descendant(HWND parent, USHORT id) {
  std::vector<HWND> todo{parent};
  while (!todo.empty()) {
    HWND at = todo.back();
    todo.pop_back();
    HWND found = 0;
    HENUM e = WinBeginEnumWindows(at);
    for (HWND child; (child = WinGetNextWindow(e)) != 0;) {
      if (found == 0 && WinQueryWindowUShort(child, QWS_ID) == id) found = child;
      todo.push_back(child);
    }
    WinEndEnumWindows(e);
    if (found != 0) return found;
  }
  return 0;
}

const char* scope_name(uint8_t scope) {
  switch (scope) {
    case kScopeProject:
      return "project";
    case kScopeFile:
      return "file";
    case kScopeBoth:
      return "both";
    default:
      return "?";
  }
}

struct Action {
  std::string title, action_class, module;
  uint8_t scope;
  void* record = nullptr;  // the options record (malloc), grown by host_realloc
  ULONG record_size = 0;      // the record's length
  ULONG record_capacity = 0;  // its buffer's size: the length changes only through an OK's size cell
};

struct MsgBoxAnswer {
  int id;
  ULONG button;
  bool help;
  std::string picture;  // where to save the box's owner as it shows behind the box
};

class Host;
Host* g_host = nullptr;

class Host {
 public:
  Host(std::string project, std::string script) : project_(std::move(project)), scripted_(!script.empty()) {
    const size_t slash = script.find_last_of('/');
    if (slash != std::string::npos) script_dir_ = script.substr(0, slash);
    g_host = this;
  }
  ~Host() {
    g_host = nullptr;
    release_slot();
    if (module_ != 0) DosFreeModule(module_);
    for (Action& a : actions_) std::free(a.record);
    if (frame_ != 0) WinDestroyWindow(frame_);
    if (hmq_ != 0) WinDestroyMsgQueue(hmq_);
    if (hab_ != 0) WinTerminate(hab_);
  }

  bool open();
  bool read_project();
  void print_project();
  void run_frame() {
    QMSG qmsg;
    while (WinGetMsg(hab_, &qmsg, 0, 0, 0)) WinDispatchMsg(hab_, &qmsg);
  }
  // Runs one script command; false when it failed.
  bool run(const std::string& command, const std::string& rest);
  MRESULT client_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

  void* grow(void* buffer, uint32_t size);
  void notified(const char* name) { log_.push_back("notify " + quoted(shown(name != nullptr ? name : "(null)"))); }
  // The process's directory in a name the plug-in built is shown as "<cwd>",
  // so that logs do not depend on where the tree lies.
  std::string shown(std::string text) const {
    char cwd[CCHMAXPATH * 2] = {};
    if (DosQueryPathInfo(".", FIL_QUERYFULLNAME, cwd, sizeof cwd) != NO_ERROR || cwd[0] == '\0') return text;
    const std::string prefix = cwd;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 5))
      text.replace(at, prefix.size(), "<cwd>");
    // The project file by its own name, as the project's header shows it.
    const size_t slash = project_.find_last_of('/');
    if (slash != std::string::npos)
      for (size_t at = text.find(project_); at != std::string::npos; at = text.find(project_, at + 1))
        text.replace(at, project_.size(), project_.substr(slash + 1));
    return text;
  }

  static bool fail(const std::string& why) {
    std::printf("error: %s\n", why.c_str());
    return false;
  }

 private:
  HWND list(USHORT id) const { return WinWindowFromID(client_, id); }
  bool load(const std::string& name);
  bool load_for_action(const Action& action);
  PFN resolve(const char* name);
  static bool decode(const std::string& text, std::string& out);
  bool append(HWND list, const std::string& text);
  bool select(const std::string& text);
  void look(pmtest::Driver* d, HWND dialog, USHORT notebook_id);
  void read(pmtest::Driver* d, HWND dialog, USHORT notebook_id);
  static std::string item_text(HWND list, LONG item);
  void print_lists();
  bool parse_error(const std::string& name);
  bool resource_id(const std::string& rest);
  bool help_file(const std::string& name);
  bool choose_action(const std::string& text);
  bool pick(const std::string& text);
  bool queue_box(const std::string& text);
  bool queue_dialog(const std::string& text);
  bool options(const std::string& rest);
  bool target(const std::string& rest);
  bool free_dependencies();
  // At the end: a context still parked in the slot goes back to the plug-in
  // that made it.
  void release_slot();
  bool load_output_file();
  bool go_to_error();
  Action* chosen();
  std::string entry_key(const Action& action, bool file_scope) const {
    return std::string("QVRN::") + (file_scope ? "FILE::" : "PRJ::") + action.action_class + "::" + action.title;
  }
  void print_entry(const Action& action);
  void print_record(const char* label, const void* record, ULONG size);
  // The driver that answers the boxes and dialogs of one plug-in call, made
  // from what the script queued; its logs and failures are printed after.
  std::unique_ptr<pmtest::Driver> begin_call();
  bool end_call(std::unique_ptr<pmtest::Driver> driver);

  std::string project_;
  bool scripted_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND frame_ = 0, client_ = 0;
  HMODULE module_ = 0;
  std::string module_name_;
  std::vector<Action> actions_;
  std::vector<std::string> files_;
  void* slot_ = nullptr;  // the dependency-context slot of the project
  std::string slot_module_;  // the plug-in whose context it holds
  std::vector<MsgBoxAnswer> boxes_;
  std::vector<std::string> file_answers_;  // names chosen in the next file dialog
  std::string script_dir_;
  std::map<USHORT, std::string> dialogs_;
  pmtest::Driver* driver_ = nullptr;
  bool unanswered_ = false;  // a scripted dialog was left open, or a step came after its dismissal
  std::string command_args_;  // the script's arguments of a menu command
  std::string title_ = kTitle;  // the title handed to the exports
  std::string refused_growth_;  // a buffer kind whose growth this TARGET call refuses
  bool command_ok_ = false;
  ULONG last_parse_rc_ = 0;
  // Buffers of the current TARGET call, which host_realloc may replace.
  char* command_ = nullptr;
  ULONG command_size_ = 0;
  char* path_ = nullptr;
  ULONG path_size_ = 0;
  name_list* targets_ = nullptr;
  name_list* dependencies_ = nullptr;
  Action* record_owner_ = nullptr;
  std::vector<std::string> log_;
};

void* APIENTRY host_realloc(void* buffer, uint32_t size) { return g_host != nullptr ? g_host->grow(buffer, size) : nullptr; }

uint32_t APIENTRY host_notify(const char* name) {
  if (g_host != nullptr) g_host->notified(name);
  return 0;
}

MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (g_host != nullptr) return g_host->client_message(hwnd, msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool Host::open() {
  hab_ = WinInitialize(0);
  hmq_ = WinCreateMsgQueue(hab_, 0);
  if (hmq_ == 0) return false;
  if (!WinRegisterClass(hab_, "PlugHost", client_proc, CS_SIZEREDRAW, 0)) return false;
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU | FCF_TASKLIST;
  frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "PlugHost", kTitle, 0, 0, 1, &client_);
  if (frame_ == 0) return false;
  const struct {
    USHORT id;
    ULONG style;
  } lists[] = {{kIdActions, 0}, {kIdFiles, LS_MULTIPLESEL}, {kIdOutput, LS_HORZSCROLL}, {kIdErrorFiles, 0}};
  for (const auto& l : lists)
    if (WinCreateWindow(client_, WC_LISTBOX, nullptr, WS_VISIBLE | l.style, 0, 0, 10, 10, client_, HWND_TOP, l.id,
                        nullptr, nullptr) == 0)
      return false;
  WinSetWindowPos(frame_, HWND_TOP, 20, 20, 640, 480, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  return true;
}

MRESULT Host::client_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_SIZE: {
      // Actions and files on the left, output and error files on the right.
      LONG cx = SHORT1FROMMP(mp2), cy = SHORT2FROMMP(mp2);
      LONG half_x = cx / 2, half_y = cy / 2;
      WinSetWindowPos(WinWindowFromID(hwnd, kIdActions), 0, 0, half_y, half_x, cy - half_y, SWP_MOVE | SWP_SIZE);
      WinSetWindowPos(WinWindowFromID(hwnd, kIdFiles), 0, 0, 0, half_x, half_y, SWP_MOVE | SWP_SIZE);
      WinSetWindowPos(WinWindowFromID(hwnd, kIdOutput), 0, half_x, half_y, cx - half_x, cy - half_y,
                      SWP_MOVE | SWP_SIZE);
      WinSetWindowPos(WinWindowFromID(hwnd, kIdErrorFiles), 0, half_x, 0, cx - half_x, half_y, SWP_MOVE | SWP_SIZE);
      return MRFROMLONG(0);
    }
    case WM_PAINT: {
      RECTL rect;
      HPS hps = WinBeginPaint(hwnd, 0, &rect);
      WinFillRect(hps, &rect, SYSCLR_WINDOW);
      WinEndPaint(hps);
      return MRFROMLONG(0);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case kCmdOptions:
          command_ok_ = options(command_args_);
          break;
        case kCmdTarget:
          command_ok_ = target(command_args_);
          break;
        case kCmdFree:
          command_ok_ = free_dependencies();
          break;
        case kCmdLoadOutput:
          command_ok_ = load_output_file();
          break;
        case kCmdGoToError:
          command_ok_ = go_to_error();
          break;
        case kCmdExit:
          WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
          break;
        default:
          break;
      }
      std::fflush(stdout);
      return MRFROMLONG(0);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// ---- The project ---------------------------------------------------------------

bool Host::read_project() {
  host_action_list* listed = nullptr;
  FdlPrjQueryActions(project_.c_str(), 0, &listed);
  if (listed != nullptr) {
    for (uint32_t i = 0; i < listed->count; ++i) {
      const host_action* a = listed->actions[i];
      actions_.push_back(Action{a->title, a->action_class, a->options_module, a->scope});
    }
  }
  release_action_list(listed);
  HPROJECT project = FdlOpenProjectFile(hab_, project_.c_str(), 50);
  if (project == 0) return false;
  uint32_t size = 0;
  FdlQueryProjectData(project, "FDL_FILES", "FILES", nullptr, &size);
  if (size != 0) {
    std::string text(size, '\0');
    if (FdlQueryProjectData(project, "FDL_FILES", "FILES", text.data(), &size)) {
      text.resize(std::strlen(text.c_str()));
      std::stringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) files_.push_back(line);
    }
  }
  for (Action& a : actions_) {
    const std::string key = a.action_class + "::" + a.title;
    uint32_t needed = 0;
    FdlQueryProjectData(project, "FDL_OPTIONS", key.c_str(), nullptr, &needed);
    if (needed == 0) continue;
    a.record = std::malloc(needed);
    if (a.record == nullptr) continue;
    a.record_size = needed;
    if (!FdlQueryProjectData(project, "FDL_OPTIONS", key.c_str(), a.record, &a.record_size)) {
      std::free(a.record);
      a.record = nullptr;
      a.record_size = 0;
    }
    a.record_capacity = a.record_size;
  }
  FdlCloseProjectFile(project);
  for (const Action& a : actions_)
    WinSendMsg(list(kIdActions), LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(a.title.c_str()));
  for (const std::string& f : files_)
    WinSendMsg(list(kIdFiles), LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(f.c_str()));
  if (!actions_.empty()) WinSendMsg(list(kIdActions), LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
  return true;
}

void Host::print_record(const char* label, const void* record, ULONG size) {
  if (record == nullptr) {
    std::printf("  %s: none\n", label);
    return;
  }
  std::printf("  %s: %lu bytes %s\n", label, static_cast<unsigned long>(size),
              quoted(std::string(static_cast<const char*>(record), size)).c_str());
}

void Host::print_entry(const Action& action) {
  HPROJECT project = FdlOpenProjectFile(hab_, project_.c_str(), 50);
  if (project == 0) {
    std::printf("  entries: the project does not open\n");
    return;
  }
  for (bool file_scope : {true, false}) {
    if (file_scope ? action.scope == kScopeProject : action.scope == kScopeFile) continue;
    const std::string key = entry_key(action, file_scope);
    uint32_t size = 0;
    FdlQueryProjectData(project, kOptionsApp, key.c_str(), nullptr, &size);
    std::string value(size, '\0');
    if (size != 0 && FdlQueryProjectData(project, kOptionsApp, key.c_str(), value.data(), &size))
      std::printf("  entry %s: %s\n", quoted(key).c_str(), quoted(value).c_str());
    else
      std::printf("  entry %s: none\n", quoted(key).c_str());
  }
  FdlCloseProjectFile(project);
}

void Host::print_project() {
  const size_t slash = project_.find_last_of("/\\");
  std::printf("project %s\n", quoted(slash == std::string::npos ? project_ : project_.substr(slash + 1)).c_str());
  for (size_t i = 0; i < actions_.size(); ++i) {
    const Action& a = actions_[i];
    std::printf("action %zu: %s class %s module %s scope %s\n", i, quoted(a.title).c_str(),
                quoted(a.action_class).c_str(), quoted(a.module).c_str(), scope_name(a.scope));
    print_record("record", a.record, a.record_size);
    print_entry(a);
  }
  for (size_t i = 0; i < files_.size(); ++i) std::printf("file %zu: %s\n", i, quoted(files_[i]).c_str());
}

// ---- Callbacks -------------------------------------------------------------------

void* Host::grow(void* buffer, uint32_t size) {
  // A grown buffer's new bytes are zero, as the plug-in may keep them
  // unwritten (a record stored whole).
  auto replace = [&](const char* kind, size_t bytes, auto& slot, size_t old_bytes) -> void* {
    void* grown = refused_growth_ == kind ? nullptr : std::realloc(buffer, bytes);
    if (grown != nullptr && bytes > old_bytes) std::memset(static_cast<char*>(grown) + old_bytes, 0, bytes - old_bytes);
    // The search path holds the process's directory once: its size is shown
    // as if that directory were named "<cwd>", so logs do not depend on
    // where the tree lies.
    uint32_t shown_size = size;
    if (std::string(kind) == "path") {
      char cwd[CCHMAXPATH * 2] = {};
      if (DosQueryPathInfo(".", FIL_QUERYFULLNAME, cwd, sizeof cwd) == NO_ERROR && std::strlen(cwd) <= size)
        shown_size = size - static_cast<uint32_t>(std::strlen(cwd)) + 5;
    }
    log_.push_back(std::string("realloc ") + kind + " " + std::to_string(shown_size) + (grown ? "" : " refused"));
    if (grown != nullptr) slot = static_cast<std::remove_reference_t<decltype(slot)>>(grown);
    return grown;
  };
  if (buffer == nullptr) {
    log_.push_back("realloc of a null buffer refused");
    return nullptr;
  }
  if (record_owner_ != nullptr && buffer == record_owner_->record) {
    void* grown = replace("record", size, record_owner_->record, record_owner_->record_capacity);
    if (grown != nullptr) record_owner_->record_capacity = size;
    return grown;
  }
  if (buffer == command_) {
    void* grown = replace("command", size, command_, command_size_);
    if (grown != nullptr) command_size_ = size;
    return grown;
  }
  if (buffer == path_) {
    void* grown = replace("path", size, path_, path_size_);
    if (grown != nullptr) path_size_ = size;
    return grown;
  }
  if (buffer == targets_ || buffer == dependencies_) {
    name_list*& slot = buffer == targets_ ? targets_ : dependencies_;
    auto* grown = static_cast<name_list*>(
        replace(buffer == targets_ ? "targets" : "dependencies", offsetof(name_list, names) + size, slot,
                offsetof(name_list, names) + slot->capacity));
    if (grown != nullptr) grown->capacity = size;
    return grown;
  }
  log_.push_back("realloc of an unknown buffer refused");
  return nullptr;
}

// ---- Plug-in calls ------------------------------------------------------------

namespace {

struct Box {
  LONG x0, y0, x1, y1;
  bool holds(const Box& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
  std::string text() const {
    return "(" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(x1) + "," +
           std::to_string(y1) + ")";
  }
};

Box box_of(HWND hwnd) {
  SWP swp = {};
  WinQueryWindowPos(hwnd, &swp);
  return Box{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
}

}  // namespace

void Host::look(pmtest::Driver* d, HWND dialog, USHORT notebook_id) {
  const std::string who = "dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " look " +
                          std::to_string(notebook_id);
  HWND book = WinWindowFromID(dialog, notebook_id);
  if (book == 0) {
    log_.push_back(who + ": no such notebook");
    return;
  }
  size_t faults = 0;
  auto fault = [&](const std::string& what) {
    log_.push_back(who + ": " + what);
    ++faults;
  };
  RECTL area = {};
  WinQueryWindowRect(dialog, &area);
  WinCalcFrameRect(dialog, &area, TRUE);
  if (!Box{area.xLeft, area.yBottom, area.xRight, area.yTop}.holds(box_of(book)))
    fault("the notebook " + box_of(book).text() + " lies outside the client area");
  const ULONG first = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_FIRST, 0)));
  const ULONG was = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_TOP, 0)));
  size_t pages = 0;
  for (ULONG id = first; id != 0;
       id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(id), MPFROM2SHORT(BKA_NEXT, 0)))) {
    ++pages;
    WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(id), nullptr);
    d->wait_idle();
    HWND page = static_cast<HWND>(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(id), nullptr)));
    const std::string page_name = "page " + std::to_string(page != 0 ? WinQueryWindowUShort(page, QWS_ID) : 0);
    if (page == 0 || !WinIsWindowVisible(page)) {
      fault(page_name + " is not shown");
      continue;
    }
    RECTL inner = {};
    WinQueryWindowRect(book, &inner);
    WinSendMsg(book, BKM_CALCPAGERECT, MPFROMP(&inner), MPFROMSHORT(TRUE));
    const Box page_box = box_of(page);
    if (!Box{inner.xLeft, inner.yBottom, inner.xRight, inner.yTop}.holds(page_box))
      fault(page_name + " " + page_box.text() + " lies outside the page area");
    const Box own{0, 0, page_box.x1 - page_box.x0, page_box.y1 - page_box.y0};
    HENUM e = WinBeginEnumWindows(page);
    for (HWND c; (c = WinGetNextWindow(e)) != 0;) {
      if (!WinIsWindowVisible(c)) continue;
      const Box b = box_of(c);
      if (!own.holds(b))
        fault(page_name + " control " + std::to_string(static_cast<SHORT>(WinQueryWindowUShort(c, QWS_ID))) + " " +
              b.text() + " reaches out of its page " + own.text());
    }
    WinEndEnumWindows(e);
  }
  if (was != 0) WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(was), nullptr);
  d->wait_idle();
  if (faults == 0) log_.push_back(who + ": " + std::to_string(pages) + " pages, every control inside its page");
}

void Host::read(pmtest::Driver* d, HWND dialog, USHORT notebook_id) {
  const std::string who = "dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " read " +
                          std::to_string(notebook_id);
  HWND book = WinWindowFromID(dialog, notebook_id);
  if (book == 0) {
    log_.push_back(who + ": no such notebook");
    return;
  }
  const ULONG was = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_TOP, 0)));
  for (ULONG id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_FIRST, 0))); id != 0;
       id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(id), MPFROM2SHORT(BKA_NEXT, 0)))) {
    WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(id), nullptr);
    d->wait_idle();
    HWND page = static_cast<HWND>(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(id), nullptr)));
    if (page == 0) {
      log_.push_back(who + ": page 0: no window");
      continue;
    }
    std::string line = who + ": page " + std::to_string(WinQueryWindowUShort(page, QWS_ID)) + ":";
    HENUM e = WinBeginEnumWindows(page);
    for (HWND c; (c = WinGetNextWindow(e)) != 0;) {
      char cls[16] = {}, text[512] = {};
      WinQueryClassName(c, sizeof cls, cls);
      if (!WinIsWindowVisible(c) || (std::strcmp(cls, "#3") != 0 && std::strcmp(cls, "#5") != 0)) continue;
      WinQueryWindowText(c, sizeof text, text);
      std::string shown_text;
      for (const char* at = text; *at != '\0'; ++at)
        if (*at != '~') shown_text += *at;
      if (!shown_text.empty()) line += " " + quoted(shown_text);
    }
    WinEndEnumWindows(e);
    log_.push_back(line);
  }
  if (was != 0) WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(was), nullptr);
  d->wait_idle();
}

std::unique_ptr<pmtest::Driver> Host::begin_call() {
  log_.clear();
  if (!scripted_) return nullptr;
  auto driver = std::make_unique<pmtest::Driver>();
  for (const MsgBoxAnswer& b : boxes_) {
    std::function<void(HWND)> while_up;
    if (!b.picture.empty()) {
      const std::string file = b.picture;
      while_up = [this, file](HWND box) {
        HWND owner = WinQueryWindow(box, QW_OWNER);
        if (owner == 0 || !WinIsWindowVisible(owner)) {
          log_.push_back("msgbox over no shown window");
          return;
        }
        if (!pmtest::save_window_png(owner, file)) log_.push_back("msgbox png: cannot write " + quoted(file));
        detect(owner, file);
      };
    }
    driver->on_message_box({b.id, "", -1}, {b.button, b.help, while_up});
  }
  if (!file_answers_.empty()) driver->on_file_dialog({}, {DID_OK, file_answers_});
  pmtest::Driver* d = driver.get();
  for (const auto& [id, steps] : dialogs_) {
    const std::string script = steps;
    d->on_dialog(id, [this, d, script](HWND dialog) {
      const std::string dialog_id = std::to_string(WinQueryWindowUShort(dialog, QWS_ID));
      std::stringstream parts(script);
      for (std::string step; std::getline(parts, step, ';');) {
        while (!step.empty() && step.front() == ' ') step.erase(0, 1);
        d->wait_idle();
        // A step after the dialog was dismissed (hidden, and destroyed once
        // its owner is done with it) has no dialog to act on: a command sent
        // to the dismissed window would still reach its procedure (a second
        // OK would write the record again). The script fails, as one that
        // leaves a box unanswered does.
        if (WinIsWindow(hab_, dialog) == FALSE || WinIsWindowVisible(dialog) == FALSE) {
          log_.push_back("dialog " + dialog_id + " step " + quoted(step) + ": the dialog was already dismissed");
          unanswered_ = true;
          return;
        }
        const size_t space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string arg = space == std::string::npos ? std::string() : step.substr(space + 1);
        std::string text;
        if (verb == "focus") {
          // Which control has the focus, by its id.
          HWND focus = WinQueryFocus(HWND_DESKTOP);
          log_.push_back("dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " focus " +
                         std::to_string(focus != 0 ? WinQueryWindowUShort(focus, QWS_ID) : 0));
          continue;
        }
        if (verb == "title") {
          char title[1024] = {};
          WinQueryWindowText(dialog, sizeof title, title);
          log_.push_back("dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " title " +
                         quoted(shown(title)));
          continue;
        }
        if (verb == "look") {
          look(d, dialog, static_cast<USHORT>(std::strtoul(arg.c_str(), nullptr, 10)));
          continue;
        }
        if (verb == "read") {
          read(d, dialog, static_cast<USHORT>(std::strtoul(arg.c_str(), nullptr, 10)));
          continue;
        }
        if (verb == "png") {
          std::stringstream words(arg);
          unsigned long notebook = 0, n = 0;
          std::string file;
          words >> notebook >> n >> file;
          HWND book = WinWindowFromID(dialog, static_cast<USHORT>(notebook));
          ULONG id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_FIRST, 0)));
          for (unsigned long i = 1; i < n && id != 0; ++i)
            id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(id), MPFROM2SHORT(BKA_NEXT, 0)));
          if (book == 0 || id == 0 || file.empty()) {
            log_.push_back("dialog step " + quoted(step) + ": no such page");
            continue;
          }
          WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(id), nullptr);
          d->wait_idle();
          if (!pmtest::save_window_png(dialog, file)) log_.push_back("dialog step " + quoted(step) + ": cannot write");
          detect(dialog, file);
          continue;
        }
        if (verb == "diskfull") {
          // Project-file writes fail from here on ("on") or succeed again ("off").
          SeamDiskFullOnSystemWrites(arg == "on" ? TRUE : FALSE);
          continue;
        }
        if (verb == "text" || verb == "push" || verb == "click" || verb == "items" || verb == "page" ||
            verb == "select" || verb == "undo") {
          const size_t gap = arg.find(' ');
          // CONTROL, or PAGE/CONTROL: the control within the window of id PAGE
          // (a notebook page, whose buttons have the same ids on every page).
          std::string name = arg.substr(0, gap);
          HWND within = dialog;
          if (const size_t slash = name.find('/'); slash != std::string::npos) {
            within = descendant(dialog, static_cast<USHORT>(std::strtoul(name.c_str(), nullptr, 10)));
            name.erase(0, slash + 1);
          }
          const USHORT id = static_cast<USHORT>(std::strtoul(name.c_str(), nullptr, 10));
          const HWND control = within != 0 ? descendant(within, id) : 0;
          if (control == 0) {
            log_.push_back("dialog step " + quoted(step) + ": no such control");
            continue;
          }
          if (verb == "text") {
            if (!decode(gap == std::string::npos ? std::string() : arg.substr(gap + 1), text)) continue;
            WinSetWindowText(control, text.c_str());
          } else if (verb == "items") {
            const LONG count = LONGFROMMR(WinSendMsg(control, LM_QUERYITEMCOUNT, nullptr, nullptr));
            for (LONG i = 0; i < count; ++i)
              log_.push_back("dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " item " +
                             quoted(shown(item_text(control, i))));
          } else if (verb == "page") {
            const ULONG top = LONGFROMMR(WinSendMsg(control, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_TOP, 0)));
            HWND page = static_cast<HWND>(LONGFROMMR(WinSendMsg(control, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(top), nullptr)));
            log_.push_back("dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " page " +
                           std::to_string(page != 0 ? WinQueryWindowUShort(page, QWS_ID) : 0));
          } else if (verb == "click") {
            WinSendMsg(control, BM_CLICK, MPFROMSHORT(FALSE), nullptr);
          } else if (verb == "undo") {
            WinSendMsg(control, MLM_UNDO, nullptr, nullptr);
          } else if (verb == "select") {
            const std::string index = gap == std::string::npos ? std::string() : arg.substr(gap + 1);
            WinSendMsg(control, LM_SELECTITEM, MPFROMSHORT(std::strtol(index.c_str(), nullptr, 10)),
                       MPFROMSHORT(TRUE));
          } else {
            WinSendMsg(WinQueryWindow(control, QW_OWNER), WM_COMMAND, MPFROMSHORT(id),
                       MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
          }
        } else if (verb == "key") {
          static const std::map<std::string, USHORT> kKeys = {{"F1", VK_F1},   {"F2", VK_F2},     {"ESC", VK_ESC},
                                                              {"ENTER", VK_ENTER}, {"DOWN", VK_DOWN}, {"TAB", VK_TAB}};
          auto it = kKeys.find(arg);
          if (it == kKeys.end()) {
            log_.push_back("dialog step " + quoted(step) + ": unknown key");
            continue;
          }
          d->key(it->second);
        } else if (verb == "helperror") {
          d->help_error(WinQueryHelpInstance(dialog), std::strtoul(arg.c_str(), nullptr, 10));
        } else if (verb == "close") {
          WinPostMsg(dialog, WM_CLOSE, nullptr, nullptr);
        } else {
          log_.push_back("dialog step " + quoted(step) + ": unknown step");
        }
      }
      // A dialog its script leaves open went unanswered: it is cancelled.
      d->wait_idle();
      if (WinIsWindow(hab_, dialog) && WinIsWindowVisible(dialog)) {
        log_.push_back("dialog " + std::to_string(WinQueryWindowUShort(dialog, QWS_ID)) + " left open: cancelled");
        unanswered_ = true;
        WinDismissDlg(dialog, DID_CANCEL);
      }
    });
  }
  driver_ = d;
  return driver;
}

bool Host::end_call(std::unique_ptr<pmtest::Driver> driver) {
  for (const std::string& line : log_) std::printf("  %s\n", line.c_str());
  log_.clear();
  if (driver == nullptr) return true;
  for (std::string line : driver->log("msgbox")) {
    // The owner's handle is left out: it names no window the script knows.
    if (line.compare(0, 6, "owner=") == 0) line.erase(0, line.find(' ') + 1);
    line = shown(line);
    std::printf("  msgbox %s\n", line.c_str());
  }
  for (std::string line : driver->log("help")) {
    // Instance handles differ from run to run of the window system.
    if (line.compare(0, 9, "instance=") == 0) line.erase(0, line.find(' ') + 1);
    std::printf("  help %s\n", line.c_str());
  }
  bool ok = !unanswered_;
  unanswered_ = false;
  for (const std::string& failure : driver->failures()) {
    std::printf("  failure: %s\n", failure.c_str());
    ok = false;
  }
  boxes_.clear();
  dialogs_.clear();
  file_answers_.clear();
  driver_ = nullptr;
  driver.reset();
  return ok;
}

Action* Host::chosen() {
  LONG index = LONGFROMMR(WinSendMsg(list(kIdActions), LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
  if (index < 0 || static_cast<size_t>(index) >= actions_.size()) {
    fail("no action is chosen");
    return nullptr;
  }
  return &actions_[static_cast<size_t>(index)];
}

bool Host::load_for_action(const Action& action) {
  if (module_ != 0 && strcasecmp(module_name_.c_str(), action.module.c_str()) == 0) return true;
  if (module_ != 0) {
    release_slot();
    DosFreeModule(module_);
    module_ = 0;
    module_name_.clear();
  }
  return load(action.module);
}

bool Host::options(const std::string& rest) {
  Action* action = chosen();
  if (action == nullptr || !load_for_action(*action)) return false;
  const PluginExports* names = exports_of(action->module);
  if (names == nullptr) return fail("no exports are known for " + action->module);
  auto entry = reinterpret_cast<OptionsFn>(resolve(names->options));
  if (entry == nullptr) return false;
  HMODULE resources = 0;
  if (APIRET rc = PmResQueryModuleHandle(action->module.c_str(), &resources); rc != NO_ERROR)
    return fail("PmResQueryModuleHandle " + action->module + ": " + std::to_string(rc));
  const ULONG use_defaults = rest == "defaults" ? 1 : 0;
  const ULONG file_scope = action->scope == kScopeProject ? 0 : 1;
  // The host always hands a buffer: an empty record is one byte.
  if (action->record == nullptr) {
    action->record = std::calloc(1, 1);
    action->record_size = action->record_capacity = action->record != nullptr ? 1 : 0;
  }
  const host_action invoking{action->title.c_str(), action->action_class.c_str(), action->module.c_str(),
                             action->scope};
  ULONG size = action->record_size;
  record_owner_ = action;
  auto driver = begin_call();
  ULONG rc = entry(frame_, resources, project_.c_str(), title_.c_str(), &invoking, use_defaults, &size, action->record,
                   host_realloc, file_scope);
  std::printf("%s: %lu\n", names->options, static_cast<unsigned long>(rc));
  bool ok = end_call(std::move(driver));
  record_owner_ = nullptr;
  if (rc == 0) {
    if (size > action->record_capacity) {
      std::printf("  error: the record's length %lu exceeds its buffer of %lu\n", static_cast<unsigned long>(size),
                  static_cast<unsigned long>(action->record_capacity));
      ok = false;
    } else {
      action->record_size = size;
    }
    HPROJECT project = FdlOpenProjectFile(hab_, project_.c_str(), 50);
    const std::string key = action->action_class + "::" + action->title;
    uint32_t saved = project != 0 ? FdlWriteProjectData(project, "FDL_OPTIONS", key.c_str(), action->record,
                                                        action->record_size)
                                  : 0;
    if (project != 0 && !FdlCloseProjectFile(project)) saved = 0;
    std::printf("  saved: %u\n", saved);
  }
  print_record("record", action->record, action->record_size);
  print_entry(*action);
  return ok && rc != 8;
}

bool Host::target(const std::string& rest) {
  Action* action = chosen();
  if (action == nullptr || !load_for_action(*action)) return false;
  const PluginExports* names = exports_of(action->module);
  if (names == nullptr) return fail("no exports are known for " + action->module);
  auto entry = reinterpret_cast<TargetFn>(resolve(names->target));
  if (entry == nullptr) return false;
  HMODULE resources = 0;
  if (APIRET rc = PmResQueryModuleHandle(action->module.c_str(), &resources); rc != NO_ERROR)
    return fail("PmResQueryModuleHandle " + action->module + ": " + std::to_string(rc));
  ULONG command_room = kCommandRoom;
  bool want_targets = true, want_dependencies = true;
  ULONG path_room = kPathRoom;
  std::string path_text;
  std::stringstream words(rest);
  refused_growth_.clear();
  for (std::string word; words >> word;) {
    if (word == "notargets") {
      want_targets = false;
    } else if (word == "nodependencies") {
      want_dependencies = false;
    } else if (word == "path0") {
      path_room = 0;  // a search-path buffer of size 0
    } else if (word.compare(0, 7, "refuse=") == 0) {
      refused_growth_ = word.substr(7);  // this buffer's growth is refused
    } else if (word.compare(0, 5, "path=") == 0) {
      path_text = word.substr(5);  // the search path the host hands in
      path_room = std::max<ULONG>(kPathRoom, static_cast<ULONG>(path_text.size() + 1));
    } else {
      char* end = nullptr;
      unsigned long n = std::strtoul(word.c_str(), &end, 10);
      if (*end != '\0' || n == 0 || n > 0x100000) return fail("bad argument " + quoted(word));
      command_room = static_cast<ULONG>(n);
    }
  }
  // The picked files, or all of them.
  std::vector<size_t> picked;
  for (LONG at = LIT_FIRST;;) {
    at = LONGFROMMR(WinSendMsg(list(kIdFiles), LM_QUERYSELECTION, MPFROMSHORT(at), nullptr));
    if (at < 0) break;
    picked.push_back(static_cast<size_t>(at));
  }
  if (picked.empty())
    for (size_t i = 0; i < files_.size(); ++i) picked.push_back(i);
  const size_t list_bytes = sizeof(file_list) + (picked.empty() ? 0 : picked.size() - 1) * sizeof(file_entry);
  std::unique_ptr<file_list, decltype(&std::free)> files(static_cast<file_list*>(std::calloc(1, list_bytes)),
                                                          &std::free);
  if (files == nullptr) return fail("no memory");
  files->count = static_cast<uint32_t>(picked.size());
  for (size_t i = 0; i < picked.size(); ++i) files->files[i] = {0, files_[picked[i]].c_str()};
  command_ = static_cast<char*>(std::calloc(1, command_room));
  command_size_ = command_room;
  path_ = static_cast<char*>(std::calloc(1, std::max<ULONG>(path_room, 1)));
  path_size_ = path_room;
  if (path_ != nullptr && !path_text.empty()) std::memcpy(path_, path_text.c_str(), path_text.size() + 1);
  auto new_list = [] {
    auto* l = static_cast<name_list*>(std::calloc(1, offsetof(name_list, names) + kNameRoom));
    if (l != nullptr) l->capacity = kNameRoom;
    return l;
  };
  targets_ = want_targets ? new_list() : nullptr;
  dependencies_ = want_dependencies ? new_list() : nullptr;
  if (command_ == nullptr || path_ == nullptr || (want_targets && !targets_) || (want_dependencies && !dependencies_))
    return fail("no memory");
  auto driver = begin_call();
  ULONG rc = entry(&slot_, frame_, resources, project_.c_str(), title_.c_str(), 0, action->record_size, action->record,
                   command_room, command_, path_room, path_, files.get(), targets_, dependencies_, host_realloc,
                   host_notify, action->scope == kScopeProject ? 0 : 1);
  refused_growth_.clear();
  std::printf("%s: %lu\n", names->target, static_cast<unsigned long>(rc));
  bool ok = end_call(std::move(driver));
  if (rc == 0) {
    std::printf("  command: %s\n", quoted(std::string(command_, strnlen(command_, command_size_))).c_str());
    for (uint32_t i = 0; i < files->count; ++i)
      std::printf("  file %s: flags %lu\n", quoted(files->files[i].name).c_str(),
                  static_cast<unsigned long>(files->files[i].flags));
    std::printf("  used: %lu\n", static_cast<unsigned long>(files->used_count));
    for (name_list* names_list : {targets_, dependencies_}) {
      if (names_list == nullptr) continue;
      std::string shown;
      const char* at = names_list->names;
      const char* end = names_list->names + names_list->capacity;
      for (uint32_t i = 0; i < names_list->count && at < end; ++i) {
        size_t length = strnlen(at, static_cast<size_t>(end - at));
        shown += " " + quoted(std::string(at, length));
        at += length + 1;
      }
      std::printf("  %s: %lu%s\n", names_list == targets_ ? "targets" : "dependencies",
                  static_cast<unsigned long>(names_list->count), shown.c_str());
    }
    if (want_dependencies && path_room == 0)  // every byte of the grown buffer
      std::printf("  path: %s\n", quoted(std::string(path_, path_size_)).c_str());
    else if (want_dependencies)
      std::printf("  path: %s\n", quoted(shown(std::string(path_, strnlen(path_, path_size_)))).c_str());
  }
  std::printf("  slot: %s\n", slot_ != nullptr ? "set" : "empty");
  if (slot_ != nullptr) slot_module_ = action->module;
  std::free(command_);
  std::free(path_);
  std::free(targets_);
  std::free(dependencies_);
  command_ = path_ = nullptr;
  targets_ = dependencies_ = nullptr;
  return ok && rc != 8;
}

bool Host::free_dependencies() {
  Action* action = chosen();
  if (action == nullptr || !load_for_action(*action)) return false;
  const PluginExports* names = exports_of(action->module);
  if (names == nullptr) return fail("no exports are known for " + action->module);
  auto entry = reinterpret_cast<FreeFn>(resolve(names->free));
  if (entry == nullptr) return false;
  entry(slot_);
  std::printf("%s: the slot was %s\n", names->free, slot_ != nullptr ? "set" : "empty");
  slot_ = nullptr;
  return true;
}

void Host::release_slot() {
  if (slot_ == nullptr) return;
  const PluginExports* names = exports_of(slot_module_);
  if (module_ == 0 || names == nullptr || strcasecmp(module_name_.c_str(), slot_module_.c_str()) != 0) {
    std::printf("the slot's plug-in is not loaded; its context is left\n");
    return;
  }
  auto entry = reinterpret_cast<FreeFn>(resolve(names->free));
  if (entry == nullptr) return;
  entry(slot_);
  slot_ = nullptr;
  std::printf("%s released the slot\n", names->free);
  std::fflush(stdout);
}

bool Host::load_output_file() {
  FILEDLG dialog = {};
  dialog.cbSize = sizeof dialog;
  dialog.fl = FDS_OPEN_DIALOG | FDS_CENTER;
  std::strcpy(dialog.szFullFile, "*.out");
  auto driver = begin_call();
  HWND shown = WinFileDlg(HWND_DESKTOP, frame_, &dialog);
  bool ok = end_call(std::move(driver));
  if (shown == 0 || dialog.lReturn != DID_OK) {
    std::printf("load output: no file chosen\n");
    return ok;
  }
  std::string name = dialog.szFullFile;
  // A relative name from a script is the script's neighbour.
  if (!name.empty() && name[0] != '/' && !script_dir_.empty()) name = script_dir_ + "/" + name;
  std::ifstream in(name, std::ios::binary);
  if (!in) return fail("cannot read " + quoted(dialog.szFullFile));
  WinSendMsg(list(kIdOutput), LM_DELETEALL, nullptr, nullptr);
  LONG count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    WinSendMsg(list(kIdOutput), LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
  }
  std::printf("load output %s: %ld lines\n", quoted(dialog.szFullFile).c_str(), static_cast<long>(count));
  return ok;
}

bool Host::go_to_error() {
  Action* action = chosen();
  if (action == nullptr || !load_for_action(*action)) return false;
  const PluginExports* names = exports_of(action->module);
  if (names == nullptr || names->parse_error == nullptr) return fail("the plug-in parses no error lines");
  if (!parse_error(names->parse_error)) return false;
  LONG selection = LONGFROMMR(WinSendMsg(list(kIdOutput), LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
  if (selection < 0) return true;
  auto entry = reinterpret_cast<ResourceIdFn>(resolve(names->resource_id));
  if (entry == nullptr) return false;
  std::string line = item_text(list(kIdOutput), selection);
  ULONG handle = LONGFROMMR(WinSendMsg(list(kIdOutput), LM_QUERYITEMHANDLE, MPFROMSHORT(selection), nullptr));
  if (last_parse_rc_ != 0) return fail("the selected line names no file");
  std::printf("go to %s line %lu, help panel %lu\n",
              quoted(item_text(list(kIdErrorFiles), static_cast<LONG>(handle >> 24))).c_str(),
              static_cast<unsigned long>(handle & 0xFFFF), static_cast<unsigned long>(entry(line.data())));
  return true;
}

// ---- Script commands -------------------------------------------------------------

bool Host::run(const std::string& command, const std::string& rest) {
  if (command == "action") return choose_action(rest);
  if (command == "filedlg") {
    std::string name;
    if (!decode(rest, name)) return false;
    file_answers_.push_back(name);
    return true;
  }
  if (command == "pick") return pick(rest);
  if (command == "title") return decode(rest, title_);
  if (command == "msgbox") return queue_box(rest);
  if (command == "dialog") return queue_dialog(rest);
  // These go through the frame's menu commands, as a user chooses them.
  static const std::map<std::string, USHORT> kMenu = {
      {"options", kCmdOptions}, {"target", kCmdTarget},          {"free", kCmdFree},
      {"goto", kCmdGoToError},  {"loadoutput", kCmdLoadOutput}};
  if (auto it = kMenu.find(command); it != kMenu.end()) {
    command_args_ = rest;
    command_ok_ = false;
    WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(it->second), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    command_args_.clear();
    return command_ok_;
  }
  if (command == "load") return load(rest);
  if (command == "output") return append(list(kIdOutput), rest);
  if (command == "file") return append(list(kIdErrorFiles), rest);
  if (command == "select") return select(rest);
  if (command == "clear") {
    WinSendMsg(list(kIdOutput), LM_DELETEALL, nullptr, nullptr);
    WinSendMsg(list(kIdErrorFiles), LM_DELETEALL, nullptr, nullptr);
    return true;
  }
  if (command == "parseerror") return parse_error(rest);
  if (command == "resourceid") return resource_id(rest);
  if (command == "helpfile") return help_file(rest);
  if (command == "unload") {
    if (module_ == 0) return fail("no module is loaded");
    release_slot();
    APIRET rc = DosFreeModule(module_);
    module_ = 0;
    module_name_.clear();
    std::printf("unload: %lu\n", static_cast<unsigned long>(rc));
    return rc == NO_ERROR;
  }
  return fail("unknown command " + quoted(command));
}

bool Host::choose_action(const std::string& text) {
  char* end = nullptr;
  long index = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || index < 0 || static_cast<size_t>(index) >= actions_.size())
    return fail("no such action");
  WinSendMsg(list(kIdActions), LM_SELECTITEM, MPFROMSHORT(index), MPFROMSHORT(TRUE));
  return true;
}

bool Host::pick(const std::string& text) {
  std::vector<long> indexes;
  std::stringstream words(text);
  for (std::string word; words >> word;) {
    char* end = nullptr;
    long index = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || index < 0 || static_cast<size_t>(index) >= files_.size())
      return fail("no such file " + quoted(word));
    indexes.push_back(index);
  }
  for (size_t i = 0; i < files_.size(); ++i)
    WinSendMsg(list(kIdFiles), LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(FALSE));
  for (long i : indexes) WinSendMsg(list(kIdFiles), LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
  return true;
}

bool Host::queue_box(const std::string& text) {
  static const std::map<std::string, ULONG> kButtons = {
      {"ok", MBID_OK}, {"cancel", MBID_CANCEL}, {"yes", MBID_YES}, {"no", MBID_NO}, {"enter", MBID_ENTER}};
  std::stringstream words(text);
  std::string id, button, help, picture;
  words >> id >> button >> help;
  std::string png = help;
  if (help == "png") help.clear();
  else if (help == "help") words >> png;
  if (png == "png" && !(words >> picture)) return fail("bad answer " + quoted(text));
  char* end = nullptr;
  long number = std::strtol(id.c_str(), &end, 10);
  auto it = kButtons.find(button);
  if (id.empty() || *end != '\0' || number < 0 || number > 0xFFFF || it == kButtons.end() ||
      !(help.empty() || help == "help"))
    return fail("bad answer " + quoted(text));
  boxes_.push_back({static_cast<int>(number), it->second, help == "help", picture});
  return true;
}

bool Host::queue_dialog(const std::string& text) {
  const size_t space = text.find(' ');
  char* end = nullptr;
  const std::string id = text.substr(0, space);
  long number = std::strtol(id.c_str(), &end, 10);
  if (id.empty() || *end != '\0' || number < 0 || number > 0xFFFF) return fail("bad dialog id");
  dialogs_[static_cast<USHORT>(number)] = space == std::string::npos ? std::string() : text.substr(space + 1);
  return true;
}

bool Host::load(const std::string& name) {
  if (module_ != 0) return fail("a module is already loaded");
  char failed[260] = {};
  APIRET rc = DosLoadModule(failed, sizeof failed, name.c_str(), &module_);
  std::printf("load %s: %lu", name.c_str(), static_cast<unsigned long>(rc));
  if (rc != NO_ERROR) {
    module_ = 0;
    std::printf(" %s", quoted(failed).c_str());
  } else {
    module_name_ = name;
  }
  std::printf("\n");
  return rc == NO_ERROR;
}

// The export `name` of the loaded module, or null with a message.
PFN Host::resolve(const char* name) {
  if (module_ == 0) {
    fail("no module is loaded");
    return nullptr;
  }
  PFN entry = nullptr;
  if (APIRET rc = DosQueryProcAddr(module_, 0, name, &entry); rc != NO_ERROR) {
    std::printf("resolve %s: %lu\n", name, static_cast<unsigned long>(rc));
    return nullptr;
  }
  return entry;
}

bool Host::decode(const std::string& text, std::string& out) {
  std::size_t bad = 0;
  if (toolset::unescape_text(text, out, &bad)) return true;
  return fail("bad escape at column " + std::to_string(bad + 1));
}

bool Host::append(HWND list, const std::string& text) {
  std::string item;
  if (!decode(text, item)) return false;
  LONG index = LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item.c_str())));
  if (index < 0) return fail("the list box refused the item");
  return true;
}

bool Host::select(const std::string& text) {
  char* end = nullptr;
  long index = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || index < 0 || index > 0x7FFF) return fail("bad index");
  if (!LONGFROMMR(WinSendMsg(list(kIdOutput), LM_SELECTITEM, MPFROMSHORT(index), MPFROMSHORT(TRUE))))
    return fail("no such item");
  return true;
}

std::string Host::item_text(HWND list, LONG item) {
  char text[kItemRoom] = {};
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(item, sizeof text), MPFROMP(text));
  return text;
}

void Host::print_lists() {
  HWND output = list(kIdOutput), errors = list(kIdErrorFiles);
  LONG count = LONGFROMMR(WinSendMsg(output, LM_QUERYITEMCOUNT, nullptr, nullptr));
  for (LONG i = 0; i < count; ++i) {
    ULONG handle = LONGFROMMR(WinSendMsg(output, LM_QUERYITEMHANDLE, MPFROMSHORT(i), nullptr));
    std::printf("  output %ld: 0x%08lX %s\n", static_cast<long>(i), static_cast<unsigned long>(handle),
                quoted(item_text(output, i)).c_str());
  }
  count = LONGFROMMR(WinSendMsg(errors, LM_QUERYITEMCOUNT, nullptr, nullptr));
  for (LONG i = 0; i < count; ++i)
    std::printf("  file %ld: %s\n", static_cast<long>(i), quoted(item_text(errors, i)).c_str());
}

bool Host::parse_error(const std::string& name) {
  auto entry = reinterpret_cast<ParseErrorFn>(resolve(name.c_str()));
  if (entry == nullptr) return false;
  // Cells the export leaves alone keep this mark.
  USHORT first = 0xFFFF, last = 0xFFFF, file = 0xFFFF;
  ULONG rc = entry(list(kIdOutput), 0, &first, &last, list(kIdErrorFiles), &file);
  last_parse_rc_ = rc;
  std::printf("%s: %lu first %u last %u file %u\n", name.c_str(), static_cast<unsigned long>(rc), first, last, file);
  print_lists();
  return true;
}

bool Host::resource_id(const std::string& rest) {
  const std::size_t space = rest.find(' ');
  const std::string name = rest.substr(0, space);
  std::string line;
  if (!decode(space == std::string::npos ? std::string() : rest.substr(space + 1), line)) return false;
  auto entry = reinterpret_cast<ResourceIdFn>(resolve(name.c_str()));
  if (entry == nullptr) return false;
  std::printf("%s: %lu\n", name.c_str(), static_cast<unsigned long>(entry(line.data())));
  return true;
}

bool Host::help_file(const std::string& name) {
  auto entry = reinterpret_cast<HelpFileFn>(resolve(name.c_str()));
  if (entry == nullptr) return false;
  char buffer[64];
  std::memset(buffer, 0xFF, sizeof buffer);
  ULONG rc = entry(buffer);
  std::size_t written = sizeof buffer;
  while (written > 0 && static_cast<unsigned char>(buffer[written - 1]) == 0xFF) --written;
  std::printf("%s: %lu, %zu bytes %s\n", name.c_str(), static_cast<unsigned long>(rc), written,
              quoted(std::string(buffer, written)).c_str());
  return true;
}

}  // namespace

namespace {
// With OS2_PM_DETECT=DIR, each picture is also looked over by the window
// detector (its picture and findings go to DIR, the findings to stderr);
// a script run that met any ends with code 3.
std::atomic<long> g_findings{0};
}  // namespace

void detect(HWND hwnd, const std::string& file) {
  std::string error;
  long n = pmtest::detect_picture(hwnd, file, "plughost", error);
  if (n < 0) std::fprintf(stderr, "plughost: %s\n", error.c_str());
  else g_findings += n;
}

// Why a file named on the command line cannot be read as one: "" when it
// can be; it must exist and be no directory. What the host's file system
// holds under the name as given must be a regular file: a FIFO without a
// writer would block the open for good, and a device may never end.
std::string not_a_file(const char* path) {
  struct stat host {};
  if (stat(path, &host) == 0 && !S_ISDIR(host.st_mode) && !S_ISREG(host.st_mode)) return "is not a regular file";
  FILESTATUS3 status{};
  const APIRET rc = DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return "does not exist";
  if (rc != NO_ERROR) return "cannot be read (return code " + std::to_string(rc) + ")";
  if (status.attrFile & FILE_DIRECTORY) return "is a directory";
  return "";
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: plughost PROJECT [SCRIPT]\n");
    return 2;
  }
  // The project is opened as it stands: a missing one is not made (the
  // project host's library would create an empty profile in its place).
  if (const std::string why = not_a_file(argv[1]); !why.empty()) {
    std::fprintf(stderr, "plughost: the project %s %s\n", argv[1], why.c_str());
    return 2;
  }
  std::ifstream script;
  if (argc == 3) {
    if (const std::string why = not_a_file(argv[2]); !why.empty()) {
      std::fprintf(stderr, "plughost: the script %s %s\n", argv[2], why.c_str());
      return 2;
    }
    script.open(argv[2], std::ios::binary);
    if (!script) {
      std::fprintf(stderr, "plughost: cannot read %s\n", argv[2]);
      return 2;
    }
  }
  Host host(argv[1], argc == 3 ? argv[2] : "");
  if (!host.open()) {
    std::fprintf(stderr, "plughost: the window system did not start\n");
    return 2;
  }
  if (!host.read_project()) {
    std::fprintf(stderr, "plughost: cannot open the project %s\n", argv[1]);
    return 2;
  }
  host.print_project();
  std::fflush(stdout);
  if (argc == 2) {
    host.run_frame();
    return 0;
  }
  bool ok = true;
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::printf("> %s\n", line.c_str());
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (!host.run(command, rest)) ok = false;
    std::fflush(stdout);
  }
  std::fflush(stdout);
  if (g_findings > 0) {
    std::fprintf(stderr, "plughost %s: %ld findings\n", argv[2], g_findings.load());
    return 3;
  }
  return ok ? 0 : 1;
}
