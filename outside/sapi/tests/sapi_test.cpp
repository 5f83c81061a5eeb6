// The trace-reading library on crafted trace files: the header and section
// checks, TPROCS, and the event stream with its time rules.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "craft.h"
#include "gtest/gtest.h"
#include "sapi.h"

namespace fs = std::filesystem;

namespace {

// Holds the outputs of one _pfOpen. unused starts at 7 so a test can see the library set it to 0.
// The destructor closes any handle, so a test that stops at a failed ASSERT still closes it.
struct Opened {
  std::uint16_t rc = 0;
  PFHANDLE h = nullptr;
  std::uint32_t events = 0, unused = 7, wrapped = 0, hour = 0;
  ~Opened() {
    if (h) _pfClose(h);
  }
};

class SapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at once from sharing a file. Each
    // open() rewrites the file and TearDown removes it.
    path_ = (fs::temp_directory_path() / ("sapi_test." + std::to_string(getpid()) + ".trc")).string();
  }
  void TearDown() override { fs::remove(path_); }
  // Writes the bytes (an empty vector gives an empty file) and opens them with the given open
  // flags. A failed ASSERT here returns from this helper only.
  void open(const std::vector<std::uint8_t>& bytes, Opened& o, std::uint16_t flags = 524) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_TRUE(f);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    o.rc = _pfOpen(path_.c_str(), flags, 0, &o.h, &o.events, &o.unused, &o.wrapped, &o.hour);
  }
  // Two modules with three procedures, thread 1 at depth 2, then four events. The tests below rely
  // on these counts (events 4, procedure count 3) and on module 2 holding only id 3.
  static craft::Trace sample() {
    craft::Trace t;
    t.modules = {{1, "C:\\DIR\\PROG.EXE", {{1, "main"}, {2, "work"}}}, {2, "C:\\DIR\\LIB.DLL", {{3, "helper"}}}};
    t.depth[0] = 2;
    t.thread(1);
    t.call(1), t.call(2), t.ret(), t.ret();
    return t;
  }
  // Every event up to the end as "kind thread id time" lines.
  static std::vector<std::string> events(PFHANDLE h, std::uint16_t* rc = nullptr) {
    // The guard bounds a stream that never reaches its end. rc, when given, keeps the last code,
    // so after an error it holds that error and out holds the lines read before it.
    std::vector<std::string> out;
    for (int guard = 0; guard < 1000000; ++guard) {
      TraceEvent e;
      const std::uint16_t r = _pfEvent(h, &e);
      if (rc) *rc = r;
      if (r) break;
      out.push_back(std::to_string(e.kind) + " " + std::to_string(e.thread) + " " + std::to_string(e.id) + " " +
                    std::to_string(e.time));
      if (e.kind == PF_EVENT_END) break;
    }
    return out;
  }
  std::string path_;
};

// Each case gives the open flags, the header flags, and the expected wrapped and over-one-hour
// outputs. Header flags 3 set both.
TEST_F(SapiTest, OpensWithEitherFlagsAndReportsHeaderFlags) {
  struct Case {
    std::uint16_t open_flags, header_flags;
    std::uint32_t wrapped, hour;
  } cases[] = {{524, 0, 0, 0}, {540, 0, 0, 0}, {524, 1, 1, 0}, {540, 2, 0, 1}, {524, 3, 1, 1}};
  for (const Case& c : cases) {
    craft::Trace t = sample();
    t.flags = c.header_flags;
    Opened o;
    open(t.bytes(), o, c.open_flags);
    ASSERT_EQ(o.rc, PF_OK) << c.open_flags;
    // Four events: the sample's two calls and two returns, as counted into TINFO.
    EXPECT_EQ(o.events, 4u);
    EXPECT_EQ(o.unused, 0u);
    EXPECT_EQ(o.wrapped, c.wrapped);
    EXPECT_EQ(o.hour, c.hour);
    const std::uint8_t* info = nullptr;
    ASSERT_EQ(_pfInfo(o.h, &info), PF_OK);
    EXPECT_EQ(info[20], 3);  // procedure count
    EXPECT_EQ(info[30], 2);  // thread 1's depth
  }
}

