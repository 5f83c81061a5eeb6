// The outline of the traced program: its node model and derived bits, the
// marks in the private profile (read back by a separate Python reader), the
// hand-over to the reader, and the window under the test driver: drawing as
// display lists, the Edit menu, the popup menu and the keyboard.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "fixture_support.h"
#include "ksylvo_app.h"
#include "outline_internal.h"
#include "os2/os2.h"
#include "pm_record.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace ksylvo_app;

// ---- A reader stand-in ----

struct FakeFunction {
  std::string name;
  std::uint16_t flags;
};
struct FakeObject {
  std::string name;
  std::uint16_t flags;
  std::vector<FakeFunction> functions;
};
struct FakeModule {
  std::string full, base;
  std::uint16_t flags;
  std::vector<FakeObject> objects;
};

class FakeSource final : public OutlineSource {
 public:
  FakeSource(std::vector<FakeModule> modules, std::vector<std::string>* log) : modules_(std::move(modules)), log_(log) {}
  std::vector<Item> modules() override {
    std::vector<Item> out;
    for (const FakeModule& m : modules_) out.push_back({m.full, m.flags});
    return out;
  }
  std::string moduleBaseName(std::size_t module) override { return modules_[module - 1].base; }
  std::vector<Item> objectFiles(std::size_t module) override {
    if (log_) log_->push_back("objects " + std::to_string(module));
    std::vector<Item> out;
    for (const FakeObject& o : modules_[module - 1].objects) out.push_back({o.name, o.flags});
    return out;
  }
  std::vector<Item> functions(std::size_t module, std::size_t objectFile) override {
    if (log_) log_->push_back("functions " + std::to_string(module) + "." + std::to_string(objectFile));
    std::vector<Item> out;
    for (const FakeFunction& f : modules_[module - 1].objects[objectFile - 1].functions) out.push_back({f.name, f.flags});
    return out;
  }
  int activateModuleHooks(std::size_t module, bool apply) override {
    if (log_) log_->push_back("activate " + std::to_string(module) + (apply ? " apply" : ""));
    return 1;
  }
  int setFunctionHook(std::size_t module, std::size_t objectFile, std::size_t function, bool enable,
                      bool trigger) override {
    if (log_)
      log_->push_back("hook " + std::to_string(module) + "." + std::to_string(objectFile) + "." +
                      std::to_string(function) + " enable " + std::to_string(enable) + " trigger " +
                      std::to_string(trigger));
    return 1;
  }

 private:
  std::vector<FakeModule> modules_;
  std::vector<std::string>* log_;
};

// PROG.EXE with three object files (one untraceable, without functions), a
// DLL with one object file and a DLL without debug information.
std::vector<FakeModule> program(const std::string& helperName = "helper") {
  return {
      {"C:\\DIR\\PROG.EXE",
       "PROG.EXE",
       3,
       {{"main.obj", 3, {{"main", 0x21}, {helperName, 0x21}, {"cold", 0}}},
        {"util.obj", 3, {{"add", 0x21}, {"sub", 0x01}}},
        {"plain.obj", 0, {}}}},
      {"C:\\DIR\\LIBA.DLL", "LIBA.DLL", 3, {{"liba.obj", 3, {{"entry", 0x21}}}}},
      {"C:\\OS2\\DLL\\NODEBUG.DLL", "NODEBUG.DLL", 0, {}},
  };
}

void build(std::vector<std::string>* log = nullptr, const std::string& helperName = "helper") {
  buildOutline(std::make_unique<FakeSource>(program(helperName), log));
}

// The loaded nodes, one per line: indent, name, rows and the flag letters
// (X expanded, D disabled, G trigger, E edited, P parent disabled, T traced,
// C children disabled).
std::string dump() {
  std::ostringstream out;
  auto line = [&](const OutlineNode& n, int level) {
    out << std::string(std::size_t(2 * (level - 1)), ' ') << n.name << " " << n.rows << " ";
    const std::pair<std::uint16_t, char> letters[] = {{kNodeExpanded, 'X'},       {kNodeDisabled, 'D'},
                                                      {kNodeTrigger, 'G'},        {kNodeEdited, 'E'},
                                                      {kNodeParentDisabled, 'P'}, {kNodeTraced, 'T'},
                                                      {kNodeChildrenDisabled, 'C'}};
    for (const auto& [bit, letter] : letters)
      if (n.flags & bit) out << letter;
    out << "\n";
  };
  for (const OutlineNode& e : outlineExecutables()) {
    line(e, 1);
    for (const OutlineNode& o : e.children) {
      line(o, 2);
      for (const OutlineNode& f : o.children) line(f, 3);
    }
  }
  return out.str();
}

class PmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    setOutlineTexts(loadOutlineTexts(hab_));
    dir_ = fs::temp_directory_path() / ("ksylvo_outline." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    EXPECT_TRUE(driver_.failures().empty());
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    fs::remove_all(dir_);
  }
  std::size_t beeps() const { return driver_.log("beep").size(); }
  pmtest::Driver driver_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  fs::path dir_;
};

using OutlineModelTest = PmTest;

