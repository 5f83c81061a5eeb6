// The installer started as a user starts it: the program the kit holds, run
// from the kit's folder on a mapped drive (K:\QT), played by the window
// system's script player. Boxes are answered by their whole text, so a box
// whose text differs goes unanswered and fails the run; what the menus show
// while each options dialog is open is read from the script's snapshots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "os2/pm_controls.h"
#include "os2/pm_prf.h"
#include "os2/pm_win.h"

namespace {

using install_ui_test::Driver;
using install_ui_test::Program;
using install_ui_test::wait_until;
using install_ui_test::read_all;
using install_ui_test::write_all;
namespace fs = std::filesystem;

constexpr const char* kMainTitle = "Zeq Quillon Tools 2.01 Installation";

// ---- A small reader of the driver's snapshot (JSON) ---------------------------

struct Json {
  enum Kind { null, boolean, number, string, array, object } kind = null;
  std::string text;  // a string's value, a number's or literal's spelling
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;

  const Json* field(const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return &v;
    return nullptr;
  }
  std::string str(const std::string& name) const {
    const Json* f = field(name);
    return f ? f->text : std::string();
  }
  long num(const std::string& name) const {
    const Json* f = field(name);
    return f && !f->text.empty() ? std::stol(f->text, nullptr, 0) : -1;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool read(Json& out) {
    const bool ok = value(out);
    blanks();
    return ok && at_ == s_.size();
  }

 private:
  void blanks() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool value(Json& v) {
    blanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      v.kind = Json::object;
      ++at_;
      blanks();
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      for (;;) {
        Json key, item;
        if (!value(key) || key.kind != Json::string) return false;
        blanks();
        if (at_ >= s_.size() || s_[at_++] != ':' || !value(item)) return false;
        v.fields.emplace_back(key.text, std::move(item));
        blanks();
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        return at_ < s_.size() && s_[at_++] == '}';
      }
    }
    if (c == '[') {
      v.kind = Json::array;
      ++at_;
      blanks();
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      for (;;) {
        Json item;
        if (!value(item)) return false;
        v.items.push_back(std::move(item));
        blanks();
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        return at_ < s_.size() && s_[at_++] == ']';
      }
    }
    if (c == '"') {
      v.kind = Json::string;
      for (++at_; at_ < s_.size() && s_[at_] != '"'; ++at_) {
        if (s_[at_] != '\\') {
          v.text += s_[at_];
          continue;
        }
        if (++at_ >= s_.size()) return false;
        if (s_[at_] == 'u') {
          if (at_ + 4 >= s_.size()) return false;
          v.text += static_cast<char>(std::stoi(s_.substr(at_ + 1, 4), nullptr, 16));
          at_ += 4;
        } else {
          v.text += s_[at_] == 'n' ? '\n' : s_[at_] == 't' ? '\t' : s_[at_];
        }
      }
      return at_++ < s_.size();
    }
    const size_t start = at_;
    while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-' || s_[at_] == '.'))
      ++at_;
    v.text = s_.substr(start, at_ - start);
    v.kind = v.text == "null" ? Json::null : (v.text == "true" || v.text == "false") ? Json::boolean : Json::number;
    return at_ > start;
  }

  const std::string& s_;
  size_t at_ = 0;
};

void each_window(const Json& w, const std::function<void(const Json&)>& visit) {
  visit(w);
  if (const Json* children = w.field("children"))
    for (const Json& c : children->items) each_window(c, visit);
}

// The attribute bits of a menu item among the menus whose window passes `which`; -1 when absent.
long item_attr(const Json& root, USHORT id, const std::function<bool(const Json&)>& which) {
  long attr = -1;
  for (const char* part : {"desktop", "object"})
    if (const Json* top = root.field(part))
      each_window(*top, [&](const Json& w) {
        const Json* items = w.field("items");
        if (items == nullptr || !which(w)) return;
        for (const Json& i : items->items)
          if (i.num("id") == id) attr = i.num("attr");
      });
  return attr;
}

// Install, Update, Status and the main window's system-menu Close: a letter
// each when enabled ("I", "U", "S", "C"), "-" when disabled, "?" when absent.
std::string main_states(const std::string& snapshot) {
  Json root;
  if (!JsonReader(snapshot).read(root)) return "unreadable snapshot";
  // The main frame's system menu, and the windows it owns (its submenu).
  std::string sysmenu;
  for (const char* part : {"desktop", "object"})
    if (const Json* top = root.field(part))
      each_window(*top, [&](const Json& w) {
        if (w.str("text") != kMainTitle) return;
        if (const Json* children = w.field("children"))
          for (const Json& c : children->items)
            if (c.num("id") == FID_SYSMENU) sysmenu = c.str("hwnd");
      });
  auto any = [](const Json&) { return true; };
  auto of_sysmenu = [&](const Json& w) {
    return !sysmenu.empty() && (w.str("hwnd") == sysmenu || w.str("owner") == sysmenu || w.str("parent") == sysmenu);
  };
  std::string out;
  for (const auto& [id, letter] : {std::pair{351, 'I'}, std::pair{359, 'U'}, std::pair{360, 'S'}}) {
    const long attr = item_attr(root, USHORT(id), any);
    out += attr < 0 ? '?' : (attr & MIA_DISABLED) ? '-' : letter;
  }
  const long close = item_attr(root, SC_CLOSE, of_sysmenu);
  out += close < 0 ? '?' : (close & MIA_DISABLED) ? '-' : 'C';
  return out;
}

// ---- The fixture ----------------------------------------------------------------

class Started : public Program {
 public:
  void SetUp() override {
    Program::SetUp();
    // The kit in a folder of drive K, which it is started from.
    kit = root + "/K/QT";
    fs::create_directories(kit);
    make_kit("readme Read me first\n");
    setenv("TOOLSET_DRIVE_K", (root + "/K").c_str(), 1);
  }

  // Runs the kit's program from the kit's folder with the script; its exit
  // code. The player ends a run that hangs; the limit here only stops a
  // player that could not.
  int play(const std::string& script) {
    write_all(root + "/run.script", script);
    const std::string limit = std::to_string(300 * install_test::kTimeScale);
    const std::string cmd = "cd '" + kit + "' && OS2_PM_SCRIPT='" + root + "/run.script' timeout " + limit +
                            " ./install > '" + root + "/out.txt' 2> '" + root + "/err.txt'";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Plays a flow with its pictures looked at: "@SHOTS@/NAME.png" in the
  // script names a picture in TOOLSET_SHOTS_DIR when it is set (to be seen),
  // else in the root; the window detector looks over each (OS2_PM_DETECT),
  // and a finding fails the run with exit code 3.
  int play_pictured(std::string script) {
    const char* kept = std::getenv("TOOLSET_SHOTS_DIR");
    const std::string shots = kept && *kept ? kept : root;
    for (size_t at; (at = script.find("@SHOTS@")) != std::string::npos;) script.replace(at, 7, shots);
    fs::create_directories(root + "/detect");
    setenv("OS2_PM_DETECT", (root + "/detect").c_str(), 1);
    const int code = play(script);
    unsetenv("OS2_PM_DETECT");
    return code;
  }
  std::string said() const { return "stdout:\n" + read_all(root + "/out.txt") + "stderr:\n" + read_all(root + "/err.txt"); }
  std::string snapshot(const std::string& name) const { return read_all(root + "/" + name + ".json"); }

  // A record of an earlier installation: DIR and the 4-byte OPTIONS.
  static void write_record(HINI ini, const std::string& dir, uint32_t options) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(options), static_cast<unsigned char>(options >> 8),
                                    static_cast<unsigned char>(options >> 16), static_cast<unsigned char>(options >> 24)};
    PrfWriteProfileString(ini, "ZEQCPP201", "DIR", dir.c_str());
    PrfWriteProfileData(ini, "ZEQCPP201", "OPTIONS", const_cast<unsigned char*>(bytes), sizeof bytes);
  }
};

// The project host levels are absent on this root: the options dialog says so as it opens.
const char* kHostBoxes =
    "box \"^The Zeq Fendrel/2 2\\\\.1 has not been installed yet\\\\.\" ok\n"
    "box \"^The Zeq Fendrel/2 1\\\\.1 has not been installed yet\\\\.\" ok\n";