TEST_F(SapiTest, RefusesFilesThatAreNotTracesOrOverrunTheirBounds) {
  const std::vector<std::uint8_t> good = sample().bytes();
  // Takes the bytes by value, so each case gets its own copy of good with v written little-endian
  // at o.
  auto at32 = [](std::vector<std::uint8_t> b, std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = std::uint8_t(v >> (8 * i));
    return b;
  };
  // Where TPROCS starts, which is where its first entry's length field sits.
  const std::size_t procs_at = 246 + sample().stream.size();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint16_t rc;
  } cases[] = {
      {"empty", {}, PF_ERROR_BAD_FORMAT},
      {"head only", std::vector<std::uint8_t>(good.begin(), good.begin() + 100), PF_ERROR_BAD_FORMAT},
      {"magic", at32(good, 0, 0x5019EB1E), PF_ERROR_BAD_FORMAT},
      {"version", at32(good, 4, 0x00060002), PF_ERROR_BAD_FORMAT},
      {"TRACE past the end", at32(good, 24 + 16 + 12, 0x10000), PF_ERROR_BAD_FORMAT},
      {"TPROCS offset past the end", at32(good, 24 + 32 + 8, 0xFFFFFFF0), PF_ERROR_BAD_FORMAT},
      {"TINFO short", at32(good, 24 + 12, 100), PF_ERROR_BAD_FORMAT},
      {"entry length past TPROCS", at32(good, procs_at, 5000), PF_ERROR_BAD_FORMAT},
      {"entry length below its head", at32(good, procs_at, 20), PF_ERROR_BAD_FORMAT},
      {"truncated file", std::vector<std::uint8_t>(good.begin(), good.end() - 3), PF_ERROR_BAD_FORMAT},
  };
  // Directory entry i starts at 24 + 16·i, with its offset at +8 and its length at +12. So
  // 24+16+12 is TRACE's length, 24+32+8 is TPROCS' offset and 24+12 is TINFO's length. Writing
  // 0x00060002 at 4 sets the version to 2 and keeps the count at 6.
  for (const Case& c : cases) {
    Opened o;
    open(c.bytes, o);
    EXPECT_EQ(o.rc, c.rc) << c.what;
    // A failed open leaves the handle null.
    EXPECT_EQ(o.h, nullptr) << c.what;
  }
  Opened missing;
  missing.rc = _pfOpen("/nonexistent/x.trc", 524, 0, &missing.h, &missing.events, &missing.unused,
                       &missing.wrapped, &missing.hour);
  EXPECT_EQ(missing.rc, PF_ERROR_OPEN_FAILED);
}

TEST_F(SapiTest, ModulesAndProceduresComeFromTprocs) {
  Opened o;
  open(sample().bytes(), o);
  ASSERT_EQ(o.rc, PF_OK);
  ModuleInfo m;
  ASSERT_EQ(_pfModule(o.h, 2, &m), PF_OK);
  EXPECT_STREQ(m.name, "C:\\DIR\\LIB.DLL");
  EXPECT_EQ(m.index, 2);
  EXPECT_EQ(m.procedures, 1);
  EXPECT_EQ(m.flags, 0x20);
  EXPECT_EQ(std::string(m.date, 16), "00/00/0000:00:00");
  // Module 3 is not listed, so the lookup fails.
  EXPECT_EQ(_pfModule(o.h, 3, &m), PF_ERROR_INVALID_PARAMETER);
  struct Case {
    std::uint16_t id;
    std::uint16_t rc, module;
    const char* name;
  } cases[] = {{1, PF_OK, 1, "main"}, {3, PF_OK, 2, "helper"}, {0, PF_ERROR_INVALID_PARAMETER, 0, nullptr},
               {4, PF_ERROR_INVALID_PARAMETER, 0, nullptr}, {0xFFFF, PF_ERROR_INVALID_PARAMETER, 0, nullptr}};
  // Ids 0, 4 and 0xFFFF are not listed, so their lookups fail.
  for (const Case& c : cases) {
    ProcedureInfo p;
    EXPECT_EQ(_pfProc(o.h, c.id, &p), c.rc) << c.id;
    if (c.rc) continue;
    EXPECT_EQ(p.module, c.module);
    EXPECT_STREQ(p.name, c.name);
  }
}

