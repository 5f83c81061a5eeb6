// Writing a module as an image and reading it back (layout in os2/pm_res.h).
#include <algorithm>

#include "module.h"

namespace pmrc {
namespace {

// Appends values to `out` in little-endian order. u16 takes a uint32_t but keeps only its low 16
// bits, so u16(0x12345) writes 45 23.
class ByteWriter {
 public:
  void u16(uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  void u8(uint8_t v) { out.push_back(v); }
  void raw(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
  // Writes a 16-bit length and then the bytes, with no terminator. For example, "OK" becomes 02 00
  // 4F 4B. The parser's string() rejects texts over 65535 bytes, so quoted texts fit the prefix.
  void text(std::string_view s) {
    u16(uint32_t(s.size()));
    raw(s);
  }
  std::vector<uint8_t> out;
};

// Writes the menu header (style, default item, item count), then each item's fields and text.
// Items that carry a submenu are followed by that submenu, written the same way, recursively.
void put_menu(ByteWriter& w, const os2::res::Menu& menu) {
  w.u16(menu.style);
  w.u16(menu.default_item);
  w.u16(uint32_t(menu.items.size()));
  for (const auto& item : menu.items) {
    w.u16(item.id);
    w.u16(item.style);
    w.u16(item.attribute);
    w.text(item.text);
    // Only submenu[0] is written. The parser stores each submenu as that single element.
    if (!item.submenu.empty()) put_menu(w, item.submenu[0]);
  }
}

// One resource waiting for layout: its directory key and its already encoded bytes.
struct Entry {
  uint16_t type, id;
  std::vector<uint8_t> data;
};

}  // namespace

// Builds the image in three steps. Each resource is first encoded into its own buffer. The buffers
// are then sorted by type and then id. Finally they are laid out as: "PMR1", the module name, the
// class list, the entry count, a 12-byte directory row per entry (type, id, offset, size), and all
// the data in directory order.
std::vector<uint8_t> encode_module(const Module& m) {
  std::vector<Entry> entries;
  auto add = [&](uint16_t type, uint16_t id, ByteWriter&& w) { entries.push_back({type, id, std::move(w.out)}); };
  for (const auto& [id, text] : m.strings) {
    ByteWriter w;
    // Strings and messages are stored raw with no length prefix. The directory row's size gives
    // their length.
    w.raw(text);
    add(RT_STRING, id, std::move(w));
  }
  for (const auto& [id, text] : m.messages) {
    ByteWriter w;
    w.raw(text);
    add(RT_MESSAGE, id, std::move(w));
  }
  for (const auto& [id, menu] : m.menus) {
    ByteWriter w;
    put_menu(w, menu);
    add(RT_MENU, id, std::move(w));
  }
  for (const auto& [id, table] : m.accel_tables) {
    ByteWriter w;
    w.u16(uint32_t(table.size()));
    for (const auto& e : table) {
      w.u16(e.flags);
      w.u16(e.key);
      w.u16(e.command);
    }
    add(RT_ACCELTABLE, id, std::move(w));
  }
  for (const auto& [id, d] : m.dialogs) {
    ByteWriter w;
    w.u32(d.frame_flags);
    w.u32(d.style);
    // Signed coordinates are written as their 16-bit two's complement, so -1 becomes FF FF.
    for (int16_t v : {d.x, d.y, d.cx, d.cy}) w.u16(uint16_t(v));
    w.text(d.title);
    w.text(d.font);
    w.u16(uint32_t(d.controls.size()));
    for (const auto& c : d.controls) {
      w.text(c.class_name);
      w.u16(c.id);
      w.u32(c.style);
      for (int16_t v : {c.x, c.y, c.cx, c.cy}) w.u16(uint16_t(v));
      w.text(c.text);
      w.text(c.font);
    }
    add(RT_DIALOG, id, std::move(w));
  }
  for (const auto& [id, rows] : m.help_tables) {
    ByteWriter w;
    w.u16(uint32_t(rows.size()));
    for (const auto& r : rows) {
      w.u16(r.window);
      w.u16(r.subtable);
      w.u16(r.extended_panel);
    }
    add(RT_HELPTABLE, id, std::move(w));
  }
  for (const auto& [id, rows] : m.help_subtables) {
    ByteWriter w;
    w.u16(uint32_t(rows.size()));
    for (const auto& r : rows) {
      w.u16(r.item);
      w.u16(r.panel);
    }
    add(RT_HELPSUBTABLE, id, std::move(w));
  }
  // Bitmaps and pointers share one layout, so a single loop walks both maps, each paired with its
  // resource type.
  for (auto [type, table] : {std::pair{uint16_t(RT_BITMAP), &m.bitmaps}, std::pair{uint16_t(RT_POINTER), &m.pointers}}) {
    for (const auto& [id, size] : *table) {
      ByteWriter w;
      w.u16(size.cx);
      w.u16(size.cy);
      // No marker says whether a hot spot follows. When reading back, decode_module passes true to
      // decode_image_size only for pointers.
      if (size.has_hotspot) {
        w.u16(size.x_hot);
        w.u16(size.y_hot);
      }
      // A picture is a 'P' byte followed by one colour-index byte per pel, cx*cy bytes in the
      // order the parser read the rows.
      if (!size.picture.empty()) {
        w.u8('P');
        for (uint8_t c : size.picture) w.u8(c);
      }
      add(type, id, std::move(w));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; });

  ByteWriter head;
  head.raw("PMR1");
  head.text(m.name);
  head.u16(uint32_t(m.classes.size()));
  for (const auto& c : m.classes) head.text(c);
  head.u32(uint32_t(entries.size()));
  // The first data byte follows the header written so far plus one 12-byte row per entry. For
  // example, a 30-byte header with 2 entries puts the first data at offset 54. Each later offset
  // adds the previous entry's size.
  uint32_t offset = uint32_t(head.out.size() + 12 * entries.size());
  for (const auto& e : entries) {
    head.u16(e.type);
    head.u16(e.id);
    head.u32(offset);
    head.u32(uint32_t(e.data.size()));
    offset += uint32_t(e.data.size());
  }
  for (const auto& e : entries) head.out.insert(head.out.end(), e.data.begin(), e.data.end());
  return head.out;
}

// Clears `out`, lets parse_image check the framing, then hands each resource's bytes to the
// matching decoder. It stops at the first unknown type or malformed resource, leaving `out` partly
// filled and `error` naming that resource's type and id.
bool decode_module(std::span<const uint8_t> image, Module& out, std::string& error) {
  out = Module{};
  os2::res::ModuleImage parsed;
  if (auto e = os2::res::parse_image(image, parsed); e != os2::res::ImageError::none) {
    error = os2::res::image_error_text(e);
    return false;
  }
  out.name = parsed.name;
  out.classes = parsed.classes;
  for (const auto& r : parsed.resources) {
    std::string what = "type " + std::to_string(r.type) + " id " + std::to_string(r.id);
    bool ok = true;
    // Built for every resource, but only the string and message cases use it.
    std::string text(reinterpret_cast<const char*>(r.data.data()), r.data.size());
    switch (r.type) {
      case RT_STRING: out.strings[r.id] = text; break;
      case RT_MESSAGE: out.messages[r.id] = text; break;
      // operator[] creates the map entry before decoding, so a resource that fails to decode still
      // leaves an entry behind.
      case RT_MENU: ok = os2::res::decode_menu(r.data, out.menus[r.id]); break;
      case RT_ACCELTABLE: ok = os2::res::decode_accel_table(r.data, out.accel_tables[r.id]); break;
      case RT_DIALOG: ok = os2::res::decode_dialog(r.data, out.dialogs[r.id]); break;
      case RT_HELPTABLE: ok = os2::res::decode_help_table(r.data, out.help_tables[r.id]); break;
      case RT_HELPSUBTABLE: ok = os2::res::decode_help_subtable(r.data, out.help_subtables[r.id]); break;
      case RT_BITMAP: ok = os2::res::decode_image_size(r.data, out.bitmaps[r.id]); break;
      case RT_POINTER: ok = os2::res::decode_image_size(r.data, out.pointers[r.id], true); break;
      default:
        error = "unknown resource " + what;
        return false;
    }
    if (!ok) {
      error = "malformed resource " + what;
      return false;
    }
  }
  return true;
}

}  // namespace pmrc
