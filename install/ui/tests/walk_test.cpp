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
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

// The two directories an installation goes to.
const std::string kBootTarget = "C:\\ZEQCPP", kOtherTarget = "D:\\ZQ";
const std::vector<std::string> kTargets = {kBootTarget, kOtherTarget};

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
    {8, "^Installation completed successfully\\.$"},
    {13, "reboot your system to make the changes to CONFIG\\.SYS take effect"},
    {14, "^Please insert diskette 2\\."},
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
  bool operator==(const record&) const = default;
};

// What the user knows of the machine and of the running installer.
struct model {
  // The machine.
  std::map<std::string, uint32_t> unpacked;          // installation directory: parts unpacked there
  std::set<std::string> made;                        // directories that exist
  std::map<std::string, uint32_t> mova2;             // MOVA2.INI of each directory: its OPTIONS
  std::optional<record> profile;                     // the user profile's record
  std::set<std::string> config_dirs;                 // directories CONFIG.SYS names
  std::vector<std::string> tmp_lines, device_lines;  // CONFIG.SYS's SET TMP and DEVICE values, in order
  std::set<std::string> command_files;               // directories whose BIN holds MOVAENV.CMD
  std::map<std::string, std::string> objects;        // program object id: its directory
  std::string folder;                                // the folder's background's directory
  // The running program; none between runs.
  bool running = false;
  std::optional<record> known;  // the installation it knows: Update offers it
  bool config_changed = false, completed = false;

  std::vector<int> boxes;  // the boxes an action shows, in order (host notices left out)
};

// CONFIG.SYS's SET TMP or DEVICE lines after an edit run adds `value`: such
// lines are never extended; a line of the value is found wherever it stands,
// else one is added at the end, and when other lines were there that second
// definition is told (67, 73) when the run completes.
void edit_lines(std::vector<std::string>& lines, const std::string& value, bool& told) {
  const auto found =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return upper(l) == upper(value); });
  if (found != lines.end()) return;
  told = !lines.empty();
  lines.push_back(value);
}

// The configuration phase as the user sees it, the whole of it or up to the
// desktop objects: mode 0 installs, 1 updates with CONFIG.SYS, 2 without.
void phase(model& m, const record& r, int mode, bool config_sys, bool stop_after_objects) {
  bool tmp_told = false, device_told = false;
  if (mode == 1 || (mode == 0 && config_sys)) {
    m.config_dirs.insert(r.dir);
    edit_lines(m.tmp_lines, r.dir + "\\TMP", tmp_told);
    if (r.options & kTraceRecorder) edit_lines(m.device_lines, r.dir + "\\SYS\\QVRNSYLV.SYS", device_told);
    m.config_changed = true;
  }
  m.command_files.insert(r.dir);
  m.folder = r.dir;
  for (const program_object& o : kObjects)
    if (o.bit == 0 || (r.options & o.bit)) m.objects[o.id] = r.dir;
  if (stop_after_objects) {
    // Its TMP directory cannot be made: 20, Cancel, 74 OK, 25.
    m.boxes.insert(m.boxes.end(), {20, 74, 25});
    return;
  }
  // The record: joined with the known installation's options when that one
  // is in the same directory.
  record written = r;
  if (m.known && upper(m.known->dir) == upper(r.dir)) written.options |= m.known->options;
  if (mode == 0) {
    m.mova2[r.dir] = written.options;
    m.known = written;
  }
  m.profile = written;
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
};

