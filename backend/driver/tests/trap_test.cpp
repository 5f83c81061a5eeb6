// The trap report after a fault and the termination text on SIGTERM, seen
// from outside the process that received them.
#include <string>

#include <gtest/gtest.h>

#include "kq_test_support.h"

namespace {

// The child program is looked up in the tests folder under the toolset's binary directory.
std::string trap_child() { return std::string(TOOLSET_BINARY_DIR) + "/tests/kq_trap_child"; }

TEST(TrapReport, FaultIsReportedWithFileFunctionAndLine) {
  struct {
    const char* file; const char* function; const char* line; std::string tail;
  } cases[] = {
      {"prog.c", "compute", "42", " occured in file prog.c, function compute, at line 42.\n"},
      {"-", "-", "0", " occured in file (N/A), function (N/A).\n"},
      {"x.c", "-", "-1", " occured in file x.c, function (N/A).\n"},
      {"x.c", "f", "0x80000007", " occured in file x.c, function f, in loop starting at line 7.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    kqtest::run_result r = kqtest::run_program(trap_child(), {trap_child(), "segv", c.file, c.function, c.line});
    EXPECT_EQ(r.exit_code, 16);
    const std::string before = "output before the trap\n";
    // The line the child printed before faulting must come ahead of the report, so the handler's
    // output follows it on standard output.
    ASSERT_EQ(r.out.compare(0, before.size(), before), 0) << r.out;
    std::string report = r.out.substr(before.size());
    // "Exception #C0000005:<address>" then the place.
    EXPECT_EQ(report.compare(0, 20, "Exception #C0000005:"), 0) << report;
    ASSERT_GE(report.size(), c.tail.size());
    EXPECT_EQ(report.substr(report.size() - c.tail.size()), c.tail);
    EXPECT_EQ(r.err, "");
  }
}

TEST(TrapReport, TerminationSignal) {
  kqtest::run_result r = kqtest::run_program(trap_child(), {trap_child(), "term", "a.c", "f", "3"},
                                             {}, {}, /*stop_after_ready=*/true);
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, "output before the trap\n");   // flushed by the handler
  // Standard error carries the child's "ready" and then the handler's line, which ends in a
  // carriage return and line feed.
  EXPECT_EQ(r.err, "ready\nTerm signal exception received and executed\r\n");
}

}  // namespace
