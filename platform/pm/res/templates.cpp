// Decoders of the resource data kinds (layouts in os2/pm_res.h).
#include "byte_reader.h"
#include "os2/pm_res.h"

namespace os2::res {
namespace {

constexpr uint16_t kSubmenuStyle = 0x0010;  // MIS_SUBMENU
// The top-level menu counts as depth 1, so at most 8 menu levels in all are read, which bounds the
// recursion on nested data.
constexpr int kMaxMenuDepth = 8;

bool read_menu(ByteReader& in, Menu& menu, int depth) {
  if (depth > kMaxMenuDepth) return false;
  uint16_t count;
  // The menu header: style, default item, item count.
  if (!in.u16(menu.style) || !in.u16(menu.default_item) || !in.u16(count)) return false;
  // The smallest item is id, style, attribute and a zero text length; checking the count first
  // bounds the resize.
  if (count > in.left() / 8) return false;  // an item takes at least 8 bytes
  menu.items.resize(count);
  for (MenuItem& item : menu.items) {
    if (!in.u16(item.id) || !in.u16(item.style) || !in.u16(item.attribute) || !in.text(item.text)) return false;
    // A submenu is read inline, straight after the text of the item that opens it.
    if (item.style & kSubmenuStyle) {
      item.submenu.resize(1);
      if (!read_menu(in, item.submenu[0], depth + 1)) return false;
    }
  }
  return true;
}

// Reads a count and then count records of `record_size` bytes with `read`.
template <typename T, typename F>
bool read_table(std::span<const uint8_t> data, std::size_t record_size, std::vector<T>& out, F read) {
  ByteReader in(data);
  uint16_t count;
  // The remaining bytes must equal count times record_size exactly, so extra or missing bytes
  // fail: a count of 2 with 6 bytes left fails for 6-byte records. record_size must match what
  // `read` consumes.
  if (!in.u16(count) || in.left() != count * record_size) return false;
  out.assign(count, T{});
  for (T& row : out)
    if (!read(in, row)) return false;
  return true;
}

}  // namespace

bool decode_menu(std::span<const uint8_t> data, Menu& out) {
  ByteReader in(data);
  out = Menu{};
  // The whole input must be consumed; one extra byte fails.
  return read_menu(in, out, 1) && in.left() == 0;
}

bool decode_accel_table(std::span<const uint8_t> data, std::vector<AccelEntry>& out) {
  return read_table(data, 6, out, [](ByteReader& in, AccelEntry& e) {
    return in.u16(e.flags) && in.u16(e.key) && in.u16(e.command);
  });
}

bool decode_help_table(std::span<const uint8_t> data, std::vector<HelpTableRow>& out) {
  return read_table(data, 6, out, [](ByteReader& in, HelpTableRow& r) {
    return in.u16(r.window) && in.u16(r.subtable) && in.u16(r.extended_panel);
  });
}

bool decode_help_subtable(std::span<const uint8_t> data, std::vector<HelpSubItem>& out) {
  return read_table(data, 4, out, [](ByteReader& in, HelpSubItem& r) { return in.u16(r.item) && in.u16(r.panel); });
}

bool decode_dialog(std::span<const uint8_t> data, Dialog& out) {
  ByteReader in(data);
  out = Dialog{};
  uint16_t count;
  if (!in.u32(out.frame_flags) || !in.u32(out.style) || !in.s16(out.x) || !in.s16(out.y) || !in.s16(out.cx) ||
      !in.s16(out.cy) || !in.text(out.title) || !in.text(out.font) || !in.u16(count))
    return false;
  if (count > in.left() / 22) return false;  // a control takes at least 22 bytes
  out.controls.resize(count);
  for (DialogControl& c : out.controls) {
    if (!in.text(c.class_name) || !in.u16(c.id) || !in.u32(c.style) || !in.s16(c.x) || !in.s16(c.y) ||
        !in.s16(c.cx) || !in.s16(c.cy) || !in.text(c.text) || !in.text(c.font))
      return false;
  }
  return in.left() == 0;
}

// Accepts three shapes: the size alone; the size, 'P' and cx * cy pels; or the size, a hot spot,
// and, for pointers only, 'P' and the pels. Bitmap pels may be at most 15, pointer pels at most
// kPelInverted.
bool decode_image_size(std::span<const uint8_t> data, ImageSize& out, bool pointer) {
  ByteReader in(data);
  out = ImageSize{};
  if (!in.u16(out.cx) || !in.u16(out.cy)) return false;
  const size_t pels = size_t(out.cx) * out.cy;
  // The picture is the rest of the data after 'P', exactly cx * cy pels.
  auto picture = [&](size_t at) {
    const uint8_t highest = pointer ? kPelInverted : 15;
    out.picture.assign(data.begin() + ptrdiff_t(at), data.end());
    for (uint8_t c : out.picture)
      if (c > highest) return false;
    return true;
  };
  // Reading data[4] is in bounds, because left() == 1 + pels with pels >= 1 means at least 6
  // bytes.
  if (pels > 0 && in.left() == 1 + pels && data[4] == 'P') return picture(5);
  // Any bytes after the size that are not a picture are read as a hot spot, for bitmaps too: a
  // bitmap of size plus hot spot decodes with has_hotspot set.
  out.has_hotspot = in.left() != 0;
  if (out.has_hotspot && (!in.u16(out.x_hot) || !in.u16(out.y_hot))) return false;
  if (out.has_hotspot && (out.x_hot >= out.cx || out.y_hot >= out.cy)) return false;
  // data[8] is in bounds for the same reason, since the hot spot has taken 4 more bytes.
  if (pointer && pels > 0 && in.left() == 1 + pels && data[8] == 'P') return picture(9);
  // Any bytes left after this point fail the decode.
  return in.left() == 0;
}

}  // namespace os2::res
