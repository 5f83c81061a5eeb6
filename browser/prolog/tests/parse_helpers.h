// Test helper: a term read from text, as the engine's tests in-process read
// their goals and clauses.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "prolog/reader.h"

namespace prolog_test {

// Reads one term (the final " ." is added); the caller deletes it.
inline prolog::ParsedTerm* read(const std::string& text) {
  prolog::StringInStream in(text + " .");
  prolog::ParsedTerm* p = nullptr;
  prolog::read_term(in, &p);
  EXPECT_NE(p, nullptr) << text;
  return p;
}

}  // namespace prolog_test