TEST_F(OutlineModelTest, ActionsChangeMarksAndDerivedBitsOrBeep) {
  struct Step {
    int row, action;
    bool done;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string nodes;  // dump() afterwards
  };
  const Case cases[] = {
      {"built: executables collapsed, traced when traceable",
       {},
       "C:\\DIR\\PROG.EXE 2 T\nC:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"an executable without debug information neither expands nor takes marks",
       {{4, 1, false}, {5, 2, false}, {4, 4, false}},
       "C:\\DIR\\PROG.EXE 2 T\nC:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"disable object files on a never shown executable expands it and disables each",
       {{0, 4, true}},
       "C:\\DIR\\PROG.EXE 5 XEC\n  main.obj 1 D\n  util.obj 1 D\n  plain.obj 1 D\nC:\\DIR\\LIBA.DLL 2 T\n"
       "C:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"disabling an executable takes the trace from its loaded nodes; enabling restores it, own marks stay",
       {{0, 1, true}, {2, 1, true}, {4, 1, true}, {0, 2, true}, {0, 2, true}},
       "C:\\DIR\\PROG.EXE 8 XET\n  main.obj 4 XT\n    main 1 T\n    helper 1 DE\n    cold 1 \n  util.obj 1 T\n"
       "  plain.obj 1 \nC:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"while the executable is disabled its functions are parent-disabled and refuse marks",
       {{0, 1, true}, {2, 1, true}, {0, 2, true}, {3, 1, false}, {3, 2, false}, {2, 2, false}},
       "C:\\DIR\\PROG.EXE 8 XDE\n  main.obj 4 XP\n    main 1 P\n    helper 1 P\n    cold 1 P\n  util.obj 1 P\n"
       "  plain.obj 1 P\nC:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"a trigger cannot be disabled, a disabled function cannot become one, an untraceable one takes nothing",
       {{0, 1, true}, {2, 1, true}, {3, 2, true}, {3, 1, false}, {4, 1, true}, {4, 2, false}, {5, 1, false},
        {5, 2, false}},
       "C:\\DIR\\PROG.EXE 8 XT\n  main.obj 4 XT\n    main 1 GET\n    helper 1 DE\n    cold 1 \n  util.obj 1 T\n"
       "  plain.obj 1 \nC:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"all functions disabled: the object file is children-disabled, not traced; enable all restores",
       {{0, 1, true}, {3, 4, true}, {3, 3, true}, {3, 4, true}},
       "C:\\DIR\\PROG.EXE 7 XT\n  main.obj 1 T\n  util.obj 3 XEC\n    add 1 D\n    sub 1 D\n  plain.obj 1 \n"
       "C:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
      {"expanding another executable collapses the open one; unknown actions and rows beep",
       {{0, 1, true}, {5, 1, true}, {0, 5, false}, {40, 1, false}},
       "C:\\DIR\\PROG.EXE 2 T\n  main.obj 1 T\n  util.obj 1 T\n  plain.obj 1 \nC:\\DIR\\LIBA.DLL 3 XT\n  liba.obj 1 T\n"
       "C:\\OS2\\DLL\\NODEBUG.DLL 2 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    std::size_t refused = 0;
    for (const Step& s : c.steps) {
      const std::size_t before = beeps();
      EXPECT_EQ(outlineCommand(s.row, s.action), s.done) << "row " << s.row << " action " << s.action;
      EXPECT_EQ(beeps() - before, s.done ? 0u : 1u);
      refused += !s.done;
    }
    EXPECT_EQ(dump(), c.nodes);
  }
  for (const std::string& beep : driver_.log("beep")) EXPECT_EQ(beep, "500 32");
}

TEST_F(OutlineModelTest, TriggersAreCountedAndTheSelectionFollowsExpansion) {
  build();
  outlineCommand(0, 1);  // PROG: 2 + 3 rows
  outlineCommand(2, 1);  // main.obj: 3 more
  EXPECT_EQ(outlineView().totalRows, 12);
  outlineCommand(3, 2);
  outlineCommand(4, 2);
  EXPECT_EQ(triggerCount(), 2);
  outlineCommand(3, 2);
  EXPECT_EQ(triggerCount(), 1);
  EXPECT_EQ(nodeLevelAtRow(1), 1);
  EXPECT_EQ(nodeLevelAtRow(5), 3);
  EXPECT_EQ(nodeLevelAtRow(6), 2);
  EXPECT_EQ(nodeLevelAtRow(12), 0);
}

TEST_F(OutlineModelTest, ApplyingReportsLoadedFunctionsByTheTriggerRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> steps;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"nothing loaded: every traced executable's hooks are switched on, no function is reported",
       {},
       {"activate 1 apply", "activate 2 apply"}},
      {"no trigger: only the functions not traced, with enable 0",
       {{0, 1}, {2, 1}, {4, 1}},
       {"activate 1 apply", "hook 1.1.2 enable 0 trigger 0", "activate 2 apply"}},
      {"a disabled executable is not switched on",
       {{2, 2}},
       {"activate 1 apply"}},
      {"a disabled object file whose functions were never shown has them loaded and reported",
       {{0, 1}, {3, 2}},
       {"activate 1 apply", "functions 1.2", "hook 1.2.1 enable 0 trigger 0", "hook 1.2.2 enable 0 trigger 0",
        "activate 2 apply"}},
      {"two triggers: every traceable function of the loaded lists, with its state",
       {{0, 1}, {2, 1}, {3, 2}, {6, 1}, {7, 2}, {4, 1}},
       {"activate 1 apply", "hook 1.1.1 enable 1 trigger 1", "hook 1.1.2 enable 0 trigger 0",
        "hook 1.2.1 enable 1 trigger 1", "hook 1.2.2 enable 1 trigger 0", "activate 2 apply"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    build(&log);
    for (auto [row, action] : c.steps) EXPECT_TRUE(outlineCommand(row, action)) << row << " " << action;
    std::erase_if(log, [](const std::string& s) { return s.rfind("objects", 0) == 0 || s.rfind("functions", 0) == 0; });
    applyMarks();
    EXPECT_EQ(log, c.calls);
  }
}

// The marks on a program that lxgen wrote, started as KSYLVO starts it: the
// reader's patches land in the traced process.
TEST_F(OutlineModelTest, MarksPatchTheTracedProgram) {
  ksylvo_test::Programs programs("outline_patches");
  ASSERT_TRUE(programs.generate("hooked"));
  ksylvo_test::RecordedMessages messages;
  ksylvo::TracedProgram p;
  ASSERT_EQ(ksylvo::start_traced_program("HOOKED", "", 0, messages, p), 0u);
  ksylvo::Reader& r = *p.reader;
  buildOutline(r);
  // HOOKED.EXE 0-1, c:\src\main.obj 2: main 3, add(int, int) 4, cold 5, helper 6.
  ASSERT_TRUE(outlineCommand(0, 1));
  ASSERT_TRUE(outlineCommand(2, 1));
  ASSERT_EQ(outlineExecutables()[0].children[0].children.size(), 4u);
  ASSERT_EQ(outlineExecutables()[0].children[0].children[1].name, "add(int, int)");
  ASSERT_TRUE(outlineCommand(3, 2));   // main: trigger
  ASSERT_TRUE(outlineCommand(4, 1));   // add: disabled
  EXPECT_FALSE(outlineCommand(5, 1));  // cold has no hook call
  ASSERT_EQ(triggerCount(), 1);
  const ksylvo::ModuleEntry& m = *r.module_entry(1);
  auto call = [&](const char* name) {
    const ksylvo::FunctionRecord* f = r.find_function_by_name(m, name, std::strlen(name));
    std::uint8_t code[5] = {};
    EXPECT_NE(f, nullptr) << name;
    if (f) {
      EXPECT_EQ(p.debuggee.read(f->address, code, sizeof code), 0);
    }
    const std::uint32_t rel = std::uint32_t(code[1] | code[2] << 8 | code[3] << 16 | std::uint32_t(code[4]) << 24);
    return std::make_pair(code[0], f ? f->address + 5 + rel : 0);
  };
  ASSERT_EQ(call("helper").first, 0xE8);
  ASSERT_EQ(call("helper").second, m.hooks[ksylvo::kProfileHook]);
  std::uint8_t hook = 0;
  ASSERT_EQ(p.debuggee.read(m.hooks[ksylvo::kProfileHook], &hook, 1), 0);
  EXPECT_NE(hook, 0x90);
  applyMarks();
  EXPECT_EQ(call("main").first, 0xE8);
  EXPECT_EQ(call("main").second, m.hooks[ksylvo::kProfTrig]);  // redirected to the trigger entry
  std::uint8_t nops[5] = {};
  const ksylvo::FunctionRecord* add = r.find_function_by_name(m, "add(int, int)", 13);
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(p.debuggee.read(add->address, nops, sizeof nops), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(nops, nops + 5), std::vector<std::uint8_t>(5, 0x90));
  EXPECT_EQ(call("helper").second, m.hooks[ksylvo::kProfileHook]);  // traced as before
  ASSERT_EQ(p.debuggee.read(m.hooks[ksylvo::kProfileHook], &hook, 1), 0);
  EXPECT_EQ(hook, 0x90);  // the module's hooks are switched on
  // The stored application and executable record use the module's base name.
  const std::vector<MarkRecord> records = outlineMarkRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (MarkRecord{1, 0, "HOOKED.EXE"}));
  ksylvo::terminate_debuggee(p);
  buildOutline(nullptr);
}

// ---- Marks in the private profile ----

using OutlineMarksTest = PmTest;

std::string pythonRecords(const fs::path& profile, const std::string& app) {
  const std::string cmd = std::string("python3 '") + MARKS_READ + "' '" + PRF_FORMAT_DIR + "' '" + profile.string() +
                          "' '" + app + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

TEST_F(OutlineMarksTest, SavedMarksReadApartAndComeBackOnARebuiltProgram) {
  const fs::path profile = dir_ / "SYLVO.INI";
  build();
  outlineCommand(0, 1);  // PROG
  outlineCommand(2, 1);  // main.obj
  outlineCommand(3, 2);  // main: trigger
  outlineCommand(4, 1);  // helper: disabled
  outlineCommand(6, 2);  // util.obj: disabled
  outlineCommand(8, 2);  // LIBA: disabled
  ASSERT_TRUE(writeTraceMarks(profile.string(), "PROG.EXE"));
  EXPECT_EQ(pythonRecords(profile, "PROG.EXE"),
            "1 00 PROG.EXE\n2 00 main.obj\n3 10 main\n3 80 helper\n2 80 util.obj\n1 80 LIBA.DLL\n");

  // A rebuilt program whose helper changed its name: that record is skipped.
  build(nullptr, "helper2");
  ASSERT_TRUE(readTraceMarks(profile.string(), "PROG.EXE"));
  EXPECT_EQ(triggerCount(), 1);
  EXPECT_EQ(dump(),
            "C:\\DIR\\PROG.EXE 2 T\n  main.obj 1 T\n    main 1 GT\n    helper2 1 T\n    cold 1 \n  util.obj 1 D\n"
            "  plain.obj 1 \nC:\\DIR\\LIBA.DLL 2 D\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n");
  EXPECT_EQ(outlineView().totalRows, 6);  // read marks leave every executable collapsed

  // Default setup, then Save: no node qualifies, the stored entry goes.
  resetOutline();
  EXPECT_EQ(triggerCount(), 0);
  ASSERT_TRUE(writeTraceMarks(profile.string(), "PROG.EXE"));
  EXPECT_EQ(pythonRecords(profile, "PROG.EXE"), "no PROGRAM entry\n");
  build();
  EXPECT_FALSE(readTraceMarks(profile.string(), "PROG.EXE"));
}

TEST_F(OutlineMarksTest, ReEnablingByDoubleClickLeavesNoOldMarksBehind) {
  const fs::path profile = dir_ / "SYLVO.INI";
  build();
  outlineCommand(0, 1);
  outlineCommand(2, 1);
  outlineCommand(4, 1);
  ASSERT_TRUE(writeTraceMarks(profile.string(), "PROG.EXE"));
  build();
  ASSERT_TRUE(readTraceMarks(profile.string(), "PROG.EXE"));
  outlineCommand(0, 1);
  outlineCommand(2, 1);
  outlineCommand(4, 1);  // helper enabled again
  ASSERT_TRUE(writeTraceMarks(profile.string(), "PROG.EXE"));
  build();
  readTraceMarks(profile.string(), "PROG.EXE");
  outlineCommand(0, 1);
  outlineCommand(2, 1);
  EXPECT_EQ(dump().find(" D"), std::string::npos) << dump();
}

TEST_F(OutlineMarksTest, StoredRecordsApplyOnlyTheirMarkBitsAndStopAtOneRunningPastTheEntry) {
  auto record = [](std::uint8_t level, std::uint8_t bits, const std::string& name, int length = -1) {
    const std::size_t n = length < 0 ? name.size() : std::size_t(length);
    std::vector<std::uint8_t> r(4 + name.size());
    r[0] = level;
    r[1] = bits;
    r[2] = std::uint8_t(n);
    r[3] = std::uint8_t(n >> 8);
    std::copy(name.begin(), name.end(), r.begin() + 4);
    return r;
  };
  std::vector<std::uint8_t> bytes;
  for (const auto& r : {record(1, 0x7F, "GONE.EXE"), record(2, 0x80, "main.obj"), record(1, 0x6F, "PROG.EXE"),
                        record(2, 0x00, "main.obj"), record(3, 0x6F, "cold"), record(3, 0xFF, "helper"),
                        record(3, 0x80, "nosuch"), record(2, 0x80, "nosuch.obj"), record(3, 0x80, "add"),
                        record(3, 0x80, "main", 200)})
    bytes.insert(bytes.end(), r.begin(), r.end());
  build();
  applyMarkRecords(decodeTraceMarks(bytes.data(), bytes.size()));
  // Bits beside 0x90 change nothing (cold stays untraceable, nothing is
  // expanded); GONE.EXE's object file and nosuch.obj's function are skipped;
  // main's record runs past the entry and is not read.
  EXPECT_EQ(dump(),
            "C:\\DIR\\PROG.EXE 2 T\n  main.obj 1 T\n    main 1 T\n    helper 1 GT\n    cold 1 \n  util.obj 1 T\n"
            "  plain.obj 1 \nC:\\DIR\\LIBA.DLL 2 T\nC:\\OS2\\DLL\\NODEBUG.DLL 2 \n");
  EXPECT_EQ(triggerCount(), 1);
  // A damaged entry naming a trigger twice, then disabling it: the count
  // follows the node.
  build();
  applyMarkRecords({{1, 0, "PROG.EXE"}, {2, 0, "main.obj"}, {3, 0x10, "main"}, {3, 0x10, "main"}});
  EXPECT_EQ(triggerCount(), 1);
  applyMarkRecords({{1, 0, "PROG.EXE"}, {2, 0, "main.obj"}, {3, 0x80, "main"}});
  EXPECT_EQ(triggerCount(), 0);
}

// ---- The outline against a model of its rules ----

// A model of the outline written from its rules alone: the node tree with
// its marks, rows and derived bits, what the popup menu offers for a row
// (and a double click's action 1), expansion with the selection, the
// records a save writes, the records read back into a fresh outline (of the
// same or a changed program) and what the hand-over before the run reports.
struct ModelNode {
  std::uint16_t flags = 0;
  int rows = 1;
  std::string name;
  bool loaded = false;
  std::vector<ModelNode> children;
};

class OutlineRules {
 public:
  explicit OutlineRules(std::vector<FakeModule> program) : program_(std::move(program)) {
    for (const FakeModule& m : program_) {
      ModelNode n;
      n.rows = 2;
      n.name = m.full;
      if (m.flags & 1) n.flags |= kNodeTraceable;
      if (m.flags & 2) n.flags |= kNodeExpandable;
      exes_.push_back(n);
    }
    for (ModelNode& e : exes_) recompute(e);
  }

  struct Path {
    int level = 0, e = -1, o = -1, f = -1, first = 0;
  };

  int totalRows() const {
    int n = 0;
    for (const ModelNode& e : exes_) n += e.rows;
    return n;
  }

  Path at(int row) const {
    int r = 0;
    for (int e = 0; e < int(exes_.size()); ++e) {
      const ModelNode& x = exes_[std::size_t(e)];
      if (row < r + 2 && row >= r) return {1, e, -1, -1, r};
      int inner = r + 2;
      if (x.flags & kNodeExpanded) {
        for (int o = 0; o < int(x.children.size()); ++o) {
          const ModelNode& ob = x.children[std::size_t(o)];
          if (row == inner) return {2, e, o, -1, inner};
          if ((ob.flags & kNodeExpanded) && row > inner && row <= inner + int(ob.children.size()))
            return {3, e, o, row - inner - 1, row};
          inner += ob.rows;
        }
      }
      r += x.rows;
    }
    return {};
  }

  ModelNode* node(const Path& p) {
    if (p.level == 0) return nullptr;
    ModelNode* n = &exes_[std::size_t(p.e)];
    if (p.level >= 2) n = &n->children[std::size_t(p.o)];
    if (p.level == 3) n = &n->children[std::size_t(p.f)];
    return n;
  }

  // The popup menu's actions for the row (a beep: none).
  std::vector<int> offered(int row) {
    const Path p = at(row);
    ModelNode* n = node(p);
    if (!n) return {};
    auto has = [](const ModelNode& x, std::uint16_t bit) { return (x.flags & bit) != 0; };
    if (p.level == 3) {
      if (has(exes_[std::size_t(p.e)], kNodeDisabled) || has(exes_[std::size_t(p.e)].children[std::size_t(p.o)], kNodeDisabled))
        return {};
      if (has(*n, kNodeDisabled)) return {1};
      std::vector<int> a{1};
      if (has(*n, kNodeTriggerAllowed)) a.push_back(2);
      return a;
    }
    if (!has(*n, kNodeExpandable)) return {};
    std::vector<int> a{1};
    const bool parent_ok = p.level == 1 || !has(exes_[std::size_t(p.e)], kNodeDisabled);
    if (has(*n, kNodeTraceable) && parent_ok) {
      if (has(*n, kNodeChildrenDisabled)) a.push_back(3);
      else if (has(*n, kNodeDisabled)) a.push_back(2);
      else a.insert(a.end(), {2, 3, 4});
    }
    return a;
  }

  // The Edit menu's rule for a function's marks: traceable, parents enabled.
  bool functionMarksAllowed(const Path& p) {
    return (node(p)->flags & kNodeTraceable) && !(exes_[std::size_t(p.e)].flags & kNodeDisabled) &&
           !(exes_[std::size_t(p.e)].children[std::size_t(p.o)].flags & kNodeDisabled);
  }

  // Runs an offered action; false when it is refused.
  bool command(int row, int action) {
    const Path p = at(row);
    ModelNode* n = node(p);
    if (!n) return false;
    if (p.level == 3) {
      if (!functionMarksAllowed(p)) return false;
      if (action == 1) {
        if (n->flags & kNodeTrigger) return false;  // a trigger cannot be disabled
        n->flags ^= kNodeDisabled;
        n->flags |= kNodeEdited;
      } else if (action == 2) {
        if (!(n->flags & kNodeTriggerAllowed)) return false;
        if (n->flags & kNodeTrigger) {
          n->flags &= std::uint16_t(~kNodeTrigger);
          --triggers_;
        } else {
          if (n->flags & kNodeDisabled) return false;  // a disabled function cannot become one
          n->flags |= kNodeTrigger | kNodeEdited;
          ++triggers_;
        }
      } else {
        return false;
      }
    } else if (action == 1) {
      if (!(n->flags & kNodeExpandable)) return false;
      if (n->flags & kNodeExpanded) collapse(p);
      else expand(p);
    } else if (action >= 2 && action <= 4) {
      n->flags |= kNodeEdited;
      if (action == 2) {
        n->flags ^= kNodeDisabled;
      } else if (action == 3) {
        for (ModelNode& c : n->children) c.flags &= std::uint16_t(~kNodeDisabled);
      } else {
        if (!n->loaded) {
          expand(p);
          n = node(p);
        }
        for (ModelNode& c : n->children)
          if (!(c.flags & kNodeTrigger)) c.flags |= kNodeDisabled;
      }
    } else {
      return false;
    }
    recompute(exes_[std::size_t(p.e)]);
    return true;
  }

  void recompute(ModelNode& exe) {
    const std::uint16_t derived = kNodeParentDisabled | kNodeTraced | kNodeChildrenDisabled;
    exe.flags &= std::uint16_t(~derived);
    for (ModelNode& o : exe.children) {
      o.flags &= std::uint16_t(~derived);
      for (ModelNode& f : o.children) f.flags &= std::uint16_t(~derived);
    }
    const bool exe_off = exe.flags & kNodeDisabled;
    if (exe.children.empty()) {
      if ((exe.flags & kNodeTraceable) && !exe_off) exe.flags |= kNodeTraced;
      return;
    }
    bool all_off = true, any_traced = false;
    for (ModelNode& o : exe.children) {
      const bool o_off = o.flags & kNodeDisabled;
      if (exe_off) o.flags |= kNodeParentDisabled;
      bool fn_all_off = true, fn_traced = false;
      for (ModelNode& f : o.children) {
        if (o_off || exe_off) f.flags |= kNodeParentDisabled;
        if ((f.flags & kNodeTraceable) && !(f.flags & kNodeDisabled) && !o_off && !exe_off) {
          f.flags |= kNodeTraced;
          fn_traced = true;
        }
        fn_all_off = fn_all_off && (f.flags & kNodeDisabled);
      }
      if (o.children.empty()) {
        if ((o.flags & kNodeTraceable) && !o_off && !exe_off) o.flags |= kNodeTraced;
      } else {
        if (fn_traced) o.flags |= kNodeTraced;
        if (fn_all_off) o.flags |= kNodeChildrenDisabled;
      }
      any_traced = any_traced || (o.flags & kNodeTraced);
      all_off = all_off && (o.flags & (kNodeDisabled | kNodeChildrenDisabled));
    }
    if (all_off) exe.flags |= kNodeChildrenDisabled;
    if (any_traced) exe.flags |= kNodeTraced;
  }

  bool load(const Path& p) {
    ModelNode* n = node(p);
    if (!n->loaded) {
      n->loaded = true;
      if (p.level == 1) {
        for (const FakeObject& o : program_[std::size_t(p.e)].objects) {
          ModelNode c;
          c.name = o.name;
          if (o.flags & 1) c.flags |= kNodeTraceable;
          if (o.flags & 2) c.flags |= kNodeExpandable;
          n->children.push_back(c);
        }
      } else {
        for (const FakeFunction& f : program_[std::size_t(p.e)].objects[std::size_t(p.o)].functions) {
          ModelNode c;
          c.name = f.name;
          if (f.flags & 1) c.flags |= kNodeTraceable;
          if (f.flags & 0x20) c.flags |= kNodeTriggerAllowed;
          n->children.push_back(c);
        }
      }
    }
    return !n->children.empty();
  }

  int rowOf(const Path& p) const {
    int row = 0;
    for (int e = 0; e < p.e; ++e) row += exes_[std::size_t(e)].rows;
    if (p.level == 1) return row;
    row += 2;
    for (int o = 0; o < p.o; ++o) row += exes_[std::size_t(p.e)].children[std::size_t(o)].rows;
    return p.level == 2 ? row : row + 1 + p.f;
  }

  void expand(const Path& p) {
    if (!load(p)) return;
    ModelNode* n = node(p);
    // The selected node and its place on it (an executable's second row),
    // or, inside an executable that collapses now, that executable.
    Path kept = at(selected_);
    int offset = selected_ - kept.first;
    if (p.level == 1 && kept.level > 1 && kept.e != p.e) kept = {1, kept.e, -1, -1, 0}, offset = 0;
    if (p.level == 1) {
      for (int k = 0; k < int(exes_.size()); ++k)
        if (k != p.e) exes_[std::size_t(k)].rows = 2, exes_[std::size_t(k)].flags &= std::uint16_t(~kNodeExpanded);
    }
    for (ModelNode& c : n->children) c.rows = 1, c.flags &= std::uint16_t(~kNodeExpanded);
    const int added = int(n->children.size());
    const int own = p.level == 1 ? 2 : 1;
    n->rows = own + added;
    if (p.level == 2) exes_[std::size_t(p.e)].rows += added;
    n->flags |= kNodeExpanded;
    // The selection stays on its node, wherever its rows went.
    if (kept.level != 0) selected_ = rowOf(kept) + (kept.level == 1 ? offset : 0);
  }

  void collapse(const Path& p) {
    ModelNode* n = node(p);
    const int own = p.level == 1 ? 2 : 1;
    const int removed = n->rows - own;
    n->rows = own;
    n->flags &= std::uint16_t(~kNodeExpanded);
    if (p.level == 2) exes_[std::size_t(p.e)].rows -= removed;
    const int hidden = p.first + own;
    if (selected_ >= hidden && selected_ < hidden + removed) selected_ = p.first;
    else if (selected_ >= hidden + removed) selected_ -= removed;
  }

  // The records a save writes: disabled or edited executables and object
  // files, disabled, trigger or edited functions, and their ancestors.
  std::vector<MarkRecord> records() {
    auto qualifies = [](const ModelNode& n, int level) {
      return (n.flags & (kNodeDisabled | kNodeEdited | (level == 3 ? kNodeTrigger : 0))) != 0;
    };
    std::vector<MarkRecord> out;
    for (std::size_t e = 0; e < exes_.size(); ++e) {
      ModelNode& x = exes_[e];
      std::vector<MarkRecord> below;
      for (ModelNode& o : x.children) {
        std::vector<MarkRecord> fns;
        for (ModelNode& f : o.children)
          if (qualifies(f, 3)) fns.push_back({3, std::uint8_t(f.flags & 0x90), f.name});
        if (!fns.empty()) o.flags |= kNodeEdited;
        if (qualifies(o, 2)) {
          below.push_back({2, std::uint8_t(o.flags & 0x90), o.name});
          below.insert(below.end(), fns.begin(), fns.end());
        }
      }
      if (!below.empty()) x.flags |= kNodeEdited;
      if (qualifies(x, 1)) {
        out.push_back({1, std::uint8_t(x.flags & 0x90), program_[e].base});
        out.insert(out.end(), below.begin(), below.end());
      }
    }
    return out;
  }

  // Reading records into this (fresh) outline.
  void read(const std::vector<MarkRecord>& records) {
    int e = -1, o = -1;
    auto finish = [&] {
      if (e >= 0) {
        recompute(exes_[std::size_t(e)]);
        exes_[std::size_t(e)].rows = 2;
        exes_[std::size_t(e)].flags &= std::uint16_t(~kNodeExpanded);
      }
    };
    for (const MarkRecord& r : records) {
      auto set = [&](ModelNode& n) { n.flags = std::uint16_t((n.flags & ~0x90) | (r.marks & 0x90)); };
      if (r.level == 1) {
        finish();
        e = -1, o = -1;
        for (std::size_t k = 0; k < program_.size(); ++k)
          if (program_[k].base == r.name) {
            e = int(k);
            break;
          }
        if (e >= 0) set(exes_[std::size_t(e)]);
      } else if (r.level == 2) {
        o = -1;
        if (e < 0) continue;
        load({1, e});
        std::vector<ModelNode>& objs = exes_[std::size_t(e)].children;
        for (std::size_t k = 0; k < objs.size(); ++k)
          if (objs[k].name == r.name) {
            o = int(k);
            break;
          }
        if (o >= 0) set(objs[std::size_t(o)]);
      } else if (r.level == 3) {
        if (e < 0 || o < 0) continue;
        load({2, e, o});
        for (ModelNode& f : exes_[std::size_t(e)].children[std::size_t(o)].children) {
          if (f.name != r.name) continue;
          const bool was = f.flags & kNodeTrigger;
          set(f);
          // Only where a trigger is allowed; counted once.
          if (!(f.flags & kNodeTriggerAllowed)) f.flags &= std::uint16_t(~kNodeTrigger);
          const bool now = f.flags & kNodeTrigger;
          triggers_ += int(now) - int(was);
          break;
        }
      }
    }
    finish();
  }

  // The hand-over before the run, as the reader stand-in logs it.
  std::vector<std::string> apply() {
    std::vector<std::string> out;
    for (std::size_t e = 0; e < exes_.size(); ++e) {
      ModelNode& x = exes_[e];
      if (!(x.flags & kNodeTraced)) continue;
      out.push_back("activate " + std::to_string(e + 1) + " apply");
      for (std::size_t o = 0; o < x.children.size(); ++o) {
        ModelNode& ob = x.children[o];
        if (!(ob.flags & kNodeTraceable)) continue;
        if ((ob.flags & kNodeDisabled) && !ob.loaded) {
          load({2, int(e), int(o)});
          recompute(x);
        }
        for (std::size_t f = 0; f < ob.children.size(); ++f) {
          const ModelNode& fn = ob.children[f];
          if (!(fn.flags & kNodeTraceable)) continue;
          const bool traced = fn.flags & kNodeTraced;
          if (triggers_ > 0 || !traced)
            out.push_back("hook " + std::to_string(e + 1) + "." + std::to_string(o + 1) + "." + std::to_string(f + 1) +
                          " enable " + std::to_string(triggers_ > 0 && traced) + " trigger " +
                          std::to_string(triggers_ > 0 && (fn.flags & kNodeTrigger) ? 1 : 0));
        }
      }
    }
    return out;
  }

  std::string dump() const {
    std::ostringstream out;
    auto line = [&](const ModelNode& n, int level) {
      out << std::string(std::size_t(2 * (level - 1)), ' ') << n.name << " " << n.rows << " " << std::hex
          << (n.flags & 0x0FF7) << std::dec << "\n";
    };
    for (const ModelNode& e : exes_) {
      line(e, 1);
      for (const ModelNode& o : e.children) {
        line(o, 2);
        for (const ModelNode& f : o.children) line(f, 3);
      }
    }
    return out.str();
  }

  int selected_ = -1;
  int triggers_ = 0;

 private:
  std::vector<FakeModule> program_;
  std::vector<ModelNode> exes_;
};

// The outline's loaded nodes in the model's form (flags without the
// expandable bit, which both take from the source alike).
std::string outlineDump() {
  std::ostringstream out;
  auto line = [&](const OutlineNode& n, int level) {
    out << std::string(std::size_t(2 * (level - 1)), ' ') << n.name << " " << n.rows << " " << std::hex
        << (n.flags & 0x0FF7) << std::dec << "\n";
  };
  for (const OutlineNode& e : outlineExecutables()) {
    line(e, 1);
    for (const OutlineNode& o : e.children) {
      line(o, 2);
      for (const OutlineNode& f : o.children) line(f, 3);
    }
  }
  return out.str();
}

using OutlineWalk = PmTest;

// Every sequence of up to three user actions (a popup item the row offers,
// or a double click's action 1 on any row), from a selection before, on or
// after the rows the actions change; after each step the outline's nodes,
// rows, selection and trigger count must be the model's. Then the records a
// save writes, the outline they give when read back on the same program
// and on a rebuilt one (a function and an object file renamed, another
// executable gone), and what each reports before the run. `make
// walk-trace` walks every sequence (OUTLINE_WALK=whole); here those of up
// to two actions.
TEST_F(OutlineWalk, SequencesOfUserActionsAgainstTheRules) {
  const bool whole = std::getenv("OUTLINE_WALK") && std::string(std::getenv("OUTLINE_WALK")) == "whole";
  const int depth = whole ? 4 : 2;
  auto changed = [] {
    std::vector<FakeModule> p = program("helper");
    p[0].objects[0].functions[0].name = "main2";
    p[0].objects[1].name = "util2.obj";
    p.erase(p.begin() + 1);
    return p;
  };
  const std::vector<std::vector<FakeModule>> programs = {program("helper"), changed()};
  const int selections[] = {-1, 0, 1, 3, 7, 12};
  std::size_t sequences = 0, steps = 0, differences = 0;
  std::vector<std::string> found;
  auto differ = [&](const std::string& what) {
    ++differences;
    if (found.size() < 20) found.push_back(what);
  };
  const auto started = std::chrono::steady_clock::now();
  // The walk: a depth-first enumeration of action sequences; each sequence
  // is replayed from a fresh outline.
  std::vector<std::pair<int, int>> sequence;
  std::function<void(int)> walk = [&](int selection) {
    // Replay the sequence on both.
    OutlineRules rules(program("helper"));
    build();
    model().selectedRow = selection;
    rules.selected_ = selection;
    std::string trail = "selection " + std::to_string(selection) + ":";
    for (auto [row, action] : sequence) {
      trail += " " + std::to_string(row) + "/" + std::to_string(action);
      const bool want = rules.command(row, action);
      const bool got = outlineCommand(row, action);
      ++steps;
      if (got != want) differ(trail + " accepted " + std::to_string(got) + " want " + std::to_string(want));
    }
    ++sequences;
    if (outlineDump() != rules.dump())
      differ(trail + "\n" + outlineDump() + "want\n" + rules.dump());
    if (model().selectedRow != rules.selected_)
      differ(trail + " selection " + std::to_string(model().selectedRow) + " want " + std::to_string(rules.selected_));
    if (triggerCount() != rules.triggers_)
      differ(trail + " triggers " + std::to_string(triggerCount()) + " want " + std::to_string(rules.triggers_));
    // Saved, read back and handed over.
    const std::vector<MarkRecord> records = outlineMarkRecords();
    if (records != rules.records()) differ(trail + " records differ");
    for (const auto& p : programs) {
      OutlineRules fresh(p);
      std::vector<std::string> log;
      buildOutline(std::make_unique<FakeSource>(p, &log));
      applyMarkRecords(records);
      fresh.read(records);
      if (outlineDump() != fresh.dump())
        differ(trail + " read back on " + p[0].objects[1].name + "\n" + outlineDump() + "want\n" + fresh.dump());
      if (triggerCount() != fresh.triggers_) differ(trail + " read triggers");
      log.clear();
      applyMarks();
      std::erase_if(log, [](const std::string& s) { return s.rfind("objects", 0) == 0 || s.rfind("functions", 0) == 0; });
      if (log != fresh.apply()) {
        std::string got, want;
        for (const std::string& l : log) got += l + "; ";
        for (const std::string& l : fresh.apply()) want += l + "; ";
        differ(trail + " applied on " + p[0].objects[1].name + ": " + got + " want " + want);
      }
    }
    if (int(sequence.size()) == depth) return;
    // The next actions: what the state after the sequence offers.
    const int rows = rules.totalRows();
    for (int row = 0; row <= rows; ++row) {
      std::vector<int> actions = rules.offered(row);
      if (std::find(actions.begin(), actions.end(), 1) == actions.end()) actions.insert(actions.begin(), 1);
      for (int action : actions) {
        sequence.emplace_back(row, action);
        walk(selection);
        sequence.pop_back();
      }
    }
  };
  for (int selection : selections) walk(selection);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("outline walk: %zu sequences, %zu steps, %zu differences, %.0f s\n", sequences, steps, differences,
              seconds);
  for (const std::string& f : found) ADD_FAILURE() << f;
  buildOutline(nullptr);
}

// ---- The window ----

std::vector<std::string> g_popupItems;

MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT result = 0;
  if (msg == WM_INITMENU && SHORT1FROMMP(mp1) == kPopupMenuId) {
    const HWND menu = HWNDFROMMP(mp2);
    g_popupItems.clear();
    const LONG count = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; ++i) {
      const USHORT id = USHORT(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0)));
      char text[128] = {};
      WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
      g_popupItems.push_back(std::to_string(id) + " " + text);
    }
  }
  if (outlineClientMessage(hwnd, msg, mp1, mp2, &result)) return result;
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class OutlineWindowTest : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    setupState() = SetupState{};
    ASSERT_TRUE(registerOutlineClasses(hab_));
    WinRegisterClass(hab_, "OUTLINETEST", clientProc, CS_SIZEREDRAW, 0);
  }
  void TearDown() override {
    if (client_) WinDestroyWindow(client_);
    pmtest::remove_search_fonts(false);
    PmTest::TearDown();
  }
  // The set-up window's client at (0, 0) with its children laid out as the
  // set-up window lays them out.
  void open(LONG cx, LONG cy) {
    client_ = WinCreateWindow(HWND_DESKTOP, "OUTLINETEST", "", WS_VISIBLE, 0, 0, cx, cy, NULLHANDLE, HWND_TOP, 10,
                              nullptr, nullptr);
    bar_ = WinCreateWindow(client_, "BUTTONS", "", WS_VISIBLE, 0, 0, cx, 49, client_, HWND_TOP, kButtonsId, nullptr,
                           nullptr);
    vsb_ = WinCreateWindow(client_, WC_SCROLLBAR, "", WS_VISIBLE | SBS_VERT, cx - 18, 51, 18, cy - 51, client_,
                           HWND_TOP, kVScrollId, nullptr, nullptr);
    hsb_ = WinCreateWindow(client_, WC_SCROLLBAR, "", WS_VISIBLE | SBS_HORZ, 0, 51, cx - 18, 18, client_, HWND_TOP,
                           kHScrollId, nullptr, nullptr);
    outline_ = WinCreateWindow(client_, "DIAGRAM", "", WS_VISIBLE | WS_TABSTOP, 0, 69, cx - 18, cy - 69, client_,
                               HWND_TOP, kOutlineId, nullptr, nullptr);
    ASSERT_NE(outline_, 0u);
    WinSetFocus(HWND_DESKTOP, outline_);
    driver_.wait_idle();
  }
  void key(USHORT vkey) {
    driver_.key(vkey);
    driver_.wait_idle();
  }
  std::string ops() {
    std::string out;
    for (const pmtest::RecOp& op : pmtest::window_ops(outline_)) out += pmtest::format_op(op) + "\n";
    return out;
  }
  HWND client_ = 0, bar_ = 0, vsb_ = 0, hsb_ = 0, outline_ = 0;
};

