// Internals of the reader shared by its files: the scratch arena, the module
// file, and the object-file data of the module the outline last asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recorder.h"

namespace ksylvo {

// Scratch memory for one module's debug information: 64 KB blocks, a piece
// cut from the current block (or the next), a request of 64 KB or more from
// any block with room or a block of its own rounded to 4 KB. reset() keeps
// the blocks for the next module. A failed allocation returns null; the
// reader gives the module up.
class Arena {
 public:
  void* get(std::size_t size);
  void give_back(void* piece, std::size_t size);
  void reset();
  void release();
  int fail_after = -1;  // blocks still allowed before a failure; -1: unlimited

 private:
  struct Block {
    std::vector<std::uint8_t> memory;
    std::size_t used = 0;
  };
  bool new_block(std::size_t size);
  std::vector<Block> blocks_;
  std::size_t current_ = 0;
};

// A module's file, opened read-only and deny-write.
class ModuleFile {
 public:
  ~ModuleFile();
  bool open(const std::string& path);
  bool read_at(std::uint32_t offset, void* buffer, std::uint32_t length);
  std::uint32_t size() const { return size_; }

 private:
  HFILE handle_ = 0;
  bool open_ = false;
  std::uint32_t size_ = 0;
};

// The header fields the reader takes: the LX object table's flags.
struct LxHeader {
  std::vector<std::uint32_t> object_flags;  // index object - 1
  std::vector<std::uint32_t> object_sizes;  // virtual sizes, index object - 1
};
bool read_headers(ModuleFile& file, LxHeader& header);

struct ObjectFileRecord {
  std::uint16_t flags = 0;  // 0x0001 a function begins with a near call; 0x0002 it holds functions
  std::vector<std::uint16_t> functions;  // 0-based indexes into the module's function array
  std::string display_name;
};

struct Reader::ObjectFileData {
  // Per object-file index (1-based; 0 unused): its 0x101 record, copied.
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::string> libraries;
  std::vector<ObjectFileRecord> files;  // per object-file index
  std::vector<std::uint16_t> list;      // listed object-file indexes
};

// State of one read of a module's debug information.
struct Reader::Pass {
  ModuleFile* file = nullptr;
  const LxHeader* header = nullptr;
  bool stub = false;
  ObjectFileData* object_files = nullptr;  // object-file mode
  bool seen[10] = {};
  std::uint32_t hook_object[10] = {}, hook_offset[10] = {};
  bool object_valid(std::uint32_t object) const { return object >= 1 && object <= header->object_flags.size(); }
};

}  // namespace ksylvo
