// The profile file reader: malformed files are rejected with the right error.
#include <gtest/gtest.h>

#include <string>

#include "profile_file.h"

namespace {

// Builds the bytes with the string's own length, so the embedded NUL bytes in the cases below are
// kept.
std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(ProfileFile, RejectsMalformedFiles) {
  using prf::ReadError;
  struct Case {
    const char* what;
    std::string bytes;
    ReadError error;
  };
  // The layout, as the cases below read it: "PRF1", a four-byte application count (1), a two-byte
  // name length with name "A", a four-byte key count (1), then key "K" with a four-byte value
  // length (2) and value "xy", 24 bytes in all.
  const std::string one_app = std::string("PRF1\1\0\0\0", 8) + std::string("\1\0A\1\0\0\0", 7) +
                              std::string("\1\0K\2\0\0\0xy", 9);
  const std::string pad(14, 'x');  // keeps the counts plausible for the size
  // Each case corrupts one field of one_app. For example, "huge value length" keeps the first 18
  // bytes and swaps the last 6 (length and "xy") for an all-ones length before "xy".
  const Case cases[] = {
      {"empty file is an empty profile", "", ReadError::none},
      {"one key", one_app, ReadError::none},
      {"wrong magic", "PRF2" + one_app.substr(4), ReadError::bad_magic},
      {"short magic", "PR", ReadError::bad_magic},
      {"no count", "PRF1", ReadError::truncated},
      {"value runs past the end", one_app.substr(0, one_app.size() - 1), ReadError::truncated},
      {"huge application count", std::string("PRF1\xff\xff\xff\xff", 8) + one_app.substr(8), ReadError::truncated},
      {"huge key count", std::string("PRF1\1\0\0\0\1\0A\xff\xff\xff\x7f", 15) + one_app.substr(15),
       ReadError::truncated},
      {"huge value length", one_app.substr(0, one_app.size() - 6) + std::string("\xff\xff\xff\xffxy", 6),
       ReadError::truncated},
      {"empty application name", std::string("PRF1\1\0\0\0\0\0", 10) + pad, ReadError::empty_name},
      {"application without keys", std::string("PRF1\1\0\0\0\1\0A\0\0\0\0", 15) + pad, ReadError::empty_app},
      {"duplicate key", std::string("PRF1\1\0\0\0\1\0A\2\0\0\0", 15) + std::string("\1\0K\0\0\0\0", 7) +
                            std::string("\1\0K\0\0\0\0", 7),
       ReadError::duplicate_name},
      {"trailing byte", one_app + "!", ReadError::trailing_bytes},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the case's description, since one loop runs them all.
    SCOPED_TRACE(c.what);
    prf::Profile p;
    EXPECT_EQ(prf::read_profile(bytes_of(c.bytes), p), c.error);
    if (c.error == ReadError::none) {
      // Successful reads must write back byte for byte. An empty input writes as the magic with a
      // zero application count (8 bytes).
      EXPECT_EQ(prf::write_profile(p), bytes_of(c.bytes.empty() ? std::string("PRF1\0\0\0\0", 8) : c.bytes));
    }
  }
}

}  // namespace
