// Sequences of the user's top-level actions walked against a model. From a
// fresh machine and from one the installer installed before, every sequence
// of up to three actions (Install, Update Desktop and Configuration with and
// without CONFIG.SYS, Ignore and Cancel in the start dialogs, an installation
// stopped before or after CONFIG.SYS changed, Close) runs on the program under
// the test driver, a new run of the program after each Close. After each
// action the boxes shown, the files unpacked, the records, CONFIG.SYS, the
// command files and the desktop objects are compared with what the model
// says the action does, and what is registered is checked to name what is
// installed. The model knows the program only as its user does.
//
// Walk.Slice runs a slice of the sequences; INSTALL_WALK=all (or "I/N", the
// I-th of N shares, from 1) runs Walk.Whole over all of them or a share
// (`make walk-install` runs the shares side by side).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../../../platform/dos/syscalls.h"
#include "fixture.h"
#include "os2/pm_controls.h"
#include "os2/pm_win.h"

namespace {

using install_ui_test::Driver;
using install_ui_test::Program;
using install_ui_test::read_all;
using install_ui_test::wait_until;
using install_ui_test::write_all;
namespace fs = std::filesystem;

// ---- Options and the kit ------------------------------------------------------

constexpr uint32_t bit(int n) { return 1u << n; }
constexpr uint32_t kDebugger = bit(9), kCompiler = bit(10), kBrowser = bit(18), kTraceRecorder = bit(19),
                   kConfigSys = bit(28), kAlways = bit(30) | bit(31);
// The options dialog's defaults with neither project host installed (the
// roots here have none): every option but the two host levels and Update
// CONFIG.SYS.
constexpr uint32_t kDefaults = 0x05FDFFFFu & ~(bit(8) | bit(16));
// What Install chooses where it chooses: the defaults without the browser and
// the trace recorder, with Update CONFIG.SYS.
constexpr uint32_t kNarrow = (kDefaults & ~(kBrowser | kTraceRecorder)) | kConfigSys;

// The kit: a group for each tool whose files the checks look for, and a
// group installed with any selection on a second diskette.
const char* kKit =
    "name GROUPS\n"
    "disk QVRN_1\n"
    "group 1 0x400 \\BIN COMPILER.ZUP\ntext KQ.EXE kq\n"
    "group 1 0x200 \\BIN DEBUGGER.ZUP\ntext KODRA.EXE kodra\n"
    "group 1 0x40000 \\BIN BROWSER.ZUP\ntext KTVL.EXE ktvl\n"
    "group 1 0x80000 - TRACE.ZUP\ntext BIN\\KSYLVO.EXE ksylvo\ntext SYS\\QVRNSYLV.SYS driver\n"
    "disk QVRN_2\n"
    "group 2 0x40000000 \\DLL BASE.ZUP\ntext BASE.DLL base\n"
    "readme Read me first\nhelp Help text\n";

// The files of each part of the kit: an option bit (0 for the second
// diskette's group), below the installation directory.
struct kit_part {
  uint32_t bit;
  std::vector<const char*> files;
};
const kit_part kParts[] = {
    {kCompiler, {"BIN/KQ.EXE"}},  {kDebugger, {"BIN/KODRA.EXE"}},
    {kBrowser, {"BIN/KTVL.EXE"}}, {kTraceRecorder, {"BIN/KSYLVO.EXE", "SYS/QVRNSYLV.SYS"}},
    {0, {"DLL/BASE.DLL"}},
};
// The parts on the first diskette, unpacked before the second is asked for.
constexpr uint32_t kFirstDiskette = kCompiler | kDebugger | kBrowser | kTraceRecorder;
// A part that stands for the second diskette's group in the model's masks.
constexpr uint32_t kSecondDiskette = bit(30);

// The directories an installation goes to: two local ones, one on the
// remote drive E, and the longest the directory field takes (max path - 43
// characters after the drive).
constexpr size_t kFieldRoom = 260 - 43;
const std::string kBootTarget = "C:\\ZEQCPP", kOtherTarget = "D:\\ZQ", kRemoteTarget = "E:\\ZQR",
                  kLongTarget = "D:\\LONGTARGET\\" + std::string(100, 'A') + "\\" + std::string(105, 'B');
const std::vector<std::string> kTargets = {kBootTarget, kOtherTarget, kRemoteTarget, kLongTarget};
// Dialog 910's proposal for a remote target's local files: the boot drive's ZEQCPP.
const std::string kLocalDir = "C:\\ZEQCPP";

// The program objects: id, option bit (0: always), a program below the
// installation directory or none (a viewer along PATH).
struct program_object {
  const char* id;
  uint32_t bit;
  const char* program;
};
const program_object kObjects[] = {
    {"<MOVAENV.CMD>", 0, nullptr},
    {"<QVRNUTIL.INF>", kCompiler, nullptr},
    {"<KODRA.EXE>", kDebugger, "BIN\\KODRA.EXE"},
    {"<QVRNCLRM.INF>", bit(11), nullptr},
    {"<QVRNBCL.INF>", bit(12), nullptr},
    {"<QVRNCCL.INF>", bit(15), nullptr},
    {"<QVRNCLIB.INF>", bit(26), nullptr},
    {"<QVRNUIL.INF>", bit(13), nullptr},
    {"<TALBEN.EXE>", kTraceRecorder, "BIN\\KSYLVO.EXE"},
    {"<TVL.EXE>", kBrowser, "BIN\\KTVL.EXE"},
};

// ---- The messages, known by their texts ---------------------------------------------

struct message {
  int id;
  const char* pattern;
};
const message kMessages[] = {
    {1, "^Unable to create a folder on the Desktop\\.$"},
    {3, "^Unable to add programs to a folder\\.$"},
    {8, "^Installation completed successfully\\.$"},
    {13, "reboot your system to make the changes to CONFIG\\.SYS take effect"},
    {14, "^Please insert diskette 2\\."},
    {18, "^File error occurred while reading from or writing to the file <"},
    {19, "^The directory <.*> already exists\\."},
    {20, "^Unable to create the directory <.*>"},
    {25, "^Installation stopped by user\\.$"},
    {35, "update the LIBPATH in your CONFIG\\.SYS file and reboot"},
    {52, "Fendrel/2 1\\.1 has not been installed yet"},
    {62, "^Update CONFIG\\.SYS\\?$"},
    {64, "^Edit CONFIG\\.SYS\\?$"},
    {65, "^Desktop and configuration have been updated\\.$"},
    {67, "^TMP environment variable was previously defined"},
    {71, "^Options are all disabled"},
    {73, "^QVRNSYLV\\.SYS device driver was previously defined"},
    {74, "^Are you sure you want to stop the installation\\?$"},
    {75, "^Target directory is different"},
    {79, "Fendrel/2 2\\.1 has not been installed yet"},
};

// A box's message number by its text; 0 for a text the walk does not know.
int message_of(const std::string& text) {
  for (const message& m : kMessages)
    if (std::regex_search(text, std::regex(m.pattern))) return m.id;
  return 0;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- The model ------------------------------------------------------------------

// The actions walked; install_defaults only makes the installed machine.
enum class act {
  install,
  update,
  update_plain,
  ignore,
  ignore900,
  cancel,
  stop_unpack,
  stop_config,
  close,
  install_defaults
};
const act kActs[] = {act::install, act::update,      act::update_plain, act::ignore, act::ignore900,
                     act::cancel,  act::stop_unpack, act::stop_config,  act::close};
const char* name_of(act a) {
  switch (a) {
    case act::install:
      return "Install";
    case act::update:
      return "Update with CONFIG.SYS";
    case act::update_plain:
      return "Update without CONFIG.SYS";
    case act::ignore:
      return "Ignore";
    case act::ignore900:
      return "Proceed, Ignore in 900";
    case act::cancel:
      return "Cancel";
    case act::stop_unpack:
      return "Install stopped at diskette 2";
    case act::stop_config:
      return "Install stopped after CONFIG.SYS";
    case act::close:
      return "Close";
    case act::install_defaults:
      return "Install of the defaults";
  }
  return "?";
}

struct record {
  std::string dir;
  uint32_t options = 0;
  bool has_options = true;  // the OPTIONS key is there
  bool operator==(const record&) const = default;
};

// What the user knows of the machine and of the running installer.
struct model {
  // The machine.
  std::map<std::string, uint32_t> unpacked;          // installation directory: parts unpacked there
  std::set<std::string> made;                        // directories that exist (upper case)
  std::map<std::string, record> mova2;               // MOVA2.INI of each directory: what it holds
  std::optional<record> profile;                     // the user profile's record
  std::set<std::string> config_dirs;                 // directories CONFIG.SYS names
  std::vector<std::string> tmp_lines, device_lines;  // CONFIG.SYS's SET TMP and DEVICE values, in order
  std::map<std::string, std::vector<std::string>> lists;  // CONFIG.SYS's lists by variable, elements in order
  std::map<std::string, std::string> command_files;  // each MOVAENV.CMD: the TMP it sets
  std::map<std::string, std::string> objects;        // program object id: its directory
  std::string folder;                                // the folder's background's directory
  bool objects_unknown = false;                      // a stop in the desktop step left some objects made
  std::set<std::string> mova2_files;                 // directories with a MOVA2.INI (empty or not)
  bool local_driver = false;                         // the driver copied into dialog 910's directory
  // The running program; none between runs.
  bool running = false;
  std::optional<record> known;  // the installation it knows: Update offers it
  bool config_changed = false, completed = false;

  std::vector<int> boxes;  // the boxes an action shows, in order (host notices left out; 0: 1 or 3)
};

bool exists(const model& m, const std::string& dir) { return m.made.count(upper(dir)) != 0; }
// A directory made, with every level above it.
void make(model& m, const std::string& dir) {
  for (std::string level = dir; level.size() > 3; level.resize(level.find_last_of('\\'))) m.made.insert(upper(level));
}

// CONFIG.SYS's SET TMP or DEVICE lines after an edit run adds `value`: such
// lines are never extended; a line of the value is found wherever it stands,
// else one is added at the end, and when other lines were there that second
// definition is told (67, 73) when the run completes.
void edit_lines(std::vector<std::string>& lines, const std::string& value, bool& told) {
  const auto found =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return upper(l) == upper(value); });
  if (found != lines.end()) return;
  told = told || !lines.empty();
  lines.push_back(value);
}

