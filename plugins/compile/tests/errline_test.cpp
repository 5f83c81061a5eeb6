// Compiler error lines: the parser's table of cases, and the three exports
// the host calls on its output and file list boxes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/compile.h"
#include "os2/os2.h"
#include "qvrnycx2.h"

using namespace compile;

TEST(ParseErrorLine, Table) {
  struct Case {
    const char* line;
    uint32_t rc;
    const char* file;
    uint32_t line_number, column, message;
  } cases[] = {
      {"src\\a.c(12:5) : error X0097: bad", 0, "src\\a.c", 12, 4, 97},
      {"src\\a.c(12:300) : error X0097: bad", 0, "src\\a.c", 12, 255, 97},
      {"src\\a.c(12:256) : w 1", 0, "src\\a.c", 12, 255, 1},
      {"src\\a.c(12:255) : w 1", 0, "src\\a.c", 12, 254, 1},
      {"src\\a.c(12:0) : w 1", 0, "src\\a.c", 12, 0, 1},
      {"src\\a.c(12) : w 1", 0, "src\\a.c", 12, 0, 1},
      {"a.c( 7 : 2 ) : x 3", 0, "a.c", 7, 1, 3},
      {"a.c(:) : x 3", 0, "a.c", 0, 0, 3},
      {"a.c(1x:3) : error 5", 1, "", 0, 0, 0},
      {"(12) : error 5", 1, "", 0, 0, 0},
      {"a.c 12 : error 5", 1, "", 0, 0, 0},
      {"a.c(12 : error 5", 1, "", 0, 0, 0},
      {"a.c(12) error 5", 1, "", 0, 0, 0},
      {"a.c(12) : error", 1, "", 0, 0, 0},
      {"a.c(12:5:6) : e 1", 1, "", 0, 0, 0},
      {"a.c(12) : text", 1, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char file[300] = {};
    uint32_t number = 0, column = 0, message = 0;
    EXPECT_EQ(parse_error_line(line.data(), file, sizeof file, &number, &column, &message), c.rc);
    EXPECT_EQ(line, c.line);  // left as it was
    if (c.rc != 0) continue;
    EXPECT_STREQ(file, c.file);
    EXPECT_EQ(number, c.line_number);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(message, c.message);
  }
  // Without a message pointer the number is not looked for.
  std::string no_number = "a.c(12) : text";
  char file[16];
  uint32_t number = 0, column = 0;
  EXPECT_EQ(parse_error_line(no_number.data(), file, sizeof file, &number, &column, nullptr), 0u);
  // A file part that does not fit its buffer is refused.
  EXPECT_EQ(parse_error_line(no_number.data(), file, 3, &number, &column, nullptr), 1u);
}

TEST(Qvrnycx2, ResourceIdAndHelpFile) {
  char line[] = "src\\a.c(12:5) : error X0097: bad thing";
  EXPECT_EQ(FDLQUERYCOMPILERESOURCEID(line), 20097u);
  char no_number[] = "src\\a.c(12:5) : error";
  EXPECT_EQ(FDLQUERYCOMPILERESOURCEID(no_number), 0u);
  EXPECT_EQ(FDLQUERYCOMPILERESOURCEID(nullptr), 0u);
  // The file part may fill the 291-byte buffer with its NUL, not more.
  std::string fits = std::string(290, 'f') + "(1) : e 5";
  EXPECT_EQ(FDLQUERYCOMPILERESOURCEID(fits.data()), 20005u);
  std::string too_long = std::string(291, 'f') + "(1) : e 5";
  EXPECT_EQ(FDLQUERYCOMPILERESOURCEID(too_long.data()), 0u);

  char buffer[20];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FDLQUERYCOMPILEHELPFILE(buffer), 1u);
  EXPECT_EQ(std::string(buffer, 14), std::string("QVRNERRS.HLP\0x", 14));
  EXPECT_EQ(FDLQUERYCOMPILEHELPFILE(nullptr), 0u);
}

