// Exception texts from the message file, with the built-in English fallbacks.
#include <cstdlib>
#include <cstring>
#include <new>

#include "nohandler.h"
#include "os2/os2.h"
#include "qvrncc/itext.h"

using qvrncc::copyText;
using qvrncc::NewHandlerOff;

namespace {

// Size of both the message service's output buffer and the fallback text built in
// lookupExceptionText.
constexpr ULONG kMessageBufferSize = 512;
// Environment variable naming the message file; kDefaultMessageFile is used when it is unset.
constexpr char kMessageVariable[] = "KOLTAMSG";
constexpr char kDefaultMessageFile[] = "QVRNC01E.MSG";
constexpr char kUnableToLoad[] = "Unable to load text from message file.";

// Fallback texts by text id (index 0 serves every unknown id).
constexpr const char* kFallbackTexts[] = {
    "unknown exception text",
    "child already exists",
    "collection is empty",
    "cursor not contained in collection",
    "cursor not for given collection",
    "cursor not for this collection",
    "identical collection",
    "invalid cursor",
    "invalid position",
    "invalid replacement",
    "key already exists",
    "key not contained",
    "collection is unbounded",
    "out of memory",
    "root already exists",
};
// Highest id with its own fallback text, 14 here; lookupExceptionText sends larger ids to index 0.
constexpr uint32_t kLastTextId = sizeof(kFallbackTexts) / sizeof(kFallbackTexts[0]) - 1;

// Appends within size bytes of an already terminated buffer, cutting the text to keep the
// terminator: size 10, used 7 and a 5-byte text copy 2 bytes. A full buffer is left as is.
void append(char* buffer, size_t size, const char* text) {
  size_t used = std::strlen(buffer);
  size_t length = std::strlen(text);
  if (used + 1 >= size) return;
  if (length > size - 1 - used) length = size - 1 - used;
  std::memcpy(buffer + used, text, length);
  buffer[used + length] = '\0';
}

}  // namespace

// text_ ends as the loaded message, else a copy of kUnableToLoad, else null when that copy fails
// too; a null messageFile skips the lookup.
IBExceptionText::IBExceptionText(uint32_t id, const char* messageFile, const char* insert1,
                                 const char* insert2, const char* insert3, const char* insert4,
                                 const char* insert5, const char* insert6, const char* insert7,
                                 const char* insert8, const char* insert9)
    : text_(nullptr), loaded_(0) {
  NewHandlerOff off;
  if (messageFile) {
    PCHAR inserts[9] = {const_cast<PCHAR>(insert1), const_cast<PCHAR>(insert2),
                        const_cast<PCHAR>(insert3), const_cast<PCHAR>(insert4),
                        const_cast<PCHAR>(insert5), const_cast<PCHAR>(insert6),
                        const_cast<PCHAR>(insert7), const_cast<PCHAR>(insert8),
                        const_cast<PCHAR>(insert9)};
    ULONG insertCount = 0;
    while (insertCount < 9 && inserts[insertCount]) ++insertCount;
    char* buffer = new (std::nothrow) char[kMessageBufferSize];
    if (buffer) {
      ULONG length = 0;
      APIRET rc = DosGetMessage(inserts, insertCount, buffer, kMessageBufferSize, id,
                                const_cast<PSZ>(messageFile), &length);
      loaded_ = rc == NO_ERROR ? 1 : 0;
      if (loaded_) {
        // The service reports at most the buffer's size; never read past it.
        if (length > kMessageBufferSize) length = kMessageBufferSize;
        // A trailing CR LF pair is dropped.
        if (length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n') length -= 2;
        // The text stops at a NUL inside the reported length; the rest of the copy is zeroed.
        size_t kept = strnlen(buffer, length);
        text_ = new (std::nothrow) char[length + 1];
        if (text_) {
          std::memset(text_, 0, length + 1);
          std::memcpy(text_, buffer, kept);
        }
      }
      delete[] buffer;
    }
  }
  if (!text_) text_ = copyText(kUnableToLoad);
}

IBExceptionText::IBExceptionText(const IBExceptionText& other)
    : text_(copyText(other.text_)), loaded_(other.loaded_) {}

IBExceptionText& IBExceptionText::operator=(const IBExceptionText& other) {
  // The guard is needed because text_ is freed before other.text_ is copied.
  if (this == &other) return *this;
  loaded_ = other.loaded_;
  delete[] text_;
  text_ = copyText(other.text_);
  return *this;
}

IBExceptionText::~IBExceptionText() { delete[] text_; }

const char* IBExceptionText::currentText() const { return text_; }
const char* IBExceptionText::text() const { return text_; }

IBExceptionText& IBExceptionText::useFallbackText(const char* text) {
  // A fallback replaces only a text that did not load; if its copy fails the current text stays.
  if (!text || loaded_) return *this;
  char* copy = copyText(text);
  if (copy) {
    delete[] text_;
    text_ = copy;
  }
  return *this;
}

IBExceptionText* lookupExceptionText(uint32_t id) {
  const char* messageFile = std::getenv(kMessageVariable);
  if (!messageFile) messageFile = kDefaultMessageFile;

  // The fallback, the id's text plus a note naming the variable, is built before the lookup and
  // used only when the message does not load.
  char fallback[kMessageBufferSize] = "";
  append(fallback, sizeof fallback, kFallbackTexts[id <= kLastTextId ? id : 0]);
  append(fallback, sizeof fallback, " \n IBExceptionText load failure \n");
  append(fallback, sizeof fallback, " The environment variable: ");
  append(fallback, sizeof fallback, kMessageVariable);
  append(fallback, sizeof fallback, "\n must contain the name of a valid message file.\n");

  NewHandlerOff off;
  // The result is null when allocation fails; otherwise the caller owns it.
  IBExceptionText* text = new (std::nothrow) IBExceptionText(id, messageFile);
  if (text) text->useFallbackText(fallback);
  return text;
}
