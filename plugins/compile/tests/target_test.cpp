// The TARGET and FREEBUFFER exports' failure paths through the real export
// (message boxes answered by the window system's driver), and the edge
// cases of targets and dependencies on real trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../depend.h"
#include "compile/compile.h"
#include "os2/os2.h"
#include "pm_testkit.h"
#include "qvrnycx2.h"

namespace fs = std::filesystem;
using namespace compile;

namespace {

// The host's buffers, grown by realloc unless refusing is set.
// The host finds a grown buffer where it keeps it: each registered cell
// that held the old pointer gets the new one.
bool g_refuse = false;
// Counts every call to grow, refused ones included, so a test can check that no growth was even
// tried before a failure.
int g_grown = 0;
// Addresses of the fixture's buffer pointers. grow rewrites each one that held the moved buffer,
// so TearDown and the tests always see the live block.
std::vector<void**> g_cells;
void* grow(void* buffer, uint32_t size) {
  ++g_grown;
  // A refusal leaves the buffer untouched and still owned by the fixture, which frees it in
  // TearDown.
  if (g_refuse) return nullptr;
  // Allocates 16 bytes beyond the size asked for. The cells are rewritten only on success, because
  // a failed realloc leaves the old block where it was.
  void* grown = std::realloc(buffer, size + 16);
  if (grown != nullptr)
    for (void** cell : g_cells)
      if (*cell == buffer) *cell = grown;
  return grown;
}

// Builds a file_list whose entries point into this object's own copy of the names, so the list is
// valid only while the HostFiles lives.
struct HostFiles {
  explicit HostFiles(const std::vector<std::string>& names) : names(names) {
    // calloc leaves every flags field and used_count at zero, so any nonzero value the tests read
    // was written by the export.
    list = static_cast<file_list*>(std::calloc(1, sizeof(file_list) + names.size() * sizeof(file_entry)));
    list->count = static_cast<uint32_t>(names.size());
    // Uses this->names because the parameter shadows the member: pointers into the parameter would
    // dangle once the constructor returns.
    for (size_t i = 0; i < names.size(); ++i) list->files[i] = {0, this->names[i].c_str()};
  }
  ~HostFiles() { std::free(list); }
  std::vector<std::string> names;
  file_list* list;
};

// The names area is capacity bytes plus 16 spare, and count starts at 0. A capacity of 16 makes
// most lists grow through grow.
name_list* new_list(uint32_t capacity = 16) {
  auto* l = static_cast<name_list*>(std::calloc(1, sizeof(name_list) + capacity + 16));
  l->capacity = capacity;
  return l;
}

// Walks count NUL-terminated names packed back to back. For example, "a.obj\0b.obj\0" with count 2
// gives {"a.obj", "b.obj"}.
std::vector<std::string> names_of(const name_list* l) {
  std::vector<std::string> out;
  const char* at = l->names;
  for (uint32_t i = 0; i < l->count; ++i) {
    out.emplace_back(at);
    at += std::strlen(at) + 1;
  }
  return out;
}

class Target : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    // The resource module handle is what call hands to the export as the plug-in's module.
    ASSERT_EQ(PmResQueryModuleHandle("QVRNYCX2", &module_), NO_ERROR);
    // The globals outlive each test, so they are reset here.
    g_refuse = false;
    g_grown = 0;
    command_ = static_cast<char*>(std::calloc(1, 64));
    // The 8-byte path buffer matches the path size of 8 that call passes.
    path_ = static_cast<char*>(std::calloc(1, 8));
    // dependencies_ is still null here. Its cell is registered anyway, so a list made later by
    // call is still followed by grow.
    g_cells = {reinterpret_cast<void**>(&command_), reinterpret_cast<void**>(&path_),
               reinterpret_cast<void**>(&dependencies_)};
  }
  // Frees whatever the pointers hold now, which grow may have replaced during the test.
  void TearDown() override {
    std::free(command_);
    std::free(path_);
    std::free(dependencies_);
    // Cleared before the fixture goes away, so no cell is left pointing into a destroyed fixture.
    g_cells.clear();
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  // Queues button as the answer to the next box with this id, with no help press and nothing run
  // while the box is up. It must be queued before the call, because the box is shown inside it.
  void answer(ULONG id, ULONG button) { driver_.on_message_box({static_cast<int>(id), "", -1}, {button, false, nullptr}); }
  // Takes the decimal number after "id=" in each msgbox log line, skipping lines without it. For
  // example, "... id=6716 ..." gives 6716.
  std::vector<ULONG> shown() {
    std::vector<ULONG> ids;
    for (const std::string& line : driver_.log("msgbox")) {
      size_t at = line.find("id=");
      if (at != std::string::npos) ids.push_back(std::strtoul(line.c_str() + at + 3, nullptr, 10));
    }
    return ids;
  }
  // Passes a null record when the record is empty, a null dependency list when dependencies is
  // false, and always a null targets list and notifier. The final 1 is the value the host passes
  // for an action that is not of project scope.
  ULONG call(void** slot, const std::vector<uint8_t>& record, HostFiles& files, bool dependencies = true,
             ULONG command_size = 64) {
    // The list is made lazily, so a test that set dependencies_ itself keeps its own list.
    if (dependencies_ == nullptr) dependencies_ = new_list();
    return FDLQUERYCOMPILETARGET(slot, HWND_DESKTOP, module_, nullptr, "T", 0, static_cast<ULONG>(record.size()),
                                 record.empty() ? nullptr : const_cast<uint8_t*>(record.data()), command_size,
                                 command_, 8, path_, files.list, nullptr, dependencies ? dependencies_ : nullptr,
                                 grow, nullptr, 1);
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HMODULE module_ = 0;
  pmtest::Driver driver_;
  char* command_ = nullptr;
  char* path_ = nullptr;
  name_list* dependencies_ = nullptr;
};

// Zero-filled, starting with the 14 characters shown and no terminator.
std::vector<uint8_t> old_record(size_t size) {
  std::vector<uint8_t> r(size, 0);
  std::memcpy(r.data(), "ZEQCOS2 101000", 14);
  return r;
}

}  // namespace

