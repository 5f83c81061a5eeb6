// The notebook's conflict check against the command the same record composes,
// both through the exports: OPTIONS opens the notebook on the record and its
// OK lists what dialog 3900 shows; TARGET composes the command. Every
// combination of compile only, an executable name, a linker map and linker
// parameters, alone and under syntax check only, the preprocessor only and
// intermediate files, is checked: a group's first option is in effect in the
// command, a line names a setting of the user's that the command leaves out,
// and what the command leaves out is named, but for the settings no group of
// the table has a line for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compile/compile.h"
#include "os2/os2.h"
#include "pm_testkit.h"
#include "qvrnycx2.h"

using namespace compile;

namespace {

std::vector<void**> g_buffers;
void* grow_buffer(void* buffer, uint32_t size) {
  void* grown = std::realloc(buffer, size + 16);
  if (grown != nullptr)
    for (void** cell : g_buffers)
      if (*cell == buffer) *cell = grown;
  return grown;
}

enum class First { none, syntax, preprocess, intermediate };

struct Row {
  bool compile_only, exe, map, params;
  First first;
  std::string name() const {
    static const char* kFirst[] = {"", " syntax-check-only", " preprocessor-only", " intermediate-files"};
    return std::string(compile_only ? "compile-only" : "link") + (exe ? " exe" : "") + (map ? " map" : "") +
           (params ? " params" : "") + kFirst[static_cast<int>(first)];
  }
};

std::vector<uint8_t> record_for(const Row& r) {
  Options o{default_header(), {}};
  auto set = [&](size_t byte, int bit, bool on) {
    if (on) o.header[byte] |= static_cast<uint8_t>(1u << bit);
    else o.header[byte] &= static_cast<uint8_t>(~(1u << bit));
  };
  set(150, 0, r.compile_only);
  set(15, 0, r.map);
  set(14, 0, r.first == First::syntax);
  set(140, 0, r.first == First::preprocess);
  set(15, 1, r.first == First::intermediate);
  if (r.exe) o.strings[kExecutable] = "app.exe";
  if (r.params) {
    o.strings[kLinkerParams] = "/NOE";
    put_u16(o.header, 154, 1);
  }
  return serialise_options(o);
}

class Conflicts : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    ASSERT_EQ(PmResQueryModuleHandle("QVRNYCX2", &module_), NO_ERROR);
    ULONG flags = FCF_TITLEBAR;
    HWND client = 0;
    owner_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Host", 0, 0, 1, &client);
    ASSERT_NE(owner_, 0u);
    // The project lies in a directory that does not exist: an OK that finds
    // no conflict stops at 2076 and writes nothing.
    driver_.on_message_box({2076, "", -1}, {MBID_ENTER, false, nullptr});
    driver_.on_dialog(505, [this](HWND frame) {
      driver_.wait_idle();
      WinSendMsg(frame, WM_COMMAND, MPFROMSHORT(125), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
      driver_.wait_idle();
      WinSendMsg(frame, WM_COMMAND, MPFROMSHORT(127), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    });
    driver_.on_dialog(3900, [this](HWND dialog) {
      driver_.wait_idle();
      HWND list = WinWindowFromID(dialog, 3910);
      const LONG count = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
      for (LONG i = 0; i < count; ++i) {
        char text[300] = {};
        WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
        lines_.emplace_back(text);
      }
      WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    });
  }
  void TearDown() override {
    for (const std::string& failure : driver_.failures()) ADD_FAILURE() << failure;
    WinDestroyWindow(owner_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }

  // OK in the notebook opened on record: the lines dialog 3900 lists (none
  // when it does not open), cancelled there, then the notebook cancelled.
  // opened_project is set when OK went on to the project file.
  std::vector<std::string> conflicts_shown(const std::vector<uint8_t>& record, bool& opened_project) {
    lines_.clear();
    const size_t boxes_before = driver_.log("msgbox").size();
    void* buffer = std::malloc(record.size());
    std::memcpy(buffer, record.data(), record.size());
    ULONG size = static_cast<ULONG>(record.size());
    g_buffers = {&buffer};
    const host_action action{"Quillon Compile", "COMPILE", "QVRNYCX2", 1};
    const ULONG rc = FDLQUERYCOMPILEOPTIONS(owner_, module_, "no such directory/conflicts.prj", "T", &action, 0,
                                            &size, buffer, grow_buffer, 1);
    EXPECT_EQ(rc, 2u);
    EXPECT_EQ(size, record.size());
    std::free(buffer);
    g_buffers.clear();
    opened_project = driver_.log("msgbox").size() != boxes_before;
    return lines_;
  }

  // The command TARGET composes from record for one source.
  std::string command_for(const std::vector<uint8_t>& record) {
    char* command = static_cast<char*>(std::calloc(1, 4000));
    char* path = static_cast<char*>(std::calloc(1, 8));
    g_buffers = {reinterpret_cast<void**>(&command), reinterpret_cast<void**>(&path)};
    auto* files = static_cast<file_list*>(std::calloc(1, sizeof(file_list) + sizeof(file_entry)));
    files->count = 1;
    files->files[0] = {0, "a.c"};
    const ULONG rc =
        FDLQUERYCOMPILETARGET(nullptr, owner_, module_, nullptr, "T", 0, static_cast<ULONG>(record.size()),
                              const_cast<uint8_t*>(record.data()), 4000, command, 8, path, files, nullptr, nullptr,
                              grow_buffer, nullptr, 1);
    EXPECT_EQ(rc, 0u);
    std::string text = command;
    std::free(command);
    std::free(path);
    std::free(files);
    g_buffers.clear();
    return text;
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HMODULE module_ = 0;
  HWND owner_ = 0;
  pmtest::Driver driver_;
  std::vector<std::string> lines_;  // what dialog 3900 listed
};

const std::string kSyntaxGroup = "(File:) Syntax check only:",
                  kPreprocessGroup = "(Preprocessor:) Run the preprocessor only:",
                  kIntermediateGroup = "(File:) Intermediate:",
                  kCompileOnlyGroup = "(Other:) Perform compile only, no link.";
const std::string kExeLine = "  (File:) EXE file name.", kMapLine = "  (File:) Linker map.",
                  kParamsLine = "  (Other:) Parameters passed to linker.",
                  kLinkLine = "  (Other:) Perform compile only, no link.";

}  // namespace

TEST_F(Conflicts, WhatIsShownIsWhatTheCommandLeavesOut) {
  std::vector<Row> rows;
  for (First first : {First::none, First::syntax, First::preprocess, First::intermediate})
    for (int bits = 0; bits < 16; ++bits)
      rows.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, first});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name());
    const std::vector<uint8_t> record = record_for(r);
    ASSERT_FALSE(record.empty());
    bool went_on = false;
    const std::vector<std::string> shown = conflicts_shown(record, went_on);
    const std::string command = command_for(record);
    SCOPED_TRACE("command: " + command);

    std::set<std::string> tokens;
    std::istringstream words(command);
    for (std::string w; words >> w;) tokens.insert(w);
    auto has_prefix = [&](const std::string& p) {
      for (const std::string& t : tokens)
        if (t.compare(0, p.size(), p) == 0) return true;
      return false;
    };
    const bool syntax = tokens.count("/Fc") != 0, preprocess = has_prefix("/P"), intermediate = has_prefix("/Fw");
    const bool links = tokens.count("/C") == 0 && !syntax && !preprocess && !intermediate;
    // What the user set that the command leaves out.
    const bool lost_exe = r.exe && command.find("/Fe") == std::string::npos;
    const bool lost_map = r.map && command.find("/Fm") == std::string::npos;
    const bool lost_params = r.params && command.find("/B\"") == std::string::npos;
    const bool lost_link = !r.compile_only && !links;

    std::map<std::string, std::vector<std::string>> groups;
    std::string group;
    for (const std::string& line : shown) {
      if (line.compare(0, 1, " ") != 0) group = line;
      else groups[group].push_back(line);
    }
    EXPECT_EQ(went_on, shown.empty());
    std::set<std::string> named;
    for (const auto& [header, lines] : groups) {
      // A group's first option is in effect in the command.
      if (header == kSyntaxGroup) EXPECT_TRUE(syntax) << header;
      else if (header == kPreprocessGroup) EXPECT_TRUE(preprocess) << header;
      else if (header == kIntermediateGroup) EXPECT_TRUE(intermediate) << header;
      else if (header == kCompileOnlyGroup) EXPECT_TRUE(r.compile_only && !links) << header;
      else ADD_FAILURE() << "unexpected group " << header;
      // Each line names a setting the command leaves out.
      for (const std::string& line : lines) {
        named.insert(line);
        if (line == kExeLine) EXPECT_TRUE(lost_exe) << header << line;
        else if (line == kMapLine) EXPECT_TRUE(lost_map) << header << line;
        else if (line == kParamsLine) EXPECT_TRUE(lost_params) << header << line;
        else if (line == kLinkLine) EXPECT_TRUE(lost_link) << header << line;
        else ADD_FAILURE() << "unexpected line " << line << " under " << header;
      }
    }
    // What the command leaves out is named by its own line, or by the link's
    // line when the whole link is left out. The table has no line for linker
    // parameters under compile only alone, nor for an executable name or a
    // linker map under compile only when syntax check only or intermediate
    // files end the command first.
    const bool link_named = named.count(kLinkLine) != 0;
    const bool first_ends = r.first == First::syntax || r.first == First::intermediate;
    struct Lost {
      bool lost;
      const std::string& line;
      bool unlisted;
    } lost[] = {
        {lost_exe, kExeLine, r.compile_only && first_ends},
        {lost_map, kMapLine, r.compile_only && first_ends},
        {lost_params, kParamsLine, r.compile_only && r.first == First::none},
        {lost_link, kLinkLine, false},
    };
    for (const Lost& l : lost) {
      if (!l.lost) continue;
      const bool is_named = named.count(l.line) != 0 || (l.line != kLinkLine && link_named);
      EXPECT_EQ(is_named, !l.unlisted) << l.line;
    }
  }
}
