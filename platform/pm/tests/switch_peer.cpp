// Second process of the switch-list tests: adds a switch entry titled by its
// first argument, writes "ready" and waits to be killed; with a second
// argument "end" it returns from main instead, its entry still listed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os2/pmwin.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 9;
  SWCNTRL c{};
  c.idProcess = getpid();
  c.uchVisibility = SWL_VISIBLE;
  std::snprintf(c.szSwtitle, sizeof c.szSwtitle, "%s", argv[1]);
  if (WinAddSwitchEntry(&c) == 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  if (argc == 3 && std::strcmp(argv[2], "end") == 0) return 0;
  for (;;) pause();
}