// Asked for dependencies with no slot to keep them, the call fails with 8. grow is never called,
// so the check comes before the command is composed.
TEST_F(Target, NullSlotIs8011BeforeAnyComposition) {
  HostFiles files({"readme.txt"});
  EXPECT_EQ(call(nullptr, {}, files), 8u);
  EXPECT_EQ(shown(), std::vector<ULONG>{8011});
  EXPECT_EQ(g_grown, 0);
}

TEST_F(Target, RefusedGrowthIs6709AndEmptiesTheSlot) {
  HostFiles files({"readme.txt"});
  void* slot = nullptr;
  g_refuse = true;
  // Claims a 4-byte command buffer, so composing must grow it and the refusal ends the call.
  EXPECT_EQ(call(&slot, {}, files, true, 4), 8u);
  EXPECT_EQ(shown(), std::vector<ULONG>{6709});
  EXPECT_EQ(slot, nullptr);
}

// One byte short of the 176 the next test names as the least a record needs.
TEST_F(Target, RecordOf175BytesAsks6716) {
  HostFiles files({"readme.txt"});
  void* slot = nullptr;
  std::vector<uint8_t> short_record = default_record();
  short_record.resize(175);
  // Answering No to 6716 makes the call fail with 8, with the slot still empty.
  answer(6716, MBID_NO);
  EXPECT_EQ(call(&slot, short_record, files), 8u);
  EXPECT_EQ(shown(), std::vector<ULONG>{6716});
  EXPECT_EQ(slot, nullptr);
}