void checkGolden(const std::string& name, const std::string& text) {
  const fs::path golden = fs::path(TOOLSET_SOURCE_DIR) / "trace/recorder/app/tests/testdata" / name;
  if (std::getenv("TOOLSET_UPDATE_GOLDENS")) {
    fs::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << text;
  }
  std::ifstream in(golden, std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), text) << name;
}

TEST_F(OutlineWindowTest, DrawingMatchesItsDisplayListWithAndWithoutTheSearchedFonts) {
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "fonts removed" : "fonts found");
    pmtest::remove_search_fonts(removed);
    build();
    outlineCommand(0, 1);  // PROG shown
    outlineCommand(2, 1);  // main.obj shown
    outlineCommand(3, 2);  // main: trigger
    outlineCommand(4, 1);  // helper: disabled
    outlineCommand(6, 4);  // util.obj: all functions disabled (italic)
    outlineCommand(11, 2);  // LIBA disabled (brown)
    open(420, 320);
    outlineCommand(0, 0);  // a refused command changes nothing
    driver_.wait_idle();
    checkGolden(removed ? "outline_fallback_fonts.txt" : "outline.txt", ops());
    // The same as a picture, for a person to look at.
    const fs::path shot = dir_ / "outline.png";
    ASSERT_TRUE(pmtest::save_window_png(outline_, shot.string()));
    std::ifstream png(shot, std::ios::binary);
    std::stringstream bytes;
    bytes << png.rdbuf();
    checkGolden(removed ? "outline_fallback_fonts.png" : "outline.png", bytes.str());
    WinDestroyWindow(client_);
    client_ = 0;
  }
}