// The CONFIG.SYS edit runs of an installation: each a list of (variable,
// element) rows; the TMP and DEVICE rows of the first run are kept apart.
std::vector<std::vector<std::pair<std::string, std::string>>> edit_runs(const record& r) {
  auto at = [&](const char* sub) { return r.dir + "\\" + sub; };
  std::vector<std::vector<std::pair<std::string, std::string>>> runs = {
      {{"PATH", at("BIN")},
       {"DPATH", at("LOCALE")},
       {"LIBPATH", at("DLL")},
       {"LIB", at("LIB")},
       {"INCLUDE", at("INCLUDE")},
       {"HELP", at("HELP")},
       {"BOOKSHELF", at("HELP")}},
      {{"DPATH", at("HELP")}, {"INCLUDE", at("ZEQCLASS")}},
      {{"DPATH", at("SYS")}},
  };
  const std::pair<int, const char*> references[] = {
      {11, "QVRNLRM.NDX"}, {12, "QVRNSCL.NDX"}, {13, "QVRNUIL.NDX"}, {15, "QVRNCCL.NDX"}, {26, "QVRNCLIB.NDX"}};
  for (const auto& [b, index] : references)
    if (r.options & bit(b)) runs.push_back({{"HELPNDX", index}});
  return runs;
}

// Where a failed file operation of the phase stops it (or, answered Retry,
// is done again): a CONFIG.SYS run, the command file, the desktop store, the
// TMP directory, a key of the record in MOVA2.INI or in the user profile.
struct fault {
  // scratch_left: a scratch file beside a file put in place cannot be
  // deleted; the phase goes on as without failure, the scratch stays.
  enum where { none, config_run, command_file, store, tmp_dir, mova2, profile, scratch_left } at = none;
  int index = 0;  // config_run: the run (1 = the first); mova2, profile: the key (1 DIR, 2 OPTIONS)
  bool retry = false;
};

// The local directories an installation's checks chose.
struct local_choice {
  std::string local;  // dialog 910's, "" for a local target
  std::string tmp;    // the TMP directory the phase configures
};

// The phase's first box when a step fails: 18 (file error), 20 (directory),
// 0 for the desktop's 1 or 3.
int fault_box(const fault& f) {
  switch (f.at) {
    case fault::scratch_left:
      return -1;
    case fault::store:
      return 0;
    case fault::tmp_dir:
      return 20;
    default:
      return 18;
  }
}

// The configuration phase as the user sees it, the whole of it or up to a
// step that fails (`stop_after_objects`: the TMP directory cannot be made):
// mode 0 installs, 1 updates with CONFIG.SYS, 2 without.
void phase(model& m, const record& r, int mode, bool config_sys, bool stop_after_objects,
           const local_choice& where = {}, const fault& f = {}) {
  const std::string tmp = where.tmp.empty() ? r.dir + "\\TMP" : where.tmp;
  bool tmp_told = false, device_told = false;
  // A failure answered Retry is done again; Cancel stops the phase, after
  // message 74 in the status dialog of an installation, at once in the
  // update dialog.
  auto fails_here = [&](fault::where at, int index) {
    if (f.at != at || f.index != index) return false;
    m.boxes.push_back(fault_box(f));
    if (f.retry) return false;
    if (mode == 0) m.boxes.push_back(74);
    m.boxes.push_back(25);
    return true;
  };
  if (mode == 1 || (mode == 0 && config_sys)) {
    const auto runs = edit_runs(r);
    for (size_t run = 0; run < runs.size(); ++run) {
      if (fails_here(fault::config_run, static_cast<int>(run + 1))) return;
      for (const auto& [var, element] : runs[run]) {
        std::vector<std::string>& list = m.lists[var];
        if (std::none_of(list.begin(), list.end(), [&](const std::string& e) { return upper(e) == upper(element); }))
          list.push_back(element);
      }
      if (run == 0) {
        m.config_dirs.insert(r.dir);
        edit_lines(m.tmp_lines, tmp, tmp_told);
        if (r.options & kTraceRecorder)
          edit_lines(m.device_lines,
                     where.local.empty() ? r.dir + "\\SYS\\QVRNSYLV.SYS" : where.local + "\\QVRNSYLV.SYS", device_told);
      }
      m.config_changed = true;
    }
  }
  if (fails_here(fault::command_file, 0)) return;
  m.command_files[where.local.empty() ? r.dir + "\\BIN\\MOVAENV.CMD" : where.local + "\\MOVAENV.CMD"] = tmp;
  if (fails_here(fault::store, 0)) {
    m.objects_unknown = true;
    return;
  }
  m.folder = r.dir;
  for (const program_object& o : kObjects)
    if (o.bit == 0 || (r.options & o.bit)) m.objects[o.id] = r.dir;
  if (!where.local.empty() && (r.options & kTraceRecorder)) m.local_driver = true;
  if (stop_after_objects) {
    // Its TMP directory cannot be made: 20, Cancel, 74 OK, 25.
    m.boxes.insert(m.boxes.end(), {20, 74, 25});
    return;
  }
  if (mode == 0 || !where.local.empty()) {
    if (!exists(m, tmp) && fails_here(fault::tmp_dir, 0)) return;
    make(m, tmp);
  }
  // The record: joined with the known installation's options when that one
  // is in the same directory; DIR, then OPTIONS, into MOVA2.INI (mode 0),
  // then into the user profile.
  record written = r;
  if (m.known && upper(m.known->dir) == upper(r.dir)) written.options |= m.known->options;
  // A profile's updates: made new when missing, OPTIONS taken away when
  // there, DIR, OPTIONS; a failure leaves the updates before it done.
  auto write_record = [&](fault::where at, std::optional<record>& file, bool file_there) {
    int update = 0;
    if (!file_there && fails_here(at, ++update)) return false;
    if (file && file->has_options) {
      if (fails_here(at, ++update)) return false;
      file->has_options = false;
      file->options = 0;
    }
    if (fails_here(at, ++update)) return false;
    if (!file) file = record{"", 0, false};
    file->dir = written.dir;
    if (fails_here(at, ++update)) return false;
    file->options = written.options;
    file->has_options = true;
    return true;
  };
  if (mode == 0) {
    std::optional<record> in_dir;
    if (m.mova2.count(r.dir)) in_dir = m.mova2[r.dir];
    const bool there = m.mova2_files.count(upper(r.dir)) != 0;
    m.mova2_files.insert(upper(r.dir));
    const bool done = write_record(fault::mova2, in_dir, there);
    if (in_dir) m.mova2[r.dir] = *in_dir;
    if (!done) return;
  }
  if (!write_record(fault::profile, m.profile, true)) return;
  if (mode == 0) m.known = written;
  if (tmp_told) m.boxes.push_back(67);
  if (device_told) m.boxes.push_back(73);
  m.boxes.push_back(mode == 0 ? 8 : 65);
  m.completed = true;
}

