// An exception's report and the trace objects that receive it.
//
// Report lines, in order:
//   location   "%s exception thrown.\n   function: %s\n   file: %s\n   line: %d."
//              or "\n%s exception thrown.\n   Location information is unavailable."
//   error id   "   Error ID is %d" or "   Error ID is unavailable."
//   texts      "   Exception text is:" then "      %s" per text, oldest first,
//              or "   Exception text is unavailable."
// Each line is formatted into a 512-byte buffer (a longer line is cut) and
// handed to the current trace; without the buffer the lines go straight to
// stderr, each with "\n".
#include <cstdio>
#include <new>

#include "nohandler.h"
#include "qvrncc/iexcept.h"

namespace {

constexpr size_t kLineBufferSize = 512;

class StderrTrace final : public ExceptionTrace {
 public:
  void writeLine(const char* line) override { std::fprintf(stderr, "%s\n", line); }
};

// Deletes the default trace object when the library is unloaded.
struct DefaultTraceReaper {
  ~DefaultTraceReaper() {
    delete static_cast<StderrTrace*>(traceHolder.defaultTrace);
    traceHolder.defaultTrace = nullptr;
  }
} reaper;

// A null file name is shown as "Unknown", like a missing function name.
const char* fileOrUnknown(const char* file) { return file ? file : "Unknown"; }

}  // namespace

IExceptionTraceHolder traceHolder = {nullptr, nullptr};

ExceptionTrace* IExceptionTraceHolder::currentTrace() {
  if (traceHolder.userTrace) return traceHolder.userTrace;
  if (!traceHolder.defaultTrace) {
    qvrncc::NewHandlerOff off;
    traceHolder.defaultTrace = new (std::nothrow) StderrTrace;
  }
  return traceHolder.defaultTrace;
}

ExceptionTrace* IException::installTrace(ExceptionTrace* trace) {
  traceHolder.userTrace = trace;
  return trace;
}

void IException::writeReport() const {
  qvrncc::NewHandlerOff off;
  char* buffer = new (std::nothrow) char[kLineBufferSize];
  ExceptionTrace* trace = buffer ? IExceptionTraceHolder::currentTrace() : nullptr;
  if (buffer && trace) {
    auto emit = [&](auto... args) {
      std::snprintf(buffer, kLineBufferSize, args...);
      trace->writeLine(buffer);
    };
    if (locationCount_) {
      const IThrowLocation& at = locations_[locationCount_ - 1];
      emit("%s exception thrown.\n   function: %s\n   file: %s\n   line: %d.", className(),
           at.sourceFunction(), fileOrUnknown(at.sourceFile()), at.sourceLine());
    } else {
      emit("\n%s exception thrown.\n   Location information is unavailable.", className());
    }
    if (errorId_)
      emit("   Error ID is %d", static_cast<int>(errorId_));
    else
      emit("   Error ID is unavailable.");
    if (textCount_) {
      emit("   Exception text is:");
      for (uint32_t i = textCount_; i-- > 0;) {
        const char* text = queryText(i);
        emit("      %s", text ? text : "");
      }
    } else {
      emit("   Exception text is unavailable.");
    }
  } else {
    if (locationCount_) {
      const IThrowLocation& at = locations_[locationCount_ - 1];
      std::fprintf(stderr, "%s exception thrown.\n   function: %s\n   file: %s\n   line: %d.\n",
                   className(), at.sourceFunction(), fileOrUnknown(at.sourceFile()), at.sourceLine());
    } else {
      std::fprintf(stderr, "\n%s exception thrown.\n   Location information is unavailable.\n",
                   className());
    }
    if (errorId_)
      std::fprintf(stderr, "   Error ID is %d\n", static_cast<int>(errorId_));
    else
      std::fprintf(stderr, "   Error ID is unavailable.\n");
    if (textCount_) {
      std::fprintf(stderr, "   Exception text is:\n");
      for (uint32_t i = textCount_; i-- > 0;) {
        const char* text = queryText(i);
        std::fprintf(stderr, "      %s\n", text ? text : "");
      }
    } else {
      std::fprintf(stderr, "   Exception text is unavailable.\n");
    }
  }
  delete[] buffer;
}
