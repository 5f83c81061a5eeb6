// Installation runs over a fake root: a kit made by kitgen installed in mode 0
// by the worker thread, whose questions a test-side main thread answers from
// a script; the files it leaves compared with goldens reviewed by hand and
// read back by independent readers; a second run; and write faults at each
// file the configuration phase changes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/dos/syscalls.h"
#include "install/install.h"
#include "os2/pm_win.h"
#include "os2/pm_wps.h"
#include "os2/seam.h"
#include "test_support.h"

using install_test::read_all;
using install_test::write_all;

namespace {

std::string u16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A project file of the 0xFFFE layout (or, with old, the 0xFFFF one), written here on its own.
std::string prj_bytes(const std::string& name, bool old) {
  std::string out = u16(old ? 0xFFFF : 0xFFFE);
  if (old) {
    for (const std::string& s : {name, std::string("d:\\build\\") + name, std::string("make")})
      out += s + std::string(1, '\0');
    out += u16(2) + "a.cpp" + std::string(1, '\0') + "b.cpp" + std::string(1, '\0');
    return out;
  }
  for (const std::string& s : {name, std::string("d:\\build\\") + name, std::string("nmake /f ") + name + ".mak",
                               std::string("run ") + name, std::string("Sample ") + name})
    out += s + std::string(1, '\0');
  const unsigned sizes[6] = {1024, 1024, 400, 400, 400, 8};
  for (int b = 0; b < 6; ++b) out += u16(sizes[b]) + std::string(sizes[b], static_cast<char>('a' + b));
  return out;
}

const char* const kSamples[] = {"HELLO", "LINES", "MENUS", "DIALOGS", "THREADS"};

const char* kConfigSys =
    "REM the user's CONFIG.SYS\r\n"
    "SET PATH=C:\\OS2;\r\n"
    "LIBPATH=.;C:\\OS2\\DLL\r\n"
    "SET HELPNDX=OWN.NDX\r\n"
    "SET TMP=D:\\OTHER\r\n"
    "DEVICE=D:\\OLD\\QVRNSYLV.SYS\r\n"
    "\x1a";

// The host's PATH for the checkers; the tests set an OS/2 one.
const std::string& host_path() {
  static const std::string path = [] {
    const char* p = std::getenv("PATH");
    return p && std::string(p).find('/') != std::string::npos ? std::string(p) : std::string("/usr/local/bin:/usr/bin:/bin");
  }();
  return path;
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(("export PATH='" + host_path() + "'; " + cmd).c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A profile as the independent reader sees it: one "app key hex" line per key.
std::string dump_profile(const std::string& file) {
  return run_capture("python3 " + std::string(TOOLSET_SOURCE_DIR) + "/platform/prf/tests/prf_format.py dump '" +
                     file + "'");
}

std::string golden(const std::string& name) {
  return read_all(std::string(TEST_SOURCE_DIR) + "/testdata/acceptance/" + name);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The fake root: C the boot drive, E a remote drive holding the target, a
// kit directory of two diskettes and four groups, both host levels present.
class FakeRoot : public testing::Test {
 protected:
  void SetUp() override {
    // A session of its own (short: the loader's names carry it), so that
    // tests running side by side do not share the loader's names.
    setenv("TOOLSET_SESSION", ("acc" + std::to_string(getpid())).c_str(), 1);
    c = scratch.map_drive('C');
    e = scratch.map_drive('E');
    setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
    setenv("TOOLSET_BOOT_DRIVE", "C", 1);
    host_path();
    setenv("PATH", "C:\\OS2", 1);
    for (const char* d : {"profiles", "kept", "samples"}) std::filesystem::create_directories(scratch.file(d));
    for (const char* d : {"/OS2/HELP", "/FENDRL11/BIN", "/FENDRL21"}) std::filesystem::create_directories(c + d);
    write_all(c + "/OS2/VIEW.EXE", "viewer");
    write_all(c + "/CONFIG.SYS", kConfigSys);
    write_all(c + "/KITSET.INI", "an earlier file of that name");
    std::filesystem::copy_file(NIMBAR, c + "/FENDRL11/BIN/NIMBAR.EXE");
    // MAKEINI.EXE in C:\OS2, found along PATH as the command processor finds it.
    std::filesystem::copy_file(MAKEINI, c + "/OS2/MAKEINI.EXE");
    unsetenv("TOOLSET_PROGRAMS");
    setenv("OS2_PROFILE_DIR", scratch.file("profiles").c_str(), 1);
    setenv("TOOLSET_MAKEINI_KEEP", scratch.file("kept").c_str(), 1);
    setenv("TOOLSET_NIMBAR_LOG", scratch.file("nimbar.log").c_str(), 1);
    setenv("TOOLSET_ZUPKA_LOG", scratch.file("zupka.log").c_str(), 1);
    for (const char* cls : {"QVTLProfile", "QVTLFolder", "QVTLProject"}) WinRegisterObjectClass(cls, "QVTL");

    std::string description =
        "name GROUPS\n"
        "disk QVRN_1\n"
        "disk QVRN_2\n"
        "group 1 0x400 \\BIN BIN.ZUP\n"
        "text KQ.EXE kq\\n\n"
        "group 1 0x80000 - TRACE.ZUP\n"
        "text SYS\\QVRNSYLV.SYS driver\n"
        "text BIN\\KSYLVO.EXE ksylvo\n"
        "group 2 0x1 - SAMPLES.ZUP\n"
        "text FENDRL\\QVRNMOVA.PRF host profile\n";
    for (const char* s : kSamples) {
      write_all(scratch.file("samples/") + s + ".PRJ", prj_bytes(s, std::string(s) == "THREADS"));
      description += std::string("file FENDRL\\") + s + "\\" + s + ".PRJ samples/" + s + ".PRJ\n";
    }
    description +=
        "copy 2 \\DOC NOTES.TXT\n"
        "text NOTES.TXT read me\n"
        "readme Read me first\n"
        "help Help text\n";
    write_all(scratch.file("kit.txt"), description);
    kit = scratch.file("kit");
    ASSERT_EQ(std::system((std::string(KITGEN) + " '" + scratch.file("kit.txt") + "' '" + kit + "' " + ZUPKA).c_str()),
              0);
  }
  void TearDown() override {
    os2::sys::reset_calls();
    SeamReset();
    setenv("PATH", host_path().c_str(), 1);
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_DRIVE_E", "TOOLSET_REMOTE_DRIVES", "TOOLSET_BOOT_DRIVE",
                          "OS2_PROFILE_DIR", "TOOLSET_PROGRAMS", "TOOLSET_MAKEINI_KEEP", "TOOLSET_NIMBAR_LOG",
                          "TOOLSET_ZUPKA_LOG"})
      unsetenv(v);
  }

  // The option dialogs' choices: every group, both host levels, two
  // references, the CONFIG.SYS update and a local system directory.
  void choose(install::installation& inst) const {
    install::install_plan& p = inst.plan;
    p.target_dir = "E:\\Q TOOLS";
    p.options = 0xC0000000u | 0x1u | install::kOptCompiler | install::kOptTraceRecorder | install::kOptBrowser |
                install::kOptLanguageRef | install::kOptClassRef | install::kOptHost21 | install::kOptHost11;
    p.update_config_sys = true;
    p.system_dir = "C:\\OS2\\";
    p.host11_dir = "C:\\FENDRL11";
    p.host21_dir = "C:\\FENDRL21";
    p.needed_bytes = 0;
    for (const auto& g : inst.kit.groups) p.needed_bytes += g.size;
    install::select_groups(inst);
  }

  install_test::Scratch scratch;
  std::string c, e, kit;
};

// ---- The test-side main thread ----------------------------------------------

// One window stands for the main frame and the prompt, status and update
// dialogs. It records what the worker sends and answers questions from a
// script: true retries, none left cancels.
struct MainThread {
  install::installer_state state;
  std::vector<std::string> events;
  std::vector<bool> answers;
  std::function<void(const install::question&)> on_question;
  std::function<void(ULONG)> on_status;
  std::function<void()> on_close;
  bool finished = false;
  ULONG result = 0;

  static MainThread*& self() {
    static MainThread* current = nullptr;
    return current;
  }

  static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    MainThread& m = *self();
    switch (msg) {
      case install::WM_INST_ASK: {
        const auto& q = *static_cast<const install::question*>(PVOIDFROMMP(mp2));
        std::string line = "ask " + std::to_string(q.message);
        for (const auto& s : q.inserts) line += " [" + s + "]";
        m.events.push_back(line);
        if (m.on_question) m.on_question(q);
        m.state.continue_flag = m.answers.empty() ? 0 : (m.answers.front() ? 1 : 0);
        if (!m.answers.empty()) m.answers.erase(m.answers.begin());
        break;
      }
      case install::WM_INST_COPYING: {
        const std::string from = static_cast<const char*>(PVOIDFROMMP(mp1));
        const std::string to = static_cast<const char*>(PVOIDFROMMP(mp2));
        if (!from.empty()) m.events.push_back("copy " + from.substr(from.find_last_of('/') + 1) + " to " + to);
        break;
      }
      case install::WM_INST_STATUS:
        m.events.push_back("status " + std::to_string(LONGFROMMP(mp1)));
        if (m.on_status) m.on_status(LONGFROMMP(mp1));
        break;
      case install::WM_INST_PROGRESS:
        m.events.push_back("progress " + std::to_string(LONGFROMMP(mp1)));
        break;
      case WM_CLOSE:
        m.events.push_back("prompt closed");
        if (m.on_close) m.on_close();
        break;
      case install::WM_INST_DONE:
      case install::WM_INST_STOPPED:
      case install::WM_INST_NOWINDOW:
        m.finished = true;
        m.result = msg == install::WM_INST_NOWINDOW ? LONGFROMMP(mp1) : msg;
        break;
      default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    DosPostEventSem(m.state.question_sem);
    return nullptr;
  }

  // Runs the message loop until the worker reports its end (or 4098).
  void pump(HAB hab) {
    finished = false;
    QMSG qmsg;
    while (!finished && WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  }
};

// Runs the worker thread through preparation and one request (4099, or
// 4113 with a mode); returns the end message (4103, 4102, or 4098's message).
ULONG run_worker(MainThread& m, install::installation& inst, ULONG request, char mode,
                 const std::function<void()>& after_prompt) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  MainThread::self() = &m;
  EXPECT_TRUE(WinRegisterClass(hab, "TestMain", MainThread::proc, 0, 0));
  HWND window = WinCreateWindow(HWND_OBJECT, "TestMain", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
  m.state.main_frame = m.state.prompt_dialog = m.state.status_dialog = m.state.update_dialog = window;
  m.state.inst = &inst;
  EXPECT_EQ(install::create_question_semaphore(m.state), 0u);
  install::installer_state second;
  EXPECT_EQ(install::create_question_semaphore(second), static_cast<ULONG>(ERROR_DUPLICATE_NAME))
      << "the semaphore's name keeps a second installer out";
  EXPECT_EQ(DosCreateEventSem(nullptr, &m.state.prompt_ready, 0, TRUE), 0u);  // the prompt "exists"
  m.on_close = [&] {
    m.finished = true;
    if (after_prompt) after_prompt();
  };
  TID tid = 0;
  EXPECT_EQ(install::start_worker(m.state, tid), 0u);
  m.pump(hab);  // until the prompt closes (or 4098)
  ULONG result = m.result;
  if (m.state.thread_window != 0) {
    WinPostMsg(m.state.thread_window, request, MPFROMLONG(mode), nullptr);
    m.pump(hab);
    result = m.result;
    WinPostMsg(m.state.thread_window, install::WM_INST_QUIT, nullptr, nullptr);
  }
  DosWaitThread(&tid, DCWW_WAIT);
  DosCloseEventSem(m.state.question_sem);
  DosCloseEventSem(m.state.prompt_ready);
  WinDestroyWindow(window);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return result;
}

bool wait_ready(const std::string& file) {
  return install_test::wait_until([&] { return read_all(file).find("ready") != std::string::npos; });
}

TEST_F(FakeRoot, ModeZeroFromATwoDisketteKitThenASecondRun) {
  // The loader runs; the second diskette is asked for until it is "inserted".
  const std::string loader_log = scratch.file("loader.log"), loader_out = scratch.file("loader.out");
  FILE* loader =
      popen(("TOOLSET_QVRNLOAD_LOG=" + loader_log + " " + QVRNLOAD + " 1 > " + loader_out).c_str(), "w");
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(wait_ready(loader_out));
  const std::string label2 = read_all(kit + "/QVRN_2");
  std::filesystem::remove(kit + "/QVRN_2");

  MainThread m;
  m.answers = {true, true};
  m.on_question = [&](const install::question& q) {
    if (q.message == install::kMsgInsertDisk && m.answers.size() == 1) write_all(kit + "/QVRN_2", label2);
  };
  // Whether the desktop folder exists as each 268 is shown: the status comes
  // ahead of the folder step of the first object.
  std::string folder_at_268;
  m.on_status = [&](ULONG id) {
    if (id == install::kStatusDesktop) folder_at_268 += WinQueryObject("<ZEQCPP201FOLDER>") ? 'y' : 'n';
  };
  install::installation inst;
  inst.kit_dir = kit + "/";
  inst.loader_wait_ms = 5000;
  ASSERT_EQ(run_worker(m, inst, install::WM_INST_RUN, 0, [&] { choose(inst); }), install::WM_INST_DONE);
  EXPECT_EQ(pclose(loader), 0);

  // The diskette is asked for twice, the second time it is there.
  std::vector<std::string> asked;
  for (const auto& ev : m.events)
    if (ev.rfind("ask ", 0) == 0) asked.push_back(ev);
  EXPECT_EQ(asked, (std::vector<std::string>{"ask 14 [2]", "ask 14 [2]"}));
  const std::vector<std::string> expected_start = {"prompt closed", "copy BIN.ZUP to E:\\Q TOOLS\\BIN"};
  ASSERT_GE(m.events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(m.events.begin(), m.events.begin() + 2), expected_start);
  std::vector<std::string> statuses;
  for (const auto& ev : m.events)
    if (ev.rfind("status ", 0) == 0) statuses.push_back(ev.substr(7));
  // 268 before each desktop object but the utilities reference: the command
  // window, two references, the trace recorder and the browser.
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"266", "267", "268", "268", "268", "268", "268", "275", "269", "273"}));
  EXPECT_EQ(folder_at_268, "nyyyy");
  EXPECT_TRUE(inst.phase.found.other_tmp);
  EXPECT_TRUE(inst.phase.found.other_trace_driver);