TEST_F(OutlineWindowTest, ColoursFollowTracedTraceableAndSelection) {
  build();
  outlineCommand(2, 2);  // LIBA disabled
  open(420, 320);
  const std::vector<pmtest::RecOp> drawn = pmtest::window_ops(outline_);
  struct Case {
    const char* text;
    LONG colour;
    bool highlighted;
  };
  const Case cases[] = {{"C:\\DIR\\PROG.EXE", CLR_WHITE, true},
                        {"C:\\DIR\\LIBA.DLL", CLR_BROWN, false},
                        {"C:\\OS2\\DLL\\NODEBUG.DLL", CLR_DARKCYAN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const pmtest::RecOp* op = pmtest::find_text(drawn, c.text);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(pmtest::painted_color(*op), c.colour);
    const pmtest::RecOp* under = pmtest::box_under_text(drawn, c.text);
    EXPECT_EQ(under != nullptr && pmtest::painted_color(*under) == SYSCLR_HILITEBACKGROUND, c.highlighted);
  }
  // Focus on the Trace button: no highlight, default colours.
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(bar_, kTraceButtonId));
  driver_.wait_idle();
  const std::vector<pmtest::RecOp> unfocused = pmtest::window_ops(outline_);
  const pmtest::RecOp* prog = pmtest::find_text(unfocused, "C:\\DIR\\PROG.EXE");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(pmtest::painted_color(*prog), CLR_DEFAULT);
  EXPECT_FALSE(outlineView().showSelection);
}

