// Fuzz target: lxrun's LX loader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "lx_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lxrun::Image image;
  std::string why;
  if (lxrun::parse_image(data, size, image, why)) {
    for (const lxrun::Object& o : image.objects) {
      if (o.data.size() > o.size) __builtin_trap();
    }
  }
  return 0;
}