// What an action asks of the start dialogs, what it does in the options
// dialog, and what follows.
struct plan {
  ULONG at905 = 0;              // 0: not shown; else the button pressed there
  ULONG at900 = 0;              // 0: not shown
  bool options_open = false;    // the options dialog opens
  std::string shown;            // the directory it shows
  bool press_install = false;   // Install is pressed (else Cancel)
  bool narrow = false;          // the walk chooses D:\ZQ, narrow options
  bool defaults = false;        // the walk chooses C:\ZEQCPP, the defaults and CONFIG.SYS
  bool update_menu = false;     // Update from the menu (after the start dialogs)
  bool update_offered = false;  // and it is offered
  ULONG at62 = 0;
  // A press of the sessions' and faults' walks: the target and options it
  // chooses, the room it leaves for TMP (the drive whose room counts), what
  // dialog 920 must show, and the file operation that fails.
  bool chooses = false;
  bool close = false;        // the step is Close
  std::string unmodelled;    // a case the model does not know, told as a difference
  std::string target;
  bool defaults_chosen = false;
  char short_drive = 0;       // the drive given 2,000,000 free bytes, 0 for none
  std::string tmp_shown;      // dialog 920's proposal, "" when it is not asked
  fault failing;
};

// The start of a run or Install from the menu: the previous installation
// check and what the options dialog shows. The action decides how 905 is
// answered (Ignore, Proceed then Ignore in 900, or Cancel).
void install_check(model& m, ULONG answer905, plan& p, record& shown) {
  // A DIR without OPTIONS (a record cut short) names the MOVA2.INI that holds the options.
  if (m.profile && !m.profile->has_options) {
    const auto in_dir = m.mova2.find(m.profile->dir);
    if (in_dir == m.mova2.end() || !in_dir->second.has_options) {
      p.unmodelled = "a record without OPTIONS whose MOVA2.INI has none";
      return;
    }
    m.known = record{m.profile->dir, in_dir->second.options};
    p.options_open = true;
    shown = *m.known;
    p.shown = shown.dir;
    return;
  }
  if (m.profile) {
    m.known = m.profile;
    p.options_open = true;
    shown = *m.profile;
    p.shown = shown.dir;
    return;
  }
  p.at905 = answer905;
  if (answer905 == DID_CANCEL) return;
  // Ignore (in 905 or 900): no installation is known, the defaults are shown.
  if (answer905 == 1) p.at900 = 505;
  m.known.reset();
  p.options_open = true;
  shown = {kBootTarget, kDefaults};
  p.shown = shown.dir;
}

// Plays an action on the model: its boxes and what it leaves.
plan step(model& m, act a) {
  plan p;
  m.boxes.clear();
  if (a == act::close) {
    if (!m.running) return p;
    if (m.config_changed)
      m.boxes = {64, 13};
    else if (m.completed)
      m.boxes = {35};
    m.running = false;
    m.known.reset();
    m.config_changed = m.completed = false;
    return p;
  }
  const bool starting = !m.running;
  m.running = true;
  p.defaults = a == act::install_defaults;
  const bool update = a == act::update || a == act::update_plain;
  if (update) {
    // A run starts with Install: its options dialog is cancelled first.
    record shown;
    if (starting) install_check(m, DID_CANCEL, p, shown);
    p.update_menu = true;
    p.update_offered = m.known.has_value();
    if (!p.update_offered) return p;
    p.at62 = a == act::update ? MBID_YES : MBID_NO;
    m.boxes.insert(m.boxes.end(), {71, 62});
    phase(m, *m.known, a == act::update ? 1 : 2, false, false);
    return p;
  }
  const ULONG answer905 = a == act::cancel ? DID_CANCEL : a == act::ignore900 ? 1 : 505;
  record shown;
  install_check(m, answer905, p, shown);
  if (!p.options_open || a == act::cancel || a == act::ignore || a == act::ignore900) return p;
  // Install, or an installation that stops.
  p.press_install = true;
  const bool stops = a == act::stop_unpack || a == act::stop_config;
  p.narrow = !p.defaults && (stops || !m.known);
  record chosen = p.defaults ? record{kBootTarget, kDefaults | kConfigSys}
                  : p.narrow ? record{kOtherTarget, kNarrow}
                             : shown;
  chosen.options |= kAlways;
  if (m.known && upper(m.known->dir) != upper(chosen.dir)) m.boxes.push_back(75);
  if (exists(m, chosen.dir) || a == act::stop_config) m.boxes.push_back(19);
  make(m, chosen.dir);
  uint32_t& parts = m.unpacked[chosen.dir];
  parts |= chosen.options & kFirstDiskette;
  if (a == act::stop_unpack) {
    m.boxes.insert(m.boxes.end(), {14, 74, 25});
    return p;
  }
  parts |= kSecondDiskette;
  phase(m, chosen, 0, (chosen.options & kConfigSys) != 0, a == act::stop_config);
  return p;
}

// ---- Installations in one session, and failures in the phase ---------------------

// One press of Install: where, with which options, and whether the drive
// that holds TMP is short of room (so dialog 920 asks).
struct choice {
  std::string target;
  bool short_room = false;
  bool defaults = false;  // the defaults (browser, trace recorder), else the narrow options
  bool proposal = false;  // what the options dialog proposes, as it stands
};

bool is_remote(const std::string& dir) { return dir[0] == 'E'; }

// The TMP directory of an installation (in dialog 910's directory for a
// remote target), and what dialog 920 proposes: that directory when the
// field takes it whole, else TMP in the root of its drive.
std::string default_tmp(const std::string& target, const std::string& local) {
  return (local.empty() ? target : local) + "\\TMP";
}
std::string proposed_tmp(const std::string& target, const std::string& local) {
  const std::string tmp = default_tmp(target, local);
  return tmp.size() - 3 <= kFieldRoom ? tmp : tmp.substr(0, 2) + "\\TMP";
}

// Dialogs 910 and 920 as a press or Update asks them: each OK asks 19 for a
// directory that was there before the press.
local_choice local_directories(model& m, const std::string& target, bool short_room, plan& p,
                               const std::set<std::string>& before) {
  local_choice where;
  if (is_remote(target)) {
    where.local = kLocalDir;
    if (before.count(upper(kLocalDir))) m.boxes.push_back(19);
    make(m, kLocalDir);
  }
  where.tmp = default_tmp(target, where.local);
  if (short_room) {
    where.tmp = p.tmp_shown = proposed_tmp(target, where.local);
    if (before.count(upper(where.tmp))) m.boxes.push_back(19);
    make(m, where.tmp);
  }
  p.short_drive = short_room ? (where.local.empty() ? target : where.local)[0] : 0;
  return where;
}

// Install pressed with a choice, its phase failing as `f` says.
plan press(model& m, const choice& ch, const fault& f = {}) {
  plan p;
  m.boxes.clear();
  m.running = true;
  record shown;
  install_check(m, 505, p, shown);
  p.press_install = p.chooses = true;
  p.failing = f;
  record chosen{ch.target, (ch.defaults ? kDefaults | kConfigSys : kNarrow) | kAlways};
  if (ch.proposal) {
    chosen = shown;
    chosen.has_options = true;
    chosen.options |= kAlways;
  } else {
    p.target = ch.target;
    p.defaults_chosen = ch.defaults;
  }
  if (m.known && upper(m.known->dir) != upper(chosen.dir)) m.boxes.push_back(75);
  const std::set<std::string> before = m.made;
  const local_choice where = local_directories(m, chosen.dir, ch.short_room, p, before);
  if (before.count(upper(chosen.dir))) m.boxes.push_back(19);
  make(m, chosen.dir);
  m.unpacked[chosen.dir] |= (chosen.options & kFirstDiskette) | kSecondDiskette;
  phase(m, chosen, 0, (chosen.options & kConfigSys) != 0, false, where, f);
  return p;
}

// Update Desktop and Configuration with CONFIG.SYS, the room for TMP as
// given, its phase failing as `f` says.
plan update(model& m, bool short_room, const fault& f = {}) {
  plan p;
  m.boxes.clear();
  record shown;
  if (!m.running) install_check(m, DID_CANCEL, p, shown);
  m.running = true;
  p.update_menu = true;
  p.update_offered = m.known.has_value();
  p.failing = f;
  if (!p.update_offered) return p;
  p.at62 = MBID_YES;
  m.boxes.push_back(71);
  const std::set<std::string> before = m.made;
  const local_choice where = local_directories(m, m.known->dir, short_room, p, before);
  m.boxes.push_back(62);
  phase(m, *m.known, 1, false, false, where, f);
  return p;
}

// ---- Reading the machine, apart from the program --------------------------------------