// Dialog 900, started from the kit's folder, proposes that folder by its
// drive: its OK finds the MOVA2.INI there and the verification dialog opens.
TEST_F(Started, DialogNineHundredProposesTheKitsFolderByItsDrive) {
  HINI mova = PrfOpenProfile(0, (kit + "/MOVA2.INI").c_str());
  ASSERT_NE(mova, 0u);
  write_record(mova, "K:\\QT", 0xC0000400u);
  PrfCloseProfile(mova);
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "dialog 905\n  post 1\nend\n"
                             "dialog 900\n  png \"" + root + "/900.png\"\n  post 1\nend\n"
                             "box \"^Options are all disabled\" ok\n"
                             "window \"Verify Installation\"\n"
                             "snapshot \"" + root + "/verify.json\"\n"
                             "click 3080\n"
                             "window \"Libraries and Documentation\"\n"
                             "snapshot \"" + root + "/libraries.json\"\n"
                             "click 1\n"
                             "window \"Verify Installation\"\n"
                             "click 2\n"
                             "window \"" + kMainTitle + "\"\n"
                             "snapshot \"" + root + "/cancelled.json\"\n"
                             "close\n";
  ASSERT_EQ(play(script), 0) << said();
  EXPECT_EQ(main_states(snapshot("verify")), "----") << "3002 opened from Install through dialog 900";
  EXPECT_EQ(main_states(snapshot("libraries")), "----") << "3003 opened from 3002";
  // The directory of dialog 900 is known: Update is offered.
  EXPECT_EQ(main_states(snapshot("cancelled")), "IU-C");
}

