// Reading a module: its MZ and LX headers, its object table and the NB04
// debug information into the module's sorted function table and hook
// addresses.
//
// Every count, offset, length, object number and object-file index taken
// from the file is checked against the file and the LX object table; a
// module that fails a check keeps no functions.
#include <algorithm>
#include <cstring>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "reader_internal.h"
#include "sbs.h"

namespace ksylvo {
namespace {

// Little-endian reads from a raw byte buffer. The caller must ensure that 2 or 4 bytes are
// available at p.
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The ten hook symbols; the first nine in the order of ModuleEntry::hooks.
const char* const kHookNames[] = {"$$PROFCALL32", "_ProfileHook32", "_ProfileHookVAReglink32", "_ProfileHookTag32",
                                  "$$PROFTRIG32", "$$PROFUSER32",   "$$PROFINIT32",            "$$PROFJUMP32",
                                  "$$PROSEGPTR32", "$$PROFSETJMP"};
// Index of "$$PROFSETJMP" in kHookNames. It lies past kHookCount, so it is found by the name scan
// but never stored in ModuleEntry::hooks.
constexpr int kProfSetjmp = 9;

// Upper bound on the LX object count, so a damaged header cannot make read_headers allocate count
// * 24 bytes unchecked.
constexpr std::uint32_t kMaxObjects = 0x10000;

}  // namespace

// A name entry is a 16-bit little-endian length followed by that many characters with no NUL. A
// null entry gives an empty string.
std::string name_text(const std::uint8_t* entry) {
  return entry ? std::string(reinterpret_cast<const char*>(entry + 2), u16(entry)) : std::string();
}

// ---- Arena ----

bool Arena::new_block(std::size_t size) {
  // fail_after 0 refuses every new block, and a negative value never counts down. For example,
  // fail_after 2 allows two more blocks and then fails.
  if (fail_after == 0) return false;
  if (fail_after > 0) --fail_after;
  Block b;
  try {
    b.memory.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  blocks_.push_back(std::move(b));
  return true;
}

// Rounds every request up to 8 bytes, so 13 becomes 16 and 0 becomes 8. Requests under 64 KB are
// cut from the current block or a later one with room, and current_ moves to that block.
void* Arena::get(std::size_t size) {
  if (size == 0) size = 1;
  size = (size + 7) & ~std::size_t(7);
  if (size < 65536) {
    for (std::size_t i = current_; i < blocks_.size(); ++i) {
      Block& b = blocks_[i];
      if (b.memory.size() - b.used >= size) {
        current_ = i;
        void* p = b.memory.data() + b.used;
        b.used += size;
        return p;
      }
    }
    // No existing block had room, so a fresh 64 KB block becomes current and the piece starts at
    // its front.
    if (!new_block(65536)) return nullptr;
    current_ = blocks_.size() - 1;
    blocks_.back().used = size;
    return blocks_.back().memory.data();
  }
  // A request of 64 KB or more searches from current_ but leaves current_ unchanged, so later
  // small requests still go to the block they were using.
  for (std::size_t i = current_; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    if (b.memory.size() - b.used >= size) {
      void* p = b.memory.data() + b.used;
      b.used += size;
      return p;
    }
  }
  // Gives the large request a block of its own, rounded up to 4 KB. For example, 70000 bytes gets
  // a 73728-byte block.
  if (!new_block((size + 4095) & ~std::size_t(4095))) return nullptr;
  blocks_.back().used = size;
  return blocks_.back().memory.data();
}

void Arena::give_back(void* piece, std::size_t size) {
  // Space is reclaimed only when the piece was the last one cut from the current block. Any other
  // piece stays used until reset().
  if (current_ >= blocks_.size()) return;
  size = (size + 7) & ~std::size_t(7);
  Block& b = blocks_[current_];
  if (static_cast<std::uint8_t*>(piece) + size == b.memory.data() + b.used) b.used -= size;
}

void Arena::reset() {
  // Keeps every block's memory and marks it empty, so the next module reuses the blocks without
  // allocating.
  for (Block& b : blocks_) b.used = 0;
  current_ = 0;
}

void Arena::release() {
  blocks_.clear();
  current_ = 0;
}

// ---- The module's file ----

ModuleFile::~ModuleFile() {
  // open() sets open_ only after DosOpen succeeds, so a failed open never closes an unopened
  // handle.
  if (open_) DosClose(handle_);
}

bool ModuleFile::open(const std::string& path) {
  ULONG action = 0;
  if (DosOpen(path.c_str(), &handle_, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr) != NO_ERROR)
    return false;
  open_ = true;
  ULONG end = 0;
  // The file size comes from seeking to the end. read_at later measures every read against this
  // size.
  if (DosSetFilePtr(handle_, 0, FILE_END, &end) != NO_ERROR) return false;
  size_ = end;
  return true;
}

bool ModuleFile::read_at(std::uint32_t offset, void* buffer, std::uint32_t length) {
  // The sum is taken in 64 bits so that offset + length cannot wrap past 4 GB and slip under the
  // size check.
  if (std::uint64_t(offset) + length > size_) return false;
  ULONG at = 0, got = 0;
  if (DosSetFilePtr(handle_, LONG(offset), FILE_BEGIN, &at) != NO_ERROR || at != offset) return false;
  return DosRead(handle_, buffer, length, &got) == NO_ERROR && got == length;
}

bool read_headers(ModuleFile& file, LxHeader& header) {
  std::uint8_t mz[64];
  // Checks the MZ signature, then takes the 32-bit offset of the LX header from byte 60 of the MZ
  // header.
  if (!file.read_at(0, mz, sizeof mz) || u16(mz) != 0x5A4D) return false;
  const std::uint32_t lx = u32(mz + 60);
  std::uint8_t h[172];
  // An LX offset of 0, a header that does not fit the file, or a missing LX signature rejects the
  // module.
  if (lx == 0 || !file.read_at(lx, h, sizeof h) || u16(h) != 0x584C) return false;
  // The object table offset is relative to the LX header, so it is added to lx in 64 bits before
  // the bounds check.
  const std::uint32_t count = u32(h + 0x44);
  const std::uint64_t table = std::uint64_t(lx) + u32(h + 0x40);
  if (count > kMaxObjects || table + std::uint64_t(count) * 24 > file.size()) return false;
  std::vector<std::uint8_t> objects(std::size_t(count) * 24);
  if (count && !file.read_at(std::uint32_t(table), objects.data(), std::uint32_t(objects.size()))) return false;
  header.object_flags.resize(count);
  header.object_sizes.resize(count);
  // Each 24-byte object table entry supplies its virtual size at byte 0 and its flags at byte 8.
  // Vector index i is object number i + 1.
  for (std::uint32_t i = 0; i < count; ++i) {
    header.object_sizes[i] = u32(&objects[std::size_t(i) * 24]);
    header.object_flags[i] = u32(&objects[std::size_t(i) * 24 + 8]);
  }
  return true;
}

// ---- The reader ----

Reader::Reader(Debuggee& debuggee, Messages* messages)
    : debuggee_(debuggee), messages_(messages), arena_(std::make_unique<Arena>()) {}

Reader::~Reader() = default;

// Drops all blocks first, so the limit counts only blocks allocated from now on.
void Reader::fail_arena_after(int blocks) {
  arena_->release();
  arena_->fail_after = blocks;
}

bool Reader::add_module(std::uint32_t handle) {
  // Rejects a handle that is already known, so each module appears once in the table.
  if (modules_.size() >= kMaxModules) return false;
  for (const ModuleEntry& m : modules_) {
    if (m.handle == handle) return false;
  }
  modules_.emplace_back();
  modules_.back().handle = handle;
  return true;
}

void Reader::set_module_name(std::size_t index0, const std::string& full_name, const std::string& open_path) {
  ModuleEntry& m = modules_.at(index0);
  m.full_name = full_name;
  m.open_path = open_path;
  const std::size_t cut = full_name.find_last_of("\\:/");
  // base_name is the offset just past the last \, : or /. For example, "C:\APP\X.EXE" gives 7, the
  // start of "X.EXE".
  m.base_name = cut == std::string::npos ? 0 : cut + 1;
}

ModuleEntry* Reader::module_entry(std::size_t index1) {
  // Indexes are 1-based. Zero or anything past the end gives null.
  return index1 >= 1 && index1 <= modules_.size() ? &modules_[index1 - 1] : nullptr;
}

const char* Reader::module_base_name(std::size_t index1) {
  ModuleEntry* m = module_entry(index1);
  return m ? m->base() : nullptr;
}

std::uint32_t Reader::cached_object_address(const ModuleEntry& m, std::uint32_t object) {
  // A single-entry cache keyed on module handle and object. Consecutive symbols in the same object
  // ask the debuggee only once.
  if (!cache_valid_ || cache_handle_ != m.handle || cache_object_ != object) {
    cache_address_ = debuggee_.object_address(m.handle, object);
    cache_handle_ = m.handle, cache_object_ = object, cache_valid_ = true;
  }
  return cache_address_;
}

const std::uint8_t* Reader::store_name(const std::string& name) {
  // Names are cut to the largest size a page can hold, and an entry never spans two pages.
  const std::size_t length = std::min<std::size_t>(name.size(), kNamePageSize - 2);
  // page_used_ starts at kNamePageSize, so the first call always allocates a page. Pages are never
  // freed here, so the returned pointers stay valid.
  if (page_used_ + 2 + length > kNamePageSize) {
    name_pages_.push_back(std::make_unique<std::uint8_t[]>(kNamePageSize));
    page_used_ = 0;
  }
  std::uint8_t* entry = name_pages_.back().get() + page_used_;
  entry[0] = std::uint8_t(length), entry[1] = std::uint8_t(length >> 8);
  std::memcpy(entry + 2, name.data(), length);
  page_used_ += 2 + length;
  return entry;
}

const FunctionRecord* Reader::find_function_record(std::uint32_t address, const FunctionRecord* array,
                                                   std::size_t count) {
  // Binary search for the last record whose address is at or below the target. Null when the
  // target lies before the first record.
  if (count == 0 || array[0].address > address) return nullptr;
  std::size_t lo = 0, hi = count;  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // Example: addresses {0x10, 0x20, 0x30} and target 0x25. mid 1 (0x20) moves lo to 1, then mid
    // 2 (0x30) moves hi to 2, giving record 1.
    if (array[mid].address <= address) lo = mid;
    else hi = mid;
  }
  return &array[lo];
}

const FunctionRecord* Reader::find_function_by_name(const ModuleEntry& m, const char* text, std::size_t length) const {
  for (const FunctionRecord& f : m.functions) {
    // A linear scan comparing the stored length and the bytes. The first match in address order
    // wins.
    if (u16(f.name) == length && std::memcmp(f.name + 2, text, length) == 0) return &f;
  }
  return nullptr;
}

bool Reader::add_symbol(ModuleEntry& m, Pass& pass, std::uint32_t object, std::uint32_t offset, const char* raw,
                        std::size_t length) {
  std::string name(raw, length);
  if (pass.stub) {
    // In the stub module, a leading "___" is replaced with "Dos", so "___Open" becomes "DosOpen".
    // Other modules get their names demangled instead.
    if (name.compare(0, 3, "___") == 0) name.replace(0, 3, "Dos");
  } else {
    const char* rest = nullptr;
    if (sbs::Name* n = sbs::demangle(name.c_str(), &rest, 7)) {
      name = sbs::text(n);
      sbs::erase(n);
    }
  }
  const bool dollars = name.compare(0, 2, "$$") == 0;
  // Hook symbols are matched by exact name. Only the first occurrence of each records its object
  // and offset, and hook symbols never enter the function table.
  for (int i = 0; i < 10; ++i) {
    const bool hook_dollar = kHookNames[i][0] == '$';
    if (hook_dollar != dollars || name != kHookNames[i]) continue;
    if (!pass.seen[i]) pass.seen[i] = true, pass.hook_object[i] = object, pass.hook_offset[i] = offset;
    return true;
  }
  // Any other "$$" name is dropped. The function return is true in every path, so no symbol can
  // fail the read.
  if (dollars) return true;
  // Once the table holds kMaxFunctions entries, further symbols are silently ignored.
  if (m.functions.size() >= std::size_t(kMaxFunctions)) return true;
  const std::uint32_t address = cached_object_address(m, object) + offset;
  const FunctionRecord* below = find_function_record(address, m.functions.data(), m.functions.size());
  // A second name at an address already present is discarded, so the first source to name an
  // address keeps it.
  if (below && below->address == address) return true;
  // Inserts just after the record below, keeping functions sorted. For example, with {0x100,
  // 0x200}, a new 0x180 goes at position 1.
  const std::size_t at = below ? std::size_t(below - m.functions.data()) + 1 : 0;
  FunctionRecord r;
  r.address = address;
  r.name = store_name(name);
  // While reading, the tag holds the object number.
  r.tag = std::uint16_t(object);
  m.functions.insert(m.functions.begin() + std::ptrdiff_t(at), r);
  return true;
}

namespace {

struct DirEntry {
  std::uint16_t type, index;
  std::uint32_t offset, length;
};

}  // namespace

// Finds the trailer and reads the directory; false when the module has no
// debug information or it does not fit the file.
static bool walk_debug(ModuleFile& file, Arena& arena, std::vector<DirEntry>& dir, std::uint32_t& base,
                       std::uint16_t& max_index) {
  const std::uint32_t size = file.size();
  std::uint8_t trailer[8];
  // The last 8 bytes must be "NB04" followed by the distance from the end of the file back to the
  // start of the debug information. For example, size 10000 with distance 2000 gives base 8000.
  if (size < 16 || !file.read_at(size - 8, trailer, 8) || std::memcmp(trailer, "NB04", 4) != 0) return false;
  const std::uint32_t distance = u32(trailer + 4);
  if (distance < 16 || distance > size) return false;
  base = size - distance;
  std::uint8_t head[8];
  // The debug information must begin with the same signature. Its second word is the directory's
  // offset from base.
  if (!file.read_at(base, head, 8) || std::memcmp(head, "NB04", 4) != 0) return false;
  const std::uint64_t directory = std::uint64_t(base) + u32(head + 4);
  std::uint8_t dir_head[8];
  // The directory head and its 12-byte entries must end before the 8-byte trailer.
  if (directory + 8 > std::uint64_t(size) - 8 || !file.read_at(std::uint32_t(directory), dir_head, 8)) return false;
  const std::uint32_t count = u32(dir_head + 4);
  if (count == 0 || directory + 8 + std::uint64_t(count) * 12 > std::uint64_t(size) - 8) return false;
  auto* raw = static_cast<std::uint8_t*>(arena.get(std::size_t(count) * 12));
  if (!raw || !file.read_at(std::uint32_t(directory + 8), raw, count * 12)) return false;
  max_index = 0;
  dir.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = raw + std::size_t(i) * 12;
    dir[i] = DirEntry{u16(e), u16(e + 2), u32(e + 4), u32(e + 8)};
    // Index 0 is refused because it names the unused slot of the per-index arrays in
    // read_debug_symbols.
    if (dir[i].index == 0) return false;
    // Entries with a zero offset or length are allowed here and skipped by every pass.
    if (dir[i].offset && dir[i].length && std::uint64_t(base) + dir[i].offset + dir[i].length > size) return false;
    max_index = std::max(max_index, dir[i].index);
  }
  return true;
}