// The profile file: "PRF1", u32 applications; each a u16-counted name and
// u32 keys; each key a u16-counted name and a u32-counted value.
std::map<std::string, std::map<std::string, std::string>> read_profile(const std::string& path) {
  std::map<std::string, std::map<std::string, std::string>> out;
  const std::string d = read_all(path);
  size_t at = 0;
  auto take = [&](size_t n) {
    if (at + n > d.size()) throw std::runtime_error("profile " + path + " ends early");
    std::string s = d.substr(at, n);
    at += n;
    return s;
  };
  auto u16 = [&] {
    const std::string s = take(2);
    return size_t(uint8_t(s[0])) | size_t(uint8_t(s[1])) << 8;
  };
  auto u32 = [&] {
    const std::string s = take(4);
    return size_t(uint8_t(s[0])) | size_t(uint8_t(s[1])) << 8 | size_t(uint8_t(s[2])) << 16 |
           size_t(uint8_t(s[3])) << 24;
  };
  if (d.empty()) return out;
  if (take(4) != "PRF1") throw std::runtime_error("profile " + path + " has no PRF1");
  for (size_t apps = u32(); apps > 0; --apps) {
    const std::string app = take(u16());
    for (size_t keys = u32(); keys > 0; --keys) {
      const std::string key = take(u16());
      out[app][key] = take(u32());
    }
  }
  return out;
}

std::optional<record> record_in(const std::string& profile) {
  if (!fs::exists(profile)) return std::nullopt;
  const auto apps = read_profile(profile);
  const auto app = apps.find("ZEQCPP201");
  if (app == apps.end()) return std::nullopt;
  record r;
  const auto dir = app->second.find("DIR"), options = app->second.find("OPTIONS");
  if (dir != app->second.end()) r.dir = dir->second.substr(0, dir->second.find('\0'));
  r.has_options = options != app->second.end() && options->second.size() == 4;
  if (r.has_options)
    for (int i = 3; i >= 0; --i) r.options = r.options << 8 | uint8_t(options->second[i]);
  return r;
}

// A program object of the desktop's store as its last settings leave it.
struct stored_object {
  std::map<std::string, std::string> settings;
};

// The store's objects by id: "object N CLASS", "id", "setup" lines, "end";
// strings quoted, "\\" and "\"" escaped, a byte above 0x7F as \xHH.
std::map<std::string, stored_object> read_objects(const std::string& path) {
  std::map<std::string, stored_object> out;
  auto unquote = [](const std::string& line, size_t from) {
    std::string s;
    for (size_t i = line.find('"', from) + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        if (line[i + 1] == 'x' && i + 3 < line.size()) {
          s += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          s += line[++i];
        }
      } else {
        s += line[i];
      }
    }
    return s;
  };
  std::string text = read_all(path), id;
  stored_object current;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("object ", 0) == 0) {
      current = {};
      id.clear();
    } else if (line.rfind("id ", 0) == 0) {
      id = unquote(line, 3);
    } else if (line.rfind("setup ", 0) == 0) {
      const std::string setup = unquote(line, 6);
      for (size_t s = 0; s < setup.size();) {
        const size_t semi = setup.find(';', s);
        const std::string pair = setup.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
        s = semi == std::string::npos ? setup.size() : semi + 1;
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) current.settings[pair.substr(0, eq)] = pair.substr(eq + 1);
      }
    } else if (line == "end" && !id.empty()) {
      out[id] = current;
    }
  }
  return out;
}

// The installation directory a path lies in; "" for none of the two.
std::string target_of(const std::string& path) {
  for (const std::string& t : kTargets)
    if (upper(path).rfind(upper(t) + "\\", 0) == 0 || upper(path) == upper(t)) return t;
  return "";
}

// ---- The phase's file operations, recorded and failed ------------------------------

// The operations of the configuration phase on the files it puts in place,
// seen through the platform's system-call table: each open for writing of
// one of those files or of a scratch file beside it, the first write through
// each such open (after the open went well), each rename onto one of them,
// each delete of one of them or of its scratch file, and each directory made
// named TMP once the command file's turn has come (dialog 920 makes its TMP
// earlier). One of them can be made to fail, once.
struct file_ops {
  struct op {
    char kind;         // 'o' open for writing, 'w' write, 'r' rename onto, 'u' delete, 'm' directory made
    std::string file;  // the file's family: CONFIG.SYS, MOVAENV.CMD, WPOBJECTS.TXT, MOVA2.INI, OS2.INI or TMP
  };
  static inline std::mutex mutex;
  static inline std::vector<op> seen;
  static inline int fail_at = -1;  // the index in `seen` of the operation that fails
  static inline bool phase_reached = false;
  static inline std::map<int, std::string> written;  // open descriptors of the families, not yet written

  static std::string family(const char* path) {
    std::string base = path;
    base = upper(base.substr(base.find_last_of('/') + 1));
    for (const char* f : {"CONFIG.SYS", "MOVAENV.CMD", "WPOBJECTS.TXT", "MOVA2.INI", "OS2.INI"})
      if (base.rfind(f, 0) == 0) return f;
    return base == "TMP" ? "TMP" : "";
  }
  // Records an operation of interest; true when it is the one to fail.
  static bool fails(char kind, const char* path, bool whole_name) {
    std::string f = family(path);
    if (f.empty()) return false;
    std::string base = path;
    base = upper(base.substr(base.find_last_of('/') + 1));
    if (whole_name && base != f) return false;
    std::lock_guard lock(mutex);
    if (f == "MOVAENV.CMD") phase_reached = true;
    if (f == "TMP" && (kind != 'm' || !phase_reached)) return false;
    seen.push_back({kind, f});
    if (static_cast<int>(seen.size()) - 1 != fail_at) return false;
    fail_at = -1;
    return true;
  }
  static int open(const char* path, int flags, mode_t mode) {
    const bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
    if (writing && fails('o', path, false)) return errno = EIO, -1;
    const int fd = ::open(path, flags, mode);
    if (writing && fd >= 0 && !family(path).empty()) {
      std::lock_guard lock(mutex);
      written[fd] = path;
    }
    return fd;
  }
  // A full disk at the first write through a good open.
  static ssize_t write(int fd, const void* buf, size_t n) {
    std::string path;
    {
      std::lock_guard lock(mutex);
      auto it = written.find(fd);
      if (it != written.end()) {
        path = it->second;
        written.erase(it);
      }
    }
    if (!path.empty() && fails('w', path.c_str(), false)) return errno = ENOSPC, -1;
    return ::write(fd, buf, n);
  }
  static int close(int fd) {
    {
      std::lock_guard lock(mutex);
      written.erase(fd);
    }
    return ::close(fd);
  }
  static int unlink(const char* path) {
    if (fails('u', path, false)) return errno = EACCES, -1;
    return ::unlink(path);
  }
  static int rename(const char* from, const char* to) {
    if (fails('r', to, true)) return errno = EIO, -1;
    return ::rename(from, to);
  }
  static int mkdir(const char* path, mode_t mode) {
    if (fails('m', path, true)) return errno = EACCES, -1;
    return ::mkdir(path, mode);
  }
  // From now on, operations are recorded and the one of that index fails (-1: none).
  static void arm(int index) {
    std::lock_guard lock(mutex);
    seen.clear();
    fail_at = index;
    phase_reached = false;
    written.clear();
    os2::sys::calls().open = open;
    os2::sys::calls().write = write;
    os2::sys::calls().close = close;
    os2::sys::calls().unlink = unlink;
    os2::sys::calls().rename = rename;
    os2::sys::calls().mkdir = mkdir;
  }
  static std::vector<op> disarm() {
    os2::sys::reset_calls();
    std::lock_guard lock(mutex);
    return seen;
  }
};

// The fault each recorded operation stands for, in the phase's order: the
// CONFIG.SYS run it belongs to (a run is put in place by its rename), the
// record's key, or the step.
std::vector<fault> faults_of(const std::vector<file_ops::op>& ops, std::string& said) {
  std::vector<fault> out;
  std::map<std::string, int> renames;
  for (const file_ops::op& o : ops) {
    fault f;
    const int next = renames[o.file] + 1;
    // A write that fails is met where its open would be; a delete that
    // fails leaves a scratch file and stops nothing.
    if (o.kind == 'u') f = {fault::scratch_left, 0};
    else if (o.file == "CONFIG.SYS") f = {fault::config_run, next};
    else if (o.file == "MOVAENV.CMD") f = {fault::command_file, 0};
    else if (o.file == "WPOBJECTS.TXT") f = {fault::store, 0};
    else if (o.file == "TMP") f = {fault::tmp_dir, 0};
    else if (o.file == "MOVA2.INI") f = {fault::mova2, next};
    else if (o.file == "OS2.INI") f = {fault::profile, next};
    if ((f.at == fault::mova2 || f.at == fault::profile) && next > 4)
      said += "more updates of " + o.file + " in one phase than its making and its keys\n";
    if (o.kind == 'r') ++renames[o.file];
    out.push_back(f);
  }
  return out;
}

// ---- The walk ------------------------------------------------------------------

