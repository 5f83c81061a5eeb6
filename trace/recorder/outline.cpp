// What the outline asks of the reader: the module table, a module's object
// files and their functions, the patches its marks make; and the lookups by
// address (code ranges, leading calls, procedures).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "reader_internal.h"

namespace ksylvo {
namespace {

// Both read little-endian values from byte pointers.
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Lower-cases ASCII letters only; other bytes are left as they are.
std::string lower(std::string s) {
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

}  // namespace

void Reader::build_code_ranges() {
  // More than 256 ranges grow the tables; every range stays reachable.
  ranges_.clear();
  range_starts_.clear();
  // Consecutive functions of a module with the same tag form one range: tags 0, 0, 3, 3, 0 give
  // three ranges of 2, 2 and 1 functions.
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    const std::vector<FunctionRecord>& fs = modules_[i].functions;
    for (std::size_t j = 0; j < fs.size(); ++j) {
      if (j == 0 || fs[j].tag != fs[j - 1].tag) {
        // Ranges point into each module's functions vector, so they hold only while those vectors
        // are not reallocated.
        ranges_.push_back(CodeRange{&fs[j], 0, std::uint16_t(i)});
        range_starts_.push_back(fs[j].address);
      }
      ++ranges_.back().count;
    }
  }
  ranges_by_start_.resize(ranges_.size());
  for (std::size_t i = 0; i < ranges_.size(); ++i) ranges_by_start_[i] = i;
  // The stable sort keeps equal starts in table order, which find_code_range relies on to pick the
  // first.
  std::stable_sort(ranges_by_start_.begin(), ranges_by_start_.end(),
                   [&](std::size_t a, std::size_t b) { return range_starts_[a] < range_starts_[b]; });
}

std::size_t Reader::find_code_range(std::uint32_t address) const {
  // The greatest start not above the address; of equal starts the first.
  auto after = std::upper_bound(ranges_by_start_.begin(), ranges_by_start_.end(), address,
                                [&](std::uint32_t a, std::size_t r) { return a < range_starts_[r]; });
  // Returns ranges_.size() when the address lies below every start: with starts 0x1000 and 0x2000,
  // 0x0800 finds nothing, and 0x1800 finds the range at 0x1000.
  if (after == ranges_by_start_.begin()) return ranges_.size();
  auto found = std::prev(after);
  const std::uint32_t start = range_starts_[*found];
  while (found != ranges_by_start_.begin() && range_starts_[*std::prev(found)] == start) --found;
  return *found;
}

const std::uint8_t* Reader::lookup_procedure(std::uint32_t address, std::string* module_name,
                                             std::uint32_t* offset) const {
  const std::size_t r = find_code_range(address);
  if (r == ranges_.size()) return nullptr;
  // The range's end is not checked here; whether the address falls in a function is left to
  // find_function_record.
  const FunctionRecord* f = find_function_record(address, ranges_[r].first, ranges_[r].count);
  if (!f) return nullptr;
  if (module_name) *module_name = modules_[ranges_[r].module].full_name;
  if (offset) *offset = address - f->address;
  return f->name;
}

// Searches every module's objects in order and returns the 1-based object number that holds the
// address, or 0; objects whose base is 0 are skipped.
std::uint32_t Reader::lookup_object(std::uint32_t address, std::string* module_name) {
  for (const ModuleEntry& m : modules_) {
    for (std::size_t i = 0; i < m.object_sizes.size(); ++i) {
      const std::uint32_t base = debuggee_.object_address(m.handle, std::uint32_t(i + 1));
      if (base == 0 || address < base || address - base >= m.object_sizes[i]) continue;
      if (module_name) *module_name = m.full_name;
      return std::uint32_t(i + 1);
    }
  }
  return 0;
}

bool Reader::leading_call(std::uint32_t address, const ModuleEntry& m, std::uint32_t& call_address,
                          std::uint32_t& target) {
  std::uint8_t code[5];
  // Only a near call (0xE8 and a 32-bit relative offset) counts; its target is the address after
  // the 5 bytes plus the offset, so at 0x10000 an offset of 3 gives 0x10008.
  if (debuggee_.read(address, code, sizeof code) != 0 || code[0] != 0xE8) return false;
  const std::uint32_t to = address + 5 + u32(code + 1);
  for (int h : {kProfileHook, kProfileHookVAReglink, kProfileHookTag}) {
    // A call to one of the profile hooks at the start of setjmp or longjmp is not reported as a
    // leading call.
    if (m.hooks[h] == 0 || m.hooks[h] != to) continue;
    const std::string name = name_text(lookup_procedure(address, nullptr, nullptr));
    if (name == "setjmp" || name == "longjmp") return false;
  }
  call_address = address;
  target = to;
  return true;
}

const std::string* Reader::query_module(std::size_t index, std::uint16_t& flags) const {
  // Index 0 returns the module count in flags; modules are 1-based, with bit 0x0001 for hooks and
  // 0x0002 for symbols.
  if (index == 0) {
    flags = std::uint16_t(modules_.size());
    return nullptr;
  }
  if (index > modules_.size()) return nullptr;
  const ModuleEntry& m = modules_[index - 1];
  flags = std::uint16_t(((m.flags & kModuleHook) ? 0x0001 : 0) | ((m.flags & kModuleSymbols) ? 0x0002 : 0));
  return &m.full_name;
}

bool Reader::build_object_files(std::size_t module1) {
  // The cache is dropped first, so a failed build leaves no module cached.
  object_files_.reset();
  object_files_module_ = 0;
  ModuleEntry* entry = module_entry(module1);
  if (!entry) return false;
  ModuleEntry& m = *entry;
  auto data = std::make_unique<ObjectFileData>();
  {
    ModuleFile file;
    LxHeader header;
    if (!file.open(m.open_path) || !read_headers(file, header)) return false;
    Pass pass;
    pass.file = &file;
    pass.header = &header;
    pass.object_files = data.get();
    const bool ok = read_debug_symbols(m, pass);
    // The arena is reset whether or not the symbols were read.
    arena_->reset();
    if (!ok) return false;
  }
  // Tags are cleared first: a function goes to the lowest-indexed record whose spans hold it,
  // since later records skip functions already tagged.
  for (FunctionRecord& f : m.functions) f.tag = 0;
  data->files.assign(data->records.size(), {});
  for (std::size_t index = 1; index < data->records.size(); ++index) {
    const std::vector<std::uint8_t>& r = data->records[index];
    if (r.empty()) continue;
    // Its address ranges: the code object's part, then each further segment.
    struct Span {
      std::uint32_t start, end;
    };
    std::vector<Span> spans;
    // Record layout as read here: code object at 0, offset at 2, length at 6, library at 12,
    // segment count at 14, name length at 20, name from 21, then 10-byte entries for each further
    // segment.
    const std::uint16_t code = u16(r.data());
    if (code) {
      const std::uint32_t start = cached_object_address(m, code) + u32(&r[2]);
      spans.push_back({start, start + u32(&r[6])});
    }
    // The segment count includes the code object's segment, so a count of 1 reads no further
    // entries.
    for (unsigned s = 1; s < r[14]; ++s) {
      const std::uint8_t* d = &r[21 + r[20] + (s - 1) * 10];
      const std::uint32_t start = cached_object_address(m, u16(d)) + u32(d + 2);
      spans.push_back({start, start + u32(d + 6)});
    }
    ObjectFileRecord& of = data->files[index];
    for (std::size_t k = 0; k < m.functions.size(); ++k) {
      FunctionRecord& f = m.functions[k];
      const bool inside = std::any_of(spans.begin(), spans.end(),
                                      [&](const Span& s) { return f.address >= s.start && f.address < s.end; });
      if (!inside || f.tag != 0) continue;
      f.tag = std::uint16_t(index);
      of.functions.push_back(std::uint16_t(k));
    }
    // Bit 0x0002 marks a file with functions, 0x0001 one with at least one leading call; only
    // files with 0x0001 enter the list.
    if (!of.functions.empty()) of.flags |= 0x0002;
    for (std::uint16_t k : of.functions) {
      std::uint32_t call = 0, target = 0;
      if (leading_call(m.functions[k].address, m, call, target)) {
        of.flags |= 0x0001;
        break;
      }
    }
    if (!(of.flags & 0x0001)) continue;
    std::string name(reinterpret_cast<const char*>(&r[21]), r[20]);
    const std::uint16_t library = u16(&r[12]);
    if (library >= 1 && library <= data->libraries.size()) {
      const std::size_t cut = name.find_last_of("\\/:");
      if (cut != std::string::npos) name.erase(0, cut + 1);
      if (name.empty()) name = "?";
      // A library member is shown as library(name), path cut off and lower-cased: library LIBC
      // with C:\SRC\IO.OBJ gives libc(io.obj).
      of.display_name = lower(data->libraries[library - 1]) + "(" + lower(name) + ")";
    } else {
      of.display_name = name.empty() ? "?" : lower(name);
    }
    data->list.push_back(std::uint16_t(index));
  }
  object_files_ = std::move(data);
  object_files_module_ = module1;
  return true;
}

const std::string* Reader::query_object_file(std::size_t module1, std::uint16_t& flags, std::size_t list_index,
                                             std::size_t* count) {
  if (count) *count = 0;
  if (!module_entry(module1)) return nullptr;
  // The object-file tables are built for one module at a time; asking for another module rebuilds
  // them.
  if (object_files_module_ != module1 && !build_object_files(module1)) return nullptr;
  const std::vector<std::uint16_t>& list = object_files_->list;
  // List index 0 returns the count; indexes from 1 go through the list into the file records.
  if (list_index == 0) {
    if (count) *count = list.size();
    return nullptr;
  }
  if (list_index > list.size()) return nullptr;
  const ObjectFileRecord& of = object_files_->files[list[list_index - 1]];
  flags = of.flags;
  return &of.display_name;
}

const std::uint8_t* Reader::query_function(std::size_t module1, std::size_t list_index, std::size_t function_index,
                                           std::uint16_t& flags, std::size_t* count) {
  if (count) *count = 0;
  std::uint16_t file_flags = 0;
  if (!query_object_file(module1, file_flags, list_index)) return nullptr;
  const ModuleEntry& m = modules_[module1 - 1];
  const ObjectFileRecord& of = object_files_->files[object_files_->list[list_index - 1]];
  if (function_index == 0) {
    if (count) *count = of.functions.size();
    return nullptr;
  }
  if (function_index > of.functions.size()) return nullptr;
  const FunctionRecord& f = m.functions[of.functions[function_index - 1]];
  std::uint32_t call = 0, target = 0;
  flags = 0;
  if (leading_call(f.address, m, call, target)) {
    flags = 0x0001;
    // 0x0020 is added when the leading call goes to the module's profile hook and the module has
    // no kModuleDoscallStub flag.
    if (target == m.hooks[kProfileHook] && m.hooks[kProfileHook] && !(m.flags & kModuleDoscallStub)) flags |= 0x0020;
  }
  return f.name;
}

// Returns 1 when the module has a profile hook; with apply, a 0x90 byte is written at each hook
// address that is set.
int Reader::activate_module_hooks(std::size_t module1, bool apply) {
  const ModuleEntry* m = module_entry(module1);
  if (!m || m->hooks[kProfileHook] == 0) return 0;
  if (!apply) return 1;
  const std::uint8_t nop = 0x90;
  for (int h : {kProfileHook, kProfUser, kProfileHookVAReglink, kProfileHookTag}) {
    if (m->hooks[h]) debuggee_.write(m->hooks[h], &nop, 1);
  }
  return 1;
}

int Reader::set_function_hook(std::size_t module1, std::size_t list_index, std::size_t function_index, bool enable,
                              bool trigger) {
  std::uint16_t flags = 0;
  if (!query_function(module1, list_index, function_index, flags)) return 0;
  // The function itself, by its object file and index: same-named statics of
  // other object files are left alone.
  const ModuleEntry& m = modules_[module1 - 1];
  const FunctionRecord& f =
      m.functions[object_files_->files[object_files_->list[list_index - 1]].functions[function_index - 1]];
  // Enabling without a trigger changes nothing and reports success.
  if (enable && !trigger) return 1;
  return enable ? redirect_to_trigger(m, f) : disable_function_hook(m, f);
}

int Reader::disable_function_hook(const ModuleEntry& m, const FunctionRecord& f) {
  std::uint32_t call = 0, target = 0;
  if (!leading_call(f.address, m, call, target)) return 0;
  // The whole 5-byte call becomes NOPs; the result is 1 only when the write succeeds.
  const std::uint8_t nops[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
  return debuggee_.write(call, nops, sizeof nops) == 0 ? 1 : 0;
}

int Reader::redirect_to_trigger(const ModuleEntry& m, const FunctionRecord& f) {
  std::uint32_t call = 0, target = 0;
  if (!leading_call(f.address, m, call, target) || m.hooks[kProfileHook] == 0 || target != m.hooks[kProfileHook])
    return 0;
  // Only the call's 4 offset bytes change, to reach kProfTrig: a call at 0x10000 with the trigger
  // at 0x10100 gets 0x10100 - 0x10005 = 0xFB.
  const std::uint32_t rel = m.hooks[kProfTrig] - (call + 5);
  const std::uint8_t bytes[4] = {std::uint8_t(rel), std::uint8_t(rel >> 8), std::uint8_t(rel >> 16),
                                 std::uint8_t(rel >> 24)};
  return debuggee_.write(call + 1, bytes, sizeof bytes) == 0 ? 1 : 0;
}

}  // namespace ksylvo
