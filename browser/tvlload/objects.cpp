// Object identifiers, key texts and qualified names.
#include <cstdio>
#include <cstring>
#include <optional>

#include "tvlload/objects.h"

namespace tvl {
namespace {

std::string hex(std::int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
  return buf;
}

bool defining_xref_has_scope(const UnitState& u, std::uint32_t def) {
  const TvlXrefRecord& x = u.unit.xrefs[def];
  return (x.type() == 2 && x.b != kNone) || (x.type() == 3 && x.c != kNone);
}

bool is_local(const UnitState& u, std::uint32_t i) {
  // Walks up through enclosing class kinds; validation bounds the chain.
  for (;;) {
    if (u.objects[i].def_xref == kNone) return false;
    std::uint32_t e = enclosing(u, i);
    if (is_class_object(u, e)) {
      i = e;
      continue;
    }
    int k = kind(u, i);
    if (k == kFunction || k == kFunctionTemplate || k == kFunctionInstance || k == kEnumerator || k == kMacro)
      return false;
    return defining_xref_has_scope(u, u.objects[i].def_xref);
  }
}

bool placeholder_name(const char* n) {
  return *n == '\0' || std::strncmp(n, "struct {...}", 12) == 0 || std::strncmp(n, "union {...}", 11) == 0 ||
         std::strncmp(n, "enum {...}", 10) == 0;
}

bool is_anonymous(const UnitState& u, std::uint32_t i) {
  return (u.unit.objects[i].flags & 0x40000000) != 0 || placeholder_name(name(u, i));
}

bool has_static_storage(const UnitState& u, std::uint32_t i) { return ((u.unit.objects[i].flags >> 4) & 0xF) == 2; }

// The FileId of the file that holds cross-reference x.
std::int32_t holding_file_id(const UnitState& u, std::uint32_t x) {
  const FileRecord* f = u.file_of(x);
  return f ? f->id : -1;
}

// Whether a cross-reference of the unit outside its primary source names
// object record i.
bool named_outside_primary(UnitState& u, std::uint32_t i) {
  if (!u.outside_known) {
    u.outside_known = true;
    const TvlUnit& unit = u.unit;
    u.outside_primary.assign(unit.header.n_object, false);
    const FileRecord* primary = u.files.empty() ? nullptr : u.files[0].record;
    auto mark = [&](std::uint32_t o) {
      if (o < unit.header.n_object) u.outside_primary[o] = true;
    };
    for (const TvlRangeRecord& r : unit.ranges) {
      if (r.file >= u.files.size() || u.files[r.file].record == primary) continue;
      for (std::uint32_t k = 0; k < r.xref_count; ++k) {
        const TvlXrefRecord& x = unit.xrefs[r.first_xref + k];
        int t = x.type();
        if (t <= 8 || t == 15 || t == 16 || t == 17) mark(x.a);  // types whose A is an object
        if (t == 7 || t == 8 || t == 13 || t == 17) mark(x.b);
      }
    }
  }
  return u.outside_primary[i];
}

// A class its unit defines in the primary source and names nowhere else.
bool confined_to_primary(UnitState& u, std::uint32_t i) {
  std::uint32_t def = u.objects[i].def_xref;
  return def != kNone && !u.files.empty() && u.file_of(def) == u.files[0].record && !named_outside_primary(u, i);
}

bool is_instance(const UnitState& u, std::uint32_t i) {
  int k = kind(u, i);
  return k == kFunctionInstance || k == kClassInstance;
}

// The key text of an object; none when a location key is wanted and the
// object has no defining cross-reference in the unit (it then takes a fresh
// identifier).
std::optional<std::string> key_of(UnitState& u, std::uint32_t i) {
  const TvlObjectRecord& o = u.unit.objects[i];
  std::uint32_t def = u.objects[i].def_xref;
  std::uint32_t e = o.enclosing;
  bool in_class = is_class_object(u, e);
  auto located = [&]() -> std::optional<std::string> {
    if (def == kNone) return std::nullopt;
    return location_key(u, def);
  };
  if ((o.flags & 0x40000) && !(o.flags & 0x20000) && !is_instance(u, i) && !(e != kNone && is_instance(u, e)) &&
      def != kNone)
    return location_key(u, def);
  std::string n = name(u, i);
  std::string t = u.unit.string_at(o.type);
  switch (kind(u, i)) {
    case kFunction:
    case kFunctionInstance:
      if (in_class) return t + ":" + hex(object_id_of(u, e));
      if (n == "main") return "main:" + hex(u.files[0].id);
      // A static function is one per file that defines it.
      if (kind(u, i) == kFunction && has_static_storage(u, i) && def != kNone)
        return t + ":" + hex(holding_file_id(u, def));
      return t;
    case kFunctionTemplate:
      if (in_class) return n + ":" + t + ":" + hex(object_id_of(u, e));
      return n + ":" + t;
    case kClass:
      if (is_anonymous(u, i)) return located();
      if (in_class) return "$" + n + ":" + hex(object_id_of(u, e));
      // A class that only its primary source knows is one per source.
      if (confined_to_primary(u, i)) return "$" + n + ":" + hex(u.files[0].id);
      return "$" + n;
    case kClassInstance:
      return n;
    case kEnumTag:
    case kTypedef:
    case kEnumerator:
      return located();
    case kMacro:
      return n + "#" + hex(static_cast<std::int32_t>(o.number));
    default:
      if (in_class) return n + ":" + hex(object_id_of(u, e));
      // A static variable is one per file that defines it.
      if (kind(u, i) == kVariable && has_static_storage(u, i) && def != kNone)
        return n + ":" + hex(holding_file_id(u, def));
      return n;
  }
}

// The name of one object as it stands in a qualified name.
std::string own_name(const UnitState& u, std::uint32_t i) {
  int k = kind(u, i);
  if ((k == kClass || k == kClassTemplate || k == kClassInstance || k == kEnumTag) && is_anonymous(u, i)) {
    if (k == kEnumTag) return "enum{...}";
    std::uint32_t key = u.unit.objects[i].flags & 0x30000000;
    return key == kStructKey ? "struct{...}" : key == kUnionKey ? "union{...}" : "class{...}";
  }
  return name(u, i);
}

}  // namespace

int kind(const UnitState& u, std::uint32_t i) { return base_kind(u.unit.objects[i].flags); }
std::uint32_t enclosing(const UnitState& u, std::uint32_t i) { return u.unit.objects[i].enclosing; }
const char* name(const UnitState& u, std::uint32_t i) { return u.unit.string_at(u.unit.objects[i].name); }
bool is_class_object(const UnitState& u, std::uint32_t i) { return i != kNone && is_class_kind(kind(u, i)); }
bool is_template_object(const UnitState& u, std::uint32_t i) {
  if (i == kNone) return false;
  int k = kind(u, i);
  return k == kFunctionTemplate || k == kClassTemplate;
}

std::string location_key(const UnitState& u, std::uint32_t x) {
  const TvlXrefRecord& r = u.unit.xrefs[x];
  const FileRecord* f = u.file_of(x);
  return hex(f ? f->id : -1) + "." + hex(static_cast<std::int32_t>(r.line)) + "." + hex(r.column);
}

std::int32_t object_id_of(UnitState& u, std::uint32_t i) {
  ObjEntry& oe = u.objects[i];
  if (oe.has_id) return oe.id;
  std::int32_t id;
  if (is_local(u, i)) {
    id = fresh_id();
  } else {
    std::optional<std::string> key = key_of(u, i);
    id = key ? state().objects.find_or_add(*key)->id : fresh_id();
  }
  // key_of may have computed this object through its enclosing chain.
  ObjEntry& again = u.objects[i];
  again.id = id;
  again.has_id = true;
  return id;
}

std::string qualified_name(const UnitState& u, std::uint32_t i) {
  if (kind(u, i) == kClassInstance) return own_name(u, i);
  std::vector<std::uint32_t> chain{i};
  for (std::uint32_t at = i; kind(u, at) != kClassInstance && is_class_object(u, enclosing(u, at));)
    chain.push_back(at = enclosing(u, at));
  // The outermost member of the chain is a class instance or has no class
  // around it; the others are joined with "::".
  std::string qn;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!qn.empty() || it != chain.rbegin()) qn += "::";
    qn += own_name(u, *it);
  }
  return qn;
}

std::string type_text(const UnitState& u, std::uint32_t i) {
  const TvlObjectRecord& o = u.unit.objects[i];
  std::string t = u.unit.string_at(o.type);
  if (o.flags & 0x20000) t += "[compiler_generated]";
  return t;
}

}  // namespace tvl