  // The unpacker got three arguments each, blanks and all; the copy-only
  // group was copied; the loader got its request once.
  EXPECT_EQ(read_all(scratch.file("zupka.log")),
            "[" + kit + "/BIN.ZUP] [E:\\Q TOOLS\\BIN] [/C]\n"
            "[" + kit + "/TRACE.ZUP] [E:\\Q TOOLS] [/C]\n"
            "[" + kit + "/SAMPLES.ZUP] [E:\\Q TOOLS] [/C]\n");
  EXPECT_EQ(read_all(e + "/Q TOOLS/BIN/KQ.EXE"), "kq\n");
  EXPECT_EQ(read_all(e + "/Q TOOLS/DOC/NOTES.TXT"), "read me");
  EXPECT_EQ(read_all(loader_log), "03" + std::string(351 * 2, '0') + "\n");

  // The files the phase wrote, against goldens reviewed by hand.
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), golden("config.sys"));
  EXPECT_EQ(read_all(c + "/OS2/MOVAENV.CMD"), golden("movaenv.cmd"));
  EXPECT_EQ(read_all(scratch.file("kept/NIMBAR.RC")), golden("nimbar.rc"));
  EXPECT_EQ(read_all(scratch.file("nimbar.log")), "[E:\\Q TOOLS\\NIMBAR.INI]\n[E:\\Q TOOLS\\NIMBAR.INI]\n");
  const std::string store = read_all(scratch.file("profiles/" WPS_STORE_FILE));
  EXPECT_EQ(store, golden("objects.txt"));
  EXPECT_EQ(read_all(c + "/OS2/QVRNSYLV.SYS"), "driver");
  EXPECT_EQ(read_all(c + "/FENDRL11/QVRNMOVA.PRF"), "host profile");
  EXPECT_FALSE(std::filesystem::exists(e + "/Q TOOLS/FENDRL/QVRNMOVA.REN"));
  // TMP is local, in the local system directory, as the driver and MOVAENV.CMD are.
  EXPECT_TRUE(std::filesystem::is_directory(c + "/OS2/TMP"));
  EXPECT_FALSE(std::filesystem::exists(e + "/Q TOOLS/TMP"));

  // The installation record, read by the independent profile reader.
  const std::string record = "ZEQCPP201\tDIR\t" + std::string("453a5c5120544f4f4c5300") +
                             "\nZEQCPP201\tOPTIONS\t011d0dc0\n";
  EXPECT_EQ(dump_profile(e + "/Q TOOLS/MOVA2.INI"), record);
  EXPECT_NE(dump_profile(scratch.file("profiles/OS2.INI")).find(record), std::string::npos);

  // The project files, read by the independent reader.
  for (const char* s : kSamples) {
    const std::string out = run_capture("python3 " + std::string(TEST_SOURCE_DIR) + "/prj_check.py '" + c +
                                        "/FENDRL11/" + s + ".PRJ' 2>&1");
    const std::string dir = std::string("E:\\Q TOOLS\\FENDRL\\") + s;
    EXPECT_NE(out.find("s2\t" + dir + "\n"), std::string::npos) << s << "\n" << out;
    if (std::string(s) == "THREADS") {
      EXPECT_NE(out.find("s3\tMAKE\n"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(std::string("s3\tNMAKE /F ") + s + ".MAK\n"), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("s4\tRUN ") + s + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("s5\tSample ") + s + "\n"), std::string::npos) << out;
    }
  }

  // The working copy of KITSET.INI gave the earlier file back.
  inst.kit_ini.restore();
  inst.kit_help.restore();
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier file of that name");
  EXPECT_FALSE(std::filesystem::exists(c + "/OS2/HELP/KITSET.HLP"));

  // A second run into the same directory: CONFIG.SYS as it was, each object once.
  const std::string config_after_first = read_all(c + "/CONFIG.SYS");
  MainThread again;
  install::installation inst2;
  inst2.kit_dir = kit + "/";
  inst2.loader_wait_ms = 100;
  ASSERT_EQ(run_worker(again, inst2, install::WM_INST_RUN, 0, [&] { choose(inst2); }), install::WM_INST_DONE);
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), config_after_first);
  const std::string store2 = read_all(scratch.file("profiles/" WPS_STORE_FILE));
  for (const char* id : {"<ZEQCPP201FOLDER>", "<MOVAENV.CMD>", "<TALBEN.EXE>", "<FDL_PROFILE_CPP>",
                         "<FDL_CPP_COMPPROJ>", "<FDL_CPP_HELLO>", "<FDL_CPP_THREADS>"})
    EXPECT_EQ(count(store2, std::string("id \"") + id + "\""), 1u) << id;
  EXPECT_EQ(count(store2, "FDL_ACTION="), count(store, "FDL_ACTION="));
}

