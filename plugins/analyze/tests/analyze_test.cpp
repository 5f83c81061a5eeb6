// The analyze record's checks and the trace recorder's command over real
// directories: the program is found along the path list among text files
// and typed by DosQueryAppType; the command buffer grows to exactly the
// size needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analyze/analyze.h"

using namespace analyzeopt;

namespace {

// Opened in binary mode so the ELF bytes, NULs included, are written exactly as given.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 32-bit ELF executable's header.
std::string elf_program() {
  // Only the identification bytes, the type and the machine are set; the rest of the 52 bytes stay
  // zero.
  std::string h(52, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  // ELF class 1, data 1 and version 1 mark a 32-bit, little-endian, current-version file.
  h[4] = 1;
  h[5] = 1;
  h[6] = 1;
  h[16] = 2;  // ET_EXEC
  // e_machine 3, the Intel 386.
  h[18] = 3;
  return h;
}

class AnalyzeTarget : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/analyzeXXXXXX";
    dir = mkdtemp(templ);
    std::system(("mkdir -p '" + dir + "/one' '" + dir + "/two'").c_str());
    write_file(dir + "/one/readme", "text\n");
    write_file(dir + "/two/prog", elf_program());
    write_file(dir + "/two/readme", elf_program());  // behind one/readme on the path
    // The same header with type 3 at byte 16, a shared object, padded out to 52 bytes.
    write_file(dir + "/one/lib.so", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(9, '\0') + "\x03" +
                                        std::string(35, '\0'));
    setenv("TOOLSET_DRIVE_Q", dir.c_str(), 1);
    // The directories are searched in order, so one/ comes before two/.
    path = dir + "/one;" + dir + "/two";
  }
  void TearDown() override {
    unsetenv("TOOLSET_DRIVE_Q");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir, path;
};

// The call count and the last requested size, reset by each test that checks them.
int g_grown = 0;
uint32_t g_grown_to = 0;
void* grow(void* buffer, uint32_t size) {
  ++g_grown;
  g_grown_to = size;
  // Behaves as realloc, so compose_analyze_command can copy into the grown buffer.
  return std::realloc(buffer, size);
}

struct Files {
  // Sized for the list header plus one file_entry per name, with the entries following the header
  // in the same block.
  explicit Files(std::vector<const char*> names) : block(sizeof(file_list) + names.size() * sizeof(file_entry)) {
    list()->count = static_cast<uint32_t>(names.size());
    // Nonzero so the tests can see compose_analyze_command reset it.
    list()->used_count = 7;
    // Flags start at 0, so an entry the search never reaches still shows 0.
    for (size_t i = 0; i < names.size(); ++i) list()->files[i] = {0, names[i]};
  }
  file_list* list() { return reinterpret_cast<file_list*>(block.data()); }
  std::vector<uint32_t> flags() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < list()->count; ++i) out.push_back(list()->files[i].flags);
    return out;
  }
  std::vector<char> block;
};

TEST_F(AnalyzeTarget, PicksTheFirstProgramAlongThePath) {
  struct Case {
    std::vector<const char*> names;
    std::vector<uint32_t> flags;
    uint32_t used;
  };
  const std::vector<Case> cases = {
      // readme is found in one/ first (text); prog in two/; the rest keep their flags.
      {{"readme", "missing", "prog", "readme"}, {2, 2, 1, 0}, 1},
      {{"lib.so", "Q:\\two\\prog"}, {1, 0}, 1},  // a library is taken as found; the rest keep their flags
      {{"Q:\\one\\readme", "Q:\\one"}, {2, 2}, 0},  // no program: the command is still written
  };
  for (const Case& c : cases) {
    Files files(c.names);
    // 64 bytes are more than the 13 needed (3 + 8 + 2), so none of these cases grows the buffer.
    uint32_t size = 64;
    char* command = static_cast<char*>(std::malloc(size));
    ASSERT_EQ(compose_analyze_command("-x \"a b\"", &command, &size, grow, files.list(), path.c_str()), 0u);
    EXPECT_STREQ(command, "%f -x \"a b\"");
    EXPECT_EQ(files.flags(), c.flags) << c.names[0];
    EXPECT_EQ(files.list()->used_count, c.used);
    std::free(command);
  }
}

