// The window system's resource lookups over the registry: each template is
// decoded once and kept, in the tables the window system reads, for the life
// of the process (modules are never unregistered).
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "os2/pm_res.h"
#include "os2/pm_win.h"

namespace os2::res {
namespace {

// The item and template pointers point into the strings of `source`, so the decoded Dialog is kept
// in the same heap object; the cache holds it by unique_ptr, so moving the pointer into its slot
// leaves those addresses in place.
struct BuiltDialog {
  Dialog source;
  std::vector<PMDLGITEM> items;
  PMDLGTEMPLATE table{};
};

// texts[i] is the text of items[i]; the two vectors grow together in flatten.
struct BuiltMenu {
  std::vector<std::string> texts;
  std::vector<PMMENUITEM> items;
  PMMENUTEMPLATE table{};
};

// The words are handed out reinterpreted as an ACCELTABLE, which works only because of the layout
// checked in accel_of.
struct BuiltAccel {
  std::vector<USHORT> words;  // an ACCELTABLE: count, code page, then 3 words per entry
};

// subtables[i] holds the words that rows[i] points at, and rows ends with an all-zero row.
struct BuiltHelp {
  std::vector<std::vector<HELPSUBTABLE>> subtables;
  std::vector<HELPTABLE> rows;
};

using Key = std::tuple<HMODULE, ULONG, ULONG>;

// One map per resource kind, keyed by (module, type, id); the single mutex guards every map and
// also the building of an entry.
struct Cache {
  std::mutex mutex;
  std::map<Key, std::unique_ptr<BuiltDialog>> dialogs;
  std::map<Key, std::unique_ptr<BuiltMenu>> menus;
  std::map<Key, std::unique_ptr<BuiltAccel>> accels;
  std::map<Key, std::unique_ptr<BuiltHelp>> helps;
};

// The cache is never deleted, so it is still there for lookups made while other static objects are
// being destroyed.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

// Writes the menu depth first: each item is followed at once by its submenu's items at level + 1,
// so an item "~F" holding one item gives two rows at levels 0 and 1; only submenu[0] is read, and
// its header supplies the parent row's flMenuStyle and idDefault.
void flatten(const Menu& menu, SHORT level, BuiltMenu& out) {
  for (const MenuItem& item : menu.items) {
    PMMENUITEM m{};
    m.level = level;
    m.id = item.id;
    m.afStyle = item.style;
    m.afAttribute = item.attribute;
    out.texts.push_back(item.text);
    if (!item.submenu.empty()) {
      m.flMenuStyle = item.submenu[0].style;
      m.idDefault = item.submenu[0].default_item;
    }
    out.items.push_back(m);
    if (!item.submenu.empty()) flatten(item.submenu[0], SHORT(level + 1), out);
  }
}

const PMDLGTEMPLATE* dialog_of(HMODULE hmod, ULONG id) {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.mutex);
  // operator[] inserts an empty slot on a miss; if decoding fails the slot stays empty, so a later
  // call decodes again instead of caching the failure.
  auto& slot = c.dialogs[{hmod, RT_DIALOG, id}];
  if (slot) return &slot->table;
  auto built = std::make_unique<BuiltDialog>();
  if (!decode_dialog(find(hmod, RT_DIALOG, id), built->source)) return nullptr;
  const Dialog& d = built->source;
  for (const DialogControl& ctl : d.controls) {
    PMDLGITEM item{};
    item.pszClass = ctl.class_name.c_str();
    item.id = ctl.id;
    item.pszText = ctl.text.c_str();
    item.x = ctl.x;
    item.y = ctl.y;
    item.cx = ctl.cx;
    item.cy = ctl.cy;
    item.flStyle = ctl.style;
    // An empty font name becomes a null pointer rather than a pointer to "".
    item.pszFont = ctl.font.empty() ? nullptr : ctl.font.c_str();
    built->items.push_back(item);
  }
  built->table.id = USHORT(id);
  built->table.pszTitle = d.title.c_str();
  built->table.x = d.x;
  built->table.y = d.y;
  built->table.cx = d.cx;
  built->table.cy = d.cy;
  built->table.flCreateFlags = d.frame_flags;
  built->table.flStyle = d.style;
  built->table.pszFont = d.font.empty() ? nullptr : d.font.c_str();
  // items is not changed after this point, so data() stays valid for the life of the entry.
  built->table.pItems = built->items.data();
  built->table.cItems = ULONG(built->items.size());
  slot = std::move(built);
  return &slot->table;
}

const PMMENUTEMPLATE* menu_of(HMODULE hmod, ULONG id) {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.mutex);
  auto& slot = c.menus[{hmod, RT_MENU, id}];
  if (slot) return &slot->table;
  Menu menu;
  if (!decode_menu(find(hmod, RT_MENU, id), menu)) return nullptr;
  auto built = std::make_unique<BuiltMenu>();
  flatten(menu, 0, *built);
  // The text pointers are set only after flatten has finished, because push_back on texts may
  // reallocate and move short strings whose characters live inside the string object.
  for (std::size_t i = 0; i < built->items.size(); ++i) built->items[i].pszText = built->texts[i].c_str();
  built->table.id = USHORT(id);
  built->table.pItems = built->items.data();
  built->table.cItems = ULONG(built->items.size());
  slot = std::move(built);
  return &slot->table;
}

