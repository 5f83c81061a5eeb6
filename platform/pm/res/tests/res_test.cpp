// The resource image reader and the template decoders reject malformed
// bytes; well-formed ones read back field by field.
#include <gtest/gtest.h>

#include <string>

#include "os2/pm_res.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// "PMR1", name "m", no classes, then the directory and the data.
std::string image_with(const std::string& directory_and_data, uint32_t count) {
  // Nine bytes: magic, name length 1, "m", and a zero class count. With the 4-byte count the
  // header is 13 bytes, so data after one 12-byte entry starts at 25, and after two entries at 37.
  std::string s("PMR1\1\0m\0\0", 9);
  for (int i = 0; i < 4; ++i) s.push_back(char(count >> (8 * i)));
  return s + directory_and_data;
}

// Little-endian fields, in the order parse_image reads a directory entry.
std::string entry(uint16_t type, uint16_t id, uint32_t offset, uint32_t size) {
  std::string s;
  for (uint32_t v : {uint32_t(type), uint32_t(id)}) s += {char(v), char(v >> 8)};
  for (uint32_t v : {offset, size})
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  return s;
}

TEST(ResourceImage, RejectsMalformedImages) {
  using os2::res::ImageError;
  struct Case {
    const char* what;
    std::string image;
    ImageError error;
  };
  // The offsets follow from image_with's 13-byte header. "huge count" fails at the count bound,
  // "data past the end" asks for 3 bytes where 2 remain, and "offset past the end" would overflow
  // if the offset and size were added.
  const Case cases[] = {
      {"one string", image_with(entry(5, 1, 25, 2) + "hi", 1), ImageError::none},
      {"no resources", image_with("", 0), ImageError::none},
      {"wrong magic", "PMR2" + image_with("", 0).substr(4), ImageError::bad_magic},
      {"empty", "", ImageError::bad_magic},
      {"name runs past the end", std::string("PMR1\x09\0m", 7), ImageError::truncated},
      {"empty name", std::string("PMR1\0\0\0\0\0\0\0\0", 12), ImageError::empty_name},
      {"class runs past the end", std::string("PMR1\1\0m\1\0\5\0ab", 13), ImageError::truncated},
      {"huge count", image_with(entry(5, 1, 37, 2) + "hi", 0xFFFFFFFF), ImageError::truncated},
      {"data past the end", image_with(entry(5, 1, 25, 3) + "hi", 1), ImageError::truncated},
      {"offset past the end", image_with(entry(5, 1, 0xFFFFFFF0, 0x20) + "hi", 1), ImageError::truncated},
      {"same id twice", image_with(entry(5, 1, 37, 1) + entry(5, 1, 38, 1) + "ab", 2), ImageError::bad_order},
      {"out of order", image_with(entry(5, 2, 37, 1) + entry(5, 1, 38, 1) + "ab", 2), ImageError::bad_order},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os2::res::ModuleImage image;
    auto data = bytes(c.image);
    EXPECT_EQ(os2::res::parse_image(data, image), c.error);
    // The name and the data are checked only for valid images that have resources.
    if (c.error == ImageError::none && !image.resources.empty()) {
      EXPECT_EQ(image.name, "m");
      EXPECT_EQ(std::string(image.resources[0].data.begin(), image.resources[0].data.end()), "hi");
    }
  }
}