class Walk : public Program {
 public:
  void SetUp() override {
    Program::SetUp();
    d = root + "/D";
    e = root + "/E";
    fs::create_directories(d);
    fs::create_directories(e);
    setenv("TOOLSET_DRIVE_D", d.c_str(), 1);
    setenv("TOOLSET_DRIVE_E", e.c_str(), 1);
    setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
    make_kit_of(kKit);
    // The machines a sequence starts from: as the fixture leaves it, and
    // after an installation of the defaults (with CONFIG.SYS) into C:\ZEQCPP.
    keep("fresh");
    fresh = model{};
    fresh.lists["PATH"] = {"C:\\OS2"};  // the fixture's CONFIG.SYS
    installed = fresh;
    installed_ok = install_defaults(installed);
    keep("installed");
  }

  void make_kit_of(const std::string& description) {
    write_all(root + "/kit.txt", description);
    ASSERT_EQ(std::system((std::string(KITGEN) + " '" + root + "/kit.txt' '" + kit + "' " + ZUPKA).c_str()), 0);
  }

  // The machine's folders kept as a start, and put back.
  void keep(const std::string& name) {
    const std::string to = root + "/start-" + name;
    fs::remove_all(to);
    fs::create_directories(to);
    for (const char* part : {"C", "D", "E", "profiles"})
      fs::copy(root + "/" + part, to + "/" + part, fs::copy_options::recursive);
  }
  void restore(const std::string& name) {
    for (const char* part : {"C", "D", "E", "profiles"}) {
      fs::remove_all(root + "/" + part);
      fs::copy(root + "/start-" + name + "/" + part, root + "/" + part, fs::copy_options::recursive);
    }
  }

  // The host path of a drive path on drive C or D.
  std::string host(const std::string& path) const {
    std::string rest = path.substr(3);
    for (char& ch : rest)
      if (ch == '\\') ch = '/';
    return (path[0] == 'C' ? c : path[0] == 'D' ? d : e) + (rest.empty() ? "" : "/" + rest);
  }

  // The machine's installation: the model's start, then Install of the
  // defaults with CONFIG.SYS after Ignore, and Close; true when all held.
  bool install_defaults(model& m) {
    std::string said;
    run_sequence(m, {act::install_defaults, act::close}, said);
    if (!said.empty()) ADD_FAILURE() << "installing the machine:\n" << said;
    return said.empty();
  }

  // Runs actions from the machine as it stands with model m; every
  // difference is added to `said` and ends the sequence.
  void run_sequence(model& m, const std::vector<act>& acts, std::string& said) {
    Driver driver;
    session s(*this, driver);
    std::string done;
    for (act a : acts) {
      done += std::string(done.empty() ? "" : ", ") + name_of(a);
      const plan p = step(m, a);
      if (std::getenv("INSTALL_WALK_TRACE")) std::fprintf(stderr, "walk: %s\n", done.c_str());
      if (a == act::close)
        s.close(said);
      else
        s.play(p, m, a, said);
      if (said.empty()) compare(m, s, said);
      if (!said.empty()) {
        said = "after " + done + ":\n" + said;
        s.abandon();
        return;
      }
    }
    if (s.running()) {
      done += ", Close at the end";
      step(m, act::close);
      s.close(said);
      if (said.empty()) compare(m, s, said);
      if (!said.empty()) said = "after " + done + ":\n" + said;
    }
  }

  // One run of the program after another, on this test's thread.
  class session {
   public:
    session(Walk& w, Driver& driver) : w_(w), driver_(driver) {
      driver_.on_dialog(3999, [](HWND) {});
      driver_.on_dialog(905, [this](HWND dlg) {
        shown905_ = true;
        post(dlg, current_.at905 ? current_.at905 : DID_CANCEL);
      });
      driver_.on_dialog(900, [this](HWND dlg) {
        shown900_ = true;
        post(dlg, current_.at900 ? current_.at900 : DID_CANCEL);
      });
      driver_.on_dialog(1020, [](HWND dlg) { post(dlg, 505); });  // Skip: backups are not walked
      driver_.on_dialog(1010, [](HWND) {});
      // Dialogs 910 and 920 take what they propose; 920's proposal is kept to be compared.
      driver_.on_dialog(910, [](HWND dlg) { post(dlg, DID_OK); });
      driver_.on_dialog(920, [this](HWND dlg) {
        char dir[400] = {};
        WinQueryDlgItemText(dlg, 922, sizeof dir, dir);
        std::lock_guard lock(shown_mutex_);
        shown920_ = std::string(1, selected_drive(dlg, 921)) + ":\\" + dir;
        post(dlg, DID_OK);
      });
      for (int id : {52, 67, 71, 73, 74, 79}) answer(id, MBID_OK);
      answer(19, MBID_YES);
      answer(75, MBID_YES);
      answer(14, MBID_CANCEL);
      answer(64, MBID_NO);
      answer(13, MBID_OK);
      answer(35, MBID_OK);
      for (int id : {8, 25, 65}) answer(id, MBID_OK, true);
      // Any other box is unanswered: a failure of the driver, which ends the wait.
    }
    ~session() { abandon(); }

    bool running() const { return w_.runner.joinable(); }

    // Ends a run that a difference stopped half way.
    void abandon() {
      if (running()) w_.TearDownRunner();
    }

    // One action on the program, as the plan says.
    void play(const plan& p, const model& m, act a, std::string& said) {
      current_ = p;
      boxes_before_ = driver_.log("msgbox").size();
      ended_ = false;
      shown905_ = shown900_ = false;
      struct dialogs_check {
        session& s;
        const plan& p;
        std::string& said;
        ~dialogs_check() {
          if (s.shown905_ != (p.at905 != 0))
            said += std::string("dialog 905 ") + (s.shown905_ ? "came" : "did not come") + "\n";
          if (s.shown900_ != (p.at900 != 0))
            said += std::string("dialog 900 ") + (s.shown900_ ? "came" : "did not come") + "\n";
        }
      } check{*this, p, said};
      if (!running()) {
        w_.start();
        if (!settled(said)) return;
      } else if (!p.update_menu) {
        if (!driver_.menu(w_.frame(), {350, 351})) return void(said += "Install cannot be chosen\n");
        driver_.wait_idle();
      }
      HWND dlg = install_ui::current()->options_dlg;
      if (p.update_menu) {
        // The run's own Install is cancelled first.
        if (dlg) cancel(dlg);
        const bool offered = driver_.menu(w_.frame(), {350, 359});
        if (offered != p.update_offered)
          return void(said += std::string("Update is ") + (offered ? "" : "not ") + "offered\n");
        if (!offered) return;
        driver_.on_message_box({-1, "^Update CONFIG\\.SYS\\?$", -1}, {p.at62, false, {}, true});
        dlg = options_up(said);
        if (!dlg) return;
        if (WinQueryWindowUShort(dlg, QWS_ID) != 3002) return void(said += "Update opens no verification dialog\n");
        // Read-only: it shows the known installation.
        const std::string dir = std::string(1, selected_drive(dlg)) + ":\\" + text_of(dlg, 3083);
        if (upper(dir) != upper(m.known->dir)) said += "the verification dialog shows " + dir + "\n";
        if (WinIsWindowEnabled(WinWindowFromID(dlg, 3083))) said += "the verification dialog's directory is enabled\n";
        press_and_work(dlg, p, said);
        return;
      }
      if (bool(dlg) != p.options_open)
        return void(said += std::string("the options dialog ") + (dlg ? "opened" : "did not open") + "\n");
      if (!dlg) return;
      const std::string dir = std::string(1, selected_drive(dlg)) + ":\\" + text_of(dlg, 3083);
      if (upper(dir) != upper(p.shown)) said += "the options dialog shows " + dir + "\n";
      if (!p.press_install) {
        cancel(dlg);
        return;
      }
      if (p.chooses) {
        // The drive chosen in the list, the directory in the field (the
        // longest target fills the field without its drive); no target
        // takes the proposal as it stands.
        if (!p.target.empty()) {
          select_drive(dlg, p.target[0]);
          WinSetDlgItemText(dlg, 3083, p.target.substr(3).c_str());
          set_check(dlg, 3069, p.defaults_chosen);
          set_check(dlg, 3070, p.defaults_chosen);
          set_check(dlg, 3071, true);
        }
        press_and_work(dlg, p, said);
        return;
      }
      if (p.narrow || p.defaults) {
        WinSetDlgItemText(dlg, 3083, p.defaults ? "C:\\ZEQCPP" : "D:\\ZQ");
        set_check(dlg, 3069, p.defaults);
        set_check(dlg, 3070, p.defaults);
        set_check(dlg, 3071, true);
      }
      // The diskette taken out, or a file where the TMP directory goes (an
      // earlier installation's TMP directory, empty, is put back after).
      const std::string label = w_.kit + "/QVRN_2", blocker = w_.host(kOtherTarget) + "/TMP";
      const bool had_tmp = fs::is_directory(blocker);
      if (a == act::stop_unpack) fs::rename(label, label + ".out");
      if (a == act::stop_config) {
        fs::create_directories(w_.host(kOtherTarget));
        fs::remove(blocker);
        write_all(blocker, "a file");
        answer(20, MBID_CANCEL, false, true);
      }
      press(dlg, DID_OK);
      worked(said);
      if (a == act::stop_unpack) fs::rename(label + ".out", label);
      if (a == act::stop_config) {
        fs::remove(blocker);
        if (had_tmp) fs::create_directories(blocker);
      }
    }

