// DosQueryAppType: a program file's type from its header (contract in
// os2/dos_module.h). Every read is bounded by what the file holds.
#include <cstdint>
#include <cstring>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "os2/dos_module.h"

namespace {

class Reader {
 public:
  explicit Reader(HFILE file) : file_(file) {}
  // Reads exactly n bytes at offset; false when the file ends first.
  bool at(uint64_t offset, void* out, ULONG n) {
    // DosSetFilePtr takes a signed LONG offset, so anything above 0x7FFFFFFF is refused here
    // rather than wrapped negative; a 64-bit program-header offset from a wide ELF header can
    // reach this.
    if (offset > 0x7FFFFFFF) return false;
    ULONG pos = 0;
    if (DosSetFilePtr(file_, static_cast<LONG>(offset), FILE_BEGIN, &pos) != NO_ERROR) return false;
    ULONG got = 0;
    // A short read counts as failure, so callers never see a partly filled buffer and need no
    // length checks of their own.
    return DosRead(file_, out, n, &got) == NO_ERROR && got == n;
  }

 private:
  HFILE file_;
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Little-endian: bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

struct Elf {
  bool big = false;
  bool wide = false;
  // Assembles n bytes, taking them from the far end when big-endian: bytes 00 03 read as n=2 give
  // 3 when big and 0x300 when little.
  uint64_t get(const unsigned char* p, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[big ? n - 1 - i : i]) << (8 * i);
    return v;
  }
};

constexpr uint64_t kDtFlags1 = 0x6ffffffb;
constexpr uint64_t kDf1Pie = 0x08000000;
constexpr unsigned kPtDynamic = 2;
// These caps bound the loops below, however large the counts a file claims.
constexpr unsigned kMaxHeaders = 4096;
constexpr unsigned kMaxDynamic = 65536;

// Whether an ET_DYN file's dynamic section carries DF_1_PIE.
bool elf_is_pie(Reader& in, const Elf& e, const unsigned char* header) {
  // ELF header layout: e_phoff is at 28 (4 bytes) in the 32-bit form and at 32 (8 bytes) in the
  // 64-bit form; e_phentsize and e_phnum follow at 42/44 or 54/56.
  const uint64_t phoff = e.wide ? e.get(header + 32, 8) : e.get(header + 28, 4);
  const unsigned phentsize = static_cast<unsigned>(e.get(header + (e.wide ? 54 : 42), 2));
  const unsigned phnum = static_cast<unsigned>(e.get(header + (e.wide ? 56 : 44), 2));
  const unsigned need = e.wide ? 56 : 32;
  // An entry must hold at least the fields read here (32 or 56 bytes, which also fits ph[56]).
  if (phentsize < need || phentsize > 256 || phnum > kMaxHeaders) return false;
  for (unsigned i = 0; i < phnum; ++i) {
    unsigned char ph[56];
    if (!in.at(phoff + static_cast<uint64_t>(i) * phentsize, ph, need)) return false;
    if (e.get(ph, 4) != kPtDynamic) continue;
    // p_offset sits at 4 or 8 and p_filesz at 16 or 32; each dynamic entry is a tag and a value of
    // half the entry size each.
    const uint64_t off = e.get(ph + (e.wide ? 8 : 4), e.wide ? 8 : 4);
    const uint64_t size = e.get(ph + (e.wide ? 32 : 16), e.wide ? 8 : 4);
    const unsigned entry = e.wide ? 16 : 8;
    const uint64_t count = size / entry;
    for (uint64_t k = 0; k < count && k < kMaxDynamic; ++k) {
      unsigned char d[16];
      if (!in.at(off + k * entry, d, entry)) return false;
      const uint64_t tag = e.get(d, entry / 2);
      // A zero tag (DT_NULL) ends the table.
      if (tag == 0) break;
      if (tag == kDtFlags1) return (e.get(d + entry / 2, entry / 2) & kDf1Pie) != 0;
    }
    // Only the first PT_DYNAMIC segment is examined; without DT_FLAGS_1 the file counts as not
    // PIE, and so as a library.
    return false;
  }
  return false;
}

APIRET elf_type(Reader& in, const unsigned char* ident, ULONG& flags) {
  Elf e;
  // ident[4] is the class (1 for 32-bit, 2 for 64-bit), ident[5] the byte order (1 little, 2 big);
  // any other value is rejected.
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return ERROR_BAD_EXE_FORMAT;
  e.wide = ident[4] == 2;
  e.big = ident[5] == 2;
  unsigned char header[64];
  if (!in.at(0, header, e.wide ? 64 : 52)) return ERROR_BAD_EXE_FORMAT;
  // e_type 2 (ET_EXEC) is a program; 3 (ET_DYN) is a program only when marked PIE, otherwise a
  // library.
  const uint64_t type = e.get(header + 16, 2);
  if (type == 2) {
    flags = FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT;
    return NO_ERROR;
  }
  if (type != 3) return ERROR_BAD_EXE_FORMAT;
  flags = elf_is_pie(in, e, header) ? FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT : FAPPTYP_DLL | FAPPTYP_32BIT;
  return NO_ERROR;
}

// LX/LE module flags: bits 8-10 application type, bit 13 not loadable,
// bits 15-17 the module kind (0 program, 1 library, 3 protected-memory
// library, 4 physical and 5 virtual device driver).
APIRET lx_type(uint32_t module, ULONG& flags) {
  if (module & 0x2000) return ERROR_EXE_MARKED_INVALID;
  flags = FAPPTYP_32BIT;
  // The kind is bits 15-17: module 0x8000 gives 1, a library. Kinds 2, 6 and 7 are rejected.
  switch ((module >> 15) & 7) {
    case 0: flags |= (module >> 8) & FAPPTYP_EXETYPE; break;
    case 1: flags |= FAPPTYP_DLL; break;
    case 3: flags |= FAPPTYP_DLL | FAPPTYP_PROTDLL; break;
    case 4: flags |= FAPPTYP_PHYSDRV; break;
    case 5: flags |= FAPPTYP_VIRTDRV; break;
    default: return ERROR_BAD_EXE_FORMAT;
  }
  return NO_ERROR;
}

APIRET mz_type(Reader& in, ULONG& flags) {
  unsigned char mz[64];
  if (!in.at(0, mz, sizeof mz)) return ERROR_BAD_EXE_FORMAT;
  // The offset of the next header is the 32-bit word at 0x3C.
  const uint32_t next = le32(mz + 0x3C);
  unsigned char header[0x14];
  // A pointer back into the 64-byte MZ header, or one the file cannot satisfy, leaves a plain DOS
  // program.
  if (next < sizeof mz || !in.at(next, header, sizeof header)) {
    flags = FAPPTYP_DOS;
    return NO_ERROR;
  }
  if ((header[0] == 'L' && (header[1] == 'X' || header[1] == 'E'))) return lx_type(le32(header + 0x10), flags);
  if (header[0] == 'N' && header[1] == 'E') {
    // The NE flags word is at 0x0C; bit 15 marks a library, otherwise bits 8-10 give the
    // application type.
    const uint16_t ne = le16(header + 0x0C);
    flags = (ne & 0x8000) ? FAPPTYP_DLL : (ne >> 8) & FAPPTYP_EXETYPE;
    return NO_ERROR;
  }
  flags = FAPPTYP_DOS;
  return NO_ERROR;
}

}  // namespace

