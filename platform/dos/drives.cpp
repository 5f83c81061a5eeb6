// Drives: DosQueryFSAttach, DosQueryFSInfo and the boot drive, from the
// settings described in os2/dos_drives.h.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/statvfs.h>

#include "dos_internal.h"
#include "os2/bseerr.h"
#include "os2/dos_drives.h"
#include "os2/dos_files.h"

namespace {

// The directory drive `letter` maps to, or null when it is not mapped.
const char* drive_directory(char letter) {
  char var[] = "TOOLSET_DRIVE_X";
  // sizeof var - 2 is the index of the X before the terminating NUL, so the letter is used as
  // given; both callers pass it uppercase.
  var[sizeof var - 2] = letter;
  const char* dir = std::getenv(var);
  return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

// A drive is remote when its letter appears anywhere in TOOLSET_REMOTE_DRIVES, whatever the list's
// case or separators.
bool is_remote(char letter) {
  const char* remote = std::getenv("TOOLSET_REMOTE_DRIVES");
  if (remote == nullptr) return false;
  for (const char* p = remote; *p != '\0'; ++p)
    if (std::toupper(static_cast<unsigned char>(*p)) == letter) return true;
  return false;
}

// Saturates instead of wrapping: a count above 0xFFFFFFFF reports as 0xFFFFFFFF.
ULONG clamp32(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(v); }

}  // namespace

ULONG platform_boot_drive() {
  const char* boot = std::getenv("TOOLSET_BOOT_DRIVE");
  // Only the first character counts; an unset variable or a non-letter falls through to drive 3.
  if (boot != nullptr && std::isalpha(static_cast<unsigned char>(boot[0])))
    return static_cast<ULONG>(std::toupper(static_cast<unsigned char>(boot[0])) - 'A' + 1);
  return 3;
}

APIRET DosQueryFSAttach(PCSZ pszDeviceName, ULONG ulOrdinal, ULONG ulFSAInfoLevel, PFSQBUFFER2 pfsqb,
                        PULONG pcbBuffLength) {
  if (ulFSAInfoLevel != FSAIL_QUERYNAME) return ERROR_INVALID_LEVEL;
  if (pszDeviceName == nullptr || pfsqb == nullptr || pcbBuffLength == nullptr) return ERROR_INVALID_PARAMETER;
  if (!std::isalpha(static_cast<unsigned char>(pszDeviceName[0])) || pszDeviceName[1] != ':' ||
      pszDeviceName[2] != '\0')
    return ERROR_INVALID_DRIVE;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(pszDeviceName[0])));
  if (drive_directory(letter) == nullptr) return ERROR_INVALID_DRIVE;
  const bool remote = is_remote(letter);
  const char name[3] = {letter, ':', '\0'};
  const char* fsd = remote ? "LAN" : "HPFS";
  const size_t fsd_len = std::strlen(fsd);
  // The header up to szName, then "X:" with its NUL (3), the file system name with its NUL, and
  // one more NUL for the empty attach data. For "HPFS" that is the offset plus 9.
  const size_t need = offsetof(FSQBUFFER2, szName) + 3 + fsd_len + 1 + 1;
  if (*pcbBuffLength < need) return ERROR_BUFFER_OVERFLOW;
  pfsqb->iType = remote ? FSAT_REMOTEDRV : FSAT_LOCALDRV;
  // The lengths exclude the terminating NULs.
  pfsqb->cbName = 2;
  pfsqb->cbFSDName = static_cast<USHORT>(fsd_len);
  pfsqb->cbFSAData = 0;
  UCHAR* p = pfsqb->szName;
  std::memcpy(p, name, 3);
  std::memcpy(p + 3, fsd, fsd_len + 1);
  // The zero-length attach data that follows the file system name.
  p[3 + fsd_len + 1] = '\0';
  *pcbBuffLength = static_cast<ULONG>(need);
  return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG ulDrive, ULONG ulInfoLevel, PVOID pBuf, ULONG cbBuf) {
  if (ulInfoLevel != FSIL_ALLOC) return ERROR_INVALID_LEVEL;
  if (pBuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbBuf < sizeof(FSALLOCATE)) return ERROR_BUFFER_OVERFLOW;
  // Drive 0 means the current drive, resolved through DosQueryCurrentDisk.
  if (ulDrive == 0) {
    ULONG map;
    DosQueryCurrentDisk(&ulDrive, &map);
  }
  if (ulDrive < 1 || ulDrive > 26) return ERROR_INVALID_DRIVE;
  const char letter = static_cast<char>('A' + ulDrive - 1);
  const char* dir = drive_directory(letter);
  if (dir == nullptr) return ERROR_INVALID_DRIVE;
  struct statvfs vfs;
  if (statvfs(dir, &vfs) != 0) return ERROR_NOT_READY;
  FSALLOCATE fa{};
  // The allocation unit is fixed at 4096 bytes, 8 sectors of 512, whatever block size the host
  // reports.
  const unsigned long long unit = 4096;
  fa.idFileSystem = 0;
  fa.cbSector = 512;
  fa.cSectorUnit = static_cast<ULONG>(unit / 512);
  unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize;
  unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  char var[] = "TOOLSET_FREE_X";
  var[sizeof var - 2] = letter;
  // TOOLSET_FREE_X replaces the free byte count with a decimal value. Total is raised to match, so
  // free never exceeds total. With 1 MiB total and an override of 2 MiB, both counts become 512
  // units.
  if (const char* free = std::getenv(var); free != nullptr && free[0] != '\0') {
    avail = std::strtoull(free, nullptr, 10);
    if (total < avail) total = avail;
  }
  // Partial units are dropped, so 5000 bytes count as 1 unit.
  fa.cUnit = clamp32(total / unit);
  fa.cUnitAvail = clamp32(avail / unit);
  std::memcpy(pBuf, &fa, sizeof fa);
  return NO_ERROR;
}
