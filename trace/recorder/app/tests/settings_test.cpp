// TraceOptions against a layout written here field by field from the stored
// format (no code shared with the encoder), the checks that keep damaged
// records out, the profile round trip, and the set-up's rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "ksylvo_app.h"
#include "os2/os2.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace ksylvo_app;

// The stored record as its format describes it, byte by byte.
struct Layout {
  // Sized to the whole stored record: four 16-bit window values at 0, a 32-bit stamp setting at 8,
  // a 16-bit buffer size at 12, a 32-bit wrap at 14 and access at 18, a 16-bit timeout at 22,
  // sixteen 32-bit call depths from 24, and a 64-byte file name from 88 to 151. Bytes that are
  // never set stay zero.
  std::uint8_t bytes[152] = {};
  // Writes the low byte first, so i16(12, 4) puts 4 at byte 12 and 0 at byte 13. Negative values
  // keep their two's-complement bits, so -5 gives FB FF.
  void i16(int at, int v) {
    bytes[at] = std::uint8_t(v & 0xFF);
    bytes[at + 1] = std::uint8_t((v >> 8) & 0xFF);
  }
  // Converts to unsigned long before shifting, so -1 becomes four FF bytes and no negative value
  // is shifted.
  void i32(int at, long v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t((static_cast<unsigned long>(v) >> (8 * i)) & 0xFF);
  }
  // These are the defaults as the format stores them: window 64, 200, 512, 256, stamps -1, buffer
  // size 4 and every call depth 128. The wrap, access and timeout fields and the name stay zero.
  Layout() {
    i16(0, 64), i16(2, 200), i16(4, 512), i16(6, 256);
    i32(8, -1);
    i16(12, 4);
    for (int t = 0; t < 16; ++t) i32(24 + 4 * t, 128);
  }
};

// All 152 bytes are compared, so this fails on a default written to the wrong offset and on a
// stray byte in the name area.
TEST(TraceOptions, DefaultsEncodeAsTheStoredLayout) {
  const auto bytes = encodeTraceOptions(TraceOptions{});
  const Layout expected;
  EXPECT_EQ(std::memcmp(bytes.data(), expected.bytes, sizeof expected.bytes), 0);
}

// Each field gets a value that differs from its default. The bytes of 0x01020304 are all
// different, so a swapped byte order or a field shifted by one byte shows up as a mismatch.
TEST(TraceOptions, EveryFieldSitsAtItsOffset) {
  TraceOptions o;
  o.windowPos = {-5, 7, 640, 480};
  o.timeStamps = 0;
  o.bufferSize = 32;
  o.bufferWrap = 1;
  o.fileAccess = 0x01020304;
  o.timeout = 3600;
  for (int t = 0; t < 16; ++t) o.callDepth[t] = t * 8;
  o.traceFileName = "C:\\DIR\\RUN.TRC";
  Layout l;
  l.i16(0, -5), l.i16(2, 7), l.i16(4, 640), l.i16(6, 480);
  l.i32(8, 0);
  l.i16(12, 32);
  l.i32(14, 1);
  l.i32(18, 0x01020304);
  l.i16(22, 3600);
  for (int t = 0; t < 16; ++t) l.i32(24 + 4 * t, t * 8);
  // The 14 characters are copied without a NUL; the zeros already present from byte 102 onward end
  // the name.
  std::memcpy(l.bytes + 88, "C:\\DIR\\RUN.TRC", 14);
  const auto bytes = encodeTraceOptions(o);
  EXPECT_EQ(std::memcmp(bytes.data(), l.bytes, 152), 0);
  TraceOptions back;
  // The decoder reads the hand-built bytes, not the encoder's output, so a decoder that only
  // mirrors a wrong encoder still fails.
  ASSERT_TRUE(decodeTraceOptions(l.bytes, 152, back));
  EXPECT_EQ(back.windowPos, o.windowPos);
  EXPECT_EQ(back.fileAccess, o.fileAccess);
  EXPECT_EQ(back.callDepth, o.callDepth);
  EXPECT_EQ(back.traceFileName, o.traceFileName);
}

