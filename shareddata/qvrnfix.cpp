// QVRNFIX: the shared data area, the bit-mixing function and the x87 reset.
//
// `data_area` is the library's own 1024-byte data object, alone in a page of
// its own. At load the page is replaced by the platform's named shared memory
// "\SHAREMEM\QVRNFIX.DAT", so every process that loads the library reads and
// writes the same bytes at `data_area`; the object disappears when the last
// process holding it frees it or ends (however it ends), and the next first
// load starts again from zeros. The
// process whose load creates the object is the system's first load: it alone
// resets the x87.
#include "qvrnfix.h"

#include "os2/bsedos.h"

// The data object: exported with its real size, padded to a whole page so
// that mapping the shared memory over it touches nothing else.
asm(".pushsection .qvrnfix_area,\"aw\",@progbits\n"
    ".p2align 12\n"
    ".globl data_area\n"
    ".type data_area, @object\n"
    ".size data_area, 1024\n"
    "data_area:\n"
    ".zero 4096\n"
    ".popsection\n");

uint32_t QVRNFIX(uint32_t x) {
  uint32_t mixed = ((x >> 3) ^ x) & 0xFFFFFu;
  return (mixed << 12) | (x >> 20);
}

namespace {

PVOID sharedArea = nullptr;   // the reference that keeps the shared object alive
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
  if (area == nullptr) return;
  if (PlatformMapSharedDataObject(area, data_area, kDataAreaSize) != NO_ERROR) {
    DosFreeMem(area);
    return;
  }
  sharedArea = area;
}

// Termination when the process frees the library.
__attribute__((destructor)) void detachDataArea() {
  if (sharedArea) DosFreeMem(sharedArea);
  sharedArea = nullptr;
}

}  // namespace
