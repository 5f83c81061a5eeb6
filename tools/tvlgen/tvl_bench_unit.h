// A large generated unit for the loader's benchmark.
#pragma once
#include <cstdint>
#include <vector>

namespace tvlgen {

// One source file; n_objects objects (variables and functions, every tenth a
// class member) each defined once, then uses spread over them until there are
// n_xrefs cross-references. Deterministic.
std::vector<std::uint8_t> bench_unit(std::uint32_t n_objects, std::uint32_t n_xrefs);

}  // namespace tvlgen
