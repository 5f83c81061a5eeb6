// Exhausted memory while exceptions are built, copied and reported, and
// while texts are looked up: each allocation of the library is failed in
// turn through a replaced operator new. Nothing may crash, throw a second
// exception or leak.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "qvrncc/iexcept.h"
#include "qvrncc/itext.h"

namespace {
long failCountdown = -1;  // the nothrow allocation to fail: 0 = the next one
long nothrowCalls = 0;
void* gatedAllocate(size_t n) {
  ++nothrowCalls;
  if (failCountdown == 0) {
    failCountdown = -1;
    return nullptr;
  }
  if (failCountdown > 0) --failCountdown;
  return std::malloc(n ? n : 1);
}
}  // namespace

// Every form is replaced so that allocation and release always match.
void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return gatedAllocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return gatedAllocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

class RecordingTrace : public ExceptionTrace {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Runs `body` once per allocation it makes, failing that allocation.
template <class Body>
void failEachAllocation(Body body) {
  failCountdown = -1;
  nothrowCalls = 0;
  body();
  long total = nothrowCalls;
  ASSERT_GT(total, 0);
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    failCountdown = k;
    body();
    failCountdown = -1;
  }
}

TEST(OutOfMemory, ExceptionBuildingAndCopyingDegradeQuietly) {
  failEachAllocation([] {
    IException e("first");
    e.pushText("second").extendTopText("+more");
    IException copy(e);
    EXPECT_LE(copy.queryTextCount(), e.queryTextCount());
    for (uint32_t i = 0; i < copy.queryTextCount(); ++i) EXPECT_NE(copy.queryText(i), nullptr);
  });
}

TEST(OutOfMemory, ReportWithoutItsBufferGoesToStderr) {
  RecordingTrace trace;
  IException::installTrace(&trace);
  IException e("text", 5);
  failCountdown = 0;
  ::testing::internal::CaptureStderr();
  e.writeReport();
  std::string written = ::testing::internal::GetCapturedStderr();
  IException::installTrace(nullptr);
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(written,
            "\nIException exception thrown.\n   Location information is unavailable.\n"
            "   Error ID is 5\n   Exception text is:\n      text\n");
}

TEST(OutOfMemory, TextLookupDegradesToNullOrFallback) {
  setenv("KOLTAMSG", (std::string(TOOLSET_BINARY_DIR) + "/bin/QVRNC01E.MSG").c_str(), 1);
  failEachAllocation([] {
    IBExceptionText* text = lookupExceptionText(11);
    if (text) {
      // Whatever could be had: the message, the fallback, the last resort or nothing.
      if (text->currentText()) {
        EXPECT_GT(std::string(text->currentText()).size(), 0u);
      }
      delete text;
    }
  });
  unsetenv("KOLTAMSG");
}

}  // namespace
