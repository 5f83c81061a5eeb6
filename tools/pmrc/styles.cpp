// Style, flag and key names of the resource script, with their OS/2 values.
#include "styles.h"

#include <string>

namespace pmrc {
namespace {

// All rows are plain flags, and the table order is the order in which names are printed. This
// table is both the dialog style table and the common second table for every control.
constexpr StyleName kWindowStyles[] = {
    {"group", 0x00010000, 0x00010000},        {"tabstop", 0x00020000, 0x00020000},
    {"multiselect", 0x00040000, 0x00040000},  {"animate", 0x00400000, 0x00400000},
    {"maximized", 0x00800000, 0x00800000},    {"minimized", 0x01000000, 0x01000000},
    {"syncpaint", 0x02000000, 0x02000000},    {"savebits", 0x04000000, 0x04000000},
    {"parentclip", 0x08000000, 0x08000000},   {"clipsiblings", 0x10000000, 0x10000000},
    {"clipchildren", 0x20000000, 0x20000000}, {"disabled", 0x40000000, 0x40000000},
    {"visible", 0x80000000, 0x80000000},
};

// The minmax row is marked as an alias. find_style still returns it, so a script may write
// "minmax", but style_names skips it and prints the two buttons separately.
constexpr StyleName kFrameFlags[] = {
    {"titlebar", 0x00000001, 0x00000001},     {"sysmenu", 0x00000002, 0x00000002},
    {"menu", 0x00000004, 0x00000004},         {"sizeborder", 0x00000008, 0x00000008},
    {"minbutton", 0x00000010, 0x00000010},    {"maxbutton", 0x00000020, 0x00000020},
    {"minmax", 0x00000030, 0x00000030, true}, {"vertscroll", 0x00000040, 0x00000040},
    {"horzscroll", 0x00000080, 0x00000080},   {"dlgborder", 0x00000100, 0x00000100},
    {"border", 0x00000200, 0x00000200},       {"shellposition", 0x00000400, 0x00000400},
    {"tasklist", 0x00000800, 0x00000800},     {"nobytealign", 0x00001000, 0x00001000},
    {"nomovewithowner", 0x00002000, 0x00002000}, {"icon", 0x00004000, 0x00004000},
    {"accelerator", 0x00008000, 0x00008000},  {"sysmodal", 0x00010000, 0x00010000},
    {"screenalign", 0x00020000, 0x00020000},  {"mousealign", 0x00040000, 0x00040000},
    {"hidebutton", 0x01000000, 0x01000000},   {"autoicon", 0x40000000, 0x40000000},
    {"dbe_appstat", 0x80000000, 0x80000000},
};

// MIS_* in the low half, MIA_* in the high half.
constexpr StyleName kMenuItemOptions[] = {
    {"bitmap", 0x0002, 0x0002},
    {"syscommand", 0x0040, 0x0040},          {"help", 0x0080, 0x0080},
    {"static", 0x0100, 0x0100},              {"buttonseparator", 0x0200, 0x0200},
    {"break", 0x0400, 0x0400},               {"breakseparator", 0x0800, 0x0800},
    {"nodismiss", 0x0020u << 16, 0x0020u << 16}, {"framed", 0x1000u << 16, 0x1000u << 16},
    {"checked", 0x2000u << 16, 0x2000u << 16},   {"disabled", 0x4000u << 16, 0x4000u << 16},
    {"hilited", 0x8000u << 16, 0x8000u << 16},
};

// kAfChar and kAfVirtualKey have no rows here; print_module masks them out before naming the
// modifiers.
constexpr StyleName kAccelModifiers[] = {
    {"shift", 0x0008, 0x0008},      {"ctrl", 0x0010, 0x0010}, {"alt", 0x0020, 0x0020},
    {"lonekey", 0x0040, 0x0040},    {"syscommand", 0x0100, 0x0100}, {"help", 0x0200, 0x0200},
};

// Each row holds one whole key code, with the mask set to 0xFFFF. The printer matches only on the
// value when turning a code back into a name.
constexpr StyleName kVirtualKeys[] = {
    {"BUTTON1", 0x01, 0xFFFF}, {"BUTTON2", 0x02, 0xFFFF},  {"BUTTON3", 0x03, 0xFFFF},  {"BREAK", 0x04, 0xFFFF},
    {"BACKSPACE", 0x05, 0xFFFF}, {"TAB", 0x06, 0xFFFF},    {"BACKTAB", 0x07, 0xFFFF},  {"NEWLINE", 0x08, 0xFFFF},
    {"SHIFT", 0x09, 0xFFFF},   {"CTRL", 0x0A, 0xFFFF},     {"ALT", 0x0B, 0xFFFF},      {"ALTGRAF", 0x0C, 0xFFFF},
    {"PAUSE", 0x0D, 0xFFFF},   {"CAPSLOCK", 0x0E, 0xFFFF}, {"ESC", 0x0F, 0xFFFF},      {"SPACE", 0x10, 0xFFFF},
    {"PAGEUP", 0x11, 0xFFFF},  {"PAGEDOWN", 0x12, 0xFFFF}, {"END", 0x13, 0xFFFF},      {"HOME", 0x14, 0xFFFF},
    {"LEFT", 0x15, 0xFFFF},    {"UP", 0x16, 0xFFFF},       {"RIGHT", 0x17, 0xFFFF},    {"DOWN", 0x18, 0xFFFF},
    {"PRINTSCRN", 0x19, 0xFFFF}, {"INSERT", 0x1A, 0xFFFF}, {"DELETE", 0x1B, 0xFFFF},   {"SCRLLOCK", 0x1C, 0xFFFF},
    {"NUMLOCK", 0x1D, 0xFFFF}, {"ENTER", 0x1E, 0xFFFF},    {"SYSRQ", 0x1F, 0xFFFF},    {"F1", 0x20, 0xFFFF},
    {"F2", 0x21, 0xFFFF},      {"F3", 0x22, 0xFFFF},       {"F4", 0x23, 0xFFFF},       {"F5", 0x24, 0xFFFF},
    {"F6", 0x25, 0xFFFF},      {"F7", 0x26, 0xFFFF},       {"F8", 0x27, 0xFFFF},       {"F9", 0x28, 0xFFFF},
    {"F10", 0x29, 0xFFFF},     {"F11", 0x2A, 0xFFFF},      {"F12", 0x2B, 0xFFFF},
};

// The low four bits form a kind field. Push has the value 0, so it is printed only when zero
// choices are requested, as they are for class 3. A style of 0x0400 then reads "push,default".
constexpr StyleName kButtonStyles[] = {
    {"push", 0, 0x0F},          {"check", 1, 0x0F},           {"autocheck", 2, 0x0F},
    {"radio", 3, 0x0F},         {"autoradio", 4, 0x0F},       {"3state", 5, 0x0F},
    {"auto3state", 6, 0x0F},    {"user", 7, 0x0F},            {"help", 0x0100, 0x0100},
    {"syscommand", 0x0200, 0x0200}, {"default", 0x0400, 0x0400}, {"nopointerfocus", 0x0800, 0x0800},
    {"noborder", 0x1000, 0x1000}, {"nocursorselect", 0x2000, 0x2000}, {"autosize", 0x4000, 0x4000},
};

// Three choice fields sit among the plain flags: the kind (mask 0x3F, values 1 to 11), horizontal
// alignment (mask 0x0300) and vertical alignment (mask 0x0C00). Autosize, 0x40, lies outside the
// kind mask. Left and top are value 0, so for statics they are not printed.
constexpr StyleName kStaticStyles[] = {
    {"text", 1, 0x3F},          {"groupbox", 2, 0x3F},     {"icon", 3, 0x3F},          {"bitmap", 4, 0x3F},
    {"fgndrect", 5, 0x3F},      {"halftonerect", 6, 0x3F}, {"bkgndrect", 7, 0x3F},     {"fgndframe", 8, 0x3F},
    {"halftoneframe", 9, 0x3F}, {"bkgndframe", 10, 0x3F},  {"sysicon", 11, 0x3F},      {"autosize", 0x40, 0x40},
    {"left", 0, 0x0300},        {"center", 0x0100, 0x0300}, {"right", 0x0200, 0x0300},
    {"top", 0, 0x0C00},         {"vcenter", 0x0400, 0x0C00}, {"bottom", 0x0800, 0x0C00},
    {"halftone", 0x1000, 0x1000}, {"mnemonic", 0x2000, 0x2000}, {"wordbreak", 0x4000, 0x4000},
};

// There are two choice fields: alignment in mask 0x03, where left is 0, and character set in mask
// 0x3000, where any is 0.
constexpr StyleName kEntryStyles[] = {
    {"left", 0, 0x03},           {"center", 1, 0x03},         {"right", 2, 0x03},
    {"autoscroll", 0x04, 0x04},  {"margin", 0x08, 0x08},      {"autotab", 0x10, 0x10},
    {"readonly", 0x20, 0x20},    {"command", 0x40, 0x40},     {"unreadable", 0x80, 0x80},
    {"autosize", 0x0200, 0x0200}, {"any", 0, 0x3000},         {"sbcs", 0x1000, 0x3000},
    {"dbcs", 0x2000, 0x3000},    {"mixed", 0x3000, 0x3000},
};

constexpr StyleName kListBoxStyles[] = {
    {"multiplesel", 0x01, 0x01}, {"ownerdraw", 0x02, 0x02},   {"noadjustpos", 0x04, 0x04},
    {"horzscroll", 0x08, 0x08},  {"extendedsel", 0x10, 0x10},
};

// The field mask 0x07 has no row for the value 0, which prints nothing. A value with no row, such
// as 3, stays in rest and appears as 0x3.
constexpr StyleName kComboBoxStyles[] = {
    {"simple", 1, 0x07}, {"dropdown", 2, 0x07}, {"dropdownlist", 4, 0x07},
};

// Horz is the zero value of the one-bit direction field, so a horizontal bar prints nothing for
// it.
constexpr StyleName kScrollBarStyles[] = {
    {"horz", 0, 0x01}, {"vert", 1, 0x01}, {"thumbsize", 0x02, 0x02}, {"autotrack", 0x04, 0x04},
    {"autosize", 0x2000, 0x2000},
};

constexpr StyleName kMleStyles[] = {
    {"wordwrap", 0x01, 0x01}, {"border", 0x02, 0x02},   {"vscroll", 0x04, 0x04},
    {"hscroll", 0x08, 0x08},  {"readonly", 0x10, 0x10}, {"ignoretab", 0x20, 0x20},
};

// Justification is the field 0x0C with three non-zero values; a zero field has no name and prints
// nothing.
constexpr StyleName kSpinButtonStyles[] = {
    {"numericonly", 0x01, 0x01},  {"readonly", 0x02, 0x02},  {"justright", 0x04, 0x0C},
    {"justleft", 0x08, 0x0C},     {"justcenter", 0x0C, 0x0C}, {"master", 0x10, 0x10},
    {"noborder", 0x20, 0x20},     {"padwithzeros", 0x80, 0x80}, {"fastspin", 0x0100, 0x0100},
};

constexpr StyleName kContainerStyles[] = {
    {"extendsel", 0x01, 0x01},   {"multiplesel", 0x02, 0x02}, {"singlesel", 0x04, 0x04},
    {"autoposition", 0x08, 0x08}, {"verifypointers", 0x10, 0x10}, {"readonly", 0x20, 0x20},
    {"minirecordcore", 0x40, 0x40},
};

// Bottom and top are separate plain flags here, not values of one field.
constexpr StyleName kSliderStyles[] = {
    {"vertical", 0x01, 0x01},      {"bottom", 0x02, 0x02},       {"top", 0x04, 0x04},
    {"snaptoincrement", 0x08, 0x08}, {"buttonsbottom", 0x10, 0x10}, {"buttonstop", 0x20, 0x20},
    {"ownerdraw", 0x40, 0x40},     {"readonly", 0x80, 0x80},     {"ribbonstrip", 0x0100, 0x0100},
    {"homeright", 0x0200, 0x0200}, {"hometop", 0x0400, 0x0400},  {"primaryscale2", 0x0800, 0x0800},
};

// Bit 0x0800 has no row, so when it is set it is printed in hex.
constexpr StyleName kNotebookStyles[] = {
    {"backpagesbr", 0x01, 0x01},     {"backpagesbl", 0x02, 0x02},      {"backpagestr", 0x04, 0x04},
    {"backpagestl", 0x08, 0x08},     {"majortabright", 0x10, 0x10},    {"majortableft", 0x20, 0x20},
    {"majortabtop", 0x40, 0x40},     {"majortabbottom", 0x80, 0x80},   {"roundedtabs", 0x0100, 0x0100},
    {"polygontabs", 0x0200, 0x0200}, {"spiralbind", 0x0400, 0x0400},   {"statustextright", 0x1000, 0x1000},
    {"statustextcenter", 0x2000, 0x2000}, {"tabtextright", 0x4000, 0x4000}, {"tabtextcenter", 0x8000, 0x8000},
};

// Control classes are written as "#n" and matched against class_number. The array order is the
// search order of both lookups.
constexpr ControlKind kControlKinds[] = {
    {"combobox", 2, kComboBoxStyles}, {"button", 3, kButtonStyles},      {"static", 5, kStaticStyles},
    {"entry", 6, kEntryStyles},       {"listbox", 7, kListBoxStyles},    {"scrollbar", 8, kScrollBarStyles},
    {"mle", 10, kMleStyles},          {"spinbutton", 32, kSpinButtonStyles}, {"container", 37, kContainerStyles},
    {"slider", 38, kSliderStyles},    {"notebook", 40, kNotebookStyles},
};

}  // namespace

// Each accessor returns a span over a constexpr array with static storage, so the span stays valid
// for the whole run.
std::span<const StyleName> window_styles() { return kWindowStyles; }
std::span<const StyleName> frame_flags() { return kFrameFlags; }
std::span<const StyleName> menu_item_options() { return kMenuItemOptions; }
std::span<const StyleName> accel_modifiers() { return kAccelModifiers; }
std::span<const StyleName> virtual_keys() { return kVirtualKeys; }
std::span<const ControlKind> control_kinds() { return kControlKinds; }

// Compares exactly, case included, and returns the first row whose keyword matches.
const ControlKind* control_kind_by_keyword(std::string_view keyword) {
  for (const ControlKind& k : kControlKinds)
    if (keyword == k.keyword) return &k;
  return nullptr;
}

// Builds "#n" for each row before comparing. "#3" finds button, but "#03" or an unknown number
// returns nullptr.
const ControlKind* control_kind_by_class(std::string_view class_name) {
  for (const ControlKind& k : kControlKinds)
    if (class_name == "#" + std::to_string(k.class_number)) return &k;
  return nullptr;
}

// Returns the first row with that name and does not skip alias rows, which is how "minmax" is
// accepted.
const StyleName* find_style(std::span<const StyleName> table, std::string_view name) {
  for (const StyleName& s : table)
    if (name == s.name) return &s;
  return nullptr;
}

// A plain row matches when all its bits are set, and it clears those bits from rest. A choice row
// matches when its field equals its value, and it clears the whole field so no hex remains for
// that field. For example, a static style of 0x0401 gives "text" and clears 0x3F, then "vcenter"
// clears 0x0C00, leaving rest at 0.
std::string style_names(std::span<const StyleName> table, uint32_t bits, uint32_t& rest, bool print_zero_choices) {
  std::string out;
  uint32_t chosen_fields = 0;
  rest = bits;
  for (const StyleName& s : table) {
    if (s.alias) continue;
    bool plain = s.mask == s.value;
    bool match;
    if (plain) {
      match = (bits & s.value) == s.value;
    } else {
      // Once a row names a field, no later choice row that overlaps its mask is tried. A value of
      // 0 matches only when print_zero_choices is set.
      match = !(chosen_fields & s.mask) && (bits & s.mask) == s.value && (s.value != 0 || print_zero_choices);
      if (match) chosen_fields |= s.mask;
    }
    if (!match) continue;
    if (!out.empty()) out += ',';
    out += s.name;
    rest &= ~(plain ? s.value : s.mask);
  }
  return out;
}

}  // namespace pmrc
