// lxrun's own LX loader: the parts of an LX file a loader needs to place a
// module in memory (object table, pages, entry and stack, import modules).
// It shares no code with the trace recorder's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lxrun {

struct Object {
  std::uint32_t base = 0, size = 0, flags = 0;
  std::vector<std::uint8_t> data;  // the object's pages, at most `size` bytes
};

struct Image {
  bool ne = false;  // a 16-bit program: loaded, never run; no objects
  std::vector<Object> objects;
  std::vector<std::string> imports;
  std::uint32_t eip_object = 0, eip = 0, esp_object = 0, esp = 0;
};

// Largest object the host places.
constexpr std::uint32_t kMaxObjectSize = 64u << 20;

// Parses a file's bytes. Every count, offset and length is checked against
// the file; false with a reason when the file is not a usable executable.
bool parse_image(const std::uint8_t* data, std::size_t size, Image& out, std::string& why);

}  // namespace lxrun
