// Test helper: installs KQ's trap handler, sets the trap-report state from
// its arguments and then faults or waits for a termination signal.
//   kq_trap_child segv|term FILE|- FUNCTION|- LINE
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define INCL_DOS
#include <os2/os2.h>

#include "common/common.h"

namespace {
volatile int* volatile nowhere = reinterpret_cast<volatile int*>(16);
}

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  install_trap_handler();
  trap_file_name = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
  trap_function_name = std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
  current_user_line = static_cast<int32_t>(std::strtoul(argv[4], nullptr, 0));
  std::printf("output before the trap\n");   // still buffered when the trap hits
  if (std::strcmp(argv[1], "segv") == 0) return *nowhere;
  // Standard error is unbuffered: "ready" is out before the signal can come,
  // while the line above still waits in the stdout buffer.
  ULONG written = 0;
  DosWrite(HF_STDERR, "ready\n", 6, &written);
  for (;;) DosSleep(1000);
}