// The Edit menu as the set-up window's menu bar holds it: a separator and
// the Set trigger submenu.
HWND editMenu(HAB) {
  HWND menu = WinLoadMenu(HWND_OBJECT, NULLHANDLE, kPopupMenuId);
  HWND sub = WinLoadMenu(HWND_OBJECT, NULLHANDLE, kPopupMenuId);
  MENUITEM mi{};
  mi.iPosition = MIT_END;
  mi.afStyle = MIS_TEXT;
  mi.id = 48;
  WinSendMsg(sub, MM_INSERTITEM, MPFROMP(&mi), MPFROMP("~On"));
  mi.id = 49;
  WinSendMsg(sub, MM_INSERTITEM, MPFROMP(&mi), MPFROMP("O~ff"));
  mi.afStyle = MIS_SEPARATOR;
  mi.id = 46;
  WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(""));
  mi.afStyle = MIS_TEXT | MIS_SUBMENU;
  mi.id = 47;
  mi.hwndSubMenu = sub;
  WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP("Set ~trigger"));
  return menu;
}

// The menu's items top to bottom: id, "+" enabled or "-" disabled, and for
// the trigger items their state.
std::string editItems(HWND menu) {
  std::string out;
  const LONG count = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, 0, 0));
  for (LONG i = 0; i < count; ++i) {
    const USHORT id = USHORT(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0)));
    MENUITEM mi{};
    WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&mi));
    if (mi.afStyle & MIS_SEPARATOR) {
      out += "| ";
      continue;
    }
    const bool disabled = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED)));
    out += std::to_string(id) + (disabled ? "- " : "+ ");
  }
  for (USHORT id : {48, 49}) {
    const bool disabled = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED)));
    out += std::to_string(id) + (disabled ? "-" : "+") + (id == 48 ? " " : "");
  }
  return out;
}

TEST_F(OutlineWindowTest, EditMenuEnablesTheItemsTheSelectedNodeAllows) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> steps;
    int selected;
    std::string items;
  };
  const Case cases[] = {
      {"collapsed executable", {}, 0, "60+ 61- 62- 63+ | 64+ 65+ | 47- 48- 49-"},
      {"executable without debug information: all disabled", {}, 4, "60- 61- 62- 63- | 64- 65- | 47- 48- 49-"},
      {"disabled executable", {{0, 2}}, 0, "60+ 61- 62+ 63- | 64- 65- | 47- 48- 49-"},
      {"every object file disabled", {{0, 4}}, 0, "60- 61+ 62- 63- | 64+ 65- | 47- 48- 49-"},
      {"object file, executable enabled", {{0, 1}}, 2, "66+ 67- 68- 69+ | 70+ 71+ | 47- 48- 49-"},
      {"object file of a disabled executable", {{0, 1}, {0, 2}}, 2, "66+ 67- 68- 69- | 70- 71- | 47- 48- 49-"},
      {"untraceable object file without functions", {{0, 1}}, 4, "66- 67- 68- 69- | 70- 71- | 47- 48- 49-"},
      {"function", {{0, 1}, {2, 1}}, 3, "72- 73+ | 47+ 48+ 49-"},
      {"trigger function", {{0, 1}, {2, 1}, {3, 2}}, 3, "72- 73+ | 47+ 48- 49+"},
      {"disabled function", {{0, 1}, {2, 1}, {4, 1}}, 4, "72+ 73- | 47- 48- 49-"},
      {"untraceable function", {{0, 1}, {2, 1}}, 5, "72- 73- | 47- 48- 49-"},
      {"function of a disabled object file", {{0, 1}, {2, 1}, {2, 2}}, 3, "72- 73- | 47- 48- 49-"},
  };
  build();
  open(420, 320);
  HWND menu = editMenu(hab_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    for (auto [row, action] : c.steps) ASSERT_TRUE(outlineCommand(row, action));
    driver_.wait_idle();
    // Selecting through the mouse would expand; the keyboard walks there.
    while (outlineView().selectedRow > 0) key(VK_UP);
    while (outlineView().selectedRow < c.selected) key(VK_DOWN);
    ASSERT_EQ(outlineView().selectedRow, c.selected);
    MRESULT r = 0;
    ASSERT_TRUE(outlineClientMessage(client_, WM_INITMENU, MPFROMSHORT(kEditMenuId), MPFROMHWND(menu), &r));
    EXPECT_EQ(editItems(menu), c.items);
  }
  // The menu's commands act on the selection: Set trigger On, then Off.
  build();
  outlineCommand(0, 1);
  outlineCommand(2, 1);
  while (outlineView().selectedRow < 3) key(VK_DOWN);
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(48), 0);
  EXPECT_EQ(triggerCount(), 1);
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(49), 0);
  EXPECT_EQ(triggerCount(), 0);
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(73), 0);
  EXPECT_NE(outlineExecutables()[0].children[0].children[0].flags & kNodeDisabled, 0);
  WinDestroyWindow(menu);
}

TEST_F(OutlineWindowTest, KeysMoveTheSelectionScrollAndOpenThePopup) {
  // 180 pixels of outline hold 11 rows of 16.
  build();
  outlineCommand(0, 1);
  outlineCommand(2, 1);  // 12 rows in all: PROG 0-1, main.obj 2, 3 functions, util.obj, plain.obj, LIBA 8-9, NODEBUG 10-11
  open(420, 69 + 180);
  ASSERT_EQ(outlineView().visibleRows, 11);
  ASSERT_EQ(outlineView().maxTopRow, 1);
  struct Step {
    const char* what;
    USHORT vkey;
    char chr;
    int times;
    int selected, top;
  };
  const Step steps[] = {
      {"down from an executable steps over its two rows", VK_DOWN, 0, 1, 2, 0},
      {"down", VK_DOWN, 0, 1, 3, 0},
      {"up", VK_UP, 0, 1, 2, 0},
      {"up onto an executable lands on its first row", VK_UP, 0, 1, 0, 0},
      {"up at the top stays", VK_UP, 0, 1, 0, 0},
      {"page down with the selection visible scrolls a page (not onto a second row), selecting the new top",
       VK_PAGEDOWN, 0, 1, 1, 1},
      {"down from an executable's second row", VK_DOWN, 0, 1, 2, 1},
      {"collapse main.obj with -: everything fits again", 0, '-', 1, 2, 0},
      {"- on a collapsed node does nothing", 0, '-', 1, 2, 0},
      {"expand it again with +", 0, '+', 1, 2, 0},
      {"page up", VK_PAGEUP, 0, 1, 0, 0},
      {"down onto an executable whose second row is hidden scrolls by the executable step", VK_DOWN, 0, 8, 10, 1},
      {"down at the last node stays", VK_DOWN, 0, 1, 10, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (int i = 0; i < s.times; ++i) {
      if (s.vkey) {
        key(s.vkey);
      } else {
        driver_.chr(s.chr);
        driver_.wait_idle();
      }
    }
    EXPECT_EQ(outlineView().selectedRow, s.selected);
    EXPECT_EQ(outlineView().topRow, s.top);
  }
  // Tab and Backtab leave for the bar's controls and come back.
  key(VK_TAB);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(bar_, kTraceButtonId));
  key(VK_TAB);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(bar_, kSaveSettingsId));
  key(VK_TAB);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), outline_);
  key(VK_BACKTAB);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(bar_, kSaveSettingsId));
  key(VK_BACKTAB);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(bar_, kTraceButtonId));
  key(VK_BACKTAB);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), outline_);
}

