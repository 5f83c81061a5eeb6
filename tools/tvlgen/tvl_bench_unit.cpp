// The benchmark's generated unit, written straight to bytes.
#include "tvl_bench_unit.h"

#include <string>

namespace tvlgen {
namespace {

// Appends v as four bytes, least significant first.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// n_xrefs is raised to at least n_objects, because the first n_objects cross-references define one
// object each (type 2, target k). add appends a NUL-terminated text and returns its offset; texts
// are not deduplicated.
std::vector<std::uint8_t> bench_unit(std::uint32_t n_objects, std::uint32_t n_xrefs) {
  if (n_xrefs < n_objects) n_xrefs = n_objects;
  std::string strings;
  auto add = [&](const std::string& s) {
    auto at = static_cast<std::uint32_t>(strings.size());
    strings += s;
    strings += '\0';
    return at;
  };
  std::uint32_t file_name = add("bench/big.cpp");
  std::uint32_t int_type = add("int");
  // Eight cross-references share each line: with n_xrefs 20 there are 3 lines, and reference k
  // sits on line k / 8 + 1.
  std::uint32_t lines = n_xrefs / 8 + 1;
  std::vector<std::uint8_t> out;
  // Objects: object 0 is a class; then functions and variables.
  std::vector<std::uint32_t> obj(5 * std::size_t(n_objects));
  for (std::uint32_t i = 0; i < n_objects; ++i) {
    std::string name = "o" + std::to_string(i);
    std::uint32_t* o = &obj[5 * std::size_t(i)];
    if (i == 0) {
      o[0] = 4;
      o[1] = add("Big");
      o[2] = 0xFFFFFFFF;
    } else if (i % 2) {
      o[0] = 1;
      o[1] = add(name);
      o[2] = add("int " + name + "(int)");
    } else {
      o[0] = 0;
      o[1] = add(name);
      o[2] = int_type;
    }
    // Objects 5, 15, 25 and so on become members; 0x300 is the value tvl_text's table calls
    // "public".
    bool member = i % 10 == 5;
    if (member) o[0] |= 0x300;
    o[3] = member ? 0 : 0xFFFFFFFF;
    o[4] = i;
  }
  std::uint32_t header[10] = {0, 0x2E74766C, 0, 9, 0xFFFFFFFF, 1, 1, n_objects, n_xrefs,
                              static_cast<std::uint32_t>(strings.size())};
  for (std::uint32_t v : header) put32(out, v);
  for (std::uint32_t v : {file_name, 1000u, 0u, 0u, lines}) put32(out, v);
  for (std::uint32_t v : {0u, 1u, lines, 0u, n_xrefs}) put32(out, v);
  for (std::uint32_t v : obj) put32(out, v);
  // Each reference takes 20 bytes: line, 16-bit type, 16-bit column, target and two 0xFFFFFFFF
  // words. Columns cycle through 1, 5, …, 29. After the definitions, every third use has type 1,
  // and the target is k times a fixed constant modulo n_objects.
  for (std::uint32_t k = 0; k < n_xrefs; ++k) {
    std::uint32_t type = k < n_objects ? 2 : (k % 3 == 0 ? 1 : 0);
    std::uint32_t target = k < n_objects ? k : (k * 2654435761u) % n_objects;
    put32(out, k / 8 + 1);
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(k % 8 * 4 + 1));
    out.push_back(0);
    put32(out, target);
    put32(out, 0xFFFFFFFF);
    put32(out, 0xFFFFFFFF);
  }
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

}  // namespace tvlgen