TEST(TraceOptions, RecordsOutOfRangeOrOfAnotherSizeLeaveTheDefaults) {
  struct Case {
    const char* what;
    void (*damage)(Layout&);
    std::size_t size;
    bool used;
  };
  // The cases mark the limits the decoder enforces: exactly 152 bytes, buffer size 32 accepted but
  // 0 and 33 refused, depths from 0 to 128, a stamp setting of 0 or -1 only, a timeout up to 3600,
  // and a NUL somewhere in the 64 name bytes.
  const Case cases[] = {
      {"as stored", [](Layout&) {}, 152, true},
      {"150 bytes", [](Layout&) {}, 150, false},
      {"buffer size 0", [](Layout& l) { l.i16(12, 0); }, 152, false},
      {"buffer size 33", [](Layout& l) { l.i16(12, 33); }, 152, false},
      {"buffer size 32", [](Layout& l) { l.i16(12, 32); }, 152, true},
      {"depth -1", [](Layout& l) { l.i32(24 + 4 * 3, -1); }, 152, false},
      {"depth 129", [](Layout& l) { l.i32(24 + 4 * 15, 129); }, 152, false},
      {"depth 0", [](Layout& l) { l.i32(24, 0); }, 152, true},
      {"time stamps 0", [](Layout& l) { l.i32(8, 0); }, 152, true},
      {"time stamps 1", [](Layout& l) { l.i32(8, 1); }, 152, false},
      {"time stamps -2", [](Layout& l) { l.i32(8, -2); }, 152, false},
      {"timeout 3601", [](Layout& l) { l.i16(22, 3601); }, 152, false},
      {"timeout 3600", [](Layout& l) { l.i16(22, 3600); }, 152, true},
      {"name without NUL", [](Layout& l) { std::memset(l.bytes + 88, 'A', 64); }, 152, false},
      {"name of 63", [](Layout& l) { std::memset(l.bytes + 88, 'A', 63); }, 152, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    l.i16(0, 11);  // a mark that the record was taken
    c.damage(l);
    TraceOptions o;
    // A refused record must leave the options exactly as constructed. windowPos[0] still at 64
    // shows that nothing was copied before the check failed, and 11 shows that an accepted record
    // was taken whole.
    EXPECT_EQ(decodeTraceOptions(l.bytes, c.size, o), c.used);
    EXPECT_EQ(o.windowPos[0], c.used ? 11 : 64);
    if (!c.used) {
      // These check fields from other parts of the record: buffer 4, depth 128 and timeout 0 must
      // all still hold their defaults.
      EXPECT_EQ(o.bufferSize, 4);
      EXPECT_EQ(o.callDepth[3], 128);
      EXPECT_EQ(o.timeout, 0);
    }
  }
}

class SettingsProfileTest : public ::testing::Test {
 protected:
  // The directory name includes the pid, so separate runs of the test binary don't share profiles.
  // OS2_PROFILE_DIR is set to this directory before WinInitialize runs.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ksylvo_settings." + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("OS2_PROFILE_DIR", dir_.c_str(), 1);
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
  }
  // Undoes SetUp in reverse order: the queue goes before the anchor block, and then the directory
  // goes with every profile written into it.
  void TearDown() override {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    fs::remove_all(dir_);
  }
  pmtest::Driver driver_;
  fs::path dir_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

TEST_F(SettingsProfileTest, ALongTraceFileNameIsStoredAsItsFirst63Characters) {
  const std::string profile = (dir_ / "Sylvo.Ini").string();
  TraceOptions o;
  // 70 characters don't fit the 64-byte name field; 63 are kept, so the terminating NUL fits in
  // the last byte.
  o.traceFileName = std::string(70, 'n');
  o.windowPos = {1, 2, 300, 400};
  ASSERT_TRUE(writeTraceOptions(profile, "PROG.EXE", o));
  EXPECT_TRUE(fs::exists(profile));  // under the name as given
  TraceOptions back;
  ASSERT_TRUE(readTraceOptions(profile, "PROG.EXE", back));
  EXPECT_EQ(back.traceFileName, std::string(63, 'n'));
  EXPECT_EQ(back.windowPos, o.windowPos);
  TraceOptions other;
  // The profile has no entry for OTHER.EXE, so the read fails and leaves the defaults in place,
  // with window width still 512.
  EXPECT_FALSE(readTraceOptions(profile, "OTHER.EXE", other));
  EXPECT_EQ(other.windowPos[2], 512);
}

TEST_F(SettingsProfileTest, StoredEntriesOfAnotherSizeOrOutOfRangeAreIgnored) {
  const std::string profile = (dir_ / "sylvo.ini").string();
  HINI ini = PrfOpenProfile(hab_, profile.c_str());
  ASSERT_NE(ini, HINI(0));
  Layout shortened, bad_depth;
  bad_depth.i32(24, 500);
  // The entries are written raw under OPTIONS, bypassing writeTraceOptions, so only the reader's
  // size and range checks can refuse them. One entry is two bytes short and the other has a first
  // depth of 500, beyond 128.
  PrfWriteProfileData(ini, "SHORT.EXE", "OPTIONS", shortened.bytes, 150);
  PrfWriteProfileData(ini, "DEEP.EXE", "OPTIONS", bad_depth.bytes, 152);
  PrfCloseProfile(ini);
  for (const char* app : {"SHORT.EXE", "DEEP.EXE"}) {
    SCOPED_TRACE(app);
    TraceOptions o;
    EXPECT_FALSE(readTraceOptions(profile, app, o));
    EXPECT_EQ(o.windowPos, (std::array<std::int16_t, 4>{64, 200, 512, 256}));
    EXPECT_EQ(o.callDepth[0], 128);
  }
  TraceOptions o;
  // A profile path inside a directory that was never created also reads as false.
  EXPECT_FALSE(readTraceOptions((dir_ / "none" / "x.ini").string(), "SHORT.EXE", o));
}

TEST(SetupRules, DefaultTraceFileLiesBesideTheExecutableInUpperCase) {
  // The extension is cut from the last path part only, that part alone is upper-cased, and .TRC is
  // appended. The directory keeps its case, a leading dot counts as part of the name, and a bare
  // name gets no directory.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\DIR\\PROG.EXE", "C:\\DIR\\PROG.TRC"},
      {"c:\\dir\\prog.exe", "c:\\dir\\PROG.TRC"},
      {"/home/u/Build/bin/Prog.exe", "/home/u/Build/bin/PROG.TRC"},
      {"/home/u.v/bin/prog", "/home/u.v/bin/PROG.TRC"},  // a dot in a directory is no extension
      {"C:\\DIR\\.hidden", "C:\\DIR\\.HIDDEN.TRC"},
      {"sample2", "SAMPLE2.TRC"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(defaultTraceFile(path), expected) << path;
}

TEST(SetupRules, ParametersReachTheProgramAsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* joined;
  };
  // Arguments are joined with single spaces. One that is empty or contains a space is wrapped in
  // double quotes, and each inner quote gets a backslash, so say "hi" becomes "say \"hi\"".
  const Case cases[] = {
      {{"a", "b"}, "a b"},
      {{}, ""},
      {{"two words", "x"}, "\"two words\" x"},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"", "z"}, "\"\" z"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinParameters(c.args), c.joined);
}