static bool read_subsection(ModuleFile& file, Arena& arena, std::uint32_t base, const DirEntry& e,
                            const std::uint8_t*& data) {
  // The data lives in the arena and is valid only until the arena is reset or the space is given
  // back.
  auto* p = static_cast<std::uint8_t*>(arena.get(e.length));
  if (!p || !file.read_at(base + e.offset, p, e.length)) return false;
  data = p;
  return true;
}

ReadResult Reader::read_module_debug_info(std::size_t index1, HWND owner) {
  ModuleEntry* entry = module_entry(index1);
  if (!entry) return ReadResult::no_functions;
  ModuleEntry& m = *entry;
  Pass pass;
  // The stub module's names are rewritten in add_symbol, and it does not set debug_info_found or
  // hook_found.
  if (std::strcmp(m.base(), "_DOSCALL.DLL") == 0) {
    m.flags |= kModuleDoscallStub;
    doscall_stub_present = true;
    pass.stub = true;
  }
  // A module read again starts from nothing.
  m.flags &= kModuleDoscallStub;
  std::fill(std::begin(m.hooks), std::end(m.hooks), 0u);
  m.functions.clear();
  m.object_sizes.clear();
  ModuleFile file;
  LxHeader header;
  // Failing to open or parse the first module (the program itself) ends the start with message 14.
  // Any other module is only left without functions.
  if (!file.open(m.open_path) || !read_headers(file, header)) {
    if (index1 == 1) {
      if (messages_) messages_->table_message(owner, kMsgUnsupportedLinker, MB_ERROR);
      return ReadResult::end_program;
    }
    return ReadResult::no_functions;
  }
  pass.file = &file;
  pass.header = &header;
  m.object_sizes = header.object_sizes;
  // Reserving the maximum up front keeps insertions in add_symbol from reallocating.
  m.functions.reserve(kMaxFunctions);
  const bool ok = read_debug_symbols(m, pass);
  // The arena is emptied after every module, success or failure, so no subsection data outlives
  // this call.
  arena_->reset();
  if (!ok) {
    m.functions.clear();
    m.functions.shrink_to_fit();
    return ReadResult::no_functions;
  }
  if (!m.functions.empty()) {
    m.flags |= kModuleSymbols;
    if (!pass.stub) debug_info_found = true;
  }
  // A module keeps its functions only when both _ProfileHook32 and $$PROFCALL32 were found.
  // Otherwise the table is cleared and the result is no_functions.
  if (pass.seen[kProfileHook] && pass.seen[kProfCall]) {
    m.flags |= kModuleHook;
    if (!pass.stub) hook_found = true;
    // Every seen hook's offset is added to the base of the object that held _ProfileHook32.
    const std::uint32_t hook_base = debuggee_.object_address(m.handle, pass.hook_object[kProfileHook]);
    for (int i = 0; i < kHookCount; ++i) {
      if (pass.seen[i]) m.hooks[i] = hook_base + pass.hook_offset[i];
    }
    if (pass.seen[kProfSetjmp]) {
      // Move "setjmp" to the hook object's replacement, keeping the order.
      auto it = std::find_if(m.functions.begin(), m.functions.end(),
                             [](const FunctionRecord& f) { return name_text(f.name) == "setjmp"; });
      if (it != m.functions.end()) {
        FunctionRecord moved = *it;
        moved.address = hook_base + pass.hook_offset[kProfSetjmp];
        m.functions.erase(it);
        // Reinserting with upper_bound keeps the table sorted by address after setjmp's address
        // has changed.
        auto at = std::upper_bound(m.functions.begin(), m.functions.end(), moved.address,
                                   [](std::uint32_t a, const FunctionRecord& f) { return a < f.address; });
        m.functions.insert(at, moved);
      }
    }
  } else {
    m.functions.clear();
  }
  m.functions.shrink_to_fit();
  return m.functions.empty() ? ReadResult::no_functions : ReadResult::ok;
}