// The start of a run or Install from the menu: the previous installation
// check and what the options dialog shows. The action decides how 905 is
// answered (Ignore, Proceed then Ignore in 900, or Cancel).
void install_check(model& m, ULONG answer905, plan& p, record& shown) {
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
  if (m.made.count(chosen.dir) || a == act::stop_config) m.boxes.push_back(19);
  m.made.insert(chosen.dir);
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
  if (options != app->second.end() && options->second.size() == 4)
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

// ---- The walk ------------------------------------------------------------------

class Walk : public Program {
 public:
  void SetUp() override {
    Program::SetUp();
    d = root + "/D";
    fs::create_directories(d);
    setenv("TOOLSET_DRIVE_D", d.c_str(), 1);
    make_kit_of(kKit);
    // The machines a sequence starts from: as the fixture leaves it, and
    // after an installation of the defaults (with CONFIG.SYS) into C:\ZEQCPP.
    keep("fresh");
    fresh = model{};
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
    for (const char* part : {"C", "D", "profiles"})
      fs::copy(root + "/" + part, to + "/" + part, fs::copy_options::recursive);
  }
  void restore(const std::string& name) {
    for (const char* part : {"C", "D", "profiles"}) {
      fs::remove_all(root + "/" + part);
      fs::copy(root + "/start-" + name + "/" + part, root + "/" + part, fs::copy_options::recursive);
    }
  }

  // The host path of a drive path on drive C or D.
  std::string host(const std::string& path) const {
    std::string rest = path.substr(3);
    for (char& ch : rest)
      if (ch == '\\') ch = '/';
    return (path[0] == 'C' ? c : d) + (rest.empty() ? "" : "/" + rest);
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
      for (int id : {52, 67, 71, 73, 74, 79}) answer(id, MBID_OK);
      answer(19, MBID_YES);
      answer(75, MBID_YES);
      answer(14, MBID_CANCEL);
      answer(20, MBID_CANCEL);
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
        press(dlg, DID_OK);
        worked(said);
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

   private:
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
    static char selected_drive(HWND dlg) {
      HWND list = WinWindowFromID(dlg, 3082);
      const LONG at = SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
      char text[8] = {};
      if (at >= 0) WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(at, sizeof text), MPFROMP(text));
      return text[0];
    }
    void answer(int id, ULONG button, bool ends = false) {
      for (const message& m : kMessages)
        if (m.id == id) {
          pmtest::MessageBoxAnswer a{button, false, {}, false};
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
    const std::vector<int> shown = s.boxes(unknown);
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
      if (mova == m.mova2.end() ? in_dir.has_value() : !(in_dir && *in_dir == record{t, mova->second}))
        fail(t + "\\MOVA2.INI holds " + (in_dir ? in_dir->dir + " " + std::to_string(in_dir->options) : "nothing"));
      if (fs::exists(host(t) + "/BIN/MOVAENV.CMD") != (m.command_files.count(t) != 0))
        fail(t + "\\BIN\\MOVAENV.CMD " + (m.command_files.count(t) ? "is missing" : "is there"));
    }
    if (!m.running) {
      if (read_all(c + "/KITSET.INI") != "an earlier KITSET.INI") fail("C:\\KITSET.INI is not the earlier one");
      if (read_all(c + "/OS2/HELP/KITSET.HLP") != "an earlier KITSET.HLP") fail("KITSET.HLP is not the earlier one");
    }

    // The user profile's record, and what it names is installed there.
    const std::optional<record> profile = record_in(root + "/profiles/OS2.INI");
    if (profile != m.profile)
      fail("the user profile's record is " +
           (profile ? profile->dir + " " + std::to_string(profile->options) : "none") + ", the model says " +
           (m.profile ? m.profile->dir + " " + std::to_string(m.profile->options) : "none"));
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
      for (const std::string& t : kTargets)
        if (line.find(upper(t) + "\\") != std::string::npos) named.insert(t);
      if (line.rfind("SET TMP=", 0) == 0) tmp.push_back(line.substr(8));
      if (line.rfind("DEVICE=", 0) == 0) device.push_back(line.substr(7));
    }
    auto uppers = [](std::vector<std::string> v) {
      for (std::string& s : v) s = upper(s);
      return v;
    };
    if (named != m.config_dirs) fail("CONFIG.SYS names other directories:\n" + read_all(c + "/CONFIG.SYS"));
    if (tmp != uppers(m.tmp_lines)) fail("CONFIG.SYS's TMP lines differ:\n" + read_all(c + "/CONFIG.SYS"));
    if (device != uppers(m.device_lines)) fail("CONFIG.SYS's DEVICE lines differ:\n" + read_all(c + "/CONFIG.SYS"));
    for (const std::string& v : device)
      if (target_of(v).empty() || !fs::exists(host(v))) fail("CONFIG.SYS loads a driver not installed: " + v);
    for (const std::string& t : named)
      if (!fs::exists(host(t) + "/DLL/BASE.DLL") && !fs::exists(host(t) + "/BIN"))
        fail("CONFIG.SYS names " + t + ", where nothing is installed");

    // The desktop objects.
    const auto objects = read_objects(root + "/profiles/WPOBJECTS.TXT");
    for (const program_object& o : kObjects) {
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
    if (!m.folder.empty()) {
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

  std::string d;
  model fresh, installed;
  bool installed_ok = false;
};

void report(const char* what, int walked, std::chrono::steady_clock::duration took) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(took).count();
  std::printf("%s: %d sequences of three actions walked in %lld s\n", what, walked, static_cast<long long>(s));
  std::fflush(stdout);
}

// A slice of the sequences that runs in every test run: sequences spread
// over the whole numbering, so each action comes first, second and third.
TEST_F(Walk, Slice) {
  const auto begin = std::chrono::steady_clock::now();
  const tally t = walk([](int number) { return number % 37 == 0; });
  report("Walk.Slice", t.walked, std::chrono::steady_clock::now() - begin);
}

// All the sequences, or a share of them ("I/N"), when INSTALL_WALK asks.
TEST_F(Walk, Whole) {
  const char* asked = std::getenv("INSTALL_WALK");
  if (!asked || !*asked) GTEST_SKIP() << "INSTALL_WALK=all or I/N walks the sequences";
  int share = 1, shares = 1;
  if (std::string(asked) != "all" && std::sscanf(asked, "%d/%d", &share, &shares) != 2)
    FAIL() << "INSTALL_WALK=" << asked;
  ASSERT_TRUE(shares >= 1 && share >= 1 && share <= shares);
  const auto begin = std::chrono::steady_clock::now();
  const tally t = walk([&](int number) { return number % shares == share - 1; }, 1000);
  report("Walk.Whole", t.walked, std::chrono::steady_clock::now() - begin);
}

}  // namespace