TEST_F(OutlineWindowTest, KeysBringASelectionOutOfViewToTheTop) {
  build();
  outlineCommand(0, 1);
  outlineCommand(2, 1);  // 12 rows
  open(420, 69 + 64);    // 4 visible: maxTopRow 8
  ASSERT_EQ(outlineView().maxTopRow, 8);
  struct Step {
    const char* what;
    int slider;  // -1: none
    USHORT vkey;
    int selected, top;
  };
  const Step steps[] = {
      {"down with the selection scrolled away makes the new one the top row", 5, VK_DOWN, 2, 2},
      {"up likewise", 8, VK_UP, 0, 0},
      {"page down with the selection in view: a page, the new top selected", -1, VK_PAGEDOWN, 4, 4},
      {"page down with the selection out of view moves it by a page onto a node's first row", 0, VK_PAGEDOWN, 8, 8},
      {"page up at the bottom", -1, VK_PAGEUP, 4, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.slider >= 0)
      WinSendMsg(client_, WM_VSCROLL, MPFROMSHORT(kVScrollId), MPFROM2SHORT(s.slider, SB_SLIDERPOSITION));
    key(s.vkey);
    EXPECT_EQ(outlineView().selectedRow, s.selected);
    EXPECT_EQ(outlineView().topRow, s.top);
  }
}

TEST_F(OutlineWindowTest, SpaceOnAnExecutablesSecondRowOpensItsPopup) {
  build();
  open(420, 69 + 48);  // 3 of 6 rows visible
  // Default setup leaves no selection; the slider puts LIBA's second row at
  // the top, and the next paint selects the top row.
  resetOutline();
  WinSendMsg(client_, WM_VSCROLL, MPFROMSHORT(kVScrollId), MPFROM2SHORT(3, SB_SLIDERPOSITION));
  driver_.wait_idle();
  ASSERT_EQ(outlineView().topRow, 3);
  ASSERT_EQ(outlineView().selectedRow, 3);
  ASSERT_EQ(nodeLevelAtRow(3), 1);
  driver_.popup_choice(412);  // "Disable executable file"
  key(VK_SPACE);
  EXPECT_EQ(g_popupItems, (std::vector<std::string>{"411 Show object files", "412 Disable executable file",
                                                    "413 Enable object files", "414 Disable object files"}));
  driver_.wait_idle();
  EXPECT_NE(outlineExecutables()[1].flags & kNodeDisabled, 0);
  EXPECT_NE(outlineExecutables()[1].flags & kNodeEdited, 0);

  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> steps;
    int row;
    std::vector<std::string> items;  // empty: a beep
  };
  const Case cases[] = {
      {"executable without debug information", {}, 4, {}},
      {"every object file disabled", {{0, 4}}, 0, {"411 Hide object files", "412 Enable object files"}},
      {"disabled executable", {{0, 2}}, 0, {"411 Show object files", "412 Enable executable file"}},
      {"object file", {{0, 1}}, 2, {"411 Show functions", "412 Disable object file", "413 Enable functions",
                                     "414 Disable functions"}},
      {"function", {{0, 1}, {2, 1}}, 3, {"411 Disable function", "412 Set trigger function"}},
      {"trigger", {{0, 1}, {2, 1}, {3, 2}}, 3, {"411 Disable function", "412 Reset trigger function"}},
      {"disabled function", {{0, 1}, {2, 1}, {4, 1}}, 4, {"411 Enable function"}},
      {"function of a disabled object file", {{0, 1}, {2, 1}, {2, 2}}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    for (auto [row, action] : c.steps) ASSERT_TRUE(outlineCommand(row, action));
    g_popupItems.clear();
    const std::size_t before = beeps();
    if (!c.items.empty()) driver_.popup_choice(0);
    showPopup(outline_, c.row);
    driver_.wait_idle();
    EXPECT_EQ(g_popupItems, c.items);
    EXPECT_EQ(beeps() - before, c.items.empty() ? 1u : 0u);
  }
}

// An executable selected on its second row (the slider put that row on top
// and the next paint selected it) stays selected when "+" expands it; the
// rows below it move down.
TEST_F(OutlineWindowTest, ExpandingAnExecutableSelectedOnItsSecondRowKeepsItSelected) {
  struct Case {
    const char* name;
    int slider;         // the top row, selected at the next paint
    int executable;     // the node expanded
    int selectedAfter;  // its second row still
  };
  const Case cases[] = {
      {"PROG.EXE, three object files", 1, 0, 1},
      {"LIBA.DLL, one object file", 3, 1, 3},
  };
  build();
  open(420, 69 + 48);  // 3 of 6 rows visible
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetOutline();
    WinSendMsg(client_, WM_VSCROLL, MPFROMSHORT(kVScrollId), MPFROM2SHORT(c.slider, SB_SLIDERPOSITION));
    driver_.wait_idle();
    ASSERT_EQ(outlineView().selectedRow, c.slider);
    driver_.chr('+');
    driver_.wait_idle();
    EXPECT_NE(outlineExecutables()[std::size_t(c.executable)].flags & kNodeExpanded, 0);
    EXPECT_EQ(outlineView().selectedRow, c.selectedAfter);
    EXPECT_EQ(nodeLevelAtRow(outlineView().selectedRow), 1);
  }
  // LIBA selected on its second row while PROG is open above it (rows 5
  // and 6 of 9): "+" collapses PROG and opens LIBA, whose second row is then
  // row 3 of 7. Counting only LIBA's added row put the selection on row 7,
  // past the last.
  resetOutline();
  outlineCommand(0, 1);
  model().selectedRow = 6;
  driver_.wait_idle();
  driver_.chr('+');
  driver_.wait_idle();
  EXPECT_NE(outlineExecutables()[1].flags & kNodeExpanded, 0);
  EXPECT_EQ(outlineView().totalRows, 7);
  EXPECT_EQ(outlineView().selectedRow, 3);
}

TEST_F(OutlineWindowTest, MouseSelectsExpandsByTheBoxTogglesByDoubleClickAndOpensThePopup) {
  build();
  open(420, 320);  // the outline: 402 x 251 at (0, 69); rows of 16, executables in Tms Rmn (width 10, extent 22)
  const HWND trace = WinWindowFromID(bar_, kTraceButtonId);
  WinSetFocus(HWND_DESKTOP, trace);
  driver_.wait_idle();
  // PROG's expand box: x 10 to 20, y from its baseline 226 up 11.
  driver_.click(15, 69 + 230);
  driver_.wait_idle();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), outline_);  // the first click only takes the focus
  EXPECT_EQ(outlineView().totalRows, 6);
  driver_.click(15, 69 + 230);
  driver_.wait_idle();
  EXPECT_EQ(outlineView().totalRows, 9);
  // Beside the box a click only selects.
  driver_.click(60, 69 + 230);
  driver_.wait_idle();
  EXPECT_EQ(outlineView().totalRows, 9);
  // main.obj (row 2, baseline 206): its box at x 26 to 36 selects and expands it.
  driver_.click(30, 69 + 210);
  driver_.wait_idle();
  EXPECT_EQ(outlineView().selectedRow, 2);
  EXPECT_EQ(outlineView().totalRows, 12);
  // A double click on helper (row 4: y 171 to 186) toggles its disabled mark.
  driver_.dblclick(80, 69 + 178);
  driver_.wait_idle();
  EXPECT_EQ(outlineView().selectedRow, 4);
  EXPECT_NE(outlineExecutables()[0].children[0].children[1].flags & kNodeDisabled, 0);
  // Button 2 on util.obj (row 6) selects it and opens its popup.
  g_popupItems.clear();
  driver_.popup_choice(0);
  driver_.click(80, 69 + 146, 2);
  driver_.wait_idle();
  EXPECT_EQ(outlineView().selectedRow, 6);
  ASSERT_FALSE(g_popupItems.empty());
  EXPECT_EQ(g_popupItems[0], "411 Show functions");
  // Shift+F10's command puts the pointer on the selected row, 50 pixels in.
  g_popupItems.clear();
  driver_.popup_choice(413);  // "Enable functions"
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(415), 0);
  driver_.wait_idle();
  POINTL at{};
  WinQueryPointerPos(HWND_DESKTOP, &at);
  EXPECT_EQ(at.x, 50);
  EXPECT_EQ(at.y, 69 + 251 - 7 * 16 - 1 + 8);
  EXPECT_EQ(g_popupItems.size(), 4u);
}

TEST_F(OutlineWindowTest, ScrollBarsFollowTheRowsAndTheWidestNames) {
  build();
  open(420, 69 + 160);  // 10 rows
  EXPECT_EQ(outlineView().maxTopRow, 0);
  EXPECT_FALSE(WinIsWindowEnabled(vsb_));
  outlineCommand(2, 1);  // LIBA, near the bottom: 7 rows
  EXPECT_FALSE(WinIsWindowEnabled(vsb_));
  outlineCommand(0, 1);  // PROG: 2 + 3, LIBA collapses: 9 rows
  outlineCommand(2, 1);  // main.obj: 12 rows
  EXPECT_EQ(outlineView().maxTopRow, 2);
  EXPECT_TRUE(WinIsWindowEnabled(vsb_));
  // Line down from the top row of an executable moves over both its rows.
  WinSendMsg(client_, WM_VSCROLL, MPFROMSHORT(kVScrollId), MPFROM2SHORT(0, SB_LINEDOWN));
  EXPECT_EQ(outlineView().topRow, 2);
  WinSendMsg(client_, WM_VSCROLL, MPFROMSHORT(kVScrollId), MPFROM2SHORT(0, SB_LINEUP));
  EXPECT_EQ(outlineView().topRow, 0);
  // The names fit: no horizontal scrolling until the window narrows.
  EXPECT_EQ(outlineView().hScrollMax, 0);
  EXPECT_FALSE(WinIsWindowEnabled(hsb_));
  WinSetWindowPos(outline_, NULLHANDLE, 0, 69, 100, 160, SWP_SIZE);
  driver_.wait_idle();
  EXPECT_GT(outlineView().hScrollMax, 0);
  EXPECT_TRUE(WinIsWindowEnabled(hsb_));
  WinSendMsg(client_, WM_HSCROLL, MPFROMSHORT(kHScrollId), MPFROM2SHORT(0, SB_PAGERIGHT));
  EXPECT_EQ(outlineView().hScrollPos, std::min(10, outlineView().hScrollMax));  // a page: 100 pixels of 10
  driver_.wait_idle();
  const std::vector<pmtest::RecOp> drawn = pmtest::window_ops(outline_);
  const pmtest::RecOp* prog = pmtest::find_text(drawn, "C:\\DIR\\PROG.EXE");
  ASSERT_NE(prog, nullptr);
  ASSERT_FALSE(prog->pts.empty());
  EXPECT_EQ(prog->pts[0].x, 30 - 10 * outlineView().hScrollPos);
}

