// The Text window's pieces without windows: line ends read in pieces and
// written back, and where a source file is looked for.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/text_window.h"

namespace {

using browser::LineEndReader;

// Reads `bytes` cut into pieces at the given offsets.
std::string read_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts, bool* crlf = nullptr) {
  // One reader serves every piece, so a CR LF split across two feeds still reads as one line end.
  LineEndReader reader;
  std::string out;
  std::size_t from = 0;
  // Cuts must rise and stay within the bytes, or the size cut - from wraps round; e.g.
  // "a\r\nb\r\n" with {2} feeds "a\r", then "\nb\r\n".
  for (std::size_t cut : cuts) {
    out += reader.feed(bytes.data() + from, cut - from);
    from = cut;
  }
  out += reader.feed(bytes.data() + from, bytes.size() - from);
  // finish() yields what the last feed left undecided, such as a CR that ended the input, which
  // the cases expect kept.
  out += reader.finish();
  if (crlf) *crlf = reader.first_line_crlf();
  return out;
}

TEST(TextLineEnds, ReadInPieces) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> cuts;
    std::string text;
    bool first_crlf;
  };
  // first_crlf follows the first line end alone: "a\nb\r\n" gives false, and a lone CR stays in
  // the text.
  const Case cases[] = {
      {"crlf whole", "a\r\nb\r\n", {}, "a\nb\n", true},
      {"pair split between pieces", "a\r\nb\r\n", {2}, "a\nb\n", true},
      {"every byte a piece", "ab\r\ncd\r\n", {1, 2, 3, 4, 5, 6, 7}, "ab\ncd\n", true},
      {"lf only", "a\nb\n", {1}, "a\nb\n", false},
      {"first line lf, later crlf", "a\nb\r\n", {}, "a\nb\n", false},
      {"lone cr kept", "a\rb\n", {}, "a\rb\n", false},
      {"cr at the end of the file", "a\r", {1}, "a\r", false},
      {"cr ending a piece, no lf next", "a\rb", {2}, "a\rb", false},
      {"empty", "", {}, "", false},
  };
  for (const Case& c : cases) {
    bool crlf = false;
    EXPECT_EQ(read_in_pieces(c.bytes, c.cuts, &crlf), c.text) << c.name;
    EXPECT_EQ(crlf, c.first_crlf) << c.name;
  }
}

TEST(TextLineEnds, WrittenBackAsRead) {
  EXPECT_EQ(browser::to_file_line_ends("a\nb\n", true), "a\r\nb\r\n");
  EXPECT_EQ(browser::to_file_line_ends("a\nb", false), "a\nb");
  // Read and written back, a file comes out byte for byte.
  for (std::string file : {std::string("x\r\ny\r\n\r\nz"), std::string("x\ny\n")}) {
    bool crlf = false;
    std::string text = read_in_pieces(file, {3}, &crlf);
    EXPECT_EQ(browser::to_file_line_ends(text, crlf), file);
  }
}

// Stands in for the file system: exists() is true only for paths in g_files, so no lookup touches
// the disk.
std::set<std::string> g_files;
bool exists(const std::string& p) { return g_files.count(p) != 0; }

TEST(TextSourceFiles, FoundAlongTheSourceDirectories) {
  g_files = {"/src/a/main.cpp", "/src/b/shape.h", "/src/b/main.cpp"};
  const std::vector<std::string> dirs = {"/src/a", "/src/b/"};
  struct Case {
    std::string path;
    std::string found;
  };
  // Directories are tried in order with the path's file name, so main.cpp, in both, gives /src/a;
  // found nowhere, the bare file name comes back.
  const Case cases[] = {
      {"main.cpp", "/src/a/main.cpp"},
      {"C:\\old\\shape.h", "/src/b/shape.h"},
      {"/elsewhere/shape.h", "/src/b/shape.h"},
      {"D:\\x\\util.h", "util.h"},
      {"util.h", "util.h"},
  };
  for (const Case& c : cases) EXPECT_EQ(browser::find_source_file(c.path, dirs, exists), c.found) << c.path;
  // Without source directories the path is kept as it is.
  EXPECT_EQ(browser::find_source_file("C:\\old\\shape.h", {}, exists), "C:\\old\\shape.h");
  EXPECT_TRUE(browser::path_has_directory("a\\b"));
  EXPECT_TRUE(browser::path_has_directory("a/b"));
  EXPECT_FALSE(browser::path_has_directory("ab"));
}

}  // namespace
