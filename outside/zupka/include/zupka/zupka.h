// The packed-file format of the kit unpacker ZUPKA.EXE (our own):
//
//   "ZUP1"                      magic
//   u32 count                   number of files
//   per file: u16 name length, name (relative, "\" separated, no ".." part,
//             no drive, no leading separator), u32 size, size bytes
//
// All numbers little-endian. kitgen writes it, ZUPKA.EXE reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zupka {

struct packed_file {
  std::string name;
  std::string bytes;
};

std::string pack(const std::vector<packed_file>& files);

enum class read_result { ok, not_packed, bad_entry };

// Reads a packed file; bad_entry when a length runs past the end or a name
// would leave the target directory (out then holds the entries before it).
read_result unpack(const std::string& data, std::vector<packed_file>& out);

// Whether a name stays inside the directory it is unpacked into.
bool safe_name(const std::string& name);

}  // namespace zupka