TEST_F(OutlineWindowTest, TraceAndSaveSettingsEndTheSetUp) {
  build();
  open(420, 320);
  // The bar lays its controls out by its width.
  struct Layout {
    LONG cx, saveX;
  };
  for (const Layout& l : {Layout{200, 100}, Layout{224, 100}, Layout{424, 200}}) {
    WinSetWindowPos(bar_, NULLHANDLE, 0, 0, l.cx, 49, SWP_SIZE);
    SWP trace{}, save{};
    WinQueryWindowPos(WinWindowFromID(bar_, kTraceButtonId), &trace);
    WinQueryWindowPos(WinWindowFromID(bar_, kSaveSettingsId), &save);
    EXPECT_EQ((std::vector<LONG>{trace.x, trace.y, trace.cx, trace.cy}), (std::vector<LONG>{10, 5, 80, 40}));
    EXPECT_EQ((std::vector<LONG>{save.x, save.y, save.cx, save.cy}), (std::vector<LONG>{l.saveX, 5, 160, 40})) << l.cx;
  }
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(bar_, kTraceButtonId));
  driver_.chr('s', KC_CTRL);
  driver_.wait_idle();
  EXPECT_EQ(LONGFROMMR(WinSendMsg(WinWindowFromID(bar_, kSaveSettingsId), BM_QUERYCHECK, 0, 0)), 1);
  key(VK_ENTER);
  EXPECT_TRUE(setupState().traceRequested);
  EXPECT_TRUE(setupState().saveSettingsRequested);
  QMSG qmsg{};
  EXPECT_TRUE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, WM_QUIT, WM_QUIT, PM_REMOVE));

  // From the outline: Alt+S clears the check box again, Ctrl+T presses Trace;
  // closing the bar ends the set-up without a trace.
  setupState() = SetupState{};
  WinSetFocus(HWND_DESKTOP, outline_);
  driver_.chr('s', KC_ALT);
  driver_.wait_idle();
  EXPECT_EQ(LONGFROMMR(WinSendMsg(WinWindowFromID(bar_, kSaveSettingsId), BM_QUERYCHECK, 0, 0)), 0);
  driver_.chr('t', KC_CTRL);
  driver_.wait_idle();
  EXPECT_TRUE(setupState().traceRequested);
  EXPECT_FALSE(setupState().saveSettingsRequested);
  EXPECT_TRUE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, WM_QUIT, WM_QUIT, PM_REMOVE));
  setupState() = SetupState{};
  WinSendMsg(WinWindowFromID(bar_, kSaveSettingsId), BM_SETCHECK, MPFROMSHORT(1), 0);
  WinSendMsg(bar_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(setupState().traceRequested);
  EXPECT_TRUE(setupState().saveSettingsRequested);
  EXPECT_TRUE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// ---- The selection as the user sees it ----

namespace selection_walk {

// A node as the outline shows it: its path (object file and function -1 at
// the levels above them) and the rows it takes.
struct Shown {
  int e = -1, o = -1, f = -1;
  int first = 0, rows = 1;
  int level() const { return f >= 0 ? 3 : o >= 0 ? 2 : 1; }
  bool same(const Shown& x) const { return e == x.e && o == x.o && f == x.f; }
  std::string name() const {
    return std::to_string(e) + (o >= 0 ? "." + std::to_string(o) : "") + (f >= 0 ? "." + std::to_string(f) : "");
  }
};

// The nodes top to bottom: an executable takes two rows, and the children
// of an expanded node follow it.
std::vector<Shown> shown() {
  std::vector<Shown> out;
  int row = 0;
  const std::vector<OutlineNode>& exes = outlineExecutables();
  for (int e = 0; e < int(exes.size()); ++e) {
    out.push_back({e, -1, -1, row, 2});
    row += 2;
    if (!(exes[std::size_t(e)].flags & kNodeExpanded)) continue;
    for (int o = 0; o < int(exes[std::size_t(e)].children.size()); ++o) {
      out.push_back({e, o, -1, row++, 1});
      const OutlineNode& obj = exes[std::size_t(e)].children[std::size_t(o)];
      if (!(obj.flags & kNodeExpanded)) continue;
      for (int f = 0; f < int(obj.children.size()); ++f) out.push_back({e, o, f, row++, 1});
    }
  }
  return out;
}

const OutlineNode& nodeOf(const Shown& s) {
  const OutlineNode& exe = outlineExecutables()[std::size_t(s.e)];
  if (s.o < 0) return exe;
  const OutlineNode& obj = exe.children[std::size_t(s.o)];
  return s.f < 0 ? obj : obj.children[std::size_t(s.f)];
}

// The node that holds a row, or none past the last.
std::optional<Shown> holding(const std::vector<Shown>& nodes, int row) {
  for (const Shown& s : nodes)
    if (row >= s.first && row < s.first + s.rows) return s;
  return std::nullopt;
}

// Every node's own marks (expanded, disabled), by path: what a command changes.
std::map<std::string, std::uint16_t> marks() {
  std::map<std::string, std::uint16_t> out;
  const std::vector<OutlineNode>& exes = outlineExecutables();
  for (std::size_t e = 0; e < exes.size(); ++e) {
    out[std::to_string(e)] = exes[e].flags & (kNodeExpanded | kNodeDisabled);
    for (std::size_t o = 0; o < exes[e].children.size(); ++o) {
      const OutlineNode& obj = exes[e].children[o];
      out[std::to_string(e) + "." + std::to_string(o)] = obj.flags & (kNodeExpanded | kNodeDisabled);
      for (std::size_t f = 0; f < obj.children.size(); ++f)
        out[std::to_string(e) + "." + std::to_string(o) + "." + std::to_string(f)] =
            obj.children[f].flags & (kNodeExpanded | kNodeDisabled);
    }
  }
  return out;
}

// Whether the popup menu offers anything for a node: not for an executable
// or object file without children to show, nor for a function whose
// executable or object file is disabled.
bool offersPopup(const Shown& s) {
  const OutlineNode& n = nodeOf(s);
  if (s.level() < 3) return (n.flags & kNodeExpandable) != 0;
  const OutlineNode& exe = outlineExecutables()[std::size_t(s.e)];
  return !(exe.flags & kNodeDisabled) && !(exe.children[std::size_t(s.o)].flags & kNodeDisabled);
}

// The Edit menu's items for a node's level: their first id.
USHORT editGroup(int level) { return level == 1 ? 60 : level == 2 ? 66 : 72; }

constexpr std::uint32_t kHighlight = 0x000080;  // the system's highlight background
constexpr LONG kRow = 16;                      // the normal font's row height

}  // namespace selection_walk

using OutlineSelectionWalk = OutlineWindowTest;

// Every sequence of up to three outline actions (keys, clicks, a double
// click and button 2 on each visible row, Space, Shift+F10 and the Edit
// menu choosing their first item, "+" and "-", the scroll bar's lines and
// pages, the slider at every position, Default setup) on three executables,
// two of them with object files. After each step, against what the user
// relies on, not the outline's own steps: the selection is a row that
// exists; exactly the visible rows of the selected node are drawn
// highlighted; a command of the popup or Edit menu and "+"/"-" act on the
// node that was highlighted and keep it selected; the scroll bar moves no
// selection; Up and Down step to the neighbouring node; a click selects the
// node under the pointer; Page Up/Down and the arrows leave the selection
// in view. `make walk-trace` walks every sequence at two window heights
// (OUTLINE_SELECTION_WALK=whole); here a slice, and the sequences that once
// lost the highlight.
TEST_F(OutlineSelectionWalk, TheSelectionIsARowThatExistsDrawnAndActedOn) {
  using namespace selection_walk;
  const char* mode = std::getenv("OUTLINE_SELECTION_WALK");
  const bool whole = mode && std::string(mode) == "whole";
  HWND menu = editMenu(hab_);
  std::size_t sequences = 0, steps = 0, differing = 0;
  std::vector<std::string> found;
  const auto began = std::chrono::steady_clock::now();
  for (int visible : whole ? std::vector<int>{4, 5} : std::vector<int>{5}) {
    open(420, 69 + visible * kRow);
    ASSERT_EQ(outlineView().visibleRows, visible);
    RECTL rc{};
    WinQueryWindowRect(outline_, &rc);
    const LONG cy = rc.yTop;
    // The actions, by name; their arguments are a visible row or a slider
    // position.
    enum Kind { kUp, kDown, kPageUp, kPageDown, kPlus, kMinus, kSpace, kShiftF10, kEdit, kClick, kDouble, kButton2,
                kLineUp, kLineDown, kBarPageUp, kBarPageDown, kSlider, kDefault };
    struct Action {
      Kind kind;
      int arg = 0;
    };
    auto label = [](const Action& a) {
      static const char* const names[] = {"Up", "Down", "PgUp", "PgDn", "+", "-", "Space", "Shift+F10", "Edit",
                                          "click", "dblclick", "button2", "lineup", "linedown", "pageup",
                                          "pagedown", "slider", "default"};
      std::string s = names[a.kind];
      if (a.kind >= kClick && a.kind <= kButton2) s += "@" + std::to_string(a.arg);
      if (a.kind == kSlider) s += "=" + std::to_string(a.arg);
      return s;
    };
    auto actions = [&]() {
      std::vector<Action> out;
      for (Kind k : {kUp, kDown, kPageUp, kPageDown, kPlus, kMinus, kSpace, kShiftF10, kEdit}) out.push_back({k});
      for (Kind k : {kClick, kDouble, kButton2})
        for (int r = 0; r < visible; ++r) out.push_back({k, r});
      for (Kind k : {kLineUp, kLineDown, kBarPageUp, kBarPageDown}) out.push_back({k});
      for (int p = 0; p <= outlineView().maxTopRow; ++p) out.push_back({kSlider, p});
      out.push_back({kDefault});
      return out;
    };
    // The highlighted rows as drawn: the pels at the right edge of each
    // visible row.
    auto highlighted = [&]() {
      pmtest::WindowPicture picture(outline_);
      std::vector<int> rows;
      for (int k = 0; k < visible; ++k)
        if (picture.at(picture.cx - 3, cy - k * kRow - kRow / 2) == kHighlight) rows.push_back(outlineView().topRow + k);
      return rows;
    };
    auto rowsOf = [&](const Shown& s) {
      std::vector<int> rows;
      for (int r = s.first; r < s.first + s.rows; ++r)
        if (r >= outlineView().topRow && r < outlineView().topRow + visible) rows.push_back(r);
      return rows;
    };
    // The selected node as drawn, if exactly one node's visible rows are.
    auto selectedShown = [&](const std::vector<Shown>& nodes) -> std::optional<Shown> {
      const int row = outlineView().selectedRow;
      return holding(nodes, row);
    };
    // A popup answered with its first item, or none when the node offers
    // nothing; an answer a beep left queued is taken by a popup of our own.
    auto popup = [&](bool expected, std::function<void()> open_it) {
      const std::size_t before = driver_.log("popup").size();
      if (expected) driver_.popup_choice(411);
      open_it();
      driver_.wait_idle();
      const bool opened = driver_.log("popup").size() > before;
      if (expected && !opened) {
        HWND spare = WinLoadMenu(HWND_OBJECT, NULLHANDLE, kPopupMenuId);
        WinPopupMenu(HWND_DESKTOP, HWND_OBJECT, spare, 0, 0, 0, PU_KEYBOARD);
        driver_.wait_idle();
        WinDestroyWindow(spare);
      }
      driver_.clear_failures();
      return opened;
    };
    std::vector<Action> sequence;
    // Runs one action; with check, adds what differs from the user's
    // expectations.
    auto run = [&](const Action& a, std::vector<std::string>& seen, bool check) {
      const std::vector<Shown> before = shown();
      const std::optional<Shown> was = selectedShown(before);
      const std::map<std::string, std::uint16_t> marked = marks();
      const int top = outlineView().topRow;
      const LONG y = 69 + cy - a.arg * kRow - kRow / 2;
      const std::optional<Shown> under = holding(before, top + a.arg);
      bool keeps = false;                 // the selection stays on its node
      std::optional<Shown> target;        // the node a command acts on
      bool opened = false, wanted = false;
      switch (a.kind) {
        case kUp: key(VK_UP); break;
        case kDown: key(VK_DOWN); break;
        case kPageUp: key(VK_PAGEUP); break;
        case kPageDown: key(VK_PAGEDOWN); break;
        case kPlus:
        case kMinus:
          driver_.chr(a.kind == kPlus ? '+' : '-');
          driver_.wait_idle();
          keeps = true, target = was;
          break;
        case kSpace:
        case kShiftF10:
          wanted = was && offersPopup(*was);
          opened = popup(wanted, [&] {
            if (a.kind == kSpace) driver_.key(VK_SPACE);
            else WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(415), 0);
          });
          if (opened != wanted) seen.push_back(opened ? "a popup where none is offered" : "no popup");
          keeps = true, target = was;
          break;
        case kEdit: {
          MRESULT r = 0;
          outlineClientMessage(client_, WM_INITMENU, MPFROMSHORT(kEditMenuId), MPFROMHWND(menu), &r);
          const USHORT first = USHORT(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), 0)));
          if (!was || first != editGroup(was->level()))
            seen.push_back("the Edit menu begins with " + std::to_string(first));
          const LONG count = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, 0, 0));
          for (LONG i = 0; i < count; ++i) {
            const USHORT id = USHORT(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0)));
            if (id < 60 || id > 73) continue;
            if (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))))
              continue;
            WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(id), 0);
            break;
          }
          driver_.wait_idle();
          keeps = true, target = was;
          break;
        }
        case kClick:
          driver_.click(100, y);
          driver_.wait_idle();
          break;
        case kDouble:
          driver_.dblclick(100, y);
          driver_.wait_idle();
          target = under;
          break;
        case kButton2:
          wanted = under && offersPopup(*under);
          opened = popup(wanted, [&] { driver_.click(100, y, 2); });
          if (opened != wanted) seen.push_back(opened ? "a popup where none is offered" : "no popup");
          target = under;
          break;
        case kLineUp:
        case kLineDown:
        case kBarPageUp:
        case kBarPageDown:
        case kSlider: {
          const USHORT command = a.kind == kLineUp ? SB_LINEUP : a.kind == kLineDown ? SB_LINEDOWN
                                 : a.kind == kBarPageUp ? SB_PAGEUP : a.kind == kBarPageDown ? SB_PAGEDOWN
                                 : SB_SLIDERPOSITION;
          WinSendMsg(client_, WM_VSCROLL, MPFROMSHORT(kVScrollId), MPFROM2SHORT(a.arg, command));
          driver_.wait_idle();
          keeps = true;
          break;
        }
        case kDefault:
          resetOutline();
          driver_.wait_idle();
          break;
      }
      if (!check) return;
      const std::vector<Shown> after = shown();
      const int total = after.empty() ? 0 : after.back().first + after.back().rows;
      const int row = outlineView().selectedRow;
      if (row < 0 || row >= total) {
        seen.push_back("the selection is row " + std::to_string(row) + " of " + std::to_string(total));
        return;
      }
      const Shown now = *holding(after, row);
      if (highlighted() != rowsOf(now)) {
        std::string drawn;
        for (int r : highlighted()) drawn += " " + std::to_string(r);
        seen.push_back("row " + std::to_string(row) + " selected, drawn:" + drawn);
      }
      // What the command changed: the node it acted on, or nothing.
      const std::map<std::string, std::uint16_t> remarked = marks();
      std::vector<std::string> changed;
      for (const auto& [path, bits] : remarked) {
        auto it = marked.find(path);
        if (it != marked.end() && it->second != bits) changed.push_back(path);
      }
      if (a.kind != kDefault && !changed.empty()) {
        const bool own = target && std::find(changed.begin(), changed.end(), target->name()) != changed.end();
        // Expanding an executable collapses the one open: two changes.
        if (!own || changed.size() > (target->level() == 1 ? 2u : 1u))
          seen.push_back("changed " + changed.front() + (target ? " acting on " + target->name() : " acting on none"));
      }
      if (keeps && was && !now.same(*was)) seen.push_back("the selection moved to " + now.name());
      if ((a.kind == kClick || a.kind == kDouble || a.kind == kButton2) && under && !now.same(*under))
        seen.push_back("the click selected " + now.name());
      if ((a.kind == kUp || a.kind == kDown) && was) {
        std::size_t i = 0;
        while (i < before.size() && !before[i].same(*was)) ++i;
        const std::size_t want = a.kind == kDown ? std::min(i + 1, before.size() - 1) : (i == 0 ? 0 : i - 1);
        if (i < before.size() && !now.same(before[want])) seen.push_back("stepped to " + now.name());
      }
      if (a.kind <= kPageDown && rowsOf(now).empty()) seen.push_back("the selection is out of view");
      if (a.kind == kDefault && now.first != outlineView().topRow) seen.push_back("after Default setup " + now.name());
    };
    // Where a sequence starts: the outline fresh, or with nodes expanded.
    std::vector<std::pair<int, int>> start;
    auto fresh = [&] {
      build();
      for (auto [row, action] : start) outlineCommand(row, action);
      driver_.wait_idle();
      WinSetFocus(HWND_DESKTOP, outline_);
      driver_.wait_idle();
    };
    auto startName = [&] {
      std::string s;
      for (auto [row, action] : start) s += " " + std::to_string(row) + "/" + std::to_string(action);
      return s.empty() ? std::string(" fresh") : s;
    };
    // Each sequence is replayed from its start; its last step is checked
    // (the steps before it were, as the end of a shorter sequence), every
    // step with checkAll.
    std::function<void(int, bool)> walk = [&](int depth, bool checkAll) {
      const std::size_t k = sequences;
      fresh();
      std::vector<std::string> seen;
      std::string trail = std::to_string(visible) + " rows," + startName() + ":";
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        const Action& a = sequence[i];
        trail += " " + label(a);
        std::vector<std::string> step;
        const bool check = checkAll || i + 1 == sequence.size();
        run(a, step, check);
        steps += check;
        for (const std::string& s : step) seen.push_back(label(a) + ": " + s);
      }
      if (!sequence.empty()) {
        ++sequences;
        if (!seen.empty()) {
          ++differing;
          if (found.size() < 20) {
            std::string text = trail + " —";
            for (const std::string& s : seen) text += " " + s + ";";
            found.push_back(text);
          }
        }
      }
      if (depth == 0) return;
      // The next actions are those the state after the sequence offers.
      const std::vector<Action> next = actions();
      for (std::size_t i = 0; i < next.size(); ++i) {
        // The slice: every first action, then one in seven of the rest.
        if (!whole && !sequence.empty() && (k + i) % 7 != 3) continue;
        sequence.push_back(next[i]);
        walk(depth - 1, false);
        sequence.pop_back();
      }
    };
    // Starts: fresh; PROG open; PROG and main.obj open; LIBA open.
    const std::vector<std::vector<std::pair<int, int>>> starts = {{}, {{0, 1}}, {{0, 1}, {2, 1}}, {{2, 1}}};
    if (whole) {
      for (const auto& s : starts) {
        start = s;
        walk(3, false);
      }
    } else {
      start = {};
      walk(2, false);
      // The sequences that once lost the highlight or the selected node:
      // with PROG open and NODEBUG (or LIBA) selected, LIBA expanded by a
      // double click (or "+").
      if (visible == 5) {
        const std::vector<Action> once[] = {
            {{kSlider, 4}, {kClick, 3}, {kDouble, 1}},
            {{kSlider, 4}, {kClick, 1}, {kPlus}},
            {{kSlider, 4}, {kClick, 3}, {kButton2, 1}},
        };
        start = starts[1];
        for (const std::vector<Action>& s : once) {
          sequence = s;
          walk(0, true);
        }
        sequence.clear();
      }
    }
    WinDestroyWindow(client_);
    client_ = 0;
  }
  std::printf("outline selection walk: %zu sequences, %zu steps checked, %zu differing, %.1f s\n", sequences, steps, differing,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  for (const std::string& f : found) ADD_FAILURE() << f;
  WinDestroyWindow(menu);
}

}  // namespace