TEST_F(SapiTest, ProceduresListedTwiceOrAsIdZeroAreRefused) {
  // Id 0 is never accepted, and id 2 already belongs to module 1. Adding either one to module 2
  // fails the open.
  for (std::uint16_t id : {0, 2}) {
    craft::Trace t = sample();
    t.modules[1].procs.push_back({id, "again"});
    Opened o;
    open(t.bytes(), o);
    EXPECT_EQ(o.rc, PF_ERROR_BAD_FORMAT) << id;
  }
}

// Each delta sits at a length boundary: 255 takes one byte, 256 two, 65536 three, 16777216 four.
// Ids 0x1FFF and 0xFFF are the largest short forms, 0x2000 and 0x1000 take the long forms, and
// thread 16 is byte 0xEF.
TEST_F(SapiTest, DecodesShortAndLongFormsWithTheirDeltas) {
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "P", {{1, "a"}, {0x1FFF, "b"}, {0x2000, "c"}}}};
  t.thread(3);
  t.call(1, 255), t.call(0x1FFF, 256), t.call(0x2000, 65536), t.user(0xFFF, 16777216), t.user(0x1000, 7);
  t.thread(16);
  t.ret(0xFFFFFFFF), t.ret(0);
  Opened o;
  open(t.bytes(), o);
  ASSERT_EQ(o.rc, PF_OK);
  EXPECT_EQ(events(o.h), (std::vector<std::string>{"1 3 1 255", "1 3 8191 256", "1 3 8192 65536", "3 3 4095 16777216",
                                                   "3 3 4096 7", "2 16 0 4294967295", "2 16 0 0", "4 0 0 0"}));
  // The end is given again on every later call.
  TraceEvent e;
  EXPECT_EQ(_pfEvent(o.h, &e), PF_OK);
  EXPECT_EQ(e.kind, PF_EVENT_END);
}

// Unstamped, short calls reach 0x7FFF and short user events 0x3FFF, and every event has time 0.
TEST_F(SapiTest, UnstampedFormsCarryNoTime) {
  craft::Trace t;
  t.modules = {{1, "P", {{1, "a"}, {0x7FFF, "b"}, {0x8000, "c"}}}};
  t.thread(1);
  t.call(1), t.call(0x7FFF), t.call(0x8000), t.user(0x3FFF), t.user(0x4000), t.ret();
  Opened o;
  open(t.bytes(), o);
  ASSERT_EQ(o.rc, PF_OK);
  EXPECT_EQ(events(o.h), (std::vector<std::string>{"1 1 1 0", "1 1 32767 0", "1 1 32768 0", "3 1 16383 0",
                                                   "3 1 16384 0", "2 1 0 0", "4 0 0 0"}));
}

// A marker's time goes to the next event, modulo 2^32; the marker right
// after a kept one is a drain's pause and is dropped; the one after that
// counts again.
TEST_F(SapiTest, TimeMarkersFoldIntoTheNextEventAndPausesAreDropped) {
  // Call 10. Marker 5 is kept and 1000 dropped, so return 3 gets 5 + 3 = 8. Marker 0xFFFFFFFF is
  // kept, so call 2 gets 1 after wrapping. Marker 4 is kept, 100 dropped and 6 kept, so return 1
  // gets 4 + 6 + 1 = 11.
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "P", {{1, "a"}}}};
  t.thread(1);
  t.call(1, 10), t.marker(5), t.marker(1000), t.ret(3);
  t.marker(0xFFFFFFFF), t.call(1, 2);
  t.marker(4), t.marker(100), t.marker(6), t.ret(1);
  Opened o;
  open(t.bytes(), o);
  ASSERT_EQ(o.rc, PF_OK);
  EXPECT_EQ(events(o.h), (std::vector<std::string>{"1 1 1 10", "2 1 0 8", "1 1 1 1", "2 1 0 11", "4 0 0 0"}));
}

