// The exception tree: locations, the text stack, copies, reports byte for
// byte, the trace objects and the library's reporting throw.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qvrncc/iavl.h"
#include "qvrncc/iexcept.h"

namespace {

// Keeps each line handed to writeLine as its own string, so a report can be compared line by line
// instead of as one stream.
class RecordingTrace : public ExceptionTrace {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

class ExceptionTest : public ::testing::Test {
 protected:
  // Installs the recorder before each test and clears it afterwards. With a null trace, reports go
  // to standard error (see DefaultTraceWritesToStderr), so no later test writes into this
  // fixture's destroyed recorder.
  void SetUp() override { IException::installTrace(&trace); }
  void TearDown() override { IException::installTrace(nullptr); }
  RecordingTrace trace;
};

// Each case builds a fresh exception, applies its build step and compares the whole report line by
// line. Together the cases show several rules. The first line starts with a newline only when no
// location was recorded. A recorded location shows its function, file and line, with Unknown for a
// null name. Texts are printed oldest first, each indented six spaces.
TEST_F(ExceptionTest, ReportsMatchByteForByte) {
  struct Case {
    const char* name;
    std::function<void(IException&)> build;
    const char* klass;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no location, no id, no text", [](IException&) {}, "IException",
       {"\nIException exception thrown.\n   Location information is unavailable.",
        "   Error ID is unavailable.", "   Exception text is unavailable."}},
      {"location without function",
       [](IException& e) { e.recordLocation(IThrowLocation("a.cpp", nullptr, 12)); }, "IException",
       {"IException exception thrown.\n   function: Unknown\n   file: a.cpp\n   line: 12.",
        "   Error ID is unavailable.", "   Exception text is unavailable."}},
      {"null file name",
       [](IException& e) { e.recordLocation(IThrowLocation(nullptr, "f", 3)); }, "IException",
       {"IException exception thrown.\n   function: f\n   file: Unknown\n   line: 3.",
        "   Error ID is unavailable.", "   Exception text is unavailable."}},
      {"id and texts oldest first",
       [](IException& e) {
         // The error id line ends without a period, unlike the location line.
         e.changeErrorId(7);
         e.pushText("A");
         e.pushText("B");
         // extendTopText appends to the newest text, so pushing A and B and then extending with C
         // gives the lines A and BC.
         e.extendTopText("C");
       },
       "IException",
       {"\nIException exception thrown.\n   Location information is unavailable.",
        "   Error ID is 7", "   Exception text is:", "      A", "      BC"}},
      {"six locations keep 1-4 and the latest",
       [](IException& e) {
         for (int line = 1; line <= 6; ++line) e.recordLocation(IThrowLocation("f.cpp", "g", line));
       },
       "IException",
       {"IException exception thrown.\n   function: g\n   file: f.cpp\n   line: 6.",
        "   Error ID is unavailable.", "   Exception text is unavailable."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorder so each case is compared only against its own report.
    trace.lines.clear();
    IException e(nullptr);
    c.build(e);
    e.writeReport();
    EXPECT_EQ(trace.lines, c.lines);
  }
}

TEST_F(ExceptionTest, SubclassesNameThemselvesAndCatchByBase) {
  INotContainsKeyException e("missing", 0, 2);
  EXPECT_STREQ(e.className(), "INotContainsKeyException");
  // This subclass reports 1 from canRecover.
  EXPECT_EQ(e.canRecover(), 1);
  try {
    // The exception is thrown by value and caught by its base class. className and the text stack
    // must still read as the derived exception.
    throw e;
  } catch (IPreconditionViolation& caught) {
    EXPECT_STREQ(caught.className(), "INotContainsKeyException");
    EXPECT_STREQ(caught.queryText(0), "missing");
  }
  IOutOfMemory oom(nullptr);
  // Calling className through an IException reference still gives the subclass name, so the name
  // is resolved virtually. The dynamic_cast checks that IOutOfMemory derives from
  // IResourceExhausted.
  EXPECT_STREQ(static_cast<IException&>(oom).className(), "IOutOfMemory");
  EXPECT_NE(dynamic_cast<IResourceExhausted*>(&oom), nullptr);
}

// Overrides only className and inherits the constructors, so it takes the same text argument as
// its base.
class UsersException : public IInvalidRequest {
 public:
  using IInvalidRequest::IInvalidRequest;
  const char* className() const override { return "UsersException"; }
};

TEST_F(ExceptionTest, DerivedClassOfAUserNamesItselfInTheReport) {
  UsersException e("x");
  e.writeReport();
  ASSERT_FALSE(trace.lines.empty());
  // The report header uses the most-derived className, so a user's own subclass appears under its
  // own name.
  EXPECT_EQ(trace.lines[0], "\nUsersException exception thrown.\n   Location information is unavailable.");
}

TEST_F(ExceptionTest, LocationsAndTextsAreQueried) {
  IException e("first", 0, 0);
  EXPECT_EQ(e.queryTextCount(), 1u);
  // Pushing a null text and extending with a null text both leave the count at 1, so null texts
  // are ignored. pushText returns the exception, which allows the chained call.
  e.pushText(nullptr).extendTopText(nullptr);
  EXPECT_EQ(e.queryTextCount(), 1u);
  // An index past the last text returns null instead of throwing.
  EXPECT_EQ(e.queryText(1), nullptr);
  for (int line = 1; line <= 6; ++line) e.recordLocation(IThrowLocation("f", nullptr, line));
  ASSERT_EQ(e.queryLocationCount(), 5u);
  const int expected[] = {1, 2, 3, 4, 6};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(e.queryLocation(i)->sourceLine(), expected[i]);
  EXPECT_EQ(e.queryLocation(5), nullptr);
  EXPECT_STREQ(e.queryLocation(0)->sourceFunction(), "Unknown");

  IException empty(nullptr);
  // Extending an empty stack acts as a push.
  empty.extendTopText("pushed");
  EXPECT_STREQ(empty.queryText(0), "pushed");
}

TEST_F(ExceptionTest, CopyOwnsItsTexts) {
  // The source lives on the heap and is deleted before the copy is read, so the copy must hold its
  // own text storage and locations.
  auto* source = new IException("A");
  source->pushText("B").recordLocation(IThrowLocation("x.cpp", "fn", 9));
  IException copy(*source);
  delete source;
  ASSERT_EQ(copy.queryTextCount(), 2u);
  // Index 0 is the newest text: B, pushed last, comes before A.
  EXPECT_STREQ(copy.queryText(0), "B");
  EXPECT_STREQ(copy.queryText(1), "A");
  EXPECT_EQ(copy.queryLocationCount(), 1u);
  EXPECT_EQ(copy.queryLocation(0)->sourceLine(), 9);

  ITextEntry chain("old", nullptr);
  chain.next = new ITextEntry("older", nullptr);
  // Copying an entry also copies the link to its older entries, which is checked through
  // copied.next.
  ITextEntry copied(chain);
  ASSERT_NE(copied.next, nullptr);
  EXPECT_STREQ(copied.next->text, "older");
  // extend appends to the entry's text: "old" plus "+" gives "old+".
  copied.extend("+");
  EXPECT_STREQ(copied.text, "old+");
}

TEST_F(ExceptionTest, LongReportLineIsCut) {
  // A 2000-character text is far longer than a report line may be.
  std::string text(2000, 'x');
  IException e(text.c_str());
  e.writeReport();
  ASSERT_EQ(trace.lines.size(), 4u);
  // The report has four lines: the header, the error id, the text heading and the text. The text
  // line is cut to 511 characters, which is the six-space indent plus 505 characters of the text.
  EXPECT_EQ(trace.lines[3], "      " + std::string(511 - 6, 'x'));
}

TEST_F(ExceptionTest, DefaultTraceWritesToStderr) {
  // With no trace installed, the report goes to standard error, and each line is followed by a
  // newline.
  IException::installTrace(nullptr);
  ::testing::internal::CaptureStderr();
  IException e(nullptr, 3);
  e.writeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\nIException exception thrown.\n   Location information is unavailable.\n"
            "   Error ID is 3\n   Exception text is unavailable.\n");
  // The trace was null before this call, yet the call returns &trace. So installTrace returns the
  // trace it has just installed, not the one it replaced.
  EXPECT_EQ(IException::installTrace(&trace), &trace);
  EXPECT_EQ(IExceptionTraceHolder::currentTrace(), &trace);
}

TEST_F(ExceptionTest, AssertionFailureReportsThenThrows) {
  try {
    // throwAssertionFailure writes the report through the trace before it throws. FAIL catches the
    // case where it returns instead.
    IException::throwAssertionFailure("x > 0", IThrowLocation("t.cpp", "check", 44));
    FAIL();
  } catch (IAssertionFailure& e) {
    EXPECT_EQ(e.queryLocationCount(), 1u);
  }
  ASSERT_EQ(trace.lines.size(), 4u);
  // A location was recorded, so the header has no leading newline. The asserted expression is the
  // only text, on the fourth line.
  EXPECT_EQ(trace.lines[0], "IAssertionFailure exception thrown.\n   function: check\n   file: t.cpp\n   line: 44.");
  EXPECT_EQ(trace.lines[3], "      x > 0");
}

TEST_F(ExceptionTest, StopProgramTerminates) {
  // stopProgram ends the process. EXPECT_DEATH runs it in a child, and the empty pattern accepts
  // any output.
  EXPECT_DEATH(IException(nullptr).stopProgram(), "");
}

}  // namespace
