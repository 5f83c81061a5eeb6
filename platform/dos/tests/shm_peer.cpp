// Second process of the shared-memory tests.
//   shm_peer NAME EXPECTED REPLY
//       maps a named shared object, checks that it starts with the expected
//       text, writes its reply behind it and frees its mapping.
//       Exit codes: 0 done, 2 not found, 3 wrong content, 4 usage.
//   shm_peer hold NAME TEXT READY RELEASE
//       maps the object (creating it when it does not exist), appends TEXT
//       to the text in it, creates the file READY, and once the file RELEASE
//       exists ends without freeing the mapping (at most after a minute).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os2/bsedos.h"

namespace {

int hold(const char* name, const char* text, const char* ready, const char* release) {
  PVOID p = nullptr;
  APIRET rc = DosGetNamedSharedMem(&p, name, PAG_READ | PAG_WRITE);
  if (rc == ERROR_FILE_NOT_FOUND) rc = DosAllocSharedMem(&p, name, 4096, fALLOCSHR);
  if (rc != NO_ERROR) return 10 + static_cast<int>(rc % 100);
  std::strcat(static_cast<char*>(p), text);
  if (FILE* f = std::fopen(ready, "w")) std::fclose(f);
  struct stat st;
  for (int i = 0; i < 6000 && stat(release, &st) != 0; ++i) usleep(10000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], argv[3], argv[4], argv[5]);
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
