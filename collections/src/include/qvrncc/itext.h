// Exception texts looked up by text id in the message file named by KOLTAMSG
// ("QVRNC01E.MSG" when unset), with built-in English fallbacks.
#pragma once

#include <cstdint>

#include "qvrncc/iexcept.h"

class IBExceptionText {
 public:
  // Fetches message `id` from messageFile with up to nine inserts (the
  // inserts end at the first null one). Without a file, or when the message
  // service fails, the text is "Unable to load text from message file.".
  IBExceptionText(uint32_t id, const char* messageFile, const char* insert1 = nullptr,
                  const char* insert2 = nullptr, const char* insert3 = nullptr,
                  const char* insert4 = nullptr, const char* insert5 = nullptr,
                  const char* insert6 = nullptr, const char* insert7 = nullptr,
                  const char* insert8 = nullptr, const char* insert9 = nullptr);
  IBExceptionText(const IBExceptionText& other);
  IBExceptionText& operator=(const IBExceptionText& other);
  ~IBExceptionText();

  const char* currentText() const;
  const char* text() const;  // the second accessor; same as currentText
  // Replaces a text that did not come from the message file by a copy of text.
  IBExceptionText& useFallbackText(const char* text);
  IBoolean isLoaded() const { return loaded_; }

 private:
  char* text_;
  int32_t loaded_;
};

// The text object for a text id, on the heap (the caller deletes it); its text
// is the fallback with a note on KOLTAMSG when the message file cannot supply
// it. Null when the object itself cannot be allocated.
IBExceptionText* lookupExceptionText(uint32_t id);
