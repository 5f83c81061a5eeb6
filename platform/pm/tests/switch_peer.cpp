// Second process of the switch-list tests: adds a switch entry titled by its
// argument, writes "ready" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "os2/pmwin.h"

int main(int argc, char** argv) {
  if (argc != 2) return 9;
  SWCNTRL c{};
  c.idProcess = getpid();
  c.uchVisibility = SWL_VISIBLE;
  std::snprintf(c.szSwtitle, sizeof c.szSwtitle, "%s", argv[1]);
  if (WinAddSwitchEntry(&c) == 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