TEST(Qvrnycx2, OrdinalTableNamesTheExports) {
  const char* expected[] = {"FDLQUERYCOMPILEHELPFILE", "FDLQUERYCOMPILEOPTIONS",   "FDLQUERYCOMPILETARGET",
                            "FDLQUERYCOMPILERESOURCEID", "FDLCOMPILEFREEBUFFER", "FDLCOMPILEPARSEERROR"};
  void* library = dlopen(TOOLSET_BINARY_DIR "/lib/libQVRNYCX2.so", RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  for (int i = 0; i < kQvrnycx2OrdinalCount; ++i) {
    EXPECT_EQ(kQvrnycx2Ordinals[i].ordinal, static_cast<ULONG>(i + 1));
    EXPECT_STREQ(kQvrnycx2Ordinals[i].name, expected[i]);
  }
  // The exports built so far resolve by name; nothing else of the core leaks out.
  for (const char* name : {"FDLQUERYCOMPILEHELPFILE", "FDLQUERYCOMPILERESOURCEID", "FDLCOMPILEPARSEERROR"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  EXPECT_EQ(dlsym(library, "_ZN7compile16parse_error_lineEPcS0_mPjS1_S1_"), nullptr);
  dlclose(library);
}

class ParseErrorExport : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    output_ = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, nullptr, WS_VISIBLE, 0, 0, 300, 200, 0, HWND_TOP, 1,
                              nullptr, nullptr);
    files_ = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, nullptr, WS_VISIBLE, 0, 0, 300, 200, 0, HWND_TOP, 2,
                             nullptr, nullptr);
    ASSERT_NE(output_, 0u);
    ASSERT_NE(files_, 0u);
  }
  void TearDown() override {
    WinDestroyWindow(output_);
    WinDestroyWindow(files_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  void fill(std::initializer_list<const char*> lines) {
    for (const char* line : lines) WinSendMsg(output_, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line));
  }
  ULONG handle(LONG item) { return LONGFROMMR(WinSendMsg(output_, LM_QUERYITEMHANDLE, MPFROMSHORT(item), nullptr)); }
  std::vector<std::string> file_list() {
    std::vector<std::string> out;
    LONG count = LONGFROMMR(WinSendMsg(files_, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < count; ++i) {
      char text[300];
      WinSendMsg(files_, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
      out.emplace_back(text);
    }
    return out;
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND output_ = 0, files_ = 0;
};

TEST_F(ParseErrorExport, WalksBackThenForwardAndSetsHandles) {
  fill({"b.c(3) : warning X0001: w", "not an error line", "src\\a.c(12:5) : error X0097: bad",
        "src\\a.c(300:300) : error X0098: worse", "b.c(7:1) : error X0002: e"});
  WinSendMsg(files_, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("z.c"));
  WinSendMsg(output_, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  USHORT first = 99, last = 99, file = 99;
  EXPECT_EQ(FDLCOMPILEPARSEERROR(output_, 0, &first, &last, files_, &file), 0u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(file, 1);
  // Files in the order met: the selection's first, then backwards, then forwards.
  EXPECT_EQ(file_list(), (std::vector<std::string>{"z.c", "src\\a.c", "b.c"}));
  EXPECT_EQ(handle(2), 0x0104000Cu);
  EXPECT_EQ(handle(3), 0x01FF012Cu);
  EXPECT_EQ(handle(0), 0x02000003u);
  EXPECT_EQ(handle(1), 0u);
  EXPECT_EQ(handle(4), 0x02000007u);
}

TEST_F(ParseErrorExport, SelectionOnItemZeroAndFailures) {
  fill({"src\\a.c(12:5) : error X0097: bad", "x", "y", "src\\a.c(1) : e 1", "z"});
  USHORT first = 99, last = 99, file = 99;
  // No selection.
  EXPECT_EQ(FDLCOMPILEPARSEERROR(output_, 0, &first, &last, files_, &file), 1u);
  WinSendMsg(output_, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
  EXPECT_EQ(FDLCOMPILEPARSEERROR(output_, 0, &first, &last, files_, &file), 0u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(file, 0);
  EXPECT_EQ(handle(0), 0x0004000Cu);
  EXPECT_EQ(handle(3), 0x00000001u);
  // A selected line that does not parse.
  WinSendMsg(output_, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  EXPECT_EQ(FDLCOMPILEPARSEERROR(output_, 0, &first, &last, files_, &file), 1u);
}

// A column of 256 or more is 255 in the handle, also past 32 bits, where the
// digits' low 32 bits alone would read as a small column; the line number
// keeps its low 16 bits.
TEST_F(ParseErrorExport, ColumnsPastThirtyTwoBitsAre255) {
  struct Case {
    const char* line;
    ULONG handle;
  } cases[] = {
      {"a.c(7:4294967296) : e 1", 0x00FF0007u},         // 2^32: its low bits are 0
      {"a.c(7:4294967297) : e 1", 0x00FF0007u},         // 2^32 + 1: its low bits are 1
      {"a.c(7:4294967552) : e 1", 0x00FF0007u},         // 2^32 + 256
      {"a.c(7:18446744073709551617) : e 1", 0x00FF0007u},  // 2^64 + 1
      {"a.c(7:0000000000000000000300) : e 1", 0x00FF0007u},
      {"a.c(7:0000000000000000000255) : e 1", 0x00FE0007u},
      {"a.c(4294967303:2) : e 1", 0x00010007u},  // line 2^32 + 7
      {"a.c(65543:2) : e 1", 0x00010007u},       // line 2^16 + 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WinSendMsg(output_, LM_DELETEALL, nullptr, nullptr);
    fill({c.line});
    WinSendMsg(output_, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
    USHORT first = 99, last = 99, file = 99;
    ASSERT_EQ(FDLCOMPILEPARSEERROR(output_, 0, &first, &last, files_, &file), 0u);
    EXPECT_EQ(handle(0), c.handle);
  }
}

namespace {

// A file list box that answers LIT_ERROR when searched for "bad.c".
PFNWP g_list_proc = nullptr;
MRESULT EXPENTRY failing_list(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == LM_SEARCHSTRING && std::strcmp(static_cast<const char*>(PVOIDFROMMP(mp2)), "bad.c") == 0)
    return MRFROMLONG(LIT_ERROR);
  return g_list_proc(hwnd, msg, mp1, mp2);
}

}  // namespace

// When the file list fails, the export answers 1 with each index cell on
// the item its walk had come to: the first-index cell on the failing item of
// the walk back (the last-index cell not yet written), the last-index cell
// on the failing item of the walk forward.
TEST_F(ParseErrorExport, AFailingFileListLeavesEachCellWhereItsWalkStopped) {
  g_list_proc = WinSubclassWindow(files_, failing_list);
  ASSERT_NE(g_list_proc, nullptr);
  struct Case {
    std::vector<const char*> lines;
    SHORT selection;
    ULONG rc;
    USHORT first, last;
  } cases[] = {
      {{"a.c(1) : e 1", "sel.c(2) : e 2", "x", "bad.c(3) : e 3", "z"}, 1, 1, 0, 3},
      {{"a.c(1) : e 1", "sel.c(2) : e 2", "bad.c(3) : e 3", "z"}, 1, 1, 0, 2},
      {{"bad.c(1) : e 1", "x", "sel.c(2) : e 2", "z"}, 2, 1, 0, 99},
      {{"a.c(1) : e 1", "bad.c(1) : e 1", "x", "sel.c(2) : e 2", "z"}, 3, 1, 1, 99},
      {{"bad.c(1) : e 1", "a.c(2) : e 2"}, 0, 1, 99, 99},
      {{"a.c(1) : e 1", "sel.c(2) : e 2", "x"}, 1, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lines[static_cast<size_t>(c.selection)]) + " selected of " +
                 std::to_string(c.lines.size()));
    WinSendMsg(output_, LM_DELETEALL, nullptr, nullptr);
    for (const char* line : c.lines) fill({line});
    WinSendMsg(output_, LM_SELECTITEM, MPFROMSHORT(c.selection), MPFROMSHORT(TRUE));
    USHORT first = 99, last = 99, file = 99;
    EXPECT_EQ(FDLCOMPILEPARSEERROR(output_, 0, &first, &last, files_, &file), c.rc);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
  WinSubclassWindow(files_, g_list_proc);
}