TEST(SetupRules, BufferControlTextFollowsSizeAndStamps) {
  const std::string templ = "A % buffer is enough for % function calls/rets (w/o user events) with % time stamps.";
  struct Case {
    int size;
    bool stamps;
    const char* text;
  };
  // The size counts 64K units. The expected call counts equal the buffer bytes divided by 14 with
  // stamps or by 6 without, rounded down: 65536 / 14 = 4681.1 gives 4,681, and 32 × 65536 / 6 =
  // 349525.3 gives 349,525, printed with comma grouping.
  const Case cases[] = {
      {1, true, "A 64K buffer is enough for 4,681 function calls/rets (w/o user events) with 'real-time' time stamps."},
      {32, false, "A 2048K buffer is enough for 349,525 function calls/rets (w/o user events) with no time stamps."},
      {4, true, "A 256K buffer is enough for 18,724 function calls/rets (w/o user events) with 'real-time' time stamps."},
  };
  for (const Case& c : cases) EXPECT_EQ(bufferControlText(templ, c.size, c.stamps, "'real-time'", "no"), c.text);
  // A template with two placeholders keeps the rest as it stands.
  EXPECT_EQ(bufferControlText("% / %", 2, false, "x", "y"), "128K / 21,845");
}

TEST(SetupRules, CallDepthPagingWrapsWithin0To128) {
  // Each page moves the depth by 15 and wraps over the 129 values 0 to 128. For example, 120 + 15
  // = 135 wraps to 6, 10 - 15 = -5 wraps to 124, and 113 + 15 lands exactly on 128.
  const int cases[][3] = {{120, 1, 6}, {10, 0, 124}, {0, 0, 114}, {128, 1, 14}, {113, 1, 128}, {15, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(pageCallDepth(c[0], c[1] != 0), c[2]) << c[0];
}

TEST(SetupRules, DiagramButtonsFollowTheRun) {
  struct Case {
    const char* what;
    const char* summary;
    bool stamps, large, over;
    const char* enabled;  // 502..506
    bool large_box, no_events_box;
  };
  // The expected strings show these rules. Stamps off or a run over one hour disables the third
  // and fifth buttons. A large run disables the second and third and shows the large box. A
  // summary of 0 events disables all five and shows the no-events box.
  const Case cases[] = {
      {"all", "12 events logged to \"a.trc\"", true, false, false, "11111", false, false},
      {"stamps off", "12 events", false, false, false, "11010", false, false},
      {"over one hour", "12 events", true, false, true, "11010", false, false},
      {"large", "9000000 events", true, true, false, "10011", true, false},
      {"no events", "0 events", true, false, false, "00000", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DiagramChoice d = diagramChoice(c.summary, c.stamps, c.large, c.over);
    std::string enabled;
    for (const DiagramButton& b : d.buttons) enabled += b.enabled ? '1' : '0';
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(d.largeBox, c.large_box);
    EXPECT_EQ(d.noEventsBox, c.no_events_box);
    EXPECT_FALSE(d.buttons[0].fullName);  // Statistics gets the name as it is
    EXPECT_TRUE(d.buttons[3].fullName);
  }
}

}  // namespace

namespace {

// Builds one stored mark record: the level, the mark bits, the name length as a 16-bit
// little-endian value, then the name bytes with no terminator.
std::vector<std::uint8_t> record(std::uint8_t level, std::uint8_t marks, const std::string& name) {
  std::vector<std::uint8_t> out(4 + name.size());
  out[0] = level;
  out[1] = marks;
  out[2] = std::uint8_t(name.size() & 0xFF);
  out[3] = std::uint8_t(name.size() >> 8);
  std::copy(name.begin(), name.end(), out.begin() + 4);
  return out;
}

// Concatenates records into one buffer, since the decoder reads them back to back.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TraceMarks, RecordsReadUntilOneRunsPastTheEntryWithOnlyTheBits0x90) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<MarkRecord> expected;
  };
  // The cases show how decoding behaves. Only bits 0x90 of each mark byte are kept, so 0xFF gives
  // 0x90 and 0x0F gives 0. Decoding stops quietly at a head cut short or at a length past the
  // data: F4 01 means 500 with two bytes left. An empty name still counts as a record.
  const Case cases[] = {
      {"tree",
       joined({record(1, 0, "PROG.EXE"), record(2, 0, "main.obj"), record(3, 0x80, "helper"), record(3, 0x10, "go")}),
       {{1, 0, "PROG.EXE"}, {2, 0, "main.obj"}, {3, 0x80, "helper"}, {3, 0x10, "go"}}},
      {"other bits dropped", joined({record(1, 0xFF, "PROG.EXE"), record(3, 0x0F, "f")}),
       {{1, 0x90, "PROG.EXE"}, {3, 0, "f"}}},
      {"length past the end", joined({record(1, 0x80, "A.EXE"), {3, 0x80, 0xF4, 0x01, 'x', 'y'}}), {{1, 0x80, "A.EXE"}}},
      {"a partial head", joined({record(1, 0, "A.EXE"), {3, 0x80, 0x00}}), {{1, 0, "A.EXE"}}},
      {"empty name", record(2, 0x80, ""), {{2, 0x80, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeTraceMarks(c.bytes.data(), c.bytes.size()), c.expected);
  }
  const std::vector<MarkRecord> tree = {{1, 0x80, "PROG.EXE"}, {3, 0x10, "go"}};
  // Encoding must produce exactly the bytes record() builds for each entry, in the same order.
  EXPECT_EQ(encodeTraceMarks(tree), joined({record(1, 0x80, "PROG.EXE"), record(3, 0x10, "go")}));
}

TEST_F(SettingsProfileTest, MarksWithNothingToKeepDeleteTheStoredEntry) {
  const std::string profile = (dir_ / "marks.ini").string();
  const std::vector<MarkRecord> marks = {{1, 0, "PROG.EXE"}, {2, 0, "main.obj"}, {3, 0x80, "helper"}};
  ASSERT_TRUE(writeTraceMarks(profile, "PROG.EXE", marks));
  std::vector<MarkRecord> back;
  ASSERT_TRUE(readTraceMarks(profile, "PROG.EXE", back));
  EXPECT_EQ(back, marks);
  // Default setup, then Save: no node qualifies, the old marks are gone.
  ASSERT_TRUE(writeTraceMarks(profile, "PROG.EXE", {}));
  EXPECT_FALSE(readTraceMarks(profile, "PROG.EXE", back));
  // The raw size query confirms that the PROGRAM key itself was removed, not just left empty.
  HINI ini = PrfOpenProfile(hab_, profile.c_str());
  ULONG size = 0;
  EXPECT_FALSE(PrfQueryProfileSize(ini, "PROG.EXE", "PROGRAM", &size));
  // An entry of 3 bytes or fewer is not read.
  PrfWriteProfileData(ini, "PROG.EXE", "PROGRAM", "\x01\x80\x00", 3);
  PrfCloseProfile(ini);
  // A three-byte entry holds the level and marks but not a full four-byte head, so it is refused.
  EXPECT_FALSE(readTraceMarks(profile, "PROG.EXE", back));
}

}  // namespace
