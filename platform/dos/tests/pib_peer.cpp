// Prints the program path that the process information block holds.
#include <cstdio>

#include "os2/bsedos.h"

int main() {
  PPIB pib = nullptr;
  if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR) return 2;
  std::printf("%s", pib->pib_pchcmd);
  return 0;
}
