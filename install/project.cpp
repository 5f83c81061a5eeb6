// Project files of host level 1.1: read, rewritten for the installation
// directory, written in the 0xFFFE layout.
#include <new>

#include "install/install.h"

namespace install {

namespace {

// Bound on the bytes rewrite_project_file collects; once the read passes it, reading stops with
// kPrjInvalid.
constexpr size_t kMaxFile = 1u << 20;  // far above any project file
// Longest length of each NUL-ended string, the NUL not counted; the older layout reads only the
// first three, and index 1 also limits the directory put in string 2.
constexpr size_t kStringMax[5] = {100, CCHMAXPATH - 1, CCHMAXPATH - 1, CCHMAXPATH - 1, 259};
// Sizes a converted older file's blocks are given: block 1 is padded up to its size and the rest
// are filled with NULs.
constexpr size_t kBlockSize[6] = {1024, 1024, 400, 400, 400, 8};

// Reads from data at pos and moves pos past what it takes; each reader returns false and leaves
// pos unchanged when too few bytes remain. data must outlive the Cursor.
struct Cursor {
  const std::string& data;
  size_t pos = 0;
  bool u16(uint32_t& v) {
    if (data.size() - pos < 2) return false;
    // Low byte first: the bytes FE FF give 0xFFFE.
    v = static_cast<unsigned char>(data[pos]) | (static_cast<unsigned char>(data[pos + 1]) << 8);
    pos += 2;
    return true;
  }
  bool string(size_t max, std::string& out) {
    const size_t nul = data.find('\0', pos);
    // A string of exactly max bytes passes; a longer one, or one with no NUL after pos, fails.
    if (nul == std::string::npos || nul - pos > max) return false;
    out = data.substr(pos, nul - pos);
    pos = nul + 1;
    return true;
  }
  bool bytes(size_t n, std::string& out) {
    if (data.size() - pos < n) return false;
    out = data.substr(pos, n);
    pos += n;
    return true;
  }
};

// Appends the low 16 bits of v, low byte first; any higher bits are dropped.
void put16(std::string& s, size_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace

ULONG parse_project_file(const std::string& bytes, project_file& out) {
  // Reset first so no field from an earlier use of out survives.
  out = project_file{};
  Cursor in{bytes};
  uint32_t magic = 0;
  if (!in.u16(magic) || (magic != 0xFFFE && magic != 0xFFFF)) return kPrjInvalid;
  if (magic == 0xFFFF) {
    for (int i = 0; i < 3; ++i)
      if (!in.string(kStringMax[i], out.strings[i])) return kPrjInvalid;
    uint32_t count = 0;
    if (!in.u16(count)) return kPrjInvalid;
    // The older layout's list of strings goes into block 1, each with its NUL.
    for (uint32_t i = 0; i < count; ++i) {
      std::string s;
      if (!in.string(CCHMAXPATH - 1, s)) return kPrjInvalid;
      out.blocks[0] += s;
      out.blocks[0] += '\0';
    }
    // The joined list must fit the 16-bit length that format_project_file writes for it.
    if (out.blocks[0].size() > 0xFFFF) return kPrjInvalid;
    if (out.blocks[0].size() < kBlockSize[0]) out.blocks[0].resize(kBlockSize[0], '\0');
    // Blocks 2 to 6 have no source in the older layout; strings 4 and 5 stay empty.
    for (int b = 1; b < 6; ++b) out.blocks[b].assign(kBlockSize[b], '\0');
    return 0;
  }
  for (int i = 0; i < 5; ++i)
    if (!in.string(kStringMax[i], out.strings[i])) return kPrjInvalid;
  for (int b = 0; b < 6; ++b) {
    uint32_t length = 0;
    // Bytes after block 6 are ignored.
    if (!in.u16(length) || !in.bytes(length, out.blocks[b])) return kPrjInvalid;
  }
  return 0;
}

std::string format_project_file(const project_file& prj) {
  std::string out;
  put16(out, 0xFFFE);
  for (const std::string& s : prj.strings) {
    out += s;
    out += '\0';
  }
  for (const std::string& b : prj.blocks) {
    put16(out, b.size());
    out += b;
  }
  return out;
}

ULONG rewrite_project_file(const std::string& source, const std::string& destination, const std::string& project_dir) {
  try {
    HFILE h;
    ULONG action;
    APIRET rc = DosOpen(source.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc != NO_ERROR) return rc;
    std::string bytes;
    char block[8192];
    for (;;) {
      ULONG got = 0;
      rc = DosRead(h, block, sizeof block, &got);
      // A read error or end of file ends the loop; rc keeps the error past DosClose.
      if (rc != NO_ERROR || got == 0) break;
      bytes.append(block, got);
      if (bytes.size() > kMaxFile) {
        rc = kPrjInvalid;
        break;
      }
    }
    DosClose(h);
    if (rc != NO_ERROR) return rc;
    project_file prj;
    if (ULONG parsed = parse_project_file(bytes, prj); parsed != 0) return parsed;
    if (project_dir.size() > kStringMax[1]) return ERROR_FILENAME_EXCED_RANGE;
    prj.strings[1] = project_dir;
    // Strings 2 to 4 are upper-cased with double-byte characters kept whole; strings 1 and 5 keep
    // their case.
    for (int i = 1; i <= 3; ++i) inst_strupr(prj.strings[i].data());
    return replace_file(destination, format_project_file(prj));
  } catch (const std::bad_alloc&) {
    return kPrjNoMemory;
  }
}

}  // namespace install
