// Each diagram program, started by its OS/2 name as KSYLVO starts it, gets the
// trace file as its one argument, blanks and all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "os2/os2.h"
#include "pm_testkit.h"
#include "trace_common.h"

namespace {

namespace fs = std::filesystem;

// Each diagram program's main appends one line per start to the file TOOLSET_DIAGRAM_LOG names, so
// this one log collects the lines of all four programs in turn.
TEST(DiagramStubs, EachGetsTheTraceFileAsOneArgument) {
  pmtest::Driver driver;
  const fs::path dir = fs::temp_directory_path() / ("diagram_stubs." + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "diagrams.log";
  setenv("TOOLSET_DIAGRAM_LOG", log.c_str(), 1);
  const std::string bin = BIN_DIR;
  setenv(PROGRAM_MAP_VARIABLE,
         ("MIRVEL.EXE=" + bin + "/mirvel;PEMBRAL.EXE=" + bin + "/pembral;VOSK.EXE=" + bin + "/vosk;TALORIN.EXE=" + bin +
          "/talorin")
             .c_str(),
         1);
  // The "my traces" folder puts a blank in the trace path, so the expected line only matches when
  // the path arrives as one bracketed argument and not split in two.
  const std::string trace = (dir / "my traces" / "PROG.TRC").string();
  std::string expected;
  for (const char* program : {"MIRVEL.EXE", "PEMBRAL.EXE", "VOSK.EXE", "TALORIN.EXE"}) {
    SCOPED_TRACE(program);
    // The length of the log expected so far; the wait below looks only for growth past it.
    const std::size_t lines_before = expected.size();
    ASSERT_EQ(trace_common::startDiagramProgram(program, trace.c_str()), NO_ERROR);
    // The expected line starts with the program name cut at its dot, e.g. "MIRVEL.EXE" gives
    // "MIRVEL".
    std::string name(program, std::strchr(program, '.'));
    expected += name + " [" + trace + "]\n";
    std::string got;
    // Polls up to 300 times, 10 ms apart (about 3 s), until the log has grown and ends in a line
    // feed, so a half-written line is never compared.
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(log);
      got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (got.size() > lines_before && got.back() == '\n') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Comparing the whole log also shows that no earlier program added a line of its own.
    EXPECT_EQ(got, expected);
  }
  fs::remove_all(dir);
}

}  // namespace