    // Close; nothing when no run is up.
    void close(std::string& said) {
      boxes_before_ = driver_.log("msgbox").size();
      if (!running()) return;
      driver_.close(w_.frame());
      const int code = w_.finish();
      if (code != 0) said += "the program ended with " + std::to_string(code) + "\n";
    }

    // The boxes of the last action, by message number, host notices left out.
    std::vector<int> boxes(std::vector<std::string>& unknown) const {
      std::vector<int> out;
      const std::vector<std::string> log = driver_.log("msgbox");
      static const std::regex text(R"(text="(.*)\" answer=)");
      for (size_t i = boxes_before_; i < log.size(); ++i) {
        std::smatch mt;
        const std::string t = std::regex_search(log[i], mt, text) ? mt[1].str() : log[i];
        const int id = message_of(t);
        if (id == 0) unknown.push_back(t);
        if (id != 52 && id != 79) out.push_back(id);
      }
      return out;
    }

    std::string failures() const {
      std::string all;
      for (const std::string& f : driver_.failures()) all += f + "\n";
      return all;
    }

    // The file operations the last action's phase made, when it recorded them.
    std::vector<file_ops::op> ops;

   private:
    // Presses Install or Update with the room, the failing operation and its
    // answer the plan gives, and waits until the work ended; 920's proposal
    // is compared with the plan's.
    void press_and_work(HWND dlg, const plan& p, std::string& said) {
      for (const char* v : {"TOOLSET_FREE_C", "TOOLSET_FREE_D", "TOOLSET_FREE_E"}) unsetenv(v);
      if (p.short_drive) setenv((std::string("TOOLSET_FREE_") + p.short_drive).c_str(), "2000000", 1);
      {
        std::lock_guard lock(shown_mutex_);
        shown920_.clear();
      }
      if (p.failing.at != fault::none && fault_box(p.failing) >= 0) {
        const int box = fault_box(p.failing);
        const ULONG button = p.failing.retry ? MBID_RETRY : MBID_CANCEL;
        for (int id : box == 0 ? std::vector<int>{1, 3} : std::vector<int>{box}) answer(id, button, false, true);
      }
      file_ops::arm(p.failing.at == fault::none ? -1 : fail_index_);
      press(dlg, DID_OK);
      worked(said);
      ops = file_ops::disarm();
      for (const char* v : {"TOOLSET_FREE_C", "TOOLSET_FREE_D", "TOOLSET_FREE_E"}) unsetenv(v);
      std::lock_guard lock(shown_mutex_);
      if (shown920_ != p.tmp_shown)
        said += "dialog 920 shows \"" + shown920_ + "\", the model says \"" + p.tmp_shown + "\"\n";
    }
    static void select_drive(HWND dlg, char letter) {
      HWND list = WinWindowFromID(dlg, 3082);
      const LONG count = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
      for (LONG i = 0; i < count; ++i) {
        char text[8] = {};
        WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
        if (text[0] == letter) WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
      }
    }
    static void post(HWND dlg, ULONG button) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(button), nullptr); }
    void press(HWND dlg, ULONG button) {
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(button), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    }
    void cancel(HWND dlg) {
      press(dlg, DID_CANCEL);
      driver_.wait_idle();
    }
    static void set_check(HWND dlg, USHORT id, bool on) {
      WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), nullptr);
    }
    static std::string text_of(HWND dlg, USHORT id) {
      char text[400] = {};
      WinQueryDlgItemText(dlg, id, sizeof text, text);
      return text;
    }
    static char selected_drive(HWND dlg, USHORT id = 3082) {
      HWND list = WinWindowFromID(dlg, id);
      const LONG at = SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
      char text[8] = {};
      if (at >= 0) WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(at, sizeof text), MPFROMP(text));
      return text[0];
    }
    void answer(int id, ULONG button, bool ends = false, bool once = false) {
      for (const message& m : kMessages)
        if (m.id == id) {
          pmtest::MessageBoxAnswer a{button, false, {}, once};
          if (ends) a.while_up = [this](HWND) { ended_ = true; };
          driver_.on_message_box({-1, m.pattern, -1}, a);
        }
    }
    // The program up, idle, its start's Install handled.
    bool settled(std::string& said) {
      if (!wait_until([&] {
            driver_.wait_idle();
            install_ui::program* p = install_ui::current();
            return p && p->frame && p->readme;
          }))
        return said += "the main window did not come up\n" + failures(), false;
      driver_.wait_idle();
      return true;
    }
    HWND options_up(std::string& said) {
      HWND dlg = 0;
      if (!wait_until([&] {
            driver_.wait_idle();
            dlg = install_ui::current()->options_dlg;
            return dlg != 0;
          }))
        said += "the options dialog did not open\n" + failures();
      return dlg;
    }
    // The work ended: its last box was answered and the program is idle.
    void worked(std::string& said) {
      if (!wait_until([&] { return ended_.load() || !driver_.failures().empty(); }))
        said += "the work did not end\n" + failures();
      driver_.wait_idle();
    }

    Walk& w_;
    Driver& driver_;
    plan current_;
    size_t boxes_before_ = 0;
    std::atomic<bool> ended_{false};
    std::atomic<bool> shown905_{false}, shown900_{false};
    std::mutex shown_mutex_;
    std::string shown920_;  // dialog 920's drive and directory as it showed them

   public:
    int fail_index_ = -1;  // the recorded operation that fails in the next action's phase
  };

  HWND frame() const { return install_ui::current() ? install_ui::current()->frame : 0; }

  // Ends a run half way: the worker and the main loop told to quit.
  void TearDownRunner() {
    if (!runner.joinable()) return;
    wait_until([] {
      install_ui::program* p = install_ui::current();
      if (p && p->st.thread_window) WinPostMsg(p->st.thread_window, install::WM_INST_QUIT, nullptr, nullptr);
      if (p) WinPostQueueMsg(p->hmq, WM_QUIT, nullptr, nullptr);
      return p == nullptr;
    });
    runner.join();
  }

  // The machine and the program against the model.
  void compare(const model& m, const session& s, std::string& said) {
    auto fail = [&](const std::string& what) { said += what + "\n"; };
    std::vector<std::string> unknown;
    std::vector<int> shown = s.boxes(unknown);
    // The desktop step's failure is 1 (the folder) or 3 (a program object).
    for (size_t i = 0; i < shown.size() && i < m.boxes.size(); ++i)
      if (m.boxes[i] == 0 && (shown[i] == 1 || shown[i] == 3)) shown[i] = 0;
    auto list = [](const std::vector<int>& v) {
      std::string out;
      for (int id : v) out += (out.empty() ? "" : " ") + std::to_string(id);
      return "[" + out + "]";
    };
    if (shown != m.boxes) fail("boxes " + list(shown) + ", the model says " + list(m.boxes));
    for (const std::string& u : unknown) fail("a box the walk does not know: " + u);
    const std::string failures = s.failures();
    if (!failures.empty()) fail("driver failures:\n" + failures);

    // Unpacked files.
    for (const std::string& t : kTargets) {
      const auto it = m.unpacked.find(t);
      const uint32_t parts = it == m.unpacked.end() ? 0 : it->second;
      for (const kit_part& k : kParts)
        for (const char* f : k.files) {
          const bool want = (parts & (k.bit ? k.bit : kSecondDiskette)) != 0;
          if (fs::exists(host(t) + "/" + f) != want) fail(t + "\\" + f + (want ? " is missing" : " is there"));
        }
      if (!m.running && fs::exists(host(t) + "/ZUPKA.EXE")) fail(t + "\\ZUPKA.EXE is left after the run");
      // MOVA2.INI.
      const auto mova = m.mova2.find(t);
      const std::optional<record> in_dir = record_in(host(t) + "/MOVA2.INI");
      if (mova == m.mova2.end() ? in_dir.has_value() : !(in_dir && *in_dir == mova->second))
        fail(t + "\\MOVA2.INI holds " + (in_dir ? in_dir->dir + " " + std::to_string(in_dir->options) : "nothing"));
    }
    // The command files, each setting the TMP the model says.
    std::vector<std::string> command_files = {kLocalDir + "\\MOVAENV.CMD"};
    for (const std::string& t : kTargets) command_files.push_back(t + "\\BIN\\MOVAENV.CMD");
    for (const std::string& f : command_files) {
      const auto want = m.command_files.find(f);
      const bool there = fs::exists(host(f));
      if (there != (want != m.command_files.end())) {
        fail(f + (there ? " is there" : " is missing"));
        continue;
      }
      if (!there) continue;
      const std::string text = read_all(host(f));
      const size_t at = text.find("SET TMP=");
      const std::string tmp = at == std::string::npos ? "" : text.substr(at + 8, text.find('\r', at) - at - 8);
      if (upper(tmp) != upper(want->second)) fail(f + " sets TMP=" + tmp + ", the model says " + want->second);
    }
    if (!m.running) {
      if (read_all(c + "/KITSET.INI") != "an earlier KITSET.INI") fail("C:\\KITSET.INI is not the earlier one");
      if (read_all(c + "/OS2/HELP/KITSET.HLP") != "an earlier KITSET.HLP") fail("KITSET.HLP is not the earlier one");
    }

    // The user profile's record, and what it names is installed there.
    const std::optional<record> profile = record_in(root + "/profiles/OS2.INI");
    auto told = [](const std::optional<record>& r) {
      return r ? r->dir + " " + (r->has_options ? std::to_string(r->options) : "without OPTIONS") : "none";
    };
    if (profile != m.profile)
      fail("the user profile's record is " + told(profile) + ", the model says " + told(m.profile));
    if (profile) {
      const std::optional<record> in_dir = record_in(host(profile->dir) + "/MOVA2.INI");
      if (!in_dir || in_dir->dir != profile->dir)
        fail("the record names " + profile->dir + ", which has no MOVA2.INI of it");
      for (const kit_part& k : kParts)
        if (k.bit && (profile->options & k.bit))
          for (const char* f : k.files)
            if (!fs::exists(host(profile->dir) + "/" + f))
              fail("the record names " + std::string(f) + ", not installed");
    }

    // CONFIG.SYS: the directories it names, its TMP and DEVICE lines, each
    // naming what is there.
    const std::string config = upper(read_all(c + "/CONFIG.SYS"));
    std::set<std::string> named;
    std::vector<std::string> tmp, device;
    for (size_t at = 0; at < config.size();) {
      const size_t end = config.find('\n', at);
      std::string line = config.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? config.size() : end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("SET TMP=", 0) == 0) tmp.push_back(line.substr(8));
      else if (line.rfind("DEVICE=", 0) == 0) device.push_back(line.substr(7));
      else
        for (const std::string& t : kTargets)
          if (line.find(upper(t) + "\\") != std::string::npos) named.insert(t);
    }
    auto uppers = [](std::vector<std::string> v) {
      for (std::string& s : v) s = upper(s);
      return v;
    };
    if (named != m.config_dirs) fail("CONFIG.SYS names other directories:\n" + read_all(c + "/CONFIG.SYS"));
    // Every list's elements, in order.
    std::map<std::string, std::vector<std::string>> lists;
    for (size_t at = 0; at < config.size();) {
      const size_t end = config.find('\n', at);
      std::string line = config.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? config.size() : end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string var = line.substr(0, eq);
      if (var.rfind("SET ", 0) == 0) var = var.substr(4);
      if (var == "TMP" || var.rfind("DEVICE", 0) == 0) continue;
      const char separator = var == "HELPNDX" ? '+' : ';';
      for (size_t from = eq + 1; from <= line.size();) {
        size_t sep = line.find(separator, from);
        if (sep == std::string::npos) sep = line.size();
        if (sep > from) lists[var].push_back(line.substr(from, sep - from));
        from = sep + 1;
      }
    }
    std::map<std::string, std::vector<std::string>> want_lists;
    for (const auto& [var, elements] : m.lists)
      if (!elements.empty()) want_lists[var] = uppers(elements);
    if (lists != want_lists) fail("CONFIG.SYS's lists differ:\n" + read_all(c + "/CONFIG.SYS"));
    if (tmp != uppers(m.tmp_lines)) fail("CONFIG.SYS's TMP lines differ:\n" + read_all(c + "/CONFIG.SYS"));
    if (device != uppers(m.device_lines)) fail("CONFIG.SYS's DEVICE lines differ:\n" + read_all(c + "/CONFIG.SYS"));
    // A remote target's driver is copied in the desktop step: a run stopped
    // before it leaves the line naming a driver to come.
    for (const std::string& v : device)
      if (target_of(v).empty() || (!fs::exists(host(v)) && (upper(v) != upper(kLocalDir + "\\QVRNSYLV.SYS") ||
                                                             m.local_driver)))
        fail("CONFIG.SYS loads a driver not installed: " + v);
    for (const std::string& t : named)
      if (!fs::exists(host(t) + "/DLL/BASE.DLL") && !fs::exists(host(t) + "/BIN"))
        fail("CONFIG.SYS names " + t + ", where nothing is installed");

    // The desktop objects (some, when a stop came in the desktop step).
    const auto objects = read_objects(root + "/profiles/WPOBJECTS.TXT");
    for (const program_object& o : m.objects_unknown ? std::vector<program_object>{} :
                                       std::vector<program_object>(std::begin(kObjects), std::end(kObjects))) {
      const auto want = m.objects.find(o.id);
      const auto got = objects.find(o.id);
      if (got == objects.end()) {
        if (want != m.objects.end()) fail(std::string("no object ") + o.id);
        continue;
      }
      const auto& set = got->second.settings;
      const std::string start = set.count("STARTUPDIR") ? set.at("STARTUPDIR") : "";
      if (want == m.objects.end() || target_of(start) != want->second)
        fail(std::string("object ") + o.id + " starts in " + start + ", the model says " +
             (want == m.objects.end() ? "no object" : want->second));
      if (o.program) {
        const std::string exe = set.count("EXENAME") ? set.at("EXENAME") : "";
        if (target_of(exe).empty() || !fs::exists(host(exe)))
          fail(std::string("object ") + o.id + " runs " + exe + ", not installed");
      }
      if (o.bit == 0) {
        const std::string params = set.count("PARAMETERS") ? set.at("PARAMETERS") : "";
        const std::string file = params.rfind("/K ", 0) == 0 ? params.substr(3) : params;
        if (target_of(file).empty() || !fs::exists(host(file))) fail("the command window runs " + file + ", not there");
      }
    }
    if (!m.folder.empty() && !m.objects_unknown) {
      const auto folder = objects.find("<ZEQCPP201FOLDER>");
      const std::string background = folder == objects.end() || !folder->second.settings.count("BACKGROUND")
                                         ? ""
                                         : folder->second.settings.at("BACKGROUND");
      if (target_of(background) != m.folder) fail("the folder's background is " + background);
    }

    // Update is offered for the installation the program knows.
    if (m.running && frame()) {
      HWND menu = WinWindowFromID(frame(), FID_MENU);
      const bool disabled =
          (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(359, TRUE), MPFROMSHORT(MIA_DISABLED))) &
           MIA_DISABLED) != 0;
      if (disabled == m.known.has_value()) fail(std::string("Update is ") + (disabled ? "not " : "") + "offered");
    }
  }

  // The sequences: every one of three actions, numbered from 0; the walk
  // takes those whose number `pick` accepts, from both machines.
  struct tally {
    int walked = 0, failed = 0;
  };
  tally walk(const std::function<bool(int)>& pick, int limit_failures = 5) {
    tally t;
    const int n = static_cast<int>(std::size(kActs));
    for (const char* start : {"fresh", "installed"}) {
      if (std::string(start) == "installed" && !installed_ok) break;
      for (int number = 0; number < n * n * n; ++number) {
        if (!pick(number)) continue;
        const std::vector<act> acts = {kActs[number / (n * n)], kActs[number / n % n], kActs[number % n]};
        restore(start);
        model m = std::string(start) == "fresh" ? fresh : installed;
        std::string said;
        run_sequence(m, acts, said);
        ++t.walked;
        if (!said.empty()) {
          ADD_FAILURE() << "from the " << start << " machine, sequence " << number << ", " << said;
          if (++t.failed >= limit_failures) return t;
        }
      }
    }
    return t;
  }

  // Plays steps of the model on the program, each compared after it, then
  // Close; every difference goes to `said` and ends the sequence. The
  // operation of index `fail_index` of the phases fails (-1: none); the
  // operations the last step's phase recorded go to `ops` when given.
  void run_plans(model& m, const std::vector<std::function<plan(model&)>>& steps, std::string& said,
                 int fail_index = -1, std::vector<file_ops::op>* ops = nullptr) {
    Driver driver;
    session s(*this, driver);
    s.fail_index_ = fail_index;
    int number = 0;
    for (const auto& step_of : steps) {
      const plan p = step_of(m);
      if (!p.unmodelled.empty()) said += "the model does not know " + p.unmodelled + "\n";
      if (p.close)
        s.close(said);
      else if (said.empty())
        s.play(p, m, act::install, said);
      if (ops) *ops = s.ops;
      if (said.empty()) compare(m, s, said);
      if (!said.empty()) {
        said = "after step " + std::to_string(number + 1) + ":\n" + said;
        s.abandon();
        return;
      }
      ++number;
    }
    step(m, act::close);
    s.close(said);
    if (said.empty()) compare(m, s, said);
    if (!said.empty()) said = "after Close:\n" + said;
  }

  // The choices of a press: every target, with room for TMP or not, the
  // defaults or the narrow options.
  static std::vector<choice> choices() {
    std::vector<choice> out;
    for (const std::string& t : kTargets)
      for (bool short_room : {false, true})
        for (bool defaults : {false, true}) out.push_back({t, short_room, defaults});
    return out;
  }
  static std::string choice_name(const choice& c) {
    return "Install into " + (c.target.size() > 20 ? c.target.substr(0, 14) + "...(longest)" : c.target) +
           (c.defaults ? ", the defaults" : ", narrow") + (c.short_room ? ", short of room for TMP" : "");
  }

  // Two installations (or an installation, then Update with CONFIG.SYS) in
  // one run of the program, then Close, from both machines: 16 choices, then
  // 16 choices or Update with room for TMP or short of it.
  tally walk_sessions(const std::function<bool(int)>& pick, int limit_failures = 5) {
    tally t;
    const std::vector<choice> all = choices();
    const int seconds = static_cast<int>(all.size()) + 2;
    for (const char* start : {"fresh", "installed"}) {
      if (std::string(start) == "installed" && !installed_ok) break;
      for (int number = 0; number < static_cast<int>(all.size()) * seconds; ++number) {
        if (!pick(number)) continue;
        const choice first = all[number / seconds];
        const int second = number % seconds;
        std::string named = choice_name(first) + ", then ";
        std::vector<std::function<plan(model&)>> steps = {[&](model& m) { return press(m, first); }};
        if (second < static_cast<int>(all.size())) {
          const choice next = all[second];
          named += choice_name(next);
          steps.push_back([next](model& m) { return press(m, next); });
        } else {
          const bool short_room = second == seconds - 1;
          named += std::string("Update with CONFIG.SYS") + (short_room ? ", short of room for TMP" : "");
          steps.push_back([short_room](model& m) { return update(m, short_room); });
        }
        if (std::getenv("INSTALL_WALK_TRACE")) std::fprintf(stderr, "walk: %s\n", named.c_str());
        restore(start);
        model m = std::string(start) == "fresh" ? fresh : installed;
        std::string said;
        run_plans(m, steps, said);
        ++t.walked;
        if (!said.empty()) {
          ADD_FAILURE() << "from the " << start << " machine, session " << number << " (" << named << "), " << said;
          if (++t.failed >= limit_failures) return t;
        }
      }
    }
    return t;
  }

  // A failure at every file operation of a phase, answered Cancel (the run
  // stops) or Retry (the step is done again), then Close: the phases of an
  // installation of the defaults on a fresh machine, of an installation into
  // another directory on an installed one, of Update with CONFIG.SYS there,
  // and of an installation onto the remote drive. A run without failure
  // first records the operations each phase makes.
  tally walk_faults(const std::function<bool(int)>& pick, int limit_failures = 5) {
    struct phase_case {
      const char* start;
      bool update;
      choice ch;
    };
    const phase_case cases[] = {{"fresh", false, {kBootTarget, false, true}},
                                {"installed", false, {kOtherTarget, false, false}},
                                {"installed", true, {}},
                                {"fresh", false, {kRemoteTarget, false, true}}};
    tally t;
    int number = 0;
    for (const phase_case& k : cases) {
      if (std::string(k.start) == "installed" && !installed_ok) continue;
      const std::string what = k.update ? std::string("Update with CONFIG.SYS") : choice_name(k.ch);
      auto step_with = [&](const fault& f) -> std::function<plan(model&)> {
        return [&k, f](model& m) { return k.update ? update(m, false, f) : press(m, k.ch, f); };
      };
      // The operations of the phase, from a run without failure.
      restore(k.start);
      model m = std::string(k.start) == "fresh" ? fresh : installed;
      std::string said;
      std::vector<file_ops::op> ops;
      run_plans(m, {step_with({})}, said, -1, &ops);
      const std::vector<fault> faults = faults_of(ops, said);
      if (std::getenv("INSTALL_WALK_OPS"))
        for (const file_ops::op& o : ops) std::fprintf(stderr, "op %c %s\n", o.kind, o.file.c_str());
      if (!said.empty()) {
        ADD_FAILURE() << "from the " << k.start << " machine, " << what << " without failure, " << said;
        ++t.failed;
        continue;
      }
      for (size_t at = 0; at < faults.size(); ++at)
        for (bool retry : {false, true}) {
          // A delete that fails asks nothing: there is no answer to vary.
          if (retry && faults[at].at == fault::scratch_left) continue;
          if (!pick(number++)) continue;
          fault f = faults[at];
          f.retry = retry;
          std::vector<std::function<plan(model&)>> steps = {step_with(f)};
          // A record cut short is read by the next run: Close, then Install
          // of what that run's options dialog proposes.
          if (!retry && (f.at == fault::mova2 || f.at == fault::profile)) {
            steps.push_back([](model& m) {
              plan p = step(m, act::close);
              p.close = true;
              return p;
            });
            steps.push_back([](model& m) { return press(m, choice{"", false, false, true}); });
          }
          restore(k.start);
          model fm = std::string(k.start) == "fresh" ? fresh : installed;
          std::string failed_said;
          const std::string named = what + ", its operation " + std::to_string(at + 1) + " of " +
                                    std::to_string(faults.size()) + " (" + std::string(1, ops[at].kind) + " " +
                                    ops[at].file + ") failing, " + (retry ? "Retry" : "Cancel");
          if (std::getenv("INSTALL_WALK_TRACE")) std::fprintf(stderr, "walk: %s\n", named.c_str());
          run_plans(fm, steps, failed_said, static_cast<int>(at));
          ++t.walked;
          if (!failed_said.empty()) {
            ADD_FAILURE() << "from the " << k.start << " machine, " << named << ", " << failed_said;
            if (++t.failed >= limit_failures) return t;
          }
        }
    }
    return t;
  }

  std::string d, e;
  model fresh, installed;
  bool installed_ok = false;
};