APIRET DosQueryAppType(PCSZ pszName, PULONG pFlags) {
  if (pszName == nullptr || pFlags == nullptr) return ERROR_INVALID_PARAMETER;
  *pFlags = 0;
  HFILE file = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(pszName, &file, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
  // DosOpen answers a missing file under FAIL_IF_NEW with ERROR_OPEN_FAILED.
  if (rc == ERROR_OPEN_FAILED) return ERROR_FILE_NOT_FOUND;
  if (rc != NO_ERROR) return rc;
  Reader in(file);
  unsigned char ident[16];
  ULONG flags = 0;
  // The ELF test needs 16 bytes and MZ only 2; a file shorter than 16 bytes that still starts with
  // the ELF magic falls to the third branch and is a bad format, not a bad signature.
  if (in.at(0, ident, sizeof ident) && std::memcmp(ident, "\x7f" "ELF", 4) == 0)
    rc = elf_type(in, ident, flags);
  else if (in.at(0, ident, 2) && ident[0] == 'M' && ident[1] == 'Z')
    rc = mz_type(in, flags);
  else if (in.at(0, ident, 4) && std::memcmp(ident, "\x7f" "ELF", 4) == 0)
    rc = ERROR_BAD_EXE_FORMAT;
  else
    rc = ERROR_INVALID_EXE_SIGNATURE;
  DosClose(file);
  // *pFlags was zeroed on entry and receives flags only on success; the file is closed on every
  // path after a successful open.
  if (rc == NO_ERROR) *pFlags = flags;
  return rc;
}
