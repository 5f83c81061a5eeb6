// Object identifiers, key texts and qualified names of a unit's objects.
#pragma once
#include <string>

#include "tvlload/loader_state.h"

namespace tvl {

int kind(const UnitState& u, std::uint32_t i);  // base_kind of the flags
std::uint32_t enclosing(const UnitState& u, std::uint32_t i);
const char* name(const UnitState& u, std::uint32_t i);
bool is_class_object(const UnitState& u, std::uint32_t i);  // false for none
bool is_template_object(const UnitState& u, std::uint32_t i);

// "%x.%x.%x" of the FileId holding cross-reference x, its line and column.
std::string location_key(const UnitState& u, std::uint32_t x);
// The ObjectId of object record i, computed once per unit.
std::int32_t object_id_of(UnitState& u, std::uint32_t i);
std::string qualified_name(const UnitState& u, std::uint32_t i);
// The type text, with "[compiler_generated]" for a generated object.
std::string type_text(const UnitState& u, std::uint32_t i);

}  // namespace tvl
