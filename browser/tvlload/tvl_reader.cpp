// Reading and validating .tvl units.
#include <cstring>
#include <new>

#include "tvlload/tvl_format.h"

namespace tvl {
namespace {

// Sequential little-endian cursor over the file's bytes. read_unit takes the ten header words
// through u32; read_tables then reads each table directly at here() and moves past it with skip().
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Callers check the size first; a read past the end yields 0.
  std::uint32_t u32() {
    // A short read moves the position to the end and returns 0, so every later u32 also returns 0
    // instead of reading outside the span. read_unit checks for 40 bytes first, so the header
    // never takes this path.
    if (pos_ + 4 > bytes_.size()) return pos_ = bytes_.size(), 0;
    std::uint32_t v = std::uint32_t(bytes_[pos_]) | std::uint32_t(bytes_[pos_ + 1]) << 8 |
                      std::uint32_t(bytes_[pos_ + 2]) << 16 | std::uint32_t(bytes_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  // Where the next byte is, and a move past n bytes; callers check the size
  // first.
  const std::uint8_t* here() const { return bytes_.data() + pos_; }
  // No bounds check: read_unit's size check must already cover every byte skipped.
  void skip(std::size_t n) { pos_ += n; }
  std::size_t pos() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// kNone (0xFFFFFFFF) is accepted as "no reference"; any other value must index a table of n
// entries.
bool below_or_none(std::uint32_t v, std::uint32_t n) { return v == kNone || v < n; }

// Little-endian fields at p, which read_unit has checked lie in the file.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads a table of five-word records field by field.
template <class Record>
void read_records(ByteReader& in, std::vector<Record>& records) {
  // Assumes records is already sized to its count and that count x 20 bytes follow the position,
  // which read_unit's need check guarantees. The five words fill the record's fields in
  // declaration order.
  const std::uint8_t* p = in.here();
  for (Record& r : records) {
    r = {le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16)};
    p += kRecordSize;
  }
  in.skip(records.size() * kRecordSize);
}

// Reads in the on-disk order (files, ranges, objects, cross-references, strings), so the calls
// must stay in this sequence. Any resize may throw bad_alloc; read_unit catches it.
int read_tables(ByteReader& in, TvlUnit& u, std::string* log) {
  const TvlHeader& h = u.header;
  u.files.resize(h.n_file);
  u.ranges.resize(h.n_range);
  u.objects.resize(h.n_object);
  u.xrefs.resize(h.n_xref);
  // One byte more than the table, for the NUL that string_at relies on.
  u.strings.resize(std::size_t(h.n_string) + 1);
  read_records(in, u.files);
  read_records(in, u.ranges);
  read_records(in, u.objects);
  const std::uint8_t* p = in.here();
  for (TvlXrefRecord& x : u.xrefs) {
    // The second word splits into two 16-bit halves: the type word first, then the column.
    x = {le32(p), le16(p + 4), le16(p + 6), le32(p + 8), le32(p + 12), le32(p + 16)};
    p += kRecordSize;
  }
  in.skip(u.xrefs.size() * kRecordSize);
  // An out-of-range type is only logged, and only once per unit. validate_unit later rejects it
  // through its default case.
  bool bad_type = false;
  for (const TvlXrefRecord& x : u.xrefs)
    if (x.type() > 17) bad_type = true;
  if (bad_type && log) *log += "Bad XREF type\n";
  if (h.n_string) std::memcpy(u.strings.data(), in.here(), h.n_string);
  u.strings[h.n_string] = '\0';
  // File names use '/' as their separator; the front end may have written '\'.
  for (const TvlFileRecord& f : u.files)
    if (f.name < h.n_string)
      for (char* c = u.strings.data() + f.name; *c; ++c)
        if (*c == '\\') *c = '/';
  return kLoaded;
}

// Whether every object's qualified name (its name joined with "::" to those
// of the class kinds around it) stays within kMaxQualifiedName bytes. Runs
// after the enclosing chains are known to be acyclic and bounded.
bool qualified_names_fit(const TvlUnit& u) {
  const TvlHeader& h = u.header;
  if (h.n_object == 0) return true;
  // Length of the string at each offset, computed once from the back.
  std::vector<std::uint32_t> length_at(std::size_t(h.n_string) + 1, 0);
  // Filled from the back so each length costs one step. Example: "ab\0" gives length_at 2, 1, 0.
  // The extra last slot stays 0, so an unterminated last string is measured up to the end of the
  // table.
  for (std::uint32_t i = h.n_string; i-- > 0;)
    length_at[i] = u.strings[i] == '\0' ? 0 : length_at[i + 1] + 1;
  constexpr std::uint64_t kUnknown = ~std::uint64_t(0);
  std::vector<std::uint64_t> qn(h.n_object, kUnknown);
  // Each object's own part counts its name length plus a fixed 12. The name offset was checked
  // against n_string by validate_unit.
  auto own = [&](std::uint32_t i) -> std::uint64_t { return length_at[u.objects[i].name] + 12; };
  // The enclosing object whose qualified name prefixes i's, or none.
  auto prefix_of = [&](std::uint32_t i) -> std::uint32_t {
    std::uint32_t e = u.objects[i].enclosing;
    // A class instance never takes a prefix, and only an enclosing object of a class kind
    // contributes one.
    if (base_kind(u.objects[i].flags) == kClassInstance || e == kNone) return kNone;
    return is_class_kind(base_kind(u.objects[e].flags)) ? e : kNone;
  };
  std::vector<std::uint32_t> walk;
  // Memoized climb: walk up until an object whose length is known (or none is left), then assign
  // lengths from the outermost object down. This terminates only because the chains were already
  // shown to be acyclic.
  for (std::uint32_t i = 0; i < h.n_object; ++i) {
    walk.clear();
    std::uint32_t at = i;
    while (at != kNone && qn[at] == kUnknown) {
      walk.push_back(at);
      at = prefix_of(at);
    }
    // The extra 2 is the "::" joiner. Example: class A with a one-byte name gives 1+12 = 13; its
    // member b gives 13+2+13 = 28.
    std::uint64_t len = at == kNone ? 0 : qn[at] + 2;
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      len += own(*it);
      if (len > kMaxQualifiedName) return false;
      qn[*it] = len;
      len += 2;
    }
  }
  return true;
}

}  // namespace

// The key bits (0x30000000) mark struct or union. Both bits set is rejected. Class kinds keep a
// key, and any other kind carrying a key is rejected. Low values 5, 6, 14 and 15 are also
// rejected. Example: 0x10000004 gives 4, while 0x10000001 gives -1.
int base_kind(std::uint32_t flags) {
  std::uint32_t k = flags & kKindMask;
  std::uint32_t key = k & 0x30000000;
  std::uint32_t low = k & 0xF;
  if (key == 0x30000000) return -1;
  switch (low) {
    case kClass:
    case kClassTemplate:
    case kClassInstance:
      return static_cast<int>(low);
    case kVariable:
    case kFunction:
    case kFunctionTemplate:
    case kFunctionInstance:
    case kEnumTag:
    case kTypedef:
    case kEnumerator:
    case kLabel:
    case kMacro:
      return key ? -1 : static_cast<int>(low);
    default:
      return -1;
  }
}

// These kinds carry a type-string offset, which validate_unit checks against n_string.
bool has_type_text(int k) {
  return k == kVariable || k == kFunction || k == kFunctionTemplate || k == kFunctionInstance ||
         k == kClassTemplate || k == kClassInstance || k == kTypedef;
}

int read_unit(std::span<const std::uint8_t> bytes, TvlUnit& unit, std::string* bad_xref_log) {
  // Reset first, so any failing return leaves an empty unit.
  unit = TvlUnit();
  if (bytes.size() < kHeaderSize) return kNotBrowserFile;
  ByteReader in(bytes);
  TvlHeader& h = unit.header;
  h.unit_size = in.u32();
  h.magic = in.u32();
  h.reserved = in.u32();
  h.kind = in.u32();
  h.object_name = in.u32();
  h.n_file = in.u32();
  h.n_range = in.u32();
  h.n_object = in.u32();
  h.n_xref = in.u32();
  h.n_string = in.u32();
  if (h.magic != kMagic || (h.kind != 9 && h.kind != 4)) return kNotBrowserFile;
  // Sizes in 64 bits, checked against the file before anything is allocated.
  std::uint64_t records = std::uint64_t(h.n_file) + h.n_range + h.n_object + h.n_xref;
  std::uint64_t need = kHeaderSize + records * kRecordSize + h.n_string;
  if (need > bytes.size()) return kInvalid;
  try {
    return read_tables(in, unit, bad_xref_log);
  } catch (const std::bad_alloc&) {
    // Drops any partly filled tables.
    unit = TvlUnit();
    return kNoMemory;
  }
}

// Expects a unit for which read_unit returned kLoaded, so every table matches its header count.
int validate_unit(const TvlUnit& u) {
  const TvlHeader& h = u.header;
  if (h.n_file == 0) return kInvalid;
  for (std::uint32_t i = 0; i < h.n_file; ++i) {
    const TvlFileRecord& f = u.files[i];
    if (f.name >= h.n_string) return kInvalid;
    // File 0's includer is not checked; every later file must name an existing file record.
    if (i >= 1 && f.includer >= h.n_file) return kInvalid;
  }
  // Marks each cross-reference that some range holds; the final loop rejects any cross-reference
  // left unmarked.
  std::vector<std::uint8_t> covered(h.n_xref, 0);
  for (const TvlRangeRecord& r : u.ranges) {
    if (r.file >= h.n_file) return kInvalid;
    if (r.xref_count == 0) continue;
    if (r.first_xref >= h.n_xref) return kInvalid;
    // The last index is computed in 64 bits. Example: first_xref 5 with count 3 ends at 7, which
    // must be below n_xref.
    if (std::uint64_t(r.first_xref) + r.xref_count - 1 >= h.n_xref) return kInvalid;
    for (std::uint32_t j = 0; j < r.xref_count; ++j) covered[r.first_xref + j] = 1;
  }
  for (const TvlObjectRecord& o : u.objects) {
    if (o.name >= h.n_string) return kInvalid;
    int k = base_kind(o.flags);
    if (k < 0) return kInvalid;
    if (has_type_text(k) && o.type >= h.n_string) return kInvalid;
    if (!below_or_none(o.enclosing, h.n_object)) return kInvalid;
  }
  // The enclosing-object chains: no cycle, and no deeper than the loader's
  // walks along them are allowed to go. state: 0 unseen, 1 on the walk, 2 done.
  std::vector<std::uint32_t> depth(h.n_object, 0);
  std::vector<std::uint8_t> state(h.n_object, 0);
  std::vector<std::uint32_t> walk;
  for (std::uint32_t i = 0; i < h.n_object; ++i) {
    walk.clear();
    std::uint32_t at = i;
    while (at != kNone && state[at] == 0) {
      state[at] = 1;
      walk.push_back(at);
      at = u.objects[at].enclosing;
    }
    // Reaching an object still marked 1 means the walk came back to itself. Example: 0 encloses 1
    // and 1 encloses 0; from 0 the walk marks 0 and 1, then meets 0 again.
    if (at != kNone && state[at] == 1) return kInvalid;  // a cycle
    // Outermost objects get depth 0. After the loop, d is the length of i's chain, so any chain of
    // more than 1000 objects is rejected.
    std::uint32_t d = at == kNone ? 0 : depth[at] + 1;
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      depth[*it] = d++;
      state[*it] = 2;
    }
    if (d > kMaxNesting) return kInvalid;
  }
  // Must come after the cycle check, since qualified_names_fit's climb ends only on acyclic
  // chains.
  if (!qualified_names_fit(u)) return kInvalid;
  const std::uint32_t no = h.n_object, nx = h.n_xref, ns = h.n_string;
  // Per-type checks of the a, b and c operands against the object, string or cross-reference
  // tables; kNone is allowed only where below_or_none is used.
  for (std::uint32_t i = 0; i < nx; ++i) {
    const TvlXrefRecord& x = u.xrefs[i];
    if (!covered[i]) return kInvalid;
    bool ok;
    switch (x.type()) {
      case 0: case 1: case 2: case 4: case 5: case 6:
        ok = x.a < no && below_or_none(x.b, nx);
        break;
      case 3:
        ok = x.a < no && x.b < ns && below_or_none(x.c, nx);
        break;
      case 7:
        ok = x.a < no && x.b < no && below_or_none(x.c, nx);
        break;
      case 8: case 17:
        ok = x.a < no && x.b < no;
        break;
      case 9: case 10: case 11:
        ok = below_or_none(x.a, nx);
        break;
      case 12:
        ok = x.a < nx && below_or_none(x.b, ns);
        break;
      case 13:
        ok = x.a < nx && x.b < no;
        break;
      case 14:
        ok = below_or_none(x.a, ns) && below_or_none(x.b, nx);
        break;
      case 15:
        ok = x.a < no && below_or_none(x.b, nx);
        break;
      case 16:
        ok = x.a < no && below_or_none(x.b, ns);
        break;
      default:
        ok = false;
    }
    if (!ok) return kInvalid;
  }
  return kLoaded;
}

}  // namespace tvl
