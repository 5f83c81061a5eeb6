// A stand-in unpacker that never finishes on its own: it appends its process
// id to the file named by TOOLSET_STALL_PID, then waits (at most a minute, so
// a test that fails to end it cannot leave it behind for long).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main() {
  if (const char* name = std::getenv("TOOLSET_STALL_PID")) {
    if (FILE* f = std::fopen(name, "a")) {
      std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
      std::fclose(f);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