TEST_F(Target, OldestRecordDeclinedAsks6716ThenUsesTheDefaults) {
  HostFiles files({"readme.txt"});
  void* slot = nullptr;
  answer(2059, MBID_NO);
  // The two answers are queued in the order the boxes appear: declining 2059 leads to 6716, whose
  // Yes takes the defaults.
  answer(6716, MBID_YES);
  // 176 bytes, the least any record needs: 2059 is asked.
  EXPECT_EQ(call(&slot, old_record(176), files), 0u);
  EXPECT_EQ(shown(), (std::vector<ULONG>{2059, 6716}));
  EXPECT_NE(slot, nullptr);
  // Gives the kept context back to the plug-in. The second call checks that a null slot is
  // accepted.
  FDLCOMPILEFREEBUFFER(slot);
  FDLCOMPILEFREEBUFFER(nullptr);
}

TEST_F(Target, LongFormRecomposedAndGrownLikeTheShortOne) {
  // One used file whose name pushes the command past 1000 characters: the
  // long form is composed again in a buffer grown as needed.
  const std::string name = std::string(990, 'n') + ".c";
  HostFiles files({name});
  void* slot = nullptr;
  // With the dependency pass off, no context is stored, so the slot stays null.
  ASSERT_EQ(call(&slot, {}, files, false, 16), 0u);
  // command_ may have moved: grow rewrote it through its registered cell.
  const std::string command = command_ ? std::string(command_) : "";
  EXPECT_NE(command.find("%a\n %z"), std::string::npos) << command;
  EXPECT_EQ(slot, nullptr);
}

// Two files, but only a.c is counted as used: notes.txt gets flag 2 and used_count is 1. A null
// slot is accepted here because dependencies are off, unlike the first test.
TEST_F(Target, OneFileEndsInPercentF) {
  HostFiles files({"a.c", "notes.txt"});
  ASSERT_EQ(call(nullptr, {}, files, false), 0u);
  const std::string command = command_;
  ASSERT_GE(command.size(), 2u);
  EXPECT_EQ(command.substr(command.size() - 2), "%f");
  EXPECT_EQ(files.list->files[1].flags, 2u);
  EXPECT_EQ(files.list->used_count, 1u);
}

// ---- Targets and dependencies on real trees ----------------------------------

namespace {

// Each case names header bits to set and clear on the defaults, the host's files, whether
// dependencies are wanted, and the expected targets and per-file flags.
struct Case {
  const char* name;
  std::vector<std::pair<size_t, uint8_t>> set_bits;    // header byte, bits to set
  std::vector<std::pair<size_t, uint8_t>> clear_bits;  // header byte, bits to clear
  std::vector<std::string> files;
  bool dependencies;
  std::vector<std::string> targets;
  std::vector<uint32_t> flags;
};

// Composes into context.compose first because collect_targets receives that same context. The
// 4000-byte buffer leaves room for any table row.
std::vector<std::string> targets_for(const Case& c, std::vector<uint32_t>& flags) {
  Options o{default_header(), {}};
  for (auto [at, bits] : c.set_bits) o.header[at] |= bits;
  // The mask is cast back to one byte so that clearing touches only the chosen bits.
  for (auto [at, bits] : c.clear_bits) o.header[at] &= static_cast<uint8_t>(~bits);
  DependencyContext context;
  // A state of 1 marks a dependency pass and 0 none, as in the Dependencies tests.
  context.compose.state = c.dependencies ? 1 : 0;
  std::vector<char> buffer(4000);
  compose_compile_command(o, buffer.size(), buffer.data(), context.compose);
  HostFiles files(c.files);
  support::message_context head{};
  collect_targets(context, o, files.list, c.dependencies, head);
  // Flags are read only after collect_targets has written them into the host's list.
  for (uint32_t i = 0; i < files.list->count; ++i) flags.push_back(files.list->files[i].flags);
  return context.targets;
}

}  // namespace