const ACCELTABLE* accel_of(HMODULE hmod, ULONG id) {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.mutex);
  auto& slot = c.accels[{hmod, RT_ACCELTABLE, id}];
  if (slot) return reinterpret_cast<const ACCELTABLE*>(slot->words.data());
  std::vector<AccelEntry> entries;
  if (!decode_accel_table(find(hmod, RT_ACCELTABLE, id), entries)) return nullptr;
  static_assert(sizeof(ACCEL) == 3 * sizeof(USHORT) && offsetof(ACCELTABLE, aaccel) == 2 * sizeof(USHORT));
  auto built = std::make_unique<BuiltAccel>();
  // Count first, then a code page word of 0.
  built->words = {USHORT(entries.size()), 0};
  for (const AccelEntry& e : entries) built->words.insert(built->words.end(), {e.flags, e.key, e.command});
  // Pads a short table, such as one with no entries, up to the size of ACCELTABLE, so every field
  // of the struct lies inside the vector.
  built->words.resize(std::max<std::size_t>(built->words.size(), sizeof(ACCELTABLE) / sizeof(USHORT)));
  slot = std::move(built);
  return reinterpret_cast<const ACCELTABLE*>(slot->words.data());
}

const void* help_table_of(HMODULE hmod, ULONG id) {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.mutex);
  auto& slot = c.helps[{hmod, RT_HELPTABLE, id}];
  if (slot) return slot->rows.data();
  std::vector<HelpTableRow> rows;
  if (!decode_help_table(find(hmod, RT_HELPTABLE, id), rows)) return nullptr;
  auto built = std::make_unique<BuiltHelp>();
  built->subtables.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<HelpSubItem> items;
    // A row whose subtable is missing or fails to decode keeps an empty vector and is given a null
    // subtable pointer below.
    if (!decode_help_subtable(find(hmod, RT_HELPSUBTABLE, rows[i].subtable), items)) continue;
    auto& words = built->subtables[i];
    // The leading 2 matches the two words, item and panel, that each entry adds; a trailing 0 ends
    // the list.
    words.push_back(2);
    for (const HelpSubItem& item : items) words.insert(words.end(), {item.item, item.panel});
    words.push_back(0);
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    built->rows.push_back(HELPTABLE{rows[i].window, built->subtables[i].empty() ? nullptr : built->subtables[i].data(),
                                    rows[i].extended_panel});
  // The all-zero row marks the end of the table.
  built->rows.push_back(HELPTABLE{0, nullptr, 0});
  slot = std::move(built);
  return slot->rows.data();
}

BOOL pointer_exists(HMODULE hmod, ULONG id) { return find(hmod, RT_POINTER, id).data() ? TRUE : FALSE; }

BOOL pointer_image(HMODULE hmod, ULONG id, PLONG cx, PLONG cy, PLONG x_hot, PLONG y_hot) {
  ImageSize size;
  if (!decode_image_size(find(hmod, RT_POINTER, id), size, true)) return FALSE;
  *cx = size.cx;
  *cy = size.cy;
  *x_hot = size.has_hotspot ? size.x_hot : size.cx / 2;
  *y_hot = size.has_hotspot ? size.y_hot : size.cy / 2;
  return TRUE;
}

BOOL bitmap_size(HMODULE hmod, ULONG id, PLONG cx, PLONG cy) {
  ImageSize size;
  if (!decode_image_size(find(hmod, RT_BITMAP, id), size)) return FALSE;
  *cx = size.cx;
  *cy = size.cy;
  return TRUE;
}

const BYTE* bitmap_picture(HMODULE hmod, ULONG id) {
  std::span<const uint8_t> data = find(hmod, RT_BITMAP, id);
  ImageSize size;
  // For a bitmap (pointer false) the decoder accepts a picture only at offset 5, right after the
  // 4-byte size and 'P'.
  if (!decode_image_size(data, size) || size.picture.empty()) return nullptr;
  return data.data() + 5;  // the indexes follow the size and the 'P'
}

const BYTE* pointer_picture(HMODULE hmod, ULONG id) {
  std::span<const uint8_t> data = find(hmod, RT_POINTER, id);
  ImageSize size;
  if (!decode_image_size(data, size, true) || size.picture.empty()) return nullptr;
  // A pointer's picture may start at 5 or 9, depending on whether a hot spot comes first, so the
  // start is counted back from the end: 11 bytes holding 2 pels give offset 9.
  return data.data() + (data.size() - size.picture.size());  // the pels end the resource
}

// This positional initialiser fills the provider's members in declaration order.
const PMRESOURCEPROVIDER kProvider = {dialog_of,     menu_of,        accel_of,       help_table_of,  pointer_exists,
                                      pointer_image, bitmap_size,    bitmap_picture, pointer_picture};

// Installed when the layer loads, before any program asks for a template.
const bool kInstalled = (PmSetResourceProvider(&kProvider), true);

}  // namespace

const _PMRESOURCEPROVIDER* window_system_provider() { return &kProvider; }

}  // namespace os2::res