// Three passes over the directory: object files (0x101), then symbols
// (0x104) and library names (0x106), then publics (0x102). In object-file
// mode the 0x101 records and the library names are kept and no symbols are
// walked. False when the debug information is missing or damaged.
bool Reader::read_debug_symbols(ModuleEntry& m, Pass& pass) {
  std::vector<DirEntry> dir;
  std::uint32_t base = 0;
  std::uint16_t max_index = 0;
  if (!walk_debug(*pass.file, *arena_, dir, base, max_index)) return false;
  // Both arrays are indexed by object-file index (1 to max_index). A code object of 0 means passes
  // 2 and 3 skip that object file.
  std::vector<std::uint16_t> code_object(std::size_t(max_index) + 1, 0), level(std::size_t(max_index) + 1, 0);
  ObjectFileData* ofd = pass.object_files;
  if (ofd) {
    ofd->records.assign(std::size_t(max_index) + 1, {});
    ofd->libraries.clear();
  }
  // Pass 1: object files.
  for (const DirEntry& e : dir) {
    if (e.type != 0x101 || !e.offset || !e.length) continue;
    const std::uint8_t* r = nullptr;
    if (!read_subsection(*pass.file, *arena_, base, e, r)) return false;
    // The record must hold 21 fixed bytes plus the name whose length is at byte 20. After the name
    // come (segments - 1) 10-byte entries, each starting with an object number.
    if (e.length < 21 || 21u + r[20] > e.length) return false;
    const unsigned segments = r[14];
    if (segments == 0 || 21u + r[20] + (segments - 1) * 10u > e.length) return false;
    const std::uint16_t code = u16(r);
    if (code != 0 && !pass.object_valid(code)) return false;
    for (unsigned s = 1; s < segments; ++s) {
      if (!pass.object_valid(u16(r + 21 + r[20] + (s - 1) * 10))) return false;
    }
    code_object[e.index] = code;
    // When bytes 16 and 17 read 'H' and 'L', bytes 18 and 19 form a big-endian level. Otherwise
    // the level is 0. A level of 3 or more enables two-byte lengths in pass 2.
    level[e.index] = r[16] == 'H' && r[17] == 'L' ? std::uint16_t(r[18] << 8 | r[19]) : 0;
    if (ofd) ofd->records[e.index].assign(r, r + e.length);
  }
  // Pass 2: symbols and library names.
  for (const DirEntry& e : dir) {
    if (!e.offset || !e.length) continue;
    if (e.type == 0x106) {
      const std::uint8_t* r = nullptr;
      if (!read_subsection(*pass.file, *arena_, base, e, r)) return false;
      std::vector<std::string> names;
      // Library names start at offset 1 and each has a one-byte length prefix. Any name running
      // past the subsection fails the whole read.
      for (std::uint32_t at = 1; at < e.length;) {
        const std::uint32_t n = r[at];
        if (at + 1 + n > e.length) return false;
        names.emplace_back(reinterpret_cast<const char*>(r + at + 1), n);
        at += 1 + n;
      }
      if (ofd) ofd->libraries = std::move(names);
      continue;
    }
    // Symbols run before publics, so under add_symbol's first-name-wins rule a symbol's name beats
    // a public at the same address.
    if (e.type != 0x104 || ofd || code_object[e.index] == 0) continue;
    const std::uint8_t* r = nullptr;
    if (!read_subsection(*pass.file, *arena_, base, e, r)) return false;
    const bool long_lengths = level[e.index] >= 3;
    std::uint32_t object = code_object[e.index];
    for (std::uint32_t at = 0; at < e.length;) {
      std::uint32_t n = r[at++];
      // With two-byte lengths, a first byte with bit 0x80 set combines its low 7 bits with the
      // next byte. For example, 0x81 0x05 gives 0x105.
      if (long_lengths && (n & 0x80)) {
        if (at >= e.length) return false;
        n = (n & 0x7F) << 8 | r[at++];
      }
      if (n == 0 || n > e.length - at) return false;
      const std::uint8_t* body = r + at;
      at += n;
      const std::uint8_t type = body[0];
      // Record 0x11 switches the object for the records that follow. Records 0x01, 0x1A and 0x1D
      // carry a 32-bit offset at byte 1 and a name at byte 20.
      if (type == 0x11) {
        if (n < 3) return false;
        object = u16(body + 1);
        if (!pass.object_valid(object)) return false;
      } else if (type == 0x01 || type == 0x1A || type == 0x1D) {
        if (n < 21) return false;
        std::uint32_t name_length = body[20], name_at = 21;
        if (type != 0x01 && long_lengths && (name_length & 0x80)) {
          if (n < 22) return false;
          name_length = (name_length & 0x7F) << 8 | body[21];
          name_at = 22;
        }
        if (name_at + name_length > n) return false;
        add_symbol(m, pass, object, u32(body + 1), reinterpret_cast<const char*>(body + name_at), name_length);
      }
    }
    // Releases the subsection so the next one can reuse the same arena space.
    arena_->give_back(const_cast<std::uint8_t*>(r), e.length);
  }
  // Pass 3: publics.
  for (const DirEntry& e : dir) {
    if (e.type != 0x102 || ofd || !e.offset || !e.length || code_object[e.index] == 0) continue;
    const std::uint8_t* r = nullptr;
    if (!read_subsection(*pass.file, *arena_, base, e, r)) return false;
    for (std::uint32_t at = 0; at < e.length;) {
      // Each public has a 9-byte head (offset at 0, object at 4, name length at 8) followed by the
      // name.
      if (e.length - at < 9 || 9u + r[at + 8] > e.length - at) return false;
      const std::uint8_t* p = r + at;
      at += 9 + p[8];
      const std::uint16_t object = u16(p + 4);
      if (!pass.object_valid(object)) return false;
      // Publics in another object than the object file's code object, or in an object whose flags
      // have bit 0x1000 set, are skipped.
      if (object != code_object[e.index] || (pass.header->object_flags[object - 1] & 0x1000)) continue;
      add_symbol(m, pass, object, u32(p), reinterpret_cast<const char*>(p + 9), p[8]);
    }
    arena_->give_back(const_cast<std::uint8_t*>(r), e.length);
  }
  return true;
}

}  // namespace ksylvo
