// The canonical script form of a module, and the generated C++ source.
#include <cstdio>
#include <sstream>

#include "module.h"
#include "styles.h"
#include "toolset/text_escape.h"

namespace pmrc {
namespace {

std::string quoted(const std::string& s) { return "\"" + toolset::escape_text(s) + "\""; }

// The 16-byte buffer holds the longest result, "0xffffffff", plus its terminator; digits are
// lowercase with no padding.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// "name,name,0x..." for the bits, empty when there are none.
std::string styles(std::span<const StyleName> kind, std::span<const StyleName> common, uint32_t bits,
                   bool zero_choices) {
  // The kind table goes first and claims its bits and choice fields. Only the bits it leaves go to
  // the common table, which never prints zero choices. Whatever neither table names is appended as
  // a single hex number. For example, a button style of 0x00020001 gives "check" from the kind
  // table, leaving 0x00020000. The window styles then name that "tabstop", so the result is
  // "check,tabstop" with nothing left over.
  uint32_t rest = 0;
  std::string a = style_names(kind, bits, rest, zero_choices);
  uint32_t rest2 = 0;
  std::string b = style_names(common, rest, rest2, false);
  std::string out = a;
  // A comma is added only between parts that are not empty, so an empty first part gives no
  // leading comma.
  if (!b.empty()) out += (out.empty() ? "" : ",") + b;
  if (rest2) out += (out.empty() ? "" : ",") + hex(rest2);
  return out;
}

// Writes one line per item, indented two spaces per level of depth, and recurses into submenus. A
// separator prints only its keyword; its id, text and options are not written.
void print_menu(std::ostringstream& o, const os2::res::Menu& menu, int depth) {
  std::string indent(2 * depth, ' ');
  for (const auto& item : menu.items) {
    if (item.style & kMisSeparator) {
      o << indent << "separator\n";
      continue;
    }
    bool sub = !item.submenu.empty();
    o << indent << (sub ? "submenu " : "item ") << item.id << ' ' << quoted(item.text);
    if (sub) {
      // The cascade and default settings are read from the submenu's first entry, and the items
      // printed below come from that same entry.
      const auto& s = item.submenu[0];
      if (s.style & kMsConditionalCascade) o << " cascade";
      if (s.default_item) o << " default=" << s.default_item;
    }
    uint32_t rest = 0;
    // The item's MIS_* style sits in the low half and its MIA_* attribute in the high half,
    // matching the layout of the option table. Bits that no row names, such as kMisText or
    // kMisSubmenu, stay in rest and are not printed.
    std::string options = style_names(menu_item_options(), item.style | uint32_t(item.attribute) << 16, rest, false);
    // Turns the comma list into space-separated words; "checked,disabled" becomes " checked
    // disabled". On the last word, comma is npos, so substr takes the rest of the string.
    for (std::size_t start = 0; !options.empty();) {
      std::size_t comma = options.find(',', start);
      o << ' ' << options.substr(start, comma - start);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    o << '\n';
    if (sub) {
      // Nested items are indented one level deeper, and the closing "end" uses this item's own
      // indent.
      print_menu(o, item.submenu[0], depth + 1);
      o << indent << "end\n";
    }
  }
}

// A linear search by key code. Returning nullptr makes the caller fall back to the quoted
// character form.
const char* vkey_name(uint16_t key) {
  for (const auto& k : virtual_keys())
    if (k.value == key) return k.name;
  return nullptr;
}

}  // namespace

// Writes the sections in a fixed order: classes, strings, messages, menus, accelerator tables,
// dialogs, help tables, help subtables, bitmaps, pointers. Each block is closed by "end", and an
// empty classes, strings or messages section is left out entirely.
std::string print_module(const Module& m) {
  std::ostringstream o;
  o << "module " << m.name << '\n';
  if (!m.classes.empty()) {
    o << "classes";
    for (const auto& c : m.classes) o << ' ' << c;
    o << '\n';
  }
  // Strings and messages share one format. Each table is paired with its keyword through a pointer
  // so both go through the same loop.
  for (auto [keyword, table] : {std::pair{"strings", &m.strings}, std::pair{"messages", &m.messages}}) {
    if (table->empty()) continue;
    o << keyword << '\n';
    for (const auto& [id, text] : *table) o << "  " << id << ' ' << quoted(text) << '\n';
    o << "end\n";
  }
  for (const auto& [id, menu] : m.menus) {
    o << "menu " << id << '\n';
    print_menu(o, menu, 1);
    o << "end\n";
  }
  for (const auto& [id, table] : m.accel_tables) {
    o << "accel " << id << '\n';
    for (const auto& e : table) {
      // The vkey form is used only when kAfVirtualKey is set and the code has a name. Otherwise
      // char(e.key) writes only the key's low byte, quoted.
      const char* vk = (e.flags & kAfVirtualKey) ? vkey_name(e.key) : nullptr;
      if (vk)
        o << "  vkey " << vk;
      else
        o << "  char " << quoted(std::string(1, char(e.key)));
      uint32_t rest = 0;
      // The char and vkey bits are removed because the keyword already shows them. For example,
      // flags 0x001A with key 0x20 print "vkey F1 shift ctrl", in table order.
      std::string mods = style_names(accel_modifiers(), e.flags & ~uint32_t(kAfChar | kAfVirtualKey), rest, false);
      for (char& c : mods)
        if (c == ',') c = ' ';
      if (!mods.empty()) o << ' ' << mods;
      o << " -> " << e.command << '\n';
    }
    o << "end\n";
  }
  for (const auto& [id, d] : m.dialogs) {
    o << "dialog " << id << ' ' << quoted(d.title) << " at " << d.x << ' ' << d.y << " size " << d.cx << ' ' << d.cy;
    // No kind table is used here. The minmax row is an alias, so 0x30 prints as
    // "minbutton,maxbutton".
    if (d.frame_flags) o << " frame=" << styles(frame_flags(), {}, d.frame_flags, false);
    if (d.style) o << " style=" << styles(window_styles(), {}, d.style, false);
    if (!d.font.empty()) o << " font=" << quoted(d.font);
    o << '\n';
    for (const auto& c : d.controls) {
      const ControlKind* kind = control_kind_by_class(c.class_name);
      if (kind)
        o << "  " << kind->keyword;
      else
        o << "  control " << quoted(c.class_name);
      // An id of 0xFFFF is written as -1.
      o << ' ' << (c.id == 0xFFFF ? std::string("-1") : std::to_string(c.id)) << ' ' << quoted(c.text) << " at "
        << c.x << ' ' << c.y << " size " << c.cx << ' ' << c.cy;
      // The visible bit is taken out before naming and shown instead by the absence of "hidden",
      // so an ordinary visible control adds no "visible". Zero choices are printed only for class
      // 3, so a push button, whose kind value is 0, still shows "push".
      std::string s = styles(kind ? kind->styles : std::span<const StyleName>{}, window_styles(),
                             c.style & ~kWsVisible, kind && kind->class_number == 3);
      if (!s.empty()) o << " style=" << s;
      if (!c.font.empty()) o << " font=" << quoted(c.font);
      if (!(c.style & kWsVisible)) o << " hidden";
      o << '\n';
    }
    o << "end\n";
  }
  for (const auto& [id, rows] : m.help_tables) {
    o << "helptable " << id << '\n';
    for (const auto& r : rows)
      o << "  window " << r.window << " subtable " << r.subtable << " extended " << r.extended_panel << '\n';
    o << "end\n";
  }
  for (const auto& [id, rows] : m.help_subtables) {
    o << "helpsubtable " << id << '\n';
    for (const auto& r : rows) o << "  " << r.item << " -> " << r.panel << '\n';
    o << "end\n";
  }
  // A picture's rows, quoted, then "end": hex colour indexes, and for an
  // icon or pointer '.' for a transparent pel and '*' for an inverting one.
  auto rows = [&o](const os2::res::ImageSize& size) {
    // Rows are cx pels wide, and a final partial row is cut at the end of the picture. Transparent
    // and inverted pels are tested before the low 4 bits pick a hex digit.
    for (size_t at = 0; at < size.picture.size(); at += size.cx) {
      o << "  \"";
      for (size_t i = at; i < at + size.cx && i < size.picture.size(); ++i)
        o << (size.picture[i] == os2::res::kPelTransparent ? '.'
              : size.picture[i] == os2::res::kPelInverted  ? '*'
                                                           : "0123456789ABCDEF"[size.picture[i] & 15]);
      o << "\"\n";
    }
    o << "end\n";
  };
  for (const auto& [id, size] : m.bitmaps) {
    // A generated image prints only its size, with no rows block and no "end".
    o << "bitmap " << id << (size.picture.empty() ? " generated " : " picture ") << size.cx << ' ' << size.cy << '\n';
    if (!size.picture.empty()) rows(size);
  }
  for (const auto& [id, size] : m.pointers) {
    o << "pointer " << id << (size.picture.empty() ? " generated " : " picture ") << size.cx << ' ' << size.cy;
    if (size.has_hotspot) o << " hotspot " << size.x_hot << ' ' << size.y_hot;
    o << '\n';
    if (!size.picture.empty()) rows(size);
  }
  return o.str();
}

std::string emit_cpp(const Module& m, const std::vector<uint8_t>& image, bool library, const std::string& script_name) {
  std::string ident;
  // Characters that are not letters or digits become '_', so "my-app.dll" gives
  // pmres_my_app_dll_module. The unsigned char cast keeps std::isalnum defined for bytes above
  // 127.
  for (char c : m.name) ident += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::ostringstream o;
  o << "// The resources of module " << m.name << ", compiled by pmrc from " << script_name << ".\n"
    << "// Generated file: edit the script instead.\n"
    << "#include \"os2/pm_res.h\"\n\n"
    << "namespace {\n\n"
    << "constexpr BYTE kImage[] = {";
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Sixteen bytes go on each line, and every byte, the last one included, is followed by a
    // comma.
    if (i % 16 == 0) o << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", image[i]);
    o << buf;
  }
  // The handle is initialised by calling PmResRegisterModule during static initialisation of the
  // generated file. The extern declaration gives this namespace-scope const object external
  // linkage, which it would otherwise lack.
  o << "\n};\n\n}  // namespace\n\n"
    << "// Registered while the module loads; the handle callers pass for it.\n"
    << "extern const HMODULE pmres_" << ident << "_module;\n"
    << "const HMODULE pmres_" << ident << "_module =\n"
    << "    PmResRegisterModule(kImage, sizeof kImage, " << (library ? "PMRES_LIBRARY" : "PMRES_PROGRAM") << ");\n";
  return o.str();
}

}  // namespace pmrc