TEST_F(SapiTest, BadItemsInTheStreamAreErrors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
    bool stamped;
    bool cut;  // the stream's end cuts the item
  } cases[] = {
      {"item before a thread switch", {0x00, 0x01}, false, false},
      {"first byte 0xC0", {0xE0, 0xC0}, false, false},
      {"first byte 0xFC", {0xE0, 0xFC, 0}, true, false},
      {"stamped return form unstamped", {0xE0, 0xF1, 0, 0}, false, false},
      {"call cut by the end", {0xE0, 0x00}, false, true},
      {"delta cut by the end", {0xE0, 0xF3, 1, 2}, true, true},
      {"marker unstamped", {0xE0, 0x80, 0x00}, false, false},
  };
  // Each bad item also followed by more bytes than an item takes, which the
  // library reads without filling its block.
  for (const Case& c : cases)
    for (int tail : {0, 8}) {
      // More bytes after a cut item would complete it, so a cut item is tried only with no tail.
      if (c.cut && tail) continue;
      craft::Trace t;
      t.stamped = c.stamped;
      t.modules = {{1, "P", {{1, "a"}}}};
      t.stream = c.stream;
      // The tail bytes are 0xE0 thread switches. Eight of them leave at least seven unread bytes
      // from the bad item on, so it is read on the whole-item path.
      t.stream.insert(t.stream.end(), std::size_t(tail), 0xE0);
      Opened o;
      open(t.bytes(), o);
      ASSERT_EQ(o.rc, PF_OK) << c.what;
      std::uint16_t rc = 0;
      // The lines are ignored; only the last code is checked.
      events(o.h, &rc);
      EXPECT_EQ(rc, PF_ERROR_INVALID_DATA) << c.what << ", " << tail << " bytes after it";
    }
}

// Every item form with every delta length, read with 0 to 8 bytes after it
// (fewer than an item's longest form: read filling the block; more: read
// whole from it, short calls and returns of a stamped trace by their own
// path), gives the same events.
TEST_F(SapiTest, ItemsReadWholeOrFillingAgree) {
  // put writes the form's items with the given delta. Unstamped forms ignore it.
  struct Form {
    const char* what;
    bool stamped;
    void (*put)(craft::Trace&, std::uint32_t);
  } forms[] = {
      {"short call", true, [](craft::Trace& t, std::uint32_t d) { t.call(0x1FFF, d); }},
      {"long call", true, [](craft::Trace& t, std::uint32_t d) { t.call(0x2000, d); }},
      {"short user event", true, [](craft::Trace& t, std::uint32_t d) { t.user(0xFFF, d); }},
      {"long user event", true, [](craft::Trace& t, std::uint32_t d) { t.user(0x1000, d); }},
      {"return", true, [](craft::Trace& t, std::uint32_t d) { t.ret(d); }},
      {"marker, pause and return", true,
       [](craft::Trace& t, std::uint32_t d) { t.marker(d), t.marker(d + 1), t.ret(d ^ 0x5A5A5A5A); }},
      {"marker and short call", true, [](craft::Trace& t, std::uint32_t d) { t.marker(d), t.call(1, d >> 4); }},
      {"unstamped short call", false, [](craft::Trace& t, std::uint32_t) { t.call(0x7FFF); }},
      {"unstamped long call", false, [](craft::Trace& t, std::uint32_t) { t.call(0x8000); }},
      {"unstamped user events", false, [](craft::Trace& t, std::uint32_t) { t.user(0x3FFF), t.user(0x4000); }},
      {"unstamped return", false, [](craft::Trace& t, std::uint32_t) { t.ret(); }},
  };
  for (const Form& f : forms)
    for (std::uint32_t d : {0x7Fu, 0x80FFu, 0x81FFFFu, 0xFFFFFFFFu}) {
      std::vector<std::string> first;
      for (int tail = 0; tail <= 8; ++tail) {
        craft::Trace t;
        t.stamped = f.stamped;
        // The module lists every id the forms call, though reading events never looks them up.
        t.modules = {{1, "P", {{1, "a"}, {0x1FFF, "b"}, {0x2000, "c"}, {0x7FFF, "d"}, {0x8000, "e"}}}};
        t.thread(2);
        f.put(t, d);
        // Switches to the same thread add bytes but no events, so every tail must give the lines
        // tail 0 gave.
        for (int i = 0; i < tail; ++i) t.thread(2);
        Opened o;
        open(t.bytes(), o);
        ASSERT_EQ(o.rc, PF_OK);
        std::uint16_t rc = 0;
        const std::vector<std::string> got = events(o.h, &rc);
        EXPECT_EQ(rc, PF_OK) << f.what;
        if (tail == 0) first = got;
        EXPECT_EQ(got, first) << f.what << ", delta " << d << ", " << tail << " bytes after it";
      }
      // At least one event and the end.
      EXPECT_GE(first.size(), 2u) << f.what;
    }
}

