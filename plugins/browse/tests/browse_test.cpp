// The browse record's checks and the browser's parameters, each command
// read back by the browser's own command-line reader after the host's part
// (the substitution marks replaced, the text split into arguments at blanks
// outside double quotes, the quotes removed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "ui/ui.h"

using namespace browseopt;

namespace {

// The host's split: blanks outside double quotes separate; quotes go.
std::vector<std::string> host_arguments(const std::string& command) {
  // Blanks outside quotes split, runs of blanks give no empty arguments, and any = true lets ""
  // stand as an empty argument.
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

// Only the first of each mark is removed; the blanks around it are left for the split to drop.
std::string replace_marks(std::string command) {
  for (const char* mark : {"%a", "%z"}) {
    const size_t at = command.find(mark);
    if (at != std::string::npos) command.erase(at, 2);
  }
  return command;
}

// The reader's environment: the working directory /cwd, no file exists, and paths run up to 260.
APIRET fixed_dir(std::string& dir) {
  dir = "/cwd";
  return NO_ERROR;
}
bool nothing_exists(const char*) { return false; }
std::size_t max_path() { return 260; }
const browser::CommandLineEnvironment kEnv{fixed_dir, nothing_exists, max_path};

browser::CommandLine parsed(const std::string& command) {
  std::vector<std::string> args = host_arguments(replace_marks(command));
  // argv[0] is the program name, so the parsed arguments start at index 1.
  std::vector<const char*> argv{"ktvl"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  browser::CommandLine line;
  browser::parse_command_line(static_cast<int>(argv.size()), argv.data(), line, kEnv);
  return line;
}

std::string compose(const Options& o) {
  // 4000 bytes fits every case, so a non-zero result fails the expectation.
  std::vector<char> buffer(4000);
  size_t length = 0;
  EXPECT_EQ(compose_browse_command(o, buffer.size(), buffer.data(), nullptr, &length), 0u);
  return std::string(buffer.data(), length);
}

struct Expect {
  std::string scope;
  char e, m, d;
  int verbosity;
  std::vector<std::string> headers, include_dirs, sources, files;
};

TEST(BrowseCommand, ReadBackByTheBrowsersCommandLine) {
  struct Case {
    const char* what;
    Options options;
    std::string command;  // empty: not compared
    Expect expect;
  };
  // Choices in the order variables, enumerators, macros, typedefs, verbosity; strings in
  // StringIndex order: browser dirs, exclude headers, masks, sources.
  auto make = [](std::array<uint32_t, 5> choices, std::array<std::string, 4> strings) {
    Options o = default_options();
    const size_t at[] = {kVariables, kEnumerators, kMacros, kTypedefs, kVerbosity};
    for (size_t i = 0; i < 5; ++i) o.set_choice(at[i], choices[i]);
    o.strings = strings;
    return o;
  };
  // In the third case {3,0,1,0,2} gives member+global, Fe+, Fm-, Fd+ and V2. The headers " a.h ;
  // \"my h.h\" " split to -X"a.h";"my h.h", and the -B entries come back as include_dirs.
  const std::vector<Case> cases = {
      {"the defaults", default_options(), "-Fvall -Fe+ -Fm+ -Fd+ -V0  %a %z", {"all", '+', '+', '+', 0, {}, {}, {}, {}}},
      {"every choice off", make({1, 1, 1, 1, 1}, {"", "", "", ""}), "-Fvnone -Fe- -Fm- -Fd- -V1  %a %z",
       {"none", '-', '-', '-', 1, {}, {}, {}, {}}},
      {"lists with blanks, quotes and line feeds",
       make({3, 0, 1, 0, 2}, {"/b1;\n/b 2", " a.h ; \"my h.h\" ", "", "src\r\nsrc2;"}),
       "-Fvmember+global -Fe+ -Fm- -Fd+ -V2 -X\"a.h\";\"my h.h\" -S\"src\";\"src2\" -B\"/b1\";\"/b 2\"  %a %z",
       {"member+global", '+', '-', '+', 2, {"a.h", "my h.h"}, {"/b1", "/b 2"}, {"src", "src2"}, {}}},
      {"masks copied as they stand", make({2, 0, 0, 0, 0}, {"", "", "*.tvl *.h", ""}),
       "-Fvglobal -Fe+ -Fm+ -Fd+ -V0 *.tvl *.h  %a %z",
       {"global", '+', '+', '+', 0, {}, {}, {}, {"*.tvl", "*.h"}}},
      {"a quoted mask with a blank", make({0, 0, 0, 0, 0}, {"", "", "\"my files/x.tvl\" z.tvl", ""}),
       "-Fvall -Fe+ -Fm+ -Fd+ -V0 \"my files/x.tvl\" z.tvl  %a %z",
       {"all", '+', '+', '+', 0, {}, {}, {}, {"my files/x.tvl", "z.tvl"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(check_values(c.options), 0u);
    const std::string command = compose(c.options);
    if (!c.command.empty()) {
      EXPECT_EQ(command, c.command);
    }
    const browser::CommandLine line = parsed(command);
    const browser::LoadOptions& o = line.options;
    EXPECT_STREQ(o.facts.scope, c.expect.scope.c_str());
    EXPECT_EQ(o.facts.switch_e, static_cast<uint32_t>(c.expect.e));
    EXPECT_EQ(o.facts.switch_m, static_cast<uint32_t>(c.expect.m));
    EXPECT_EQ(o.facts.switch_d, static_cast<uint32_t>(c.expect.d));
    EXPECT_EQ(o.verbosity, c.expect.verbosity);
    EXPECT_EQ(o.facts.header_files, c.expect.headers);
    EXPECT_EQ(o.include_dirs, c.expect.include_dirs);
    EXPECT_EQ(line.source_dirs, c.expect.sources);
    EXPECT_EQ(o.browser_files, c.expect.files);
    EXPECT_FALSE(line.help_at_start);
  }
}

TEST(BrowseCommand, FullAtExactCapacityAndOneByteMore) {
  // 32 characters: the last piece " %a %z" starts at 26 and needs 26 + 6 + 1 < capacity, so 33 is
  // refused and 34 accepted.
  const std::string expect = "-Fvall -Fe+ -Fm+ -Fd+ -V0  %a %z";
  std::vector<char> buffer(expect.size() + 2);
  // Each piece needs its own length and one byte more than the text below it.
  EXPECT_EQ(compose_browse_command(default_options(), expect.size() + 1, buffer.data(), nullptr), 8u);
  EXPECT_EQ(compose_browse_command(default_options(), expect.size() + 2, buffer.data(), nullptr), 0u);
  EXPECT_EQ(std::string(buffer.data()), expect);
}

TEST(BrowseCommand, MarksEveryFileUsed) {
  // Three entries, each starting as not applicable; composition must mark every one used and set
  // used_count to 3.
  std::vector<char> block(sizeof(file_list) + 2 * sizeof(file_entry));
  auto* files = reinterpret_cast<file_list*>(block.data());
  files->count = 3;
  const char* names[] = {"a.tvl", "b.c", "notes.txt"};
  for (int i = 0; i < 3; ++i) files->files[i] = {kFileNotApplicable, names[i]};
  char buffer[200];
  ASSERT_EQ(compose_browse_command(default_options(), sizeof buffer, buffer, files), 0u);
  EXPECT_EQ(files->used_count, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(files->files[i].flags, kFileUsed);
}

// Serialises, then overwrites bytes 8..13 with the given version.
std::vector<uint8_t> record_with(std::array<std::string, 4> strings, const char* version = "020000") {
  Options o = default_options();
  o.strings = strings;
  std::vector<uint8_t> r = serialise_options(o);
  std::memcpy(r.data() + 8, version, 6);
  return r;
}

// A record laid out by hand: the offsets at 44, 48, 52 and 56 name the
// browser-file directories, exclude header files, file masks and source
// directories, here stored in the reverse order.
TEST(BrowseRecord, ReadsTheStoredLayout) {
  std::vector<uint8_t> r(72, 0);
  std::memcpy(r.data(), "ZEQCKTVL020000", 14);
  r[14] = 1;
  r[kVariables] = 2;
  r[kVerbosity] = 1;
  // Stored in reverse: srcdir at 72, x.tvl at 79, a.h at 85 and bindir at 89, each offset below
  // 256 so one byte is enough.
  const char* texts[] = {"srcdir", "x.tvl", "a.h", "bindir"};  // at 56, 52, 48, 44
  const size_t fields[] = {56, 52, 48, 44};
  for (int i = 0; i < 4; ++i) {
    r[fields[i]] = static_cast<uint8_t>(r.size());
    r.insert(r.end(), texts[i], texts[i] + std::strlen(texts[i]) + 1);
  }
  Options o;
  ASSERT_EQ(relocate_options(r, o), 0u);
  EXPECT_EQ(o.strings, (std::array<std::string, 4>{"bindir", "a.h", "x.tvl", "srcdir"}));
  EXPECT_EQ(o.choice(kVariables), 2u);
  EXPECT_EQ(o.choice(kVerbosity), 1u);
  // Written back in the stored order: directories, headers, masks, sources.
  const std::vector<uint8_t> w = serialise_options(o);
  // The offsets are 72, 79, 83 and 89, since bindir, a.h and x.tvl take 7, 4 and 6 bytes with
  // their NULs.
  EXPECT_EQ(w[44], 72);
  EXPECT_EQ(w[48], 72 + 7);
  EXPECT_EQ(w[52], 72 + 7 + 4);
  EXPECT_EQ(w[56], 72 + 7 + 4 + 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()) + 72, w.size() - 72),
            std::string("bindir\0a.h\0x.tvl\0srcdir\0", 24));
}

TEST(BrowseRecord, ChecksLengthsOffsetsAndValues) {
  std::vector<uint8_t> good = record_with({"bin", "a.h", "x.tvl", "src"});
  // 76 plus 14 is 90 bytes.
  EXPECT_EQ(good.size(), 76u + 3 + 3 + 5 + 3);
  std::vector<uint8_t> into_header = good;
  // Offset 10 lies inside the 72-byte header.
  into_header[44] = 10;
  std::vector<uint8_t> beyond = good;
  // Little-endian 65535, past the 90-byte record.
  beyond[52] = 0xFF;
  beyond[53] = 0xFF;
  // The offsets still point at 72 and beyond, which lie outside a 72-byte record.
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 72);
  // Dropping the last NUL leaves "src" with no end inside the record.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<uint8_t> bad_choice = good;
  bad_choice[kVariables] = 4;
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"a written record", good, 0},
      {"an offset into the header", into_header, kMsgBadRecord},
      {"an offset beyond the end", beyond, kMsgBadRecord},
      {"the header alone, offsets set", header_only, kMsgBadRecord},
      {"the last string cut", cut, kMsgBadRecord},
      {"a variables choice of 4", bad_choice, kMsgBadRecord},
      {"a mask read as an option", record_with({"", "", "a.tvl -Fvnone", ""}), kMsgBadRecord},
      {"a quoted mask read as an option", record_with({"", "", "\"-Fvnone\"", ""}), kMsgBadRecord},
      {"a mask with an unpaired quote", record_with({"", "", "a.tvl \"b.tvl", ""}), kMsgBadRecord},
      {"a lone quote as a mask", record_with({"", "", "\"", ""}), kMsgBadRecord},
      {"masks across lines", record_with({"", "", "a.tvl\nb.tvl", ""}), kMsgBadRecord},
      {"masks separated by ';'", record_with({"", "", "a.tvl;b.tvl", ""}), 0},
      {"a mask read as a switch", record_with({"", "", "/Xfoo", ""}), kMsgBadRecord},
      {"a mask asking for help", record_with({"", "", "?", ""}), kMsgBadRecord},
      {"a Linux path as a mask", record_with({"", "", "/home/x.tvl", ""}), 0},
      {"a quote inside an entry", record_with({"a\" -Fvnone \"b", "", "", ""}), kMsgBadRecord},
      {"a quoted entry", record_with({"\"my dir\"", "", "", ""}), 0},
      {"71 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 71), kMsgBadRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is copied and asked to drop spare capacity, so its storage ends close to the
    // record's last byte.
    std::vector<uint8_t> exact(c.record);
    exact.shrink_to_fit();
    Options out;
    EXPECT_EQ(relocate_options(exact, out), c.result);
  }
  // Only the version differs, so classification gets past the signature to bad_version.
  EXPECT_EQ(classify_record(record_with({"", "", "", ""}, "010000")), RecordKind::bad_version);
  Options back;
  ASSERT_EQ(relocate_options(good, back), 0u);
  EXPECT_EQ(back.strings, (std::array<std::string, 4>{"bin", "a.h", "x.tvl", "src"}));
  // Serialising the read-back options gives the same bytes as the written record.
  EXPECT_EQ(serialise_options(back), good);
}

}  // namespace
