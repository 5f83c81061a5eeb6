// Second process of the shared-memory tests: maps a named shared object,
// checks that it starts with the expected text, writes its reply behind it
// and frees its mapping.   usage: shm_peer NAME EXPECTED REPLY
// Exit codes: 0 done, 2 not found, 3 wrong content, 4 usage.
#include <cstring>

#include "os2/bsedos.h"

int main(int argc, char** argv) {
  if (argc != 4) return 4;
  PVOID p = nullptr;
  APIRET rc = DosGetNamedSharedMem(&p, argv[1], PAG_READ | PAG_WRITE);
  if (rc == ERROR_FILE_NOT_FOUND) return 2;
  if (rc != NO_ERROR) return 10 + static_cast<int>(rc % 100);
  char* bytes = static_cast<char*>(p);
  const size_t expected_len = std::strlen(argv[2]);
  if (std::memcmp(bytes, argv[2], expected_len) != 0) return 3;
  std::memcpy(bytes + expected_len, argv[3], std::strlen(argv[3]) + 1);
  return DosFreeMem(p) == NO_ERROR ? 0 : 5;
}