// Every options dialog, opened from each menu item, keeps Install, Update,
// Status and Close disabled; with the verification dialog open, Alt+I does
// nothing, and its Update runs the update only: no group is unpacked.
TEST_F(Started, WhileAnOptionsDialogIsOpenTheMenuIsDisabledAndUpdateNeverInstalls) {
  write_record(HINI_USERPROFILE, "C:\\ZEQCPP", 0xC0000400u);
  fs::create_directories(c + "/ZEQCPP");
  const std::string main = std::string("window \"") + kMainTitle + "\"\n";
  auto snap = [&](const char* name) { return "snapshot \"" + root + "/" + name + ".json\"\n"; };
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "box \"^Options are all disabled\" ok\n"
                             "box \"^Update CONFIG\\\\.SYS\\\\?$\" no\n"
                             "box \"^Desktop and configuration have been updated\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "dialog 1010\nend\n"
                             // At the start, from Install: 3000, then its libraries 3001.
                             "window \"Installation Options\"\n" + snap("start") +
                             "click 3080\nwindow \"Libraries and Documentation\"\n" + snap("start_libraries") +
                             "click 2\nwindow \"Installation Options\"\nclick 2\n" + main + snap("cancelled") +
                             // From the menu's Install: 3000 again.
                             kHostBoxes + "menu 350 351\nwindow \"Installation Options\"\n" + snap("install") +
                             "click 2\n" + main +
                             // From the menu's Update: 3002; Alt+I in the main window; then 3002's libraries 3003.
                             kHostBoxes + "menu 350 359\nwindow \"Verify Installation\"\n" + snap("update") + main +
                             "click 107\nkey alt+i\n" + snap("after_alt_i") + "window \"Verify Installation\"\n" +
                             "click 3080\nwindow \"Libraries and Documentation\"\n" + snap("update_libraries") +
                             "click 1\nwindow \"Verify Installation\"\nclick 1\n" + main + snap("updated") + "close\n";
  ASSERT_EQ(play(script), 0) << said();
  for (const char* name : {"start", "start_libraries", "install", "update", "update_libraries", "after_alt_i"})
    EXPECT_EQ(main_states(snapshot(name)), "----") << name;
  EXPECT_EQ(main_states(snapshot("cancelled")), "IU-C");
  EXPECT_EQ(main_states(snapshot("updated")), "IU-C");
  // The update wrote the command file; nothing was unpacked, no unpacker copied.
  EXPECT_NE(read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD").find("SET TZ="), std::string::npos);
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/BIN/KQ.EXE"));
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/ZUPKA.EXE"));
  EXPECT_FALSE(fs::exists(c + "/CONFIG.BAK"));
}

// The kit's files are named by the kit's drive in what the user reads: a
// KITSET.INI that cannot be copied (53), an unpacker that finds nothing (24).
TEST_F(Started, MessagesNameTheKitsFilesByItsDrive) {
  {
    SCOPED_TRACE("53");
    const std::string ini = read_all(kit + "/KITSET.INI");
    fs::remove(kit + "/KITSET.INI");
    EXPECT_EQ(play("dialog 3999\nend\n"
                   "box \"^Error occurred while copying the file <K:.QT.KITSET.INI> to <C:.KITSET.INI>, OS/2 return "
                   "code = 2.$\" retry\n"),
              255)
        << said();
    EXPECT_EQ(read_all(root + "/err.txt"), "");
    write_all(kit + "/KITSET.INI", ini);
  }
  {
    SCOPED_TRACE("24");
    setenv("TOOLSET_ZUPKA_EXIT", "1", 1);
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                               "dialog 905\n  post 505\nend\n"
                               "box \"^No files were found for the option <K:.QT.BIN.ZUP>, or the files cannot be "
                               "decompressed with this version of ZUPKA.EXE, ZUPKA.EXE return code = 1.$\" cancel\n"
                               "box \"^Are you sure you want to stop the installation.$\" ok\n"
                               "box \"^Installation stopped by user.$\" ok\n"
                               "window \"Installation Options\"\nclick 1\n"
                               "window \"" + std::string(kMainTitle) + "\"\nclose\n";
    EXPECT_EQ(play(script), 0) << said();
  }
}

// The status dialog's copy lines name the kit's file by its drive: the kit
// named by its host path, as the program's own information names it.
TEST_F(Started, TheStatusDialogNamesTheKitsFileByItsDrive) {
  setenv("TOOLSET_ZUPKA_EXIT", "1", 1);
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  std::string from, to;
  std::atomic<bool> read{false};
  driver.on_message_box({-1, "^No files were found", -1}, {MBID_CANCEL, false, [&](HWND) {
                           char text[400] = {};
                           HWND status = install_ui::current()->st.status_dialog;
                           WinQueryDlgItemText(status, 1002, sizeof text, text);
                           from = text;
                           WinQueryDlgItemText(status, 1003, sizeof text, text);
                           to = text;
                           read = true;
                         }});
  driver.on_message_box({-1, "^Are you sure", -1}, {MBID_OK, false, {}});
  driver.on_message_box({-1, "", -1}, {MBID_OK, false, {}});
  start(kit + "/");
  install_ui::program* p = nullptr;
  wait_until([&] {
    driver.wait_idle();
    p = install_ui::current();
    return p && p->options_dlg;
  });
  ASSERT_TRUE(p && p->options_dlg) << failures(driver);
  WinPostMsg(p->options_dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  wait_until([&] { return read.load(); });
  driver.wait_idle();
  EXPECT_EQ(from, "K:\\QT\\BIN.ZUP");
  EXPECT_EQ(to, "C:\\ZEQCPP\\BIN");
  driver.close(install_ui::current()->frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(failures(driver), "");
}

// A drive typed before a directory is the drive meant, in the options
// dialog's directory and in TMP's (dialog 920): the files go there. A drive
// that the list does not hold is refused with message 36, and nothing is
// installed; so is a colon within the directory. Each case runs on a
// profile of its own, so none finds an earlier case's installation.
TEST_F(Started, ADriveTypedBeforeADirectoryIsTheDriveMeant) {
  fs::create_directories(root + "/D");
  setenv("TOOLSET_DRIVE_D", (root + "/D").c_str(), 1);
  // Little room on D: TMP's directory is asked for (dialog 920).
  setenv("TOOLSET_FREE_D", "2500000", 1);
  struct Case {
    const char* typed;  // as typed in the options dialog's directory field (script escapes)
    const char* tmp;    // typed in dialog 920, or null when it is not asked
    const char* installed, *tmp_made;  // host folders under the root; null: nothing made
    const char* refused;               // the box that refuses the path, else null
  };
  const Case cases[] = {
      {"D:\\\\FOO", "C:\\\\MYTMP", "D/FOO", "C/MYTMP", nullptr},
      {"  d:FOO\\\\", "c:MYTMP", "D/FOO", "C/MYTMP", nullptr},
      {"Q:\\\\FOO", nullptr, nullptr, nullptr,
       "^Unable to create the target directory <Q:.FOO>, OS/2 return code = 15\\\\.  Press OK to continue\\\\.$"},
      {"FOO:BAR", nullptr, nullptr, nullptr,
       "^Unable to create the target directory <C:.FOO:BAR>, OS/2 return code = 123\\\\.  Press OK to "
       "continue\\\\.$"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    const std::string profiles = root + "/profiles" + std::to_string(++n);
    fs::copy(root + "/profiles", profiles);
    setenv("OS2_PROFILE_DIR", profiles.c_str(), 1);
    // Pictured as the user sees them: the field typed in, dialog 920, the refusal.
    const std::string shot = "@SHOTS@/flow-drive-" + std::to_string(n);
    std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n";
    if (k.tmp)
      script += std::string("dialog 920\n  text 922 \"") + k.tmp + "\"\n  png " + shot + "-tmp.png\n  post 1\nend\n";
    script += "box \"^Installation completed successfully\\\\.$\" ok\n"
              "box \"^After you exit the installation program, update the LIBPATH\" ok\n";
    if (k.refused) script += std::string("box \"") + k.refused + "\" ok png " + shot + "-refused.png\n";
    script += std::string("window \"Installation Options\"\n"
                          "click 3083\nkey end\nkey shift+home\ntype \"") + k.typed + "\"\npng " + shot +
              "-typed.png\nclick 1\nwait\n";
    if (k.refused) script += "click 2\n";
    script += std::string("window \"") + kMainTitle + "\"\nclose\n";
    ASSERT_EQ(play_pictured(script), 0) << said();
    if (k.installed) {
      EXPECT_EQ(read_all(root + "/" + k.installed + "/BIN/KQ.EXE"), "kq");
      EXPECT_TRUE(fs::is_directory(root + "/" + k.tmp_made));
      const std::string target = std::string(1, k.installed[0]) + ":\\" + (k.installed + 2);
      const std::string tmp = std::string(1, k.tmp_made[0]) + ":\\" + (k.tmp_made + 2);
      EXPECT_NE(read_all(root + "/" + k.installed + "/BIN/MOVAENV.CMD").find("SET TMP=" + tmp + "\r\n"),
                std::string::npos);
      char dir[64] = {};
      HINI record = PrfOpenProfile(0, (root + "/" + k.installed + "/MOVA2.INI").c_str());
      PrfQueryProfileString(record, "ZEQCPP201", "DIR", nullptr, dir, sizeof dir);
      PrfCloseProfile(record);
      EXPECT_EQ(std::string(dir), target);
    }
    // Nothing went to the drive the list showed.
    EXPECT_FALSE(fs::exists(c + "/FOO"));
    EXPECT_FALSE(fs::exists(c + "/FOO:BAR"));
    EXPECT_FALSE(fs::exists(root + "/D/MYTMP"));
    fs::remove_all(root + "/D/FOO");
    fs::remove_all(c + "/MYTMP");
  }
}

// A directory typed with ".." that climbs above its drive's root names no
// directory of that drive: Install refuses it with message 36 (the system's
// "path not found") and keeps the options dialog, and nothing is written
// outside the drives' folders; the same directory typed without it installs.
TEST_F(Started, ADirectoryAboveItsDrivesRootIsRefused) {
  fs::create_directories(root + "/D");
  setenv("TOOLSET_DRIVE_D", (root + "/D").c_str(), 1);
  // The root's entries, and the script and output files of the run.
  std::vector<std::string> before = {"err.txt", "out.txt", "run.script"};
  for (const auto& e : fs::directory_iterator(root)) before.push_back(e.path().filename().string());
  const std::string script =
      std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
      "box \"^Unable to create the target directory <D:.\\\\.\\\\..ZQ>, OS/2 return code = 3\\\\.  Press OK to "
      "continue\\\\.$\" ok\n"
      "box \"^Installation completed successfully\\\\.$\" ok\n"
      "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
      "window \"Installation Options\"\n"
      "click 3083\nkey end\nkey shift+home\ntype \"D:\\\\..\\\\ZQ\"\nclick 1\n"
      "window \"Installation Options\"\nexpect 3083 \"\\\\..\\\\ZQ\"\n"
      "click 3083\nkey end\nkey shift+home\ntype ZQ\nclick 1\nwait\n"
      "window \"" + kMainTitle + "\"\nclose\n";
  ASSERT_EQ(play(script), 0) << said();
  EXPECT_EQ(read_all(root + "/D/ZQ/BIN/KQ.EXE"), "kq");
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(root)) after.push_back(e.path().filename().string());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "nothing is written beside the drives' folders";
}

// Dialog 900 looks for the earlier installation's MOVA2.INI on the drive
// typed before its directory, not on the drive its list shows.
TEST_F(Started, DialogNineHundredTakesADriveTypedBeforeTheDirectory) {
  fs::create_directories(root + "/D/OLD");
  setenv("TOOLSET_DRIVE_D", (root + "/D").c_str(), 1);
  HINI mova = PrfOpenProfile(0, (root + "/D/OLD/MOVA2.INI").c_str());
  ASSERT_NE(mova, 0u);
  write_record(mova, "D:\\OLD", 0xC0000400u);
  PrfCloseProfile(mova);
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "dialog 905\n  post 1\nend\n"
                             "dialog 900\n  text 902 \"D:\\\\OLD\"\n  post 1\nend\n"
                             "box \"^Options are all disabled\" ok\n"
                             "window \"Verify Installation\"\nclick 2\n"
                             "window \"" + std::string(kMainTitle) + "\"\nclose\n";
  ASSERT_EQ(play(script), 0) << said();
}

// The verification's Update asks the target drive's kind before its space:
// a remote target whose own space cannot be read (its server is away)
// still chooses a local directory in dialog 910, whose drive gives the room
// for TMP, and the update writes the command file there.
TEST_F(Started, TheVerificationAsksTheDrivesKindBeforeItsSpace) {
  setenv("TOOLSET_DRIVE_E", (root + "/E-away").c_str(), 1);
  setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
  write_record(HINI_USERPROFILE, "E:\\ZEQCPP", 0xC0000400u);
  const std::string main = std::string("window \"") + kMainTitle + "\"\n";
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             // The options dialog reads E's space as it opens.
                             "box \"^Error occurred while reading the drive, OS/2 return code = 21\\\\.$\" ok\n"
                             "box \"^Options are all disabled\" ok\n"
                             "box \"^Update CONFIG\\\\.SYS\\\\?$\" no\n"
                             "box \"^Desktop and configuration have been updated\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "dialog 910\n  post 1\nend\n"
                             "dialog 1010\nend\n"
                             "window \"Installation Options\"\nclick 2\n" + main + kHostBoxes +
                             // The verification dialog reads it as it opens too.
                             "box \"^Error occurred while reading the drive, OS/2 return code = 21\\\\.$\" ok\n"
                             "menu 350 359\nwindow \"Verify Installation\"\nclick 1\nwait\n" + main + "close\n";
  ASSERT_EQ(play(script), 0) << said();
  const std::string cmd = read_all(c + "/ZEQCPP/MOVAENV.CMD");
  EXPECT_NE(cmd.find("SET PATH=E:\\ZEQCPP\\BIN;%PATH%;\r\n"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("@REM LIBPATH=E:\\ZEQCPP\\DLL;\r\n"), std::string::npos) << cmd;
}

// Dialog 910's directory goes into the command window's setup string, as
// the target does: a directory holding ';' (or ',', '=') is refused with
// message 36 and 123 and the dialog stays, so no object is registered with
// its setup cut at that character and no such folder is made.
TEST_F(Started, TheLocalSystemDirectoryRefusesWhatWouldCutASetupString) {
  fs::create_directories(root + "/D");
  setenv("TOOLSET_DRIVE_D", (root + "/D").c_str(), 1);
  setenv("TOOLSET_REMOTE_DRIVES", "D", 1);
  const std::string script =
      std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
      "dialog 910\n  text 912 \"ZQ;SYS\"\n  post 1\nend\n"
      "box \"^Unable to create the target directory <C:.ZQ;SYS>, OS/2 return code = 123\\\\.  Press OK to "
      "continue\\\\.$\" ok\n"
      "box \"^Installation completed successfully\\\\.$\" ok\n"
      "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
      "window \"Installation Options\"\n"
      "click 3083\nkey end\nkey shift+home\ntype \"D:\\\\ZQ\"\nclick 3070\nclick 1\n"
      "window \"Local System Directory\"\nclick 912\nkey end\nkey shift+home\ntype ZQSYS\nclick 1\nwait\n"
      "window \"" + kMainTitle + "\"\nclose\n";
  ASSERT_EQ(play(script), 0) << said();
  EXPECT_FALSE(fs::exists(c + "/ZQ;SYS"));
  const std::string objects = read_all(root + "/profiles/WPOBJECTS.TXT");
  EXPECT_NE(objects.find("PARAMETERS=/K C:\\\\ZQSYS\\\\MOVAENV.CMD;"), std::string::npos) << objects;
}

// Copy-only groups, in a subdirectory and in the installation directory,
// replace earlier read-only files with the kit's read-only files and leave
// them writable. What is made writable is the file the copy replaces: the
// installation directory's file of the subdirectory group's name is not
// that group's and is left as it was.
TEST_F(Started, CopyOnlyGroupsReplaceReadOnlyFilesAndLeaveThemWritable) {
  make_kit("readme Read me first\ncopy 1 \\DOC NOTES.TXT\ntext NOTES.TXT new notes\n"
           "copy 1 - ROOT.TXT\ntext ROOT.TXT new root\n");
  const std::string target = c + "/ZEQCPP";
  fs::create_directories(target + "/DOC");
  for (const char* name : {"/DOC/NOTES.TXT", "/ROOT.TXT", "/NOTES.TXT"}) write_all(target + name, "earlier");
  for (const std::string& f : {target + "/DOC/NOTES.TXT", target + "/ROOT.TXT", target + "/NOTES.TXT",
                               kit + "/NOTES.TXT", kit + "/ROOT.TXT"})
    fs::permissions(f, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "dialog 905\n  post 505\nend\n"
                             "box \"^The directory <C:.ZEQCPP> already exists\\\\.\" yes\n"
                             "box \"^Installation completed successfully\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "window \"Installation Options\"\nclick 1\nwait\n"
                             "window \"" + std::string(kMainTitle) + "\"\nclose\n";
  ASSERT_EQ(play(script), 0) << said();
  auto writable = [](const std::string& f) {
    return (fs::status(f).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  EXPECT_EQ(read_all(target + "/DOC/NOTES.TXT"), "new notes");
  EXPECT_TRUE(writable(target + "/DOC/NOTES.TXT"));
  EXPECT_EQ(read_all(target + "/ROOT.TXT"), "new root");
  EXPECT_TRUE(writable(target + "/ROOT.TXT"));
  EXPECT_EQ(read_all(target + "/NOTES.TXT"), "earlier");
  EXPECT_FALSE(writable(target + "/NOTES.TXT"));
  EXPECT_EQ(read_all(target + "/BIN/KQ.EXE"), "kq");
}

// The verification's Update counts the installation's needed space as the
// options dialog does: 2,500,000 bytes free leave less than 2,000,000 for
// TMP, so dialog 920 asks for its directory, which the command file names.
TEST_F(Started, TheVerificationsTmpRoomCountsTheNeededSpace) {
  write_record(HINI_USERPROFILE, "C:\\ZEQCPP", 0xC0000400u);
  fs::create_directories(c + "/ZEQCPP");
  setenv("TOOLSET_FREE_C", "2500000", 1);
  const std::string main = std::string("window \"") + kMainTitle + "\"\n";
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "box \"^Options are all disabled\" ok\n"
                             "box \"^Update CONFIG\\\\.SYS\\\\?$\" no\n"
                             "box \"^Desktop and configuration have been updated\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "dialog 920\n  text 922 MYTMP\n  post 1\nend\n"
                             "dialog 1010\nend\n"
                             "window \"Installation Options\"\nclick 2\n" + main + kHostBoxes +
                             "menu 350 359\nwindow \"Verify Installation\"\nclick 1\n" + main + "close\n";
  ASSERT_EQ(play(script), 0) << said();
  EXPECT_TRUE(fs::is_directory(c + "/MYTMP"));
  EXPECT_NE(read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD").find("SET TMP=C:\\MYTMP\r\n"), std::string::npos)
      << read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD");
}

// ---- The installer's flows as a user runs them, pictured ------------------------

const std::string kMain = std::string("window \"") + kMainTitle + "\"\n";

// A refused Install leaves the plan as it was: the target and options it
// checked are taken only when every check passes. First Reset, after a
// press refused at "already exists", shows the plan's options again (the
// compiler, unchecked for the refused press, is installed); then Update
// Desktop and Configuration, after a refused press and Cancel, registers the
// installation the record names, not the directory the press was refused on.
TEST_F(Started, ARefusedInstallLeavesThePlanAsItWas) {
  write_record(HINI_USERPROFILE, "C:\\ZEQCPP", 0xC00C0400u);  // compiler, browser, trace recorder
  fs::create_directories(c + "/ZEQCPP");
  fs::create_directories(c + "/ZEQNEW");
  const std::string refused = "window \"Installation Options\"\nclick 3051\n"
                              "click 3083\nkey end\nkey shift+home\ntype ZEQNEW\nclick 1\n"
                              "window \"Installation Options\"\n";
  const std::string asked = "box \"^Target directory is different\" yes\n"
                            "box \"^The directory <C:.ZEQNEW> already exists\\\\.\" no\n";
  {
    SCOPED_TRACE("Reset");
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + asked +
                               "box \"^You have selected to install the compiler but without any library\" yes\n"
                               "box \"^The directory <C:.ZEQCPP> already exists\\\\.\" yes\n"
                               "box \"^Installation completed successfully\\\\.$\" ok\n"
                               "box \"^After you exit the installation program, update the LIBPATH\" ok\n" +
                               refused + "click 500\npng @SHOTS@/refused-reset.png\n"
                               "click 3083\nkey end\nkey shift+home\ntype ZEQCPP\nclick 1\nwait\n" + kMain + "close\n";
    ASSERT_EQ(play_pictured(script), 0) << said();
    EXPECT_EQ(read_all(c + "/ZEQCPP/BIN/KQ.EXE"), "kq") << "Reset checked the compiler again";
    EXPECT_FALSE(fs::exists(c + "/ZEQNEW/BIN"));
  }
  {
    SCOPED_TRACE("Update Desktop and Configuration");
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + asked + kHostBoxes +
                               "box \"^Options are all disabled\" ok\n"
                               "box \"^Update CONFIG\\\\.SYS\\\\?$\" no\n"
                               "box \"^Desktop and configuration have been updated\\\\.$\" ok\n"
                               "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                               "dialog 1010\nend\n" +
                               refused + "click 2\n" + kMain +
                               "menu 350 359\nwindow \"Verify Installation\"\npng @SHOTS@/refused-verify.png\n"
                               "click 1\nwait\n" + kMain + "close\n";
    ASSERT_EQ(play_pictured(script), 0) << said();
    char dir[64] = {};
    PrfQueryProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", nullptr, dir, sizeof dir);
    EXPECT_EQ(std::string(dir), "C:\\ZEQCPP");
    EXPECT_FALSE(fs::exists(c + "/ZEQNEW/BIN/MOVAENV.CMD"));
    EXPECT_NE(read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD").find("SET PATH=C:\\ZEQCPP\\BIN;%PATH%;\r\n"), std::string::npos);
    EXPECT_EQ(read_all(root + "/profiles/WPOBJECTS.TXT").find("ZEQNEW"), std::string::npos)
        << "no desktop object names the refused directory";
  }
}

// Message 19 asks about directories the user had. One the checks made in an
// earlier press of the same options dialog is not asked about: a remote
// target whose TMP dialog 920 made in dialog 910's local directory
// (C:\LOCAL\TMP), then a cancelled backup of MOVAENV.CMD there; the next
// press asks 19 only about that directory, which the user had, not about
// the TMP directory the first press made. (The trace recorder is left out:
// the test kit has no driver to copy.)
TEST_F(Started, MessageNineteenIsNotAskedAboutADirectoryAnEarlierPressMade) {
  fs::create_directories(root + "/E");
  setenv("TOOLSET_DRIVE_E", (root + "/E").c_str(), 1);
  setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
  setenv("TOOLSET_FREE_C", "1000000", 1);  // little room for TMP on the local drive
  fs::create_directories(c + "/LOCAL");
  write_all(c + "/LOCAL/MOVAENV.CMD", "the user's own");
  write_all(c + "/LOCAL/MOVAENV.BAK", "an earlier backup");
  const std::string local = "box \"^The directory <C:.LOCAL> already exists\\\\.\" yes\n";
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
                             "dialog 910\n  text 912 LOCAL\n  post 1\nend\n" + local +
                             "dialog 920\n  post 1\nend\n"
                             "dialog 1020\n  post 2\nend\n"
                             "dialog 910\n  text 912 LOCAL\n  post 1\nend\n" + local +
                             "dialog 920\n  png @SHOTS@/made-tmp.png\n  post 1\nend\n"
                             "dialog 1020\n  post 505\nend\n"
                             "box \"^Installation completed successfully\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "window \"Installation Options\"\n"
                             "click 3070\nclick 3083\nkey end\nkey shift+home\ntype \"E:\\\\ZEQCPP\"\nclick 1\n"
                             "window \"Installation Options\"\nclick 1\nwait\n" + kMain + "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(root + "/E/ZEQCPP/BIN/KQ.EXE"), "kq");
  EXPECT_NE(read_all(c + "/LOCAL/MOVAENV.CMD").find("SET TMP=C:\\LOCAL\\TMP\r\n"), std::string::npos)
      << read_all(c + "/LOCAL/MOVAENV.CMD");
  EXPECT_FALSE(fs::exists(root + "/E/ZEQCPP/TMP"));
}

// The profiles (MOVA2.INI, the user profile) are written through scratch
// files made new: files of the user's that bear the names they once took
// stay, and no scratch file is left beside them.
TEST_F(Started, ProfilesLeaveFilesNamedLikeTheirScratchFilesAlone) {
  fs::create_directories(c + "/ZEQCPP");
  write_all(c + "/ZEQCPP/MOVA2.INI.tmp", "the user's own notes");
  write_all(root + "/profiles/OS2.INI.tmp", "the user's own notes");
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n"
                             "box \"^The directory <C:.ZEQCPP> already exists\\\\.\" yes\n"
                             "box \"^Installation completed successfully\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "window \"Installation Options\"\nclick 1\nwait\n" + kMain + "close\n";
  ASSERT_EQ(play(script), 0) << said();
  EXPECT_EQ(read_all(c + "/ZEQCPP/MOVA2.INI.tmp"), "the user's own notes");
  EXPECT_EQ(read_all(root + "/profiles/OS2.INI.tmp"), "the user's own notes");
  for (const std::string& d : {c + "/ZEQCPP", root + "/profiles"})
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find(".tmp") == std::string::npos || name.ends_with("INI.tmp")) << e.path();
    }
  char dir[64] = {};
  HINI record = PrfOpenProfile(0, (c + "/ZEQCPP/MOVA2.INI").c_str());
  PrfQueryProfileString(record, "ZEQCPP201", "DIR", nullptr, dir, sizeof dir);
  PrfCloseProfile(record);
  EXPECT_EQ(std::string(dir), "C:\\ZEQCPP");
}

// A record that cannot be written is message 18 with the profile's name and
// the cause: a directory stands where the user profile should be.
TEST_F(Started, AnUnwritableRecordTellsItsReturnCode) {
  const std::string profiles = root + "/unwritable";
  fs::create_directories(profiles + "/OS2.INI");
  setenv("OS2_PROFILE_DIR", profiles.c_str(), 1);
  const std::string error = "box \"^File error occurred while reading from or writing to the file <OS2\\\\.INI>, "
                            "OS/2 return code = 5\\\\.$\" ";
  const std::string script = std::string("dialog 2000\n  dismiss 1\nend\ndialog 3999\nend\n") + kHostBoxes +
                             "dialog 905\n  post 505\nend\n" + error + "retry png @SHOTS@/record-error.png\n" + error +
                             "cancel\n"
                             "box \"^Are you sure you want to stop the installation\\\\?$\" ok\n"
                             "box \"^Installation stopped by user\\\\.$\" ok\n"
                             "window \"Installation Options\"\nclick 1\nwait\n" + kMain + "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(c + "/ZEQCPP/BIN/KQ.EXE"), "kq");
}

// A fresh installation with Update CONFIG.SYS: the lines the user wrote
// are matched as they stand, and a file of the user's named like the
// editor's scratch file stays. "  SET PATH =C:\OS2" names a variable of its
// own ("PATH " after blanks), so PATH gets a line of its own; an empty
// "SET DPATH=" gets the separator before the first value.
TEST_F(Started, FlowAFreshInstallation) {
  const std::string config =
      "REM the user's CONFIG.SYS\r\n"
      "  SET PATH =C:\\OS2\r\n"
      "SET DPATH=\r\n"
      "LIBPATH=.;C:\\OS2\\DLL\r\n"
      "SET HELP=C:\\OS2\\HELP;\r\n";
  write_all(c + "/CONFIG.SYS", config);
  // A file of the user's with the name of the editor's first scratch file.
  write_all(c + "/CONFIG.SYS.$$$", "the user's own");
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "dialog 905\n  png @SHOTS@/flow-fresh-previous.png\n  post 505\nend\n"
                             "box \"^Installation completed successfully\\\\.$\" ok png @SHOTS@/flow-fresh-completed.png\n"
                             "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no png @SHOTS@/flow-fresh-edit.png\n"
                             "box \"reboot your system\" ok png @SHOTS@/flow-fresh-reboot.png\n"
                             "window \"Installation Options\"\nclick 3071\npng @SHOTS@/flow-fresh-options.png\n"
                             "click 1\nwait\n" + kMain + "png @SHOTS@/flow-fresh-main.png\nclose\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(c + "/CONFIG.BAK"), config);
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"),
            "REM the user's CONFIG.SYS\r\n"
            "  SET PATH =C:\\OS2\r\n"
            "SET DPATH=;C:\\ZEQCPP\\LOCALE;C:\\ZEQCPP\\HELP;C:\\ZEQCPP\\SYS;\r\n"
            "LIBPATH=.;C:\\OS2\\DLL;C:\\ZEQCPP\\DLL;\r\n"
            "SET HELP=C:\\OS2\\HELP;C:\\ZEQCPP\\HELP;\r\n"
            "SET PATH=C:\\ZEQCPP\\BIN;\r\n"
            "SET LIB=C:\\ZEQCPP\\LIB;\r\n"
            "SET INCLUDE=C:\\ZEQCPP\\INCLUDE;C:\\ZEQCPP\\ZEQCLASS;\r\n"
            "SET BOOKSHELF=C:\\ZEQCPP\\HELP\r\n"
            "SET TMP=C:\\ZEQCPP\\TMP\r\n"
            "DEVICE=C:\\ZEQCPP\\SYS\\QVRNSYLV.SYS\r\n"
            "SET HELPNDX=QVRNLRM.NDX+QVRNSCL.NDX+QVRNUIL.NDX+QVRNCCL.NDX+QVRNCLIB.NDX\r\n");
  EXPECT_EQ(read_all(c + "/CONFIG.SYS.$$$"), "the user's own");
  for (const auto& e : fs::directory_iterator(c))
    EXPECT_EQ(e.path().filename().string().find("CONFIG.SYS.$0"), std::string::npos) << e.path();
  EXPECT_EQ(read_all(c + "/ZEQCPP/BIN/KQ.EXE"), "kq");
  EXPECT_TRUE(fs::is_directory(c + "/ZEQCPP/TMP"));
}

// Update from the verification dialog, CONFIG.SYS included: the record of
// an earlier installation in the user profile offers Update; the options
// are shown as installed, Yes to "Update CONFIG.SYS?" backs CONFIG.SYS up
// and changes it, and the command file is written again.
TEST_F(Started, FlowUpdateFromTheVerificationDialog) {
  write_record(HINI_USERPROFILE, "C:\\ZEQCPP", 0xD00C0400u);  // compiler, browser, trace recorder, CONFIG.SYS
  fs::create_directories(c + "/ZEQCPP/BIN");
  const std::string config = "SET PATH=C:\\OS2;\r\n";
  write_all(c + "/CONFIG.SYS", config);
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes +
                             "window \"Installation Options\"\nclick 2\n" + kMain + kHostBoxes +
                             "box \"^Options are all disabled\" ok png @SHOTS@/flow-update-note.png\n"
                             "box \"^Update CONFIG\\\\.SYS\\\\?$\" yes png @SHOTS@/flow-update-config.png\n"
                             "dialog 1010\n  png @SHOTS@/flow-update-status.png\nend\n"
                             "box \"^Desktop and configuration have been updated\\\\.$\" ok "
                             "png @SHOTS@/flow-update-done.png\n"
                             "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no\n"
                             "box \"reboot your system\" ok\n"
                             "menu 350 359\nwindow \"Verify Installation\"\npng @SHOTS@/flow-update-verify.png\n"
                             "click 1\nwait\n" + kMain + "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(c + "/CONFIG.BAK"), config);
  const std::string changed = read_all(c + "/CONFIG.SYS");
  EXPECT_EQ(changed.rfind("SET PATH=C:\\OS2;C:\\ZEQCPP\\BIN;\r\n", 0), 0u) << changed;
  EXPECT_NE(changed.find("\r\nDEVICE=C:\\ZEQCPP\\SYS\\QVRNSYLV.SYS\r\n"), std::string::npos) << changed;
  const std::string cmd = read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD");
  EXPECT_EQ(cmd.find("SET PATH="), std::string::npos) << "CONFIG.SYS holds the settings:\n" << cmd;
  EXPECT_NE(cmd.find("SET TZ="), std::string::npos) << cmd;
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/BIN/KQ.EXE")) << "an update unpacks nothing";
}

// A read-only CONFIG.SYS: the installation asks its file error; Retry asks
// again while the file stays read-only, Cancel (confirmed) stops the
// installation, and CONFIG.SYS is left as it was.
TEST_F(Started, FlowAReadOnlyConfigSys) {
  const std::string config = "SET PATH=C:\\OS2;\r\n";
  write_all(c + "/CONFIG.SYS", config);
  fs::permissions(c + "/CONFIG.SYS", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::string error =
      "box \"^File error occurred while reading from or writing to the file <CONFIG\\\\.SYS>, OS/2 return code = "
      "5\\\\.$\" ";
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
                             error + "retry png @SHOTS@/flow-readonly-error.png\n" + error + "cancel\n" +
                             "box \"^Are you sure you want to stop the installation\\\\?$\" ok "
                             "png @SHOTS@/flow-readonly-stop.png\n"
                             "box \"^Installation stopped by user\\\\.$\" ok png @SHOTS@/flow-readonly-stopped.png\n"
                             "window \"Installation Options\"\nclick 3071\nclick 1\nwait\n" + kMain +
                             "png @SHOTS@/flow-readonly-main.png\nclose\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), config);
  EXPECT_EQ(read_all(c + "/CONFIG.BAK"), config);
  for (const auto& e : fs::directory_iterator(c))
    EXPECT_EQ(e.path().filename().string().find("$$$"), std::string::npos) << e.path();
  EXPECT_EQ(read_all(c + "/ZEQCPP/BIN/KQ.EXE"), "kq") << "what was unpacked stays";
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/BIN/MOVAENV.CMD")) << "the phase stopped at CONFIG.SYS";
}

// A full disk: drive C has less room than the installation needs. Install
// asks message 16 with the drive and both figures in bytes; No keeps the
// options dialog, Yes goes on to the TMP directory (dialog 920, too little
// room left), and the unpacker, out of room, reports files not written
// (message 27): Retry runs it again, Cancel (confirmed) stops.
TEST_F(Started, FlowAFullDisk) {
  setenv("TOOLSET_FREE_C", "300000", 1);
  setenv("TOOLSET_ZUPKA_EXIT", "2", 1);
  const std::string space = "box \"^The available space on drive C is 299008 bytes, but the estimated required space "
                            "is 700002 bytes\\\\. Do you want to continue\\\\?$\" ";
  const std::string unpacked = "box \"^Some files were not copied due to file errors, or the files cannot be "
                               "decompressed with this version of ZUPKA\\\\.EXE, ZUPKA\\\\.EXE return code = 2\\\\.  "
                               "Do you want to retry the operation\\\\?$\" ";
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
                             space + "no png @SHOTS@/flow-full-space.png\n" + space + "yes\n" +
                             "dialog 920\n  png @SHOTS@/flow-full-tmp.png\n  post 1\nend\n" +
                             unpacked + "retry png @SHOTS@/flow-full-unpacked.png\n" + unpacked + "cancel\n" +
                             "box \"^Are you sure you want to stop the installation\\\\?$\" ok\n"
                             "box \"^Installation stopped by user\\\\.$\" ok\n"
                             "window \"Installation Options\"\npng @SHOTS@/flow-full-options.png\nclick 1\n"
                             "window \"Installation Options\"\nclick 1\nwait\n" + kMain + "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/BIN/KQ.EXE"));
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), "SET PATH=C:\\OS2;\r\n");
}

// A cancelled run: the kit's second diskette is not there, so the
// installation asks for it (message 14, with its alarm); Cancel, confirmed,
// stops the run with the first diskette's group installed and nothing of
// the second's. Close then asks nothing: the run neither completed nor
// changed CONFIG.SYS.
TEST_F(Started, FlowACancelledRun) {
  make_kit("readme Read me first\ndisk QVRN_2\ngroup 2 0x400 \\LIB LIB.ZUP\ntext KQ.LIB lib\n");
  fs::remove(kit + "/QVRN_2");
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
                             "box \"^Please insert diskette 2\\\\.  Select OK when ready\\\\.$\" cancel "
                             "png @SHOTS@/flow-cancel-diskette.png\n"
                             "box \"^Are you sure you want to stop the installation\\\\?$\" ok\n"
                             "box \"^Installation stopped by user\\\\.$\" ok png @SHOTS@/flow-cancel-stopped.png\n"
                             "window \"Installation Options\"\nclick 3071\nclick 1\nwait\n" + kMain +
                             "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(c + "/ZEQCPP/BIN/KQ.EXE"), "kq");
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/LIB"));
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), "SET PATH=C:\\OS2;\r\n");
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/MOVA2.INI")) << "no record of a run that stopped";
}

// A text as the desktop's object store writes it: each "\\" doubled.
std::string stored(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return out;
}

// Every option but the two project host levels (absent on these roots) and Update CONFIG.SYS.
constexpr uint32_t kDefaultsWithoutHosts = 0x05FDFFFFu & ~0x00010100u;

// The options a record holds, as the user profile gives them; 0 without one.
uint32_t recorded_options(std::string& dir) {
  char text[CCHMAXPATH] = {};
  PrfQueryProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", nullptr, text, sizeof text);
  dir = text;
  unsigned char bytes[4] = {};
  ULONG size = sizeof bytes;
  if (!PrfQueryProfileData(HINI_USERPROFILE, "ZEQCPP201", "OPTIONS", bytes, &size) || size != 4) return 0;
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

// Update Desktop and Configuration from the menu verifies the installation
// the program knows, read-only, and registers that one: after Ignore and an
// installation completed in D:\ZQ without the browser and the trace
// recorder, D:\ZQ with the options installed there; after an installation
// into D:\ZQ that stopped, the installation the record names; after an
// installation moved from the recorded C:\ZEQCPP to D:\ZQ without the
// browser and the trace recorder, D:\ZQ with only what was installed there
// (the record keeps an earlier installation's options only for its own
// directory). Nothing is registered for the other directory, and no driver
// line is written for a trace recorder that is not installed.
TEST_F(Started, UpdateVerifiesTheInstallationTheProgramKnows) {
  fs::create_directories(root + "/D");
  setenv("TOOLSET_DRIVE_D", (root + "/D").c_str(), 1);
  const std::string to_zq = "click 3083\nkey end\nkey shift+home\ntype \"D:\\\\ZQ\"\n";
  struct Case {
    const char* name;
    bool recorded;           // a record of C:\ZEQCPP (compiler, browser, trace recorder) before the run
    bool stops;              // the unpacker finds nothing to unpack: the installation stops
    std::string answers;     // the boxes of the installation
    std::string options;     // the options dialog's input before Install
    const char* verified;    // the directory the verification dialog shows
    const char* drive;       // and its drive
    std::string registered;  // the directory registered, in the record and CONFIG.SYS
    uint32_t bits;           // the record's options
    const char* other;       // the directory nothing may name
  };
  const Case cases[] = {
      {"ignored, then installed", false, false,
       "dialog 905\n  post 505\nend\n"
       "box \"^Installation completed successfully\\\\.$\" ok\n",
       to_zq + "click 3069\nclick 3070\nclick 3071\n", "ZQ", "D", "D:\\ZQ",
       0xD0000000u | (kDefaultsWithoutHosts & ~0x000C0000u), "C:\\ZEQCPP"},
      {"recorded, then stopped", true, true,
       "box \"^You have selected to install the compiler but without any library\" yes\n"
       "box \"^Target directory is different\" yes\n"
       "box \"^No files were found for the option\" cancel\n"
       "box \"^Are you sure you want to stop the installation\\\\?$\" ok\n"
       "box \"^Installation stopped by user\\\\.$\" ok\n",
       to_zq + "click 3069\nclick 3070\n", "ZEQCPP", "C", "C:\\ZEQCPP", 0xD00C0400u, "D:\\ZQ"},
      {"recorded, then installed elsewhere", true, false,
       "box \"^You have selected to install the compiler but without any library\" yes\n"
       "box \"^Target directory is different\" yes\n"
       "box \"^Installation completed successfully\\\\.$\" ok\n",
       to_zq + "click 3069\nclick 3070\n", "ZQ", "D", "D:\\ZQ", 0xD0000400u, "C:\\ZEQCPP"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string profiles = root + "/profiles" + std::to_string(++n);
    fs::copy(root + "/profiles", profiles);
    setenv("OS2_PROFILE_DIR", profiles.c_str(), 1);
    write_all(c + "/CONFIG.SYS", "SET PATH=C:\\OS2;\r\n");
    fs::remove(c + "/CONFIG.BAK");
    fs::remove_all(root + "/D/ZQ");
    if (k.recorded) write_record(HINI_USERPROFILE, "C:\\ZEQCPP", 0xD00C0400u);
    if (k.stops) setenv("TOOLSET_ZUPKA_EXIT", "1", 1);
    const std::string shot = "@SHOTS@/verify-known-" + std::to_string(n);
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + k.answers + kHostBoxes +
                               "box \"^Options are all disabled\" ok\n"
                               "box \"^Update CONFIG\\\\.SYS\\\\?$\" yes\n"
                               "dialog 1020\n  post 505\nend\n"
                               "dialog 1010\nend\n"
                               "box \"^Desktop and configuration have been updated\\\\.$\" ok\n"
                               "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no\n"
                               "box \"reboot your system\" ok\n"
                               "window \"Installation Options\"\n" + k.options + "click 1\nwait\n" + kMain +
                               "menu 350 359\nwindow \"Verify Installation\"\n"
                               "expect 3083 \"" + k.verified + "\"\nexpect 3082 " + k.drive + "\n"
                               "snapshot \"" + root + "/verify.json\"\npng " + shot + ".png\n"
                               "click 1\nwait\n" + kMain + "close\n";
    ASSERT_EQ(play_pictured(script), 0) << said();
    unsetenv("TOOLSET_ZUPKA_EXIT");
    // Read-only: the directory and the options cannot be changed there.
    Json verify;
    ASSERT_TRUE(JsonReader(snapshot("verify")).read(verify));
    int disabled = 0;
    for (const char* part : {"desktop", "object"})
      if (const Json* top = verify.field(part))
        each_window(*top, [&](const Json& w) {
          const long id = w.num("id");
          if ((id == 3083 || id == 3069 || id == 3070) && w.str("enabled") == "false") ++disabled;
        });
    EXPECT_EQ(disabled, 3);
    std::string dir;
    EXPECT_EQ(recorded_options(dir), k.bits);
    EXPECT_EQ(dir, k.registered);
    const std::string config = read_all(c + "/CONFIG.SYS");
    EXPECT_NE(config.find("SET PATH=C:\\OS2;" + k.registered + "\\BIN;"), std::string::npos) << config;
    EXPECT_EQ(config.find(k.other), std::string::npos) << config;
    EXPECT_EQ(config.find("DEVICE=") != std::string::npos, (k.bits & 0x80000u) != 0) << config;
    const std::string objects = read_all(profiles + "/WPOBJECTS.TXT");
    EXPECT_NE(objects.find(stored(k.registered)), std::string::npos) << objects;
    EXPECT_EQ(objects.find(stored(k.other)), std::string::npos) << objects;
  }
}

// Close after a run that changed CONFIG.SYS and then stopped asks whether
// to edit it, and reminds to reboot: an installation stopped at the TMP
// directory (a file stands where it should be made), and an update stopped
// at the command file's directory (a file named BIN stands there).
TEST_F(Started, CloseAfterAStoppedRunThatChangedConfigSysAsksToEditIt) {
  struct Case {
    const char* name;
    const char* blocker;  // the file that stands where a directory is made
    std::string flow;     // the script from the main window's first options dialog
  };
  const std::string stop = "box \"^Unable to create the directory <C:.ZEQCPP.(TMP|BIN)>, OS/2 return code = "
                           "[0-9]+\\\\.$\" cancel\n";
  const Case cases[] = {
      {"installation", "TMP",
       std::string("dialog 905\n  post 505\nend\n"
                   "box \"^The directory <C:.ZEQCPP> already exists\\\\.\" yes\n") +
           stop +
           "box \"^Are you sure you want to stop the installation\\\\?$\" ok\n"
           "box \"^Installation stopped by user\\\\.$\" ok png @SHOTS@/stopped-config-install.png\n"
           "window \"Installation Options\"\nclick 3071\nclick 1\nwait\n"},
      {"update", "BIN",
       std::string("box \"^Options are all disabled\" ok\n"
                   "box \"^Update CONFIG\\\\.SYS\\\\?$\" yes\n"
                   "dialog 1010\nend\n") +
           stop + "box \"^Installation stopped by user\\\\.$\" ok png @SHOTS@/stopped-config-update.png\n" +
           "window \"Installation Options\"\nclick 2\n" + kMain + kHostBoxes +
           "menu 350 359\nwindow \"Verify Installation\"\nclick 1\nwait\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(c + "/ZEQCPP");
    fs::remove(root + "/e.log");
    fs::remove(c + "/CONFIG.BAK");
    fs::create_directories(c + "/ZEQCPP");
    write_all(c + "/ZEQCPP/" + k.blocker, "a file");
    write_all(c + "/CONFIG.SYS", "SET PATH=C:\\OS2;\r\n");
    if (std::string(k.name) == "update") write_record(HINI_USERPROFILE, "C:\\ZEQCPP", 0xC0000400u);
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + k.flow +
                               "box \"^Edit CONFIG\\\\.SYS\\\\?$\" yes png @SHOTS@/stopped-config-edit.png\n"
                               "box \"reboot your system\" ok\n" + kMain + "close\n";
    ASSERT_EQ(play_pictured(script), 0) << said();
    EXPECT_NE(read_all(c + "/CONFIG.SYS").find("C:\\ZEQCPP\\BIN"), std::string::npos) << "CONFIG.SYS was changed";
    EXPECT_EQ(read_all(root + "/e.log"), "[C:\\CONFIG.SYS]\n") << "the editor was started on CONFIG.SYS";
  }
}

// Dialog 920 chooses for one installation: D short of room for TMP, the
// first installation takes the proposed D:\ZQ\TMP; the second, into
// C:\ZEQCPP in the same run with room enough, is not asked and has its own
// C:\ZEQCPP\TMP in MOVAENV.CMD and CONFIG.SYS (a second TMP line, told with
// message 67, as the second driver line is with 73).
TEST_F(Started, TheTmpDirectoryOfDialog920IsOneInstallationsChoice) {
  fs::create_directories(root + "/D");
  setenv("TOOLSET_DRIVE_D", (root + "/D").c_str(), 1);
  setenv("TOOLSET_FREE_D", "2000000", 1);
  const std::string done = "box \"^Installation completed successfully\\\\.$\" ok\n";
  const std::string script =
      std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
      "dialog 920\n  png @SHOTS@/tmp-first-install.png\n  post 1\nend\n" + done + kHostBoxes +
      "dialog 1020\n  post 505\nend\n"
      "box \"^Target directory is different\" yes\n"
      "box \"^TMP environment variable was previously defined\" ok\n"
      "box \"^QVRNSYLV\\\\.SYS device driver was previously defined\" ok\n" + done +
      "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no\nbox \"reboot your system\" ok\n"
      "window \"Installation Options\"\nclick 3071\n"
      "click 3083\nkey end\nkey shift+home\ntype \"D:\\\\ZQ\"\nclick 1\nwait\n" + kMain +
      "menu 350 351\nwindow \"Installation Options\"\n"
      "click 3083\nkey end\nkey shift+home\ntype \"C:\\\\ZEQCPP\"\nclick 1\nwait\n" + kMain + "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_NE(read_all(root + "/D/ZQ/BIN/MOVAENV.CMD").find("SET TMP=D:\\ZQ\\TMP\r\n"), std::string::npos);
  const std::string second = read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD");
  EXPECT_NE(second.find("SET TMP=C:\\ZEQCPP\\TMP\r\n"), std::string::npos) << second;
  const std::string config = read_all(c + "/CONFIG.SYS");
  EXPECT_NE(config.find("SET TMP=D:\\ZQ\\TMP\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("SET TMP=C:\\ZEQCPP\\TMP\r\n"), std::string::npos) << config;
  EXPECT_TRUE(fs::is_directory(c + "/ZEQCPP/TMP"));
}

// Dialog 920 for long targets, short of room for TMP: a TMP directory that
// just fits the directory field (max path - 43 = 217 characters after the
// drive) is proposed whole; the longest target the field takes has a TMP
// directory the field would cut, so the dialog proposes TMP in the root of
// the target's drive, whole. What is shown is what is made and configured.
TEST_F(Started, Dialog920ProposesOnlyADirectoryItsFieldShowsWhole) {
  struct Case {
    const char* what;
    std::string dir;  // the target after "C:\"
    std::string tmp;  // the TMP directory shown, made and configured
    const char* picture;
  };
  const std::string fits = "LONGTARGET\\" + std::string(100, 'A') + "\\" + std::string(101, 'B');
  const std::string longest = "LONGTARGET\\" + std::string(100, 'A') + "\\" + std::string(105, 'B');
  const Case cases[] = {
      {"a TMP directory of the field's whole length", fits, "C:\\" + fits + "\\TMP", "tmp-long-proposal"},
      {"the longest target", longest, "C:\\TMP", "tmp-longest-target"},
  };
  ASSERT_EQ(cases[0].tmp.size() - 3, 217u);
  ASSERT_EQ(longest.size(), 217u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(c + "/LONGTARGET");
    fs::remove_all(c + "/TMP");
    fs::remove(c + "/CONFIG.BAK");
    write_all(c + "/CONFIG.SYS", "SET PATH=C:\\OS2;\r\n");
    PrfWriteProfileString(HINI_USERPROFILE, "ZEQCPP201", nullptr, nullptr);  // no earlier installation
    setenv("TOOLSET_FREE_C", "2000000", 1);
    std::string typed;
    for (char ch : k.dir) typed += ch == '\\' ? "\\\\" : std::string(1, ch);
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
                               "dialog 920\n  png @SHOTS@/" + k.picture + ".png\n  post 1\nend\n"
                               "box \"^Installation completed successfully\\\\.$\" ok\n"
                               "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no\nbox \"reboot your system\" ok\n"
                               "window \"Installation Options\"\nclick 3071\n"
                               "click 3083\nkey end\nkey shift+home\ntype \"" + typed + "\"\nclick 1\nwait\n" +
                               kMain + "close\n";
    ASSERT_EQ(play_pictured(script), 0) << said();
    std::string host_dir = k.dir;
    for (char& ch : host_dir)
      if (ch == '\\') ch = '/';
    const std::string movaenv = read_all(c + "/" + host_dir + "/BIN/MOVAENV.CMD");
    EXPECT_NE(movaenv.find("SET TMP=" + k.tmp + "\r\n"), std::string::npos) << movaenv;
    const std::string config = read_all(c + "/CONFIG.SYS");
    EXPECT_NE(config.find("SET TMP=" + k.tmp + "\r\n"), std::string::npos) << config;
    std::string host_tmp = k.tmp.substr(3);
    for (char& ch : host_tmp)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(fs::is_directory(c + "/" + host_tmp)) << k.tmp;
  }
}

// CONFIG.SYS lines as the installer reads them, each case an installation
// of the defaults into C:\ZEQCPP: a value with a blank before it is another
// element of the list, so the installer's value is added; a TMP or driver
// line of another value before the installer's own (a reinstallation) adds
// nothing and tells nothing (messages 67 and 73 are not answered here, so
// either would fail the run).
TEST_F(Started, ConfigSysValuesAreMatchedAsTheyStand) {
  struct Case {
    const char* what;
    std::string before, after;
  };
  const Case cases[] = {
      {"a blank before the value", "SET PATH=C:\\OS2; C:\\ZEQCPP\\BIN;\r\n",
       "SET PATH=C:\\OS2; C:\\ZEQCPP\\BIN;C:\\ZEQCPP\\BIN;\r\n"},
      {"a reinstallation after another TMP and driver",
       "SET TMP=D:\\OTHER\r\nSET TMP=C:\\ZEQCPP\\TMP\r\nDEVICE=D:\\OLD\\QVRNSYLV.SYS\r\n"
       "DEVICE=C:\\ZEQCPP\\SYS\\QVRNSYLV.SYS\r\n",
       "SET TMP=D:\\OTHER\r\nSET TMP=C:\\ZEQCPP\\TMP\r\nDEVICE=D:\\OLD\\QVRNSYLV.SYS\r\n"
       "DEVICE=C:\\ZEQCPP\\SYS\\QVRNSYLV.SYS\r\nSET PATH="},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(c + "/ZEQCPP");
    fs::remove(c + "/CONFIG.BAK");
    PrfWriteProfileString(HINI_USERPROFILE, "ZEQCPP201", nullptr, nullptr);  // no earlier installation
    write_all(c + "/CONFIG.SYS", k.before);
    const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n"
                               "box \"^Installation completed successfully\\\\.$\" ok\n"
                               "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no\nbox \"reboot your system\" ok\n"
                               "window \"Installation Options\"\nclick 3071\nclick 1\nwait\n" + kMain + "close\n";
    ASSERT_EQ(play(script), 0) << said();
    const std::string config = read_all(c + "/CONFIG.SYS");
    EXPECT_EQ(config.rfind(k.after, 0), 0u) << config;
    EXPECT_EQ(config.find("SET TMP=", config.find("SET TMP=C:\\ZEQCPP\\TMP") + 1), std::string::npos)
        << "one TMP line of the installer's:\n" << config;
  }
}

// A remote target: dialog 910 chooses the local directory (C:\ZEQCPP), where
// MOVAENV.CMD goes and TMP with it, on the drive whose room for TMP was
// measured; nothing of TMP goes to the remote drive.
TEST_F(Started, ARemoteTargetsTmpIsInTheLocalDirectory) {
  fs::create_directories(root + "/E");
  setenv("TOOLSET_DRIVE_E", (root + "/E").c_str(), 1);
  setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n" +
                             "dialog 910\n  png @SHOTS@/remote-local-directory.png\n  post 1\nend\n"
                             "box \"^Installation completed successfully\\\\.$\" ok\n"
                             "box \"^Edit CONFIG\\\\.SYS\\\\?$\" no\nbox \"reboot your system\" ok\n"
                             "window \"Installation Options\"\nclick 3070\nclick 3071\n"
                             "click 3083\nkey end\nkey shift+home\ntype \"E:\\\\ZQ\"\nclick 1\nwait\n" + kMain +
                             "close\n";
  ASSERT_EQ(play_pictured(script), 0) << said();
  EXPECT_EQ(read_all(root + "/E/ZQ/BIN/KQ.EXE"), "kq");
  const std::string movaenv = read_all(c + "/ZEQCPP/MOVAENV.CMD");
  EXPECT_NE(movaenv.find("SET TMP=C:\\ZEQCPP\\TMP\r\n"), std::string::npos) << movaenv;
  EXPECT_NE(read_all(c + "/CONFIG.SYS").find("SET TMP=C:\\ZEQCPP\\TMP\r\n"), std::string::npos)
      << read_all(c + "/CONFIG.SYS");
  EXPECT_TRUE(fs::is_directory(c + "/ZEQCPP/TMP"));
  EXPECT_FALSE(fs::exists(root + "/E/ZQ/TMP"));
}

// A script that gives up ends the program as a kill does: its exit routine
// puts back the boot drive's KITSET.INI and KITSET.HLP it replaced with the
// kit's. A line the player cannot do (its own thread), and a box nobody
// answers (the program's main thread).
TEST_F(Started, AScriptThatGivesUpLeavesTheBootDriveAsItWas) {
  struct Case {
    const char* name;
    std::string script;
    const char* said;  // what the player reports
  };
  const Case cases[] = {
      {"a line it cannot do",
       std::string("dialog 3999\nend\n") + kHostBoxes +
           "dialog 905\n  post 505\nend\nwindow \"Installation Options\"\nwindow \"No such window\" 100\n",
       "no window titled \"No such window\""},
      {"a box nobody answers", "dialog 3999\nend\ndialog 905\n  post 505\nend\nwindow \"Installation Options\"\n",
       "unanswered message box"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(play(k.script), 3) << said();
    EXPECT_NE(read_all(root + "/err.txt").find(k.said), std::string::npos) << said();
    EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
    EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "an earlier KITSET.HLP");
  }
}

// With a double-byte code page a target whose last character's trail byte
// is "\" is no root: the command window starts in the target and a separator.
TEST_F(Started, ATrailByteBackslashIsNoSeparatorOfTheTarget) {
  setenv("TOOLSET_CODEPAGE", "932", 1);
  const std::string script = std::string("dialog 3999\nend\n") + kHostBoxes + "dialog 905\n  post 505\nend\n"
                             "box \"^Installation completed successfully\\\\.$\" ok\n"
                             "box \"^After you exit the installation program, update the LIBPATH\" ok\n"
                             "window \"Installation Options\"\n"
                             "click 3083\nkey end\nkey shift+home\ntype \"ZQ\x95\\\\\"\nclick 1\nwait\n" +
                             kMain + "close\n";
  const int code = play(script);
  unsetenv("TOOLSET_CODEPAGE");
  ASSERT_EQ(code, 0) << said();
  const std::string objects = read_all(root + "/profiles/WPOBJECTS.TXT");
  // The store writes a byte above 0x7F as \xHH and doubles each "\\".
  EXPECT_NE(objects.find("STARTUPDIR=C:\\\\ZQ\\x95\\\\\\\\;"), std::string::npos) << objects;
}

}  // namespace