TEST(ResourceTemplates, DecodersCheckEveryLength) {
  // A menu: style, default, one submenu item holding one item.
  const std::string menu("\0\0\0\0\1\0" "\x14\0\x11\0\0\0\2\0~F" "\x40\0\x15\0\1\0" "\x15\0\1\0\0\x40\1\0O", 31);
  os2::res::Menu m;
  ASSERT_TRUE(os2::res::decode_menu(bytes(menu), m));
  EXPECT_EQ(m.items[0].text, "~F");
  EXPECT_EQ(m.items[0].submenu[0].style, 0x40);
  EXPECT_EQ(m.items[0].submenu[0].default_item, 0x15);
  EXPECT_EQ(m.items[0].submenu[0].items[0].attribute, 0x4000);
  // Every proper prefix must fail, so every field is required.
  for (std::size_t cut = 0; cut < menu.size(); ++cut)
    EXPECT_FALSE(os2::res::decode_menu(bytes(menu.substr(0, cut)), m)) << cut;
  EXPECT_FALSE(os2::res::decode_menu(bytes(menu + "x"), m));

  // Submenus nested deeper than 8 levels are refused.
  std::string deep;
  // Each 14-byte chunk is a menu header and one item whose style 0x10 opens a submenu with empty
  // text; nine chunks plus a final empty menu make 10 levels, past the limit of 8.
  for (int i = 0; i < 9; ++i) deep += std::string("\0\0\0\0\1\0\1\0\x10\0\0\0\0\0", 14);
  deep += std::string("\0\0\0\0\0\0", 6);
  EXPECT_FALSE(os2::res::decode_menu(bytes(deep), m));

  std::vector<os2::res::AccelEntry> accel;
  // Count 1, flags 0x11, key 'b', command 0x137B, which is 4987.
  EXPECT_TRUE(os2::res::decode_accel_table(bytes(std::string("\1\0\x11\0b\0\x7b\x13", 8)), accel));
  EXPECT_EQ(accel[0].command, 4987);
  // The count says 2 but only one 6-byte record follows.
  EXPECT_FALSE(os2::res::decode_accel_table(bytes(std::string("\2\0\x11\0b\0\x7b\x13", 8)), accel));

  os2::res::Dialog d;
  // Header: frame flags, style, x, y, cx 16, cy 16, title "T", font "8.Helv", count 1 (29 bytes);
  // then one control: class "#3", id 1, style, position, size 2 by 2, text "OK", empty font (24
  // bytes).
  const std::string dialog = std::string("\1\0\0\0\0\0\0\x80\0\0\0\0\x10\0\x10\0\1\0T\6\0" "8.Helv\1\0", 29) +
                             std::string("\2\0#3\1\0\0\0\0\x80\0\0\0\0\2\0\2\0\2\0OK\0\0", 24);
  ASSERT_TRUE(os2::res::decode_dialog(bytes(dialog), d));
  EXPECT_EQ(d.title, "T");
  EXPECT_EQ(d.font, "8.Helv");
  EXPECT_EQ(d.controls[0].class_name, "#3");
  EXPECT_EQ(d.controls[0].text, "OK");
  EXPECT_EQ(d.controls[0].font, "");
  for (std::size_t cut = 0; cut < dialog.size(); ++cut)
    EXPECT_FALSE(os2::res::decode_dialog(bytes(dialog.substr(0, cut)), d)) << cut;
}

// Image resources: a size, a pointer's hot spot inside the image, and a
// picture of exactly cx * cy pels after 'P' (colour indexes for a bitmap;
// for an icon or pointer also 16, transparent, and 17, inverting).
TEST(ResourceTemplates, ImageDecoderChecksSizesHotSpotsAndPictures) {
  struct Case {
    const char* what;
    std::string data;
    bool pointer;
    bool ok;
    std::vector<uint8_t> picture;
    bool hotspot;
  };
  // "hot spot right of the image" has x_hot equal to cx, which is outside. "the same for a bitmap"
  // fails because a picture after a hot spot is read only for pointers. In "picture of an empty
  // image", cx is 0, so the lone 'P' is taken as half a hot spot.
  const Case cases[] = {
      {"generated", std::string("\x20\0\x20\0", 4), false, true, {}, false},
      {"generated pointer with a hot spot", std::string("\x20\0\x20\0\3\0\4\0", 8), true, true, {}, true},
      {"hot spot right of the image", std::string("\2\0\2\0\2\0\0\0", 8), true, false, {}, false},
      {"hot spot above the image", std::string("\2\0\2\0\0\0\2\0", 8), true, false, {}, false},
      {"half a hot spot", std::string("\2\0\2\0\1\0", 6), true, false, {}, false},
      {"bitmap picture", std::string("\2\0\1\0P\0\x0f", 7), false, true, {0, 15}, false},
      {"bitmap with a transparent pel", std::string("\2\0\1\0P\0\x10", 7), false, false, {}, false},
      {"icon picture", std::string("\3\0\1\0P\x0f\x10\x11", 8), true, true, {15, 16, 17}, false},
      {"icon pel past inverting", std::string("\3\0\1\0P\x0f\x10\x12", 8), true, false, {}, false},
      {"icon picture one pel short", std::string("\3\0\1\0P\x0f\x10", 7), true, false, {}, false},
      {"icon picture one pel long", std::string("\3\0\1\0P\x0f\x10\x11\x11", 9), true, false, {}, false},
      {"pointer picture after its hot spot", std::string("\2\0\1\0\1\0\0\0P\x07\x10", 11), true, true, {7, 16}, true},
      {"the same for a bitmap", std::string("\2\0\1\0\1\0\0\0P\x07\x0f", 11), false, false, {}, false},
      {"hot spot and picture without 'P'", std::string("\2\0\1\0\1\0\0\0Q\x07\x10", 11), true, false, {}, false},
      {"picture of an empty image", std::string("\0\0\1\0P", 5), true, false, {}, false},
      {"half a size", std::string("\2\0\1", 3), true, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os2::res::ImageSize size;
    // ASSERT so that a wrong result stops this case before its fields are read.
    ASSERT_EQ(os2::res::decode_image_size(bytes(c.data), size, c.pointer), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(size.picture, c.picture);
    EXPECT_EQ(size.has_hotspot, c.hotspot);
  }
}

}  // namespace
