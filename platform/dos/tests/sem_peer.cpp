// Second process of the named-semaphore tests: runs one step and exits.
//   sem_peer create   creating \SEM32\KITSET.SEM must fail as a duplicate (exit 0)
//   sem_peer post     opens \SEM32\KITSET.SEM and posts it (exit 0)
//   sem_peer hold     creates \SEM32\STALE and dies holding it (exit 0)
// Any other exit code names the failing step; 9 is a usage error.
#include <unistd.h>

#include <cstring>

#include "os2/bsedos.h"

int main(int argc, char** argv) {
  if (argc != 2) return 9;
  HEV h;
  if (std::strcmp(argv[1], "create") == 0)
    return DosCreateEventSem("\\SEM32\\KITSET.SEM", &h, 0, FALSE) == ERROR_DUPLICATE_NAME ? 0 : 1;
  if (std::strcmp(argv[1], "post") == 0) {
    if (DosOpenEventSem("\\SEM32\\KITSET.SEM", &h) != NO_ERROR) return 2;
    return DosPostEventSem(h) == NO_ERROR ? 0 : 3;
  }
  if (std::strcmp(argv[1], "hold") == 0) {
    if (DosCreateEventSem("\\SEM32\\STALE", &h, 0, FALSE) != NO_ERROR) return 4;
    _exit(0);  // dies holding the name
  }
  return 9;
}
