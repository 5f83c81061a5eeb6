// Named pipes: a server instance, a client's wait and open, transfers both
// ways, time limits and a broken pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "os2/bsedos.h"

namespace {

// Opens an existing pipe only: open-if-exists together with fail-if-new makes a missing name fail
// with ERROR_PATH_NOT_FOUND instead of creating a file.
APIRET open_pipe(const char* name, HFILE& h) {
  ULONG action;
  return DosOpen(name, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
}

TEST(Pipes, ClientAndServerExchangeBytes) {
  HPIPE server;
  ASSERT_EQ(DosCreateNPipe("\\PIPE\\Exchange", &server, NP_ACCESS_DUPLEX, NP_WAIT, 4096, 4096, 0), NO_ERROR);
  HPIPE second;
  // Pipe names compare without case, so this second create hits the first instance's name and gets
  // ERROR_PIPE_BUSY.
  EXPECT_EQ(DosCreateNPipe("\\pipe\\exchange", &second, NP_ACCESS_DUPLEX, NP_WAIT, 4096, 4096, 0), ERROR_PIPE_BUSY);
  std::string got;
  // The server runs on its own thread because an NP_WAIT connect blocks until the client below
  // opens the pipe.
  std::thread serve([&] {
    ASSERT_EQ(DosConnectNPipe(server), NO_ERROR);
    char buf[400];
    ULONG n = 0, total = 0;
    while (total < 352 && DosRead(server, buf + total, sizeof buf - total, &n) == NO_ERROR && n != 0) total += n;
    got.assign(buf, total);
    ULONG w;
    DosWrite(server, "ok", 2, &w);
  });
  // Forward slashes and upper case name the same pipe as "\\PIPE\\Exchange".
  ASSERT_EQ(DosWaitNPipe("/PIPE/EXCHANGE", 2000), NO_ERROR);
  HFILE client;
  ASSERT_EQ(open_pipe("\\PIPE\\EXCHANGE", client), NO_ERROR);
  // The first byte is 3 and the other 351 are zero.
  char request[352] = {3};
  ULONG written = 0;
  ASSERT_EQ(DosWrite(client, request, sizeof request, &written), NO_ERROR);
  EXPECT_EQ(written, 352u);
  char reply[2];
  ULONG n = 0;
  ASSERT_EQ(DosRead(client, reply, 2, &n), NO_ERROR);
  serve.join();
  EXPECT_EQ(std::string(reply, n), "ok");
  EXPECT_EQ(got, std::string(request, 352));
  EXPECT_EQ(DosClose(client), NO_ERROR);
  EXPECT_EQ(DosDisConnectNPipe(server), NO_ERROR);
  EXPECT_EQ(DosClose(server), NO_ERROR);
  // Once the only instance is disconnected and closed, the name no longer opens.
  EXPECT_EQ(open_pipe("\\PIPE\\EXCHANGE", client), ERROR_PATH_NOT_FOUND) << "gone with its last instance";
}

TEST(Pipes, WaitsHaveALimit) {
  ULONG before = 0, after = 0;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &before, sizeof before);
  // No server exists, so the wait runs its full 200 ms and then times out. The bounds below check
  // that it waited, but not without end.
  EXPECT_EQ(DosWaitNPipe("\\PIPE\\NOBODY", 200), ERROR_SEM_TIMEOUT);
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &after, sizeof after);
  EXPECT_GE(after - before, 200u);
  EXPECT_LT(after - before, 5000u);
  HFILE h;
  EXPECT_EQ(open_pipe("\\PIPE\\NOBODY", h), ERROR_PATH_NOT_FOUND);
  // A name outside \PIPE\, or one with nothing after it, is not a pipe name.
  EXPECT_EQ(DosWaitNPipe("\\NOTAPIPE\\X", 10), ERROR_PATH_NOT_FOUND);
  HPIPE p;
  EXPECT_EQ(DosCreateNPipe("\\PIPE\\", &p, NP_ACCESS_DUPLEX, NP_WAIT, 0, 0, 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosConnectNPipe(12345), ERROR_BAD_PIPE);
}

TEST(Pipes, NoWaitConnectAndABrokenPipe) {
  HPIPE server;
  ASSERT_EQ(DosCreateNPipe("\\PIPE\\BROKEN", &server, NP_ACCESS_DUPLEX, NP_NOWAIT, 0, 0, 0), NO_ERROR);
  // In NP_NOWAIT mode, a connect with no client waiting returns at once instead of blocking.
  EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
  HFILE client;
  ASSERT_EQ(open_pipe("\\PIPE\\BROKEN", client), NO_ERROR);
  EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
  EXPECT_EQ(DosClose(server), NO_ERROR);
  std::string big(1 << 20, 'x');
  ULONG written = 0;
  APIRET rc = NO_ERROR;
  // Up to four 1 MiB writes go to the closed server end, so the broken pipe still shows even if
  // some bytes are absorbed by buffering first.
  for (int i = 0; i < 4 && rc == NO_ERROR; ++i) rc = DosWrite(client, big.data(), big.size(), &written);
  EXPECT_EQ(rc, ERROR_BROKEN_PIPE);
  DosClose(client);
}

}  // namespace
