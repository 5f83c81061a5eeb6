// Fuzzes the resource image reader and every resource decoder.
#include <cstdint>

#include "os2/pm_res.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace res = os2::res;
  std::span<const uint8_t> bytes(data, size);
  res::ModuleImage image;
  if (res::parse_image(bytes, image) == res::ImageError::none) {
    for (const auto& r : image.resources) {
      res::Menu menu;
      res::Dialog dialog;
      std::vector<res::AccelEntry> accel;
      std::vector<res::HelpTableRow> help;
      std::vector<res::HelpSubItem> sub;
      res::ImageSize size_of;
      (void)res::decode_menu(r.data, menu);
      (void)res::decode_dialog(r.data, dialog);
      (void)res::decode_accel_table(r.data, accel);
      (void)res::decode_help_table(r.data, help);
      (void)res::decode_help_subtable(r.data, sub);
      (void)res::decode_image_size(r.data, size_of);
      (void)res::decode_image_size(r.data, size_of, true);
    }
  }
  // The decoders also see the raw bytes, so that the fuzzer reaches them directly.
  res::Menu menu;
  res::Dialog dialog;
  (void)res::decode_menu(bytes, menu);
  (void)res::decode_dialog(bytes, dialog);
  res::ImageSize size_of;
  (void)res::decode_image_size(bytes, size_of, true);
  return 0;
}
