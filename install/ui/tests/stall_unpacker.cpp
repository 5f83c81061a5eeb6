// A stand-in unpacker that does not finish on its own: it appends its process
// id to the file named by TOOLSET_STALL_PID, then waits (at most a minute, so
// a test that fails to end it cannot leave it behind for long). With
// TOOLSET_STALL_RELEASE it ends as soon as that file exists, with the exit
// code TOOLSET_STALL_EXIT (0 when unset).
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
  const char* release = std::getenv("TOOLSET_STALL_RELEASE");
  for (int tenth = 0; tenth < 600; ++tenth) {
    if (release != nullptr && access(release, F_OK) == 0) {
      const char* code = std::getenv("TOOLSET_STALL_EXIT");
      return code != nullptr ? std::atoi(code) : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