// A stream far longer than one read block, with items cut across block
// boundaries at every alignment.
TEST_F(SapiTest, StreamsAcrossBlocks) {
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "P", {{1, "a"}, {0x2000, "b"}}}};
  std::vector<std::string> want;
  std::uint32_t delta = 1;
  // Each item follows its own thread switch, with threads cycling 1 to 3. The pseudo-random delta
  // is shifted by 0, 8, 16 or 24 bits with i, so delta lengths and item sizes vary from item to
  // item.
  for (int i = 0; i < 40000; ++i) {
    const int thread = 1 + i % 3;
    t.thread(thread);
    delta = delta * 1103515245u + 12345u;
    const std::uint32_t d = i % 4 == 0 ? delta : delta >> (8 * (i % 4));
    if (i % 2) {
      // Odd i gives calls. Those whose i is a multiple of 5 use the long form for 0x2000.
      t.call(i % 5 ? 1 : 0x2000, d);
      want.push_back("1 " + std::to_string(thread) + " " + std::to_string(i % 5 ? 1 : 0x2000) + " " + std::to_string(d));
    } else {
      t.ret(d);
      want.push_back("2 " + std::to_string(thread) + " 0 " + std::to_string(d));
    }
  }
  want.push_back("4 0 0 0");
  // More than four of the library's 32768-byte blocks.
  ASSERT_GT(t.stream.size(), 4 * 32768u);
  Opened o;
  open(t.bytes(), o);
  ASSERT_EQ(o.rc, PF_OK);
  EXPECT_EQ(events(o.h), want);
}

// Each call with a null handle is refused with its own code. _pfOpen refuses a null name with the
// parameter error instead.
TEST_F(SapiTest, NullHandlesAndPointersAreRefused) {
  TraceEvent e;
  ProcedureInfo p;
  ModuleInfo m;
  const std::uint8_t* info = nullptr;
  EXPECT_EQ(_pfEvent(nullptr, &e), PF_ERROR_INVALID_HANDLE);
  EXPECT_EQ(_pfProc(nullptr, 1, &p), PF_ERROR_INVALID_HANDLE);
  EXPECT_EQ(_pfModule(nullptr, 1, &m), PF_ERROR_INVALID_HANDLE);
  EXPECT_EQ(_pfInfo(nullptr, &info), PF_ERROR_INVALID_HANDLE);
  EXPECT_EQ(_pfClose(nullptr), PF_ERROR_INVALID_HANDLE);
  PFHANDLE h = nullptr;
  std::uint32_t a, b, c, d;
  EXPECT_EQ(_pfOpen(nullptr, 524, 0, &h, &a, &b, &c, &d), PF_ERROR_INVALID_PARAMETER);
}

}  // namespace
