// QVRNFIX: the shared data area, the bit-mixing function and the x87 reset.
//
// The data area lives in the platform's named shared memory
// "\SHAREMEM\QVRNFIX.DAT", so every process that loads the library maps the
// same 1024 bytes; the object disappears when the last process frees it,
// and the next first load starts again from zeros. The process whose load
// creates the object is the system's first load: it alone resets the x87.
// `data_area` is exported as a pointer to the mapping, so programs index it
// as they would the area itself.
#include "qvrnfix.h"

#include "os2/bsedos.h"

unsigned char* data_area = nullptr;

uint32_t QVRNFIX(uint32_t x) {
  uint32_t mixed = ((x >> 3) ^ x) & 0xFFFFFu;
  return (mixed << 12) | (x >> 20);
}

namespace {

constexpr char kAreaName[] = "\\SHAREMEM\\QVRNFIX.DAT";

// FNINIT: control word 0x037F, status cleared, every register empty.
void resetX87() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("fninit");
#endif
}

// Initialisation at load: create the area (first load in the system) or
// map the one that exists.
__attribute__((constructor)) void attachDataArea() {
  PVOID area = nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    APIRET rc = DosAllocSharedMem(&area, kAreaName, kDataAreaSize, PAG_COMMIT | PAG_READ | PAG_WRITE);
    if (rc == NO_ERROR) {
      resetX87();
      break;
    }
    if (rc != ERROR_ALREADY_EXISTS) return;
    rc = DosGetNamedSharedMem(&area, kAreaName, PAG_READ | PAG_WRITE);
    if (rc == NO_ERROR) break;
    // The creator has not finished, or the last holder is letting it go: look again.
    area = nullptr;
    DosSleep(1);
  }
  data_area = static_cast<unsigned char*>(area);
}

// Termination when the process frees the library.
__attribute__((destructor)) void detachDataArea() {
  if (data_area) DosFreeMem(data_area);
  data_area = nullptr;
}

}  // namespace