TEST_F(AnalyzeTarget, GrowsTheBufferToExactlyTheNeededSize) {
  const std::string parameters(100, 'p');
  // 1, 104 and 105 are not above the 105 needed and are grown to exactly 105; 106 is kept as it
  // is.
  for (uint32_t start : {1u, 104u, 105u, 106u}) {
    g_grown = 0;
    uint32_t size = start;
    char* command = static_cast<char*>(std::malloc(size));
    Files files({});
    ASSERT_EQ(compose_analyze_command(parameters, &command, &size, grow, files.list(), path.c_str()), 0u);
    // 3 for "%f ", the parameters, the NUL and one byte more: 105.
    EXPECT_EQ(g_grown, start <= 105 ? 1 : 0) << start;
    EXPECT_EQ(size, start <= 105 ? 105u : start);
    EXPECT_EQ(std::string(command), "%f " + parameters);
    std::free(command);
  }
  uint32_t size = 4;
  char* command = static_cast<char*>(std::malloc(size));
  // A grow that fails gives 8. With files and path null nothing else is touched, and command keeps
  // its 4-byte buffer for free.
  EXPECT_EQ(compose_analyze_command("abc", &command, &size, [](void*, uint32_t) -> void* { return nullptr; },
                                    nullptr, nullptr),
            8u);
  std::free(command);
}

TEST(AnalyzeRecord, ChecksOffsetsAndKeepsTheOrder) {
  Options o = default_options();
  o.title = "Run it";
  o.parameters = "-x \"a b\"";
  o.header[24] = 1;
  const std::vector<uint8_t> r = serialise_options(o);
  // 38 bytes of header and NULs, plus 6 bytes of title and 8 of parameters.
  EXPECT_EQ(r.size(), 38u + 6 + 8);
  EXPECT_EQ(r[16], 36);
  // The parameters follow the title's 6 bytes and its NUL.
  EXPECT_EQ(r[20], 36 + 7);
  Options back;
  ASSERT_EQ(relocate_options(r, back), 0u);
  EXPECT_EQ(back.title, "Run it");
  EXPECT_EQ(back.parameters, "-x \"a b\"");
  EXPECT_TRUE(back.prompt());
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint32_t result;
  };
  std::vector<uint8_t> header_only(r.begin(), r.begin() + 36);
  // Both offsets 0 make both strings empty, and the record is accepted.
  header_only[16] = header_only[20] = 0;
  std::vector<uint8_t> into_header = r;
  // Offset 8 points inside the header and is refused.
  into_header[20] = 8;
  std::vector<uint8_t> at_end(r.begin(), r.begin() + 36);  // offsets still point past it
  // Dropping the last byte removes the parameters' NUL.
  std::vector<uint8_t> cut(r.begin(), r.end() - 1);
  std::vector<uint8_t> old = r;
  std::memcpy(old.data() + 8, "010000", 6);
  const std::vector<Case> cases = {
      {"the header alone, offsets 0", header_only, 0},       {"an offset into the header", into_header, kMsgBadRecord},
      {"offsets past a 36-byte record", at_end, kMsgBadRecord}, {"the parameters cut", cut, kMsgBadRecord},
      {"another version", old, kMsgBadRecord},                {"35 bytes", std::vector<uint8_t>(r.begin(), r.begin() + 35), kMsgBadRecord},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> exact(c.record);
    // Asks for the capacity to equal the size, so a read past the end falls outside the
    // allocation, where a memory checker can catch it.
    exact.shrink_to_fit();
    Options out;
    EXPECT_EQ(relocate_options(exact, out), c.result) << c.what;
  }
  // relocate_options reports 6716 for a version mismatch; only classify_record tells that case
  // apart.
  EXPECT_EQ(classify_record(old), RecordKind::bad_version);
}

}  // namespace