void report(const char* what, const char* family, int walked, std::chrono::steady_clock::duration took) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(took).count();
  std::printf("%s: %d %s walked in %lld s\n", what, walked, family, static_cast<long long>(s));
  std::fflush(stdout);
}

// A slice of the sequences that runs in every test run: sequences spread
// over the whole numbering, so each action comes first, second and third;
// sessions and failures spread the same way.
TEST_F(Walk, Slice) {
  auto begin = std::chrono::steady_clock::now();
  tally t = walk([](int number) { return number % 37 == 0; });
  report("Walk.Slice", "sequences of three actions", t.walked, std::chrono::steady_clock::now() - begin);
  begin = std::chrono::steady_clock::now();
  t = walk_sessions([](int number) { return number % 97 == 0; });
  report("Walk.Slice", "sessions of two installations", t.walked, std::chrono::steady_clock::now() - begin);
  begin = std::chrono::steady_clock::now();
  t = walk_faults([](int number) { return number % 53 == 0; });
  report("Walk.Slice", "failed file operations", t.walked, std::chrono::steady_clock::now() - begin);
}

// All the sequences, or a share of them ("I/N"), when INSTALL_WALK asks.
TEST_F(Walk, Whole) {
  const char* asked = std::getenv("INSTALL_WALK");
  if (!asked || !*asked) GTEST_SKIP() << "INSTALL_WALK=all or I/N walks the sequences";
  int share = 1, shares = 1;
  if (std::string(asked) != "all" && std::sscanf(asked, "%d/%d", &share, &shares) != 2)
    FAIL() << "INSTALL_WALK=" << asked;
  ASSERT_TRUE(shares >= 1 && share >= 1 && share <= shares);
  auto mine = [&](int number) { return number % shares == share - 1; };
  // INSTALL_WALK_FAMILY=actions, sessions or faults walks that family alone.
  const char* family = std::getenv("INSTALL_WALK_FAMILY");
  auto walks = [&](const char* name) { return !family || !*family || std::string(family) == name; };
  if (walks("actions")) {
    const auto begin = std::chrono::steady_clock::now();
    const tally t = walk(mine, 1000);
    report("Walk.Whole", "sequences of three actions", t.walked, std::chrono::steady_clock::now() - begin);
  }
  if (walks("sessions")) {
    const auto begin = std::chrono::steady_clock::now();
    const tally t = walk_sessions(mine, 1000);
    report("Walk.Whole", "sessions of two installations", t.walked, std::chrono::steady_clock::now() - begin);
  }
  if (walks("faults")) {
    const auto begin = std::chrono::steady_clock::now();
    const tally t = walk_faults(mine, 1000);
    report("Walk.Whole", "failed file operations", t.walked, std::chrono::steady_clock::now() - begin);
  }
}

}  // namespace
