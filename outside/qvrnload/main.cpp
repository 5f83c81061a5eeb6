// The loader program stand-in: announces itself with the named shared memory
// \SHAREMEM\qvrnload and serves the pipe \pipe\qvrnload, appending every
// request's bytes as hex, one line per connection, to the file named by
// TOOLSET_QVRNLOAD_LOG. It ends after the number of connections given as its
// argument (default 1). With "--silent" it announces itself, never opens the
// pipe, and ends when its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "os2/os2.h"

int main(int argc, char** argv) {
  PVOID mem = nullptr;
  if (DosAllocSharedMem(&mem, "\\SHAREMEM\\qvrnload", 4096, PAG_READ | PAG_WRITE | PAG_COMMIT) != NO_ERROR) return 2;
  if (argc > 1 && std::strcmp(argv[1], "--silent") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    DosFreeMem(mem);
    return 0;
  }
  const int connections = argc > 1 ? std::atoi(argv[1]) : 1;
  HPIPE pipe;
  if (DosCreateNPipe("\\pipe\\qvrnload", &pipe, NP_ACCESS_INBOUND | NP_NOINHERIT, NP_WAIT, 0, 4096, 0) != NO_ERROR) {
    DosFreeMem(mem);
    return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < connections; ++i) {
    if (DosConnectNPipe(pipe) != NO_ERROR) {
      DosFreeMem(mem);
      return 4;
    }
    std::string bytes;
    char buf[1024];
    ULONG got = 0;
    while (DosRead(pipe, buf, sizeof buf, &got) == NO_ERROR && got != 0) bytes.append(buf, got);
    if (const char* log = std::getenv("TOOLSET_QVRNLOAD_LOG")) {
      if (FILE* f = std::fopen(log, "a")) {
        for (unsigned char c : bytes) std::fprintf(f, "%02x", c);
        std::fprintf(f, "\n");
        std::fclose(f);
      }
    }
    DosDisConnectNPipe(pipe);
  }
  DosClose(pipe);
  DosFreeMem(mem);
  return 0;
}
