// Environment, exit, DosError, system information, date and time, process
// information, and the pins of the test seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/bsedos.h"
#include "os2/seam.h"
#include "test_support.h"

using testing_support::run_in_child;

namespace {

class Misc : public testing::Test {
 protected:
  // SeamReset in TearDown clears anything a test pinned through the seam, so a pinned clock or
  // process id never carries into the next test.
  void TearDown() override { SeamReset(); }
};

TEST_F(Misc, ScanEnv) {
  // The value holds backslashes and a semicolon, and it comes back byte for byte, with no
  // separator translation.
  setenv("OS2TEST_VAR", "c:\\tmp;d:\\x", 1);
  PCSZ value = nullptr;
  ASSERT_EQ(DosScanEnv("OS2TEST_VAR", &value), NO_ERROR);
  EXPECT_STREQ(value, "c:\\tmp;d:\\x");
  // A sentinel value, so the test can see that a failed lookup leaves the caller's pointer
  // unchanged.
  value = "untouched";
  EXPECT_EQ(DosScanEnv("OS2TEST_UNSET_VAR", &value), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_STREQ(value, "untouched");
  // An empty name is a parameter error. An empty value (next case) is found and returned as "", so
  // an empty variable is not treated as an unset one.
  EXPECT_EQ(DosScanEnv("", &value), ERROR_INVALID_PARAMETER);
  setenv("OS2TEST_EMPTY", "", 1);
  ASSERT_EQ(DosScanEnv("OS2TEST_EMPTY", &value), NO_ERROR);
  EXPECT_STREQ(value, "");
}

TEST_F(Misc, ExitFlushesAndEndsWithTheResult) {
  struct Case {
    ULONG action, result;
    int code;
  };
  // Each case runs in a child because DosExit ends the process. Only the low 8 bits of the result
  // reach the exit status: 0x102 & 0xFF = 2. EXIT_THREAD is expected to end the child with its
  // result too.
  for (const Case& c : {Case{EXIT_PROCESS, 16, 16}, Case{EXIT_PROCESS, 0x102, 2}, Case{EXIT_THREAD, 12, 12}}) {
    auto r = run_in_child([&] {
      // Without a newline, "pending" stays in stdio's buffer, so seeing it in r.out shows that
      // DosExit flushes before it ends.
      std::printf("pending");
      DosExit(c.action, c.result);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "pending");
  }
}

TEST_F(Misc, ErrorSettingIsRecorded) {
  // Before any DosError call, the recorded setting is FERR_ENABLEHARDERR.
  EXPECT_EQ(SeamErrorSetting(), static_cast<ULONG>(FERR_ENABLEHARDERR));
  EXPECT_EQ(DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION), NO_ERROR);
  EXPECT_EQ(SeamErrorSetting(), static_cast<ULONG>(FERR_DISABLEEXCEPTION));
  // A rejected argument leaves the previously recorded setting in place.
  EXPECT_EQ(DosError(0x10), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SeamErrorSetting(), static_cast<ULONG>(FERR_DISABLEEXCEPTION));
}

TEST_F(Misc, SysInfoItemsAndErrors) {
  ULONG v[QSV_MAX] = {};
  ASSERT_EQ(DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, v, sizeof v[0]), NO_ERROR);
  EXPECT_EQ(v[0], 260u);
  // Items 1..QSV_MAX fill the buffer in order, so item i lands at v[i - 1].
  ASSERT_EQ(DosQuerySysInfo(1, QSV_MAX, v, sizeof v), NO_ERROR);
  EXPECT_EQ(v[QSV_PAGE_SIZE - 1], 4096u);
  // This range covers three ULONGs (12 bytes, compare t[3] below), so 8 bytes is too small.
  EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_TIME_HIGH, v, 8), ERROR_BUFFER_OVERFLOW);
  // Item 0, a reversed range and an item past QSV_MAX are each refused.
  EXPECT_EQ(DosQuerySysInfo(0, 1, v, sizeof v), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQuerySysInfo(3, 2, v, sizeof v), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQuerySysInfo(1, QSV_MAX + 1, v, sizeof v), ERROR_INVALID_PARAMETER);
}

TEST_F(Misc, PinnedClock) {
  // 2001-09-09 01:46:40 UTC, a Sunday; 0x1'0000'0005 seconds checks the high word.
  SeamPinClock(1000000000, 123456);
  ULONG t[3];
  ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_TIME_HIGH, t, sizeof t), NO_ERROR);
  EXPECT_EQ(t[0], 123456u);
  EXPECT_EQ(t[1], 1000000000u);
  // The pinned seconds fit in 32 bits, so the high word is 0.
  EXPECT_EQ(t[2], 0u);
  DATETIME dt;
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  EXPECT_EQ(dt.year, 2001);
  EXPECT_EQ(dt.month, 9);
  EXPECT_EQ(dt.day, 9);
  EXPECT_EQ(dt.hours, 1);
  EXPECT_EQ(dt.minutes, 46);
  EXPECT_EQ(dt.seconds, 40);
  // Hundredths come from the sub-second part of the millisecond count: 123456 % 1000 = 456 ms,
  // which gives 45.
  EXPECT_EQ(dt.hundredths, 45);
  EXPECT_EQ(dt.weekday, 0);
  EXPECT_EQ(dt.timezone, 0);

  // With the clock pinned, the sleep advances the pinned clock instead of waiting: 123456 + 1600 =
  // 125056 ms.
  ASSERT_EQ(DosSleep(1600), NO_ERROR);  // no real wait
  // MS_COUNT..TIME_LOW is two items, which exactly fill 8 bytes.
  ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_TIME_LOW, t, 8), NO_ERROR);
  EXPECT_EQ(t[0], 125056u);
  EXPECT_EQ(t[1], 1000000002u) << "456 ms + 1600 ms crosses two second boundaries";

  // 0x1'0000'0005 splits into a low word of 5 and a high word of 1.
  SeamPinClock(0x100000005LL, 0);
  ASSERT_EQ(DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_HIGH, t, 8), NO_ERROR);
  EXPECT_EQ(t[0], 5u);
  EXPECT_EQ(t[1], 1u);
}

TEST_F(Misc, RealClockMoves) {
  ULONG before, after;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &before, 4);
  DosSleep(20);
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &after, 4);
  // Unsigned subtraction keeps the difference right even if the millisecond count wraps between
  // the two reads.
  EXPECT_GE(after - before, 20u);
  DATETIME dt;
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  EXPECT_GE(dt.year, 2020);
}

TEST_F(Misc, InfoBlocksAndPinnedProcessId) {
  PPIB pib = nullptr;
  PTIB tib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
  // Without a pin, both ids come straight from the host process.
  EXPECT_EQ(pib->pib_ulpid, static_cast<PID>(getpid()));
  EXPECT_EQ(pib->pib_ulppid, static_cast<PID>(getppid()));
  EXPECT_NE(std::strstr(pib->pib_pchcmd, "platform_dos_misc_test"), nullptr);
  EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 1u);
  SeamPinProcessId(4242);
  // The thread block may be skipped by passing null when only the process block is wanted.
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
  EXPECT_EQ(pib->pib_ulpid, 4242u);
  // A reset in the middle of the test removes the pin, and the host pid shows again.
  SeamReset();
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
  EXPECT_EQ(pib->pib_ulpid, static_cast<PID>(getpid()));
}

}  // namespace