// For example, compile-only with dependencies gives just a.obj, and b.cpp's flag stays 0.
TEST(Targets, EdgeCaseTable) {
  const std::vector<Case> cases = {
      {"link", {}, {{150, 0x01}}, {"a.c", "b.cpp"}, false, {"a.obj", "b.obj", "a.exe"}, {1, 1}},
      {"dll", {{128, 0x08}}, {{150, 0x01}}, {"a.c", "b.cpp"}, false, {"a.obj", "b.obj", "a.dll"}, {1, 1}},
      {"compile only", {}, {}, {"a.c", "b.cpp"}, false, {"a.obj", "b.obj"}, {1, 1}},
      {"compile only with dependencies: the first source only", {}, {}, {"a.c", "b.cpp"}, true, {"a.obj"}, {1, 0}},
      {"no extension is an object", {}, {{150, 0x01}}, {"lib1"}, false, {"lib1.exe"}, {1}},
      {"no extension is a source", {}, {{150, 0x01}, {112, 0x40}}, {"main"}, false, {"main.obj", "main.exe"}, {1}},
      {"listing for every source", {{14, 0x80}}, {}, {"a.c", "b.c"}, false,
       {"a.lst", "a.obj", "b.lst", "b.obj"}, {1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> flags;
    // The case name labels any failure, so a broken row can be found in the table.
    EXPECT_EQ(targets_for(c, flags), c.targets) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

// Extensions match regardless of case (CPP, Obj). In "dir.d\\x" the dot lies before the backslash,
// so it counts as no extension and gives 2. With true, the extensionless "x" gives 0.
TEST(Targets, ClassifyByExtension) {
  const std::map<std::string, int> expected = {{"x.CPP", 1}, {"x.cxx", 1}, {"x.c", 0}, {"x.Obj", 2}, {"x.lib", 3},
                                               {"x.def", 4}, {"x.W", 5},   {"x.pas", 0}, {"dir.d\\x", 2}};
  for (const auto& [name, type] : expected) EXPECT_EQ(classify_file(name.c_str(), false), type) << name;
  EXPECT_EQ(classify_file("x", true), 0);
}

// Rows trace the YCX options. /XI sets ignore_include and drops INCLUDE's entries (leaving "a;"),
// and a later /XI- restores them ("b;inc;"). With /Xc, YCX's /Iextra is not taken ("inc;"), while
// /XC- keeps both /I entries.
TEST(IncludePath, DriverOptionsAndTheRecord) {
  Options o{default_header(), {}};
  struct Row {
    const char* include;
    const char* ycx;
    const char* search;
    bool ignore;
  } rows[] = {
      {"inc", "/Iextra /Xc", "inc;", false},
      {"inc", "/Iextra -Ione", "extra;one;inc;", false},
      {"inc;;  spaced ;", "/XI /Ia", "a;", true},
      {"inc", "/XI /XI- /ib", "b;inc;", false},
      {"inc", "/Ia /XC- /Ib", "a;b;inc;", false},
  };
  for (const Row& r : rows) {
    // build_include_path reads the environment, so both variables are set anew for each row.
    setenv("INCLUDE", r.include, 1);
    setenv("YCX", r.ycx, 1);
    DependencyContext c;
    build_include_path(c, o);
    EXPECT_EQ(c.include_search, r.search) << r.ycx;
    EXPECT_EQ(c.ignore_include, r.ignore) << r.ycx;
  }
  // Without YCX, only the record's directories and INCLUDE shape the path.
  unsetenv("YCX");
  setenv("INCLUDE", "inc", 1);
  Options lines = o;
  // Newline-separated directories become "one;two;" ahead of INCLUDE. Its 8 characters are the
  // option_part_length checked below.
  lines.strings[kIncludeDirs] = "one\ntwo";
  DependencyContext c;
  build_include_path(c, lines);
  EXPECT_EQ(c.include_search, "one;two;inc;");
  EXPECT_EQ(c.option_part_length, 8u);
  unsetenv("INCLUDE");
}

namespace {

// The tree holds a.c, b.c and shared.h but no only_b.h, so the expected output shows that an
// include not on disk is still listed.
class Dependencies : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    // The process id in the name keeps parallel runs apart. remove_all then clears anything left
    // by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("cp_deps_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "a.c") << "#include \"shared.h\"\n";
    std::ofstream(dir_ / "src" / "b.c") << "#include \"shared.h\"\n#include \"only_b.h\"\n";
    std::ofstream(dir_ / "src" / "shared.h") << "int s;\n";
    head_.hab = hab_;
    // head_ is the message context that collect_dependencies uses for any box it shows.
    ASSERT_EQ(PmResQueryModuleHandle("QVRNYCX2", &head_.resource_module), NO_ERROR);
    head_.owner = HWND_DESKTOP;
    unsetenv("YCX");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv("INCLUDE");
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  // One dependency pass over sources; the dependencies, or the result.
  uint32_t pass(DependencyContext& c, std::vector<std::string> sources, std::vector<std::string>& out) {
    Options o{default_header(), {}};
    c.sources = sources;
    name_list* list = new_list();
    // This local is not among grow's cells: collect_dependencies receives its address and its size
    // cell and updates both itself.
    ULONG path_size = 4;
    char* path = static_cast<char*>(std::calloc(1, path_size));
    const std::string host_path = (dir_ / "src").string();
    DependencyCall call{&head_, &o, host_path.c_str(), 260, nullptr, nullptr, nullptr};
    uint32_t rc = collect_dependencies(c, call, &list, grow, &path, &path_size);
    // list may have been grown through &list, so it is read and freed only after the call.
    out = names_of(list);
    std::free(list);
    std::free(path);
    // The lists are ended but c is kept, so the second pass in a test can reuse its state.
    end_call_lists(c);
    return rc;
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  fs::path dir_;
  support::message_context head_{};
  pmtest::Driver driver_;
};

}  // namespace

// In the first pass (state 1), shared.h, reached from both sources, appears once. The second pass
// (state 2) reuses c for a.c alone.
TEST_F(Dependencies, SharedHeaderListedOnceAndSourcesNever) {
  DependencyContext c;
  c.compose.state = 1;
  std::vector<std::string> out;
  ASSERT_EQ(pass(c, {"a.c", "b.c"}, out), 0u);
  EXPECT_EQ(out, (std::vector<std::string>{"shared.h", "only_b.h"}));
  // Taken again for a.c alone: only what a.c reaches.
  c.compose.state = 2;
  ASSERT_EQ(pass(c, {"a.c"}, out), 0u);
  EXPECT_EQ(out, std::vector<std::string>{"shared.h"});
}

TEST_F(Dependencies, IncludeElementOf254PassesAnd255Fails) {
  // The element is "/" plus length-1 letters, so its total length is exactly 254 or 255.
  for (size_t length : {254u, 255u}) {
    const std::string element = "/" + std::string(length - 1, 'd');
    setenv("INCLUDE", element.c_str(), 1);
    DependencyContext c;
    c.compose.state = 1;
    std::vector<std::string> out;
    // An answer is queued on every round, but only the 255 round shows a box, as the single logged
    // box proves.
    driver_.on_message_box({20005, "", -1}, {MBID_OK, false, nullptr});
    const uint32_t rc = pass(c, {"a.c"}, out);
    EXPECT_EQ(rc, length == 254 ? 0u : 8u) << length;
  }
  std::vector<std::string> boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("id=20005"), std::string::npos);
  // The element (cut at the path length less 5) fills the text's 260 bytes.
  EXPECT_NE(boxes[0].find("text=\"The path name </ddd"), std::string::npos) << boxes[0];
}

// The dependency pass of TARGET scans each source for its quoted includes. A
// character that ends a directive the scanner does not read (after '#', or
// breaking the word include) is taken with it: a quote there opens no
// literal and a '/' no comment, while a '/' read after it may open one.
TEST_F(Target, DependencyScanTakesTheCharacterThatEndsADirective) {
  // Each case overwrites a.c in binary mode, so its text reaches the scanner byte for byte.
  const fs::path dir = fs::temp_directory_path() / ("cp_scan_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  unsetenv("INCLUDE");
  unsetenv("YCX");
  struct Case {
    const char* text;
    std::vector<std::string> dependencies;
  } cases[] = {
      {"# /* c */ include \"a.h\"\n#in\n#include \"b.h\"\n", {"a.h", "b.h"}},
      {"#inc/*\n#include \"seen.h\"\n*/\n", {"seen.h"}},
      {"#\"/*\"\n#include \"hidden.h\"\n*/\n#include \"after.h\"\n", {"after.h"}},
      {"#in'/*'\n#include \"hidden.h\"\n*/\n#include \"after.h\"\n", {"after.h"}},
      {"#incl\"x.h\"\n#include \"next.h\"\n", {"next.h"}},
  };
  // The host path is passed with its own length plus one as the path size.
  std::free(path_);
  const std::string host_path = dir.string();
  path_ = static_cast<char*>(std::calloc(1, host_path.size() + 1));
  std::memcpy(path_, host_path.data(), host_path.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir / "a.c", std::ios::binary) << c.text;
    HostFiles files({"a.c"});
    void* slot = nullptr;
    // A fresh list for each case keeps names from earlier cases out.
    std::free(dependencies_);
    dependencies_ = new_list();
    ASSERT_EQ(FDLQUERYCOMPILETARGET(&slot, HWND_DESKTOP, module_, nullptr, "T", 0, 0, nullptr, 64, command_,
                                    static_cast<ULONG>(std::strlen(path_) + 1), path_, files.list, nullptr,
                                    dependencies_, grow, nullptr, 1),
              0u);
    EXPECT_EQ(names_of(dependencies_), c.dependencies);
    FDLCOMPILEFREEBUFFER(slot);
    // The pass leaves the search path it used in the host's buffer.
    std::free(path_);
    path_ = static_cast<char*>(std::calloc(1, host_path.size() + 1));
    std::memcpy(path_, host_path.data(), host_path.size());
  }
  // No case shows any message box.
  EXPECT_EQ(shown(), std::vector<ULONG>{});
  fs::remove_all(dir);
}

// A NUL byte cannot stand in a file name: a quoted include name holding one
// is malformed (message 2, the name as collected up to it), is not listed,
// and the includes after it are found as before.
TEST_F(Target, IncludeNameWithANulIsReportedAndNotListed) {
  const fs::path dir = fs::temp_directory_path() / ("cp_nul_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  unsetenv("INCLUDE");
  unsetenv("YCX");
  // The explicit length of 48 keeps the two embedded NULs, which a C string would cut off.
  const std::string text("#include \"q\0.h\"\n#include \"y.h\"\n#include <s\0t.h>\n", 48);
  std::ofstream(dir / "a.c", std::ios::binary) << text;
  std::vector<std::string> listed;
  // Malformed includes bring up dialog 4100. The handler records its list 4102 and then presses
  // OK.
  driver_.on_dialog(4100, [&](HWND dialog) {
    // Waits until the dialog is idle, so its list is filled before it is read.
    driver_.wait_idle();
    HWND list = WinWindowFromID(dialog, 4102);
    const LONG count = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < count; ++i) {
      char item[300] = {};
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof item), MPFROMP(item));
      listed.emplace_back(item);
    }
    // Enter: the includes found are linked as after a scan without messages.
    WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
  });
  std::free(path_);
  const std::string host_path = dir.string();
  path_ = static_cast<char*>(std::calloc(1, host_path.size() + 1));
  std::memcpy(path_, host_path.data(), host_path.size());
  HostFiles files({"a.c"});
  void* slot = nullptr;
  std::free(dependencies_);
  dependencies_ = new_list();
  ASSERT_EQ(FDLQUERYCOMPILETARGET(&slot, HWND_DESKTOP, module_, nullptr, "T", 0, 0, nullptr, 64, command_,
                                  static_cast<ULONG>(host_path.size() + 1), path_, files.list, nullptr,
                                  dependencies_, grow, nullptr, 1),
            0u);
  EXPECT_EQ(names_of(dependencies_), std::vector<std::string>{"y.h"});
  // Joined with a backslash, as the host's search path builds the name.
  const std::string scanned = dir.string() + "\\a.c";  // as the host's search path finds it
  // Each message keeps the opening delimiter and the name up to the NUL.
  EXPECT_EQ(listed, (std::vector<std::string>{"Invalid #include in file '" + scanned + "' - include name = '\"q'",
                                              "Invalid #include in file '" + scanned + "' - include name = '<s'"}));
  FDLCOMPILEFREEBUFFER(slot);
  fs::remove_all(dir);
}

// A context kept in the host's slot follows the record of each call: after
// the include directories change from inc1 to inc2, the headers are found
// along inc2 and the search path names inc2, as the command's /I does.
TEST_F(Target, KeptContextFollowsTheRecordsIncludeDirectories) {
  const fs::path dir = fs::temp_directory_path() / ("cp_kept_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "inc1");
  fs::create_directories(dir / "inc2");
  unsetenv("INCLUDE");
  unsetenv("YCX");
  std::ofstream(dir / "a.c") << "#include \"h.h\"\n";
  std::ofstream(dir / "inc1" / "h.h") << "#include \"one.h\"\n";
  std::ofstream(dir / "inc1" / "one.h") << "\n";
  std::ofstream(dir / "inc2" / "h.h") << "#include \"two.h\"\n";
  std::ofstream(dir / "inc2" / "two.h") << "\n";
  // Builds a record with the given include directory and also writes 1 into the 16-bit header
  // field at offset 28.
  auto record_with = [&](const char* include) {
    Options o{default_header(), {}};
    o.strings[kIncludeDirs] = (dir / include).string();
    put_u16(o.header, 28, 1);
    return serialise_options(o);
  };
  const std::string host_path = dir.string();
  HostFiles files({"a.c"});
  // The slot persists across all three steps, so each call reuses the kept context. The return to
  // inc1 shows it does not stay on inc2.
  void* slot = nullptr;
  struct Step {
    const char* include;
    std::vector<std::string> dependencies;
  } steps[] = {{"inc1", {"h.h", "one.h"}}, {"inc2", {"h.h", "two.h"}}, {"inc1", {"h.h", "one.h"}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.include);
    // The path buffer is reset each step because the previous pass left its search path there.
    std::free(path_);
    path_ = static_cast<char*>(std::calloc(1, host_path.size() + 1));
    std::memcpy(path_, host_path.data(), host_path.size());
    std::free(dependencies_);
    dependencies_ = new_list();
    const std::vector<uint8_t> record = record_with(step.include);
    ASSERT_EQ(FDLQUERYCOMPILETARGET(&slot, HWND_DESKTOP, module_, nullptr, "T", 0, static_cast<ULONG>(record.size()),
                                    const_cast<uint8_t*>(record.data()), 64, command_,
                                    static_cast<ULONG>(host_path.size() + 1), path_, files.list, nullptr,
                                    dependencies_, grow, nullptr, 1),
              0u);
    EXPECT_NE(std::string(command_).find("/I" + (dir / step.include).string()), std::string::npos) << command_;
    EXPECT_EQ(names_of(dependencies_), step.dependencies);
    // The search path is the host path, the record's directory, then the literal $(INCLUDE).
    EXPECT_EQ(std::string(path_), host_path + ";" + (dir / step.include).string() + ";$(INCLUDE);");
  }
  FDLCOMPILEFREEBUFFER(slot);
  EXPECT_EQ(shown(), std::vector<ULONG>{});
  fs::remove_all(dir);
}

// A listing option counts when it is written: a stored cross reference or
// aggregate layout of 3 writes nothing, so the page length, title and
// subtitle stay out and no listing is a target.
TEST_F(Target, ListingValuesWithoutAnOptionAddNoListing) {
  // Going by the case notes, cross reference sits in bits 1–2 of byte 34 and aggregate layout in
  // bits 3–4. For example, 0x06 is 3<<1 and 0x10 is 2<<3.
  struct Case {
    uint8_t listing;  // byte 34
    const char* command;
    std::vector<std::string> targets;
  } cases[] = {
      {0x06, "/C %f", {"a.obj"}},                                  // cross reference 3
      {0x18, "/C %f", {"a.obj"}},                                  // aggregate layout 3
      {0x1E, "/C %f", {"a.obj"}},                                  // both 3
      {0x02, "/Lx /Lp50 /Lt \"T\" /Lu \"U\" /C %f", {"a.lst", "a.obj"}},  // cross reference 1
      {0x10, "/Lb /Lp50 /Lt \"T\" /Lu \"U\" /C %f", {"a.lst", "a.obj"}},  // aggregate layout 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.listing));
    Options o{default_header(), {}};
    o.header[34] = c.listing;
    // A page length of 50, which shows as /Lp50 only when a listing option is written.
    put_u16(o.header, 36, 50);
    o.strings[kListingTitle] = "T";
    o.strings[kListingSubtitle] = "U";
    const std::vector<uint8_t> record = serialise_options(o);
    HostFiles files({"a.c"});
    name_list* targets = new_list();
    // Registered so that a grown list replaces the local pointer. It is popped before the free, so
    // no cell is left pointing at a freed block.
    g_cells.push_back(reinterpret_cast<void**>(&targets));
    // A null slot with a null dependency list: no dependency pass, so the call is accepted.
    ASSERT_EQ(FDLQUERYCOMPILETARGET(nullptr, HWND_DESKTOP, module_, nullptr, "T", 0, static_cast<ULONG>(record.size()),
                                    const_cast<uint8_t*>(record.data()), 64, command_, 8, path_, files.list, targets,
                                    nullptr, grow, nullptr, 1),
              0u);
    EXPECT_EQ(std::string(command_), c.command);
    EXPECT_EQ(names_of(targets), c.targets);
    g_cells.pop_back();
    std::free(targets);
  }
}

// A stored source language of 3 writes no option and forces no language:
// each source keeps its extension's, so a C++ source's browser file is a
// target as with the language left to the compiler's rule.
TEST_F(Target, StoredLanguageThreeLeavesEachSourceItsExtensionsLanguage) {
  struct Case {
    uint32_t language;
    const char* command;
    std::vector<std::string> targets;
  } cases[] = {
      {0, "/Fb /C %f", {"a.tvl", "a.obj"}},
      {3, "/Fb /C %f", {"a.tvl", "a.obj"}},
      {2, "/Tdp /Fb /C %f", {"a.tvl", "a.obj"}},
      {1, "/Tdc /C %f", {"a.obj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Options o{default_header(), {}};
    // Clears bits 2–3 of byte 112 and stores the language there. For example, language 2 gives
    // 2<<2 = 0x08.
    o.header[112] = static_cast<uint8_t>((o.header[112] & ~0x0C) | c.language << 2);
    o.header[15] |= 0x04;  // browser information
    const std::vector<uint8_t> record = serialise_options(o);
    HostFiles files({"a.cpp"});
    name_list* targets = new_list();
    g_cells.push_back(reinterpret_cast<void**>(&targets));
    // The source is a.cpp. With language 0 or 3 it keeps C++ and gets a.tvl, while language 1
    // (/Tdc) makes it C and drops the browser target.
    ASSERT_EQ(FDLQUERYCOMPILETARGET(nullptr, HWND_DESKTOP, module_, nullptr, "T", 0, static_cast<ULONG>(record.size()),
                                    const_cast<uint8_t*>(record.data()), 64, command_, 8, path_, files.list, targets,
                                    nullptr, grow, nullptr, 1),
              0u);
    EXPECT_EQ(std::string(command_), c.command);
    EXPECT_EQ(names_of(targets), c.targets);
    g_cells.pop_back();
    std::free(targets);
  }
}
