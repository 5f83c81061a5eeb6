// The library's own throws: the text comes from the message file, the
// exception records the engine's source file and line, reports itself to the
// current trace and is then thrown.
#pragma once

#include <memory>

#include "qvrncc/iexcept.h"
#include "qvrncc/itext.h"

namespace qvrncc {

enum TextId : uint32_t { kKeyNotContained = 11 };

template <class Exception>
[[noreturn]] void throwReportedText(const char* text, const char* sourceFile, int32_t line) {
  Exception exception(text, 0, 0);
  exception.recordLocation(IThrowLocation(sourceFile, nullptr, line));
  exception.writeReport();
  throw exception;
}

template <class Exception>
[[noreturn]] void throwReported(uint32_t textId, const char* sourceFile, int32_t line) {
  // The text object may be missing when memory is short: the exception then
  // carries no text.
  std::unique_ptr<IBExceptionText> text(lookupExceptionText(textId));
  throwReportedText<Exception>(text ? text->currentText() : nullptr, sourceFile, line);
}

}  // namespace qvrncc