TEST_F(FakeRoot, UpdateModesAndAStoppedInstallation) {
  // 4113 with mode 2: no CONFIG.SYS change, MOVAENV.CMD with its SET lines.
  {
    MainThread m;
    install::installation inst;
    inst.kit_dir = kit + "/";
    // A previous installation that updated CONFIG.SYS (bit 28): the record
    // joins its options, that bit too.
    ASSERT_EQ(run_worker(m, inst, install::WM_INST_UPDATE, '2',
                         [&] {
                           choose(inst);
                           inst.plan.options &= ~(install::kOptHost11 | install::kOptHost21 | install::kOptTraceRecorder);
                           inst.plan.previous_dir = inst.plan.target_dir;
                           inst.plan.previous_options = 0xC0000000u | (1u << 28) | install::kOptDebugger;
                         }),
              install::WM_INST_DONE);
    EXPECT_NE(dump_profile(scratch.file("profiles/OS2.INI")).find("ZEQCPP201\tOPTIONS\t011e04d0\n"), std::string::npos)
        << dump_profile(scratch.file("profiles/OS2.INI"));
    EXPECT_EQ(read_all(c + "/CONFIG.SYS"), kConfigSys);
    EXPECT_NE(read_all(c + "/OS2/MOVAENV.CMD").find("SET PATH=E:\\Q TOOLS\\BIN;%PATH%;\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(e + "/Q TOOLS/MOVA2.INI")) << "an update writes the user profile only";
  }
  // Another mode character does nothing.
  {
    MainThread m;
    install::installation inst;
    inst.kit_dir = kit + "/";
    std::filesystem::remove(c + "/OS2/MOVAENV.CMD");
    ASSERT_EQ(run_worker(m, inst, install::WM_INST_UPDATE, '7', [&] { choose(inst); }), install::WM_INST_DONE);
    EXPECT_FALSE(std::filesystem::exists(c + "/OS2/MOVAENV.CMD"));
  }
  // Cancel at the unpacker's exit code 2: the installation stops (4102).
  {
    MainThread m;
    install::installation inst;
    inst.kit_dir = kit + "/";
    inst.loader_wait_ms = 100;
    setenv("TOOLSET_ZUPKA_EXIT", "2", 1);
    ASSERT_EQ(run_worker(m, inst, install::WM_INST_RUN, 0, [&] { choose(inst); }), install::WM_INST_STOPPED);
    unsetenv("TOOLSET_ZUPKA_EXIT");
    EXPECT_EQ(m.events.back(), "ask 27 [2]");
    EXPECT_EQ(read_all(c + "/CONFIG.SYS"), kConfigSys);
  }
  // A kit without its description ends the preparation: 4098 with message 4.
  {
    MainThread m;
    install::installation inst;
    inst.kit_dir = kit + "/";
    std::filesystem::remove(kit + "/KITSET.INI");
    EXPECT_EQ(run_worker(m, inst, install::WM_INST_RUN, 0, nullptr), install::kMsgCopyFailed);
    EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier file of that name");
  }
}

// The phases driven directly: a target on the root of a drive gets one
// separator after the drive everywhere, and the groups' directories are made.
TEST_F(FakeRoot, ARootTargetGetsOneSeparatorAfterTheDrive) {
  install::installation inst;
  inst.kit_dir = kit + "/";
  inst.loader_wait_ms = 100;
  ASSERT_EQ(install::prepare_installation(0, inst), 0u);
  choose(inst);
  inst.plan.target_dir = "E:\\";
  inst.plan.options &= ~(install::kOptHost11 | install::kOptHost21);
  std::vector<std::string> asked;
  install::worker_io io;
  io.ask = [&](const install::question& q) {
    std::string line = std::to_string(q.message);
    for (const auto& s : q.inserts) line += " [" + s + "]";
    asked.push_back(line);
    return false;
  };
  ASSERT_EQ(install::run_installation(inst, io), 0u) << testing::PrintToString(asked);
  EXPECT_EQ(read_all(scratch.file("zupka.log")),
            "[" + kit + "/BIN.ZUP] [E:\\BIN] [/C]\n"
            "[" + kit + "/TRACE.ZUP] [E:\\] [/C]\n"
            "[" + kit + "/SAMPLES.ZUP] [E:\\] [/C]\n");
  EXPECT_EQ(read_all(e + "/DOC/NOTES.TXT"), "read me");
  const std::string config = read_all(c + "/CONFIG.SYS");
  EXPECT_NE(config.find("SET PATH=C:\\OS2;E:\\BIN;\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("SET TMP=C:\\OS2\\TMP\r\n"), std::string::npos) << config;
  install::install_plan local = inst.plan;
  local.system_dir.clear();
  EXPECT_EQ(install::default_tmp_directory(local), "E:\\TMP");
  const std::string store = read_all(scratch.file("profiles/" WPS_STORE_FILE));
  EXPECT_NE(store.find("STARTUPDIR=E:\\\\BIN;"), std::string::npos);
  EXPECT_NE(store.find("STARTUPDIR=E:\\\\;"), std::string::npos);
  // No second separator after the drive letter, in the files nor (escaped) in the store.
  for (const std::string& text : {config, read_all(c + "/OS2/MOVAENV.CMD")})
    EXPECT_EQ(text.find(":\\\\"), std::string::npos) << text;
  EXPECT_EQ(store.find(":\\\\\\\\"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(c + "/OS2/TMP"));
  EXPECT_NE(dump_profile(e + "/MOVA2.INI").find("ZEQCPP201\tDIR\t453a5c00\n"), std::string::npos);
}

// A sample project file that is not one asks 54 with its path; Retry, after
// the file is mended, rewrites every sample.
TEST_F(FakeRoot, AnInvalidSampleProjectAsks54AndRetries) {
  const std::string t = e + "/Q TOOLS";
  for (const char* s : kSamples) {
    std::filesystem::create_directories(t + "/FENDRL/" + s);
    write_all(t + "/FENDRL/" + s + "/" + s + ".PRJ", prj_bytes(s, false));
  }
  write_all(t + "/FENDRL/MENUS/MENUS.PRJ", u16(0x1234) + "not a project");
  install::install_plan plan;
  plan.target_dir = "E:\\Q TOOLS";
  plan.host11_dir = "C:\\FENDRL11";
  std::vector<install::question> asked;
  auto ask = [&](const install::question& q) {
    asked.push_back(q);
    write_all(t + "/FENDRL/MENUS/MENUS.PRJ", prj_bytes("MENUS", false));
    return true;
  };
  ASSERT_EQ(install::rewrite_host11_samples(plan, ask), 0u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, install::kMsgPrjInvalid);
  EXPECT_EQ(asked[0].inserts, (std::vector<std::string>{"E:\\Q TOOLS\\FENDRL\\MENUS\\MENUS.PRJ"}));
  for (const char* s : kSamples) EXPECT_EQ(read_all(c + "/FENDRL11/" + s + ".PRJ").substr(0, 2), u16(0xFFFE)) << s;
  // Cancel stops at the question.
  write_all(t + "/FENDRL/LINES/LINES.PRJ", "");
  EXPECT_EQ(install::rewrite_host11_samples(plan, [](const install::question&) { return false; }),
            install::kMsgPrjInvalid);
}

// ---- Write faults -----------------------------------------------------------

// Fails writes (full disk) or the rename over the target for the first file
// whose name starts with `armed`, once.
struct Fault {
  static inline std::string armed;
  static inline bool on_rename = false;
  static inline std::map<int, std::string> names;

  static bool matches(const std::string& path) {
    if (armed.empty()) return false;
    const std::string base = path.substr(path.find_last_of('/') + 1);
    return base.size() >= armed.size() && strncasecmp(base.c_str(), armed.c_str(), armed.size()) == 0;
  }
  static int open(const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) names[fd] = path;
    return fd;
  }
  static ssize_t write(int fd, const void* buf, size_t n) {
    auto it = names.find(fd);
    if (!on_rename && it != names.end() && matches(it->second)) {
      armed.clear();
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, buf, n);
  }
  static int rename(const char* from, const char* to) {
    if (on_rename && matches(to)) {
      armed.clear();
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  }
  static void install(const std::string& name, bool rename_fault) {
    armed = name;
    on_rename = rename_fault;
    names.clear();
    os2::sys::calls().open = open;
    os2::sys::calls().write = write;
    os2::sys::calls().rename = rename;
  }
};

TEST_F(FakeRoot, AFailedWriteIsAskedAndLeavesTheFileAndItsBackup) {
  struct Case {
    const char* armed;    // the first file of this name fails
    bool rename;          // its rename over the target fails, else its write
    ULONG message;        // the question asked
    const char* insert;   // the question's first insert ends with this
    std::string host;     // the file that must be as it was while the question is up
  };
  const std::string t = e + "/Q TOOLS";
  const Case cases[] = {
      {"CONFIG.SYS", false, 18, "CONFIG.SYS", c + "/CONFIG.SYS"},
      {"CONFIG.SYS", true, 18, "CONFIG.SYS", c + "/CONFIG.SYS"},
      {"MOVAENV.CMD", false, 18, "MOVAENV.CMD", c + "/OS2/MOVAENV.CMD"},
      {"MOVAENV.CMD", true, 18, "MOVAENV.CMD", c + "/OS2/MOVAENV.CMD"},
      {"HELLO.PRJ", false, 18, "HELLO.PRJ", c + "/FENDRL11/HELLO.PRJ"},
      {"OS2.INI", false, 18, "OS2.INI", scratch.file("profiles/OS2.INI")},
      {"OS2.INI", true, 18, "OS2.INI", scratch.file("profiles/OS2.INI")},
      {"QVRNMOVA.PRF", false, 53, "QVRNMOVA.REN", c + "/FENDRL11/QVRNMOVA.PRF"},
      // The desktop folder not made or not set: message 1, with its title.
      {WPS_STORE_FILE, false, 1, "Zeq Quillon Tools 2.01", scratch.file("profiles/" WPS_STORE_FILE)},
  };
  // The installed files the phase works from, and earlier versions of what it writes.
  for (const char* s : kSamples) {
    std::filesystem::create_directories(t + "/FENDRL/" + s);
    write_all(t + "/FENDRL/" + s + "/" + s + ".PRJ", prj_bytes(s, false));
  }
  write_all(t + "/FENDRL/QVRNMOVA.PRF", "host profile");

  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.armed) + (k.rename ? " rename" : " write"));
    write_all(c + "/CONFIG.SYS", kConfigSys);
    std::filesystem::remove(c + "/CONFIG.BAK");
    write_all(c + "/OS2/MOVAENV.CMD", "earlier command file");
    write_all(c + "/FENDRL11/HELLO.PRJ", "earlier project");
    write_all(c + "/FENDRL11/QVRNMOVA.PRF", "earlier host profile");
    write_all(scratch.file("profiles/OS2.INI"), "");
    std::filesystem::remove(scratch.file("profiles/OS2.INI"));
    ASSERT_EQ(install::backup_file("C:\\CONFIG.SYS", nullptr, nullptr), 0u);
    const std::string before = read_all(k.host);
    const bool existed = std::filesystem::exists(k.host);

    install::install_plan plan;
    plan.target_dir = "E:\\Q TOOLS";
    plan.options = 0xC0000000u | install::kOptCompiler | install::kOptHost11;
    plan.system_dir = "C:\\OS2\\";
    plan.host11_dir = "C:\\FENDRL11";
    std::vector<install::question> asked;
    install::phase_io io;
    io.ask = [&](const install::question& q) {
      asked.push_back(q);
      EXPECT_EQ(std::filesystem::exists(k.host), existed);
      EXPECT_EQ(read_all(k.host), before) << "changed before the question";
      EXPECT_EQ(read_all(c + "/CONFIG.BAK"), kConfigSys);
      return true;
    };
    Fault::install(k.armed, k.rename);
    EXPECT_EQ(install::configuration_phase(plan, 1, io), 0u);
    os2::sys::reset_calls();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, k.message);
    ASSERT_FALSE(asked[0].inserts.empty());
    const std::string& insert = asked[0].inserts[0];
    EXPECT_EQ(insert.substr(insert.size() - std::string(k.insert).size()), k.insert);
    // Retry completed every file.
    EXPECT_EQ(read_all(c + "/CONFIG.BAK"), kConfigSys);
    EXPECT_NE(read_all(c + "/CONFIG.SYS").find("SET PATH=C:\\OS2;E:\\Q TOOLS\\BIN;\r\n"), std::string::npos) << read_all(c + "/CONFIG.SYS");
    EXPECT_NE(read_all(c + "/OS2/MOVAENV.CMD").find("SET TZ="), std::string::npos);
    EXPECT_EQ(read_all(c + "/FENDRL11/QVRNMOVA.PRF"), "host profile");
    EXPECT_EQ(read_all(c + "/FENDRL11/HELLO.PRJ").substr(0, 2), u16(0xFFFE));
    EXPECT_NE(dump_profile(scratch.file("profiles/OS2.INI")).find("ZEQCPP201\tOPTIONS\t"), std::string::npos);
  }
}

}  // namespace
