// The names the script uses for style bits, flags and keys, as tables that
// both the parser (name to bits) and the printer (bits to names) read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pmrc {

// A named value within `mask`. Plain flags have mask == value; a choice among
// values of one field (a button's kind) has the field as its mask. Rows with
// `alias` set are accepted but never printed.
struct StyleName {
  const char* name;
  uint32_t value;
  uint32_t mask;
  bool alias = false;
};

// A control keyword of the dialog block and its standard class.
struct ControlKind {
  const char* keyword;
  uint16_t class_number;  // WC_* number, written as "#n"
  std::span<const StyleName> styles;
};

std::span<const StyleName> window_styles();      // WS_* shared by every control
std::span<const StyleName> frame_flags();        // FCF_*
std::span<const StyleName> menu_item_options();  // MIS_* (mask 0x0000FFFF) and MIA_* (<< 16)
std::span<const StyleName> accel_modifiers();    // AF_*
std::span<const StyleName> virtual_keys();       // VK_* by name without the prefix
std::span<const ControlKind> control_kinds();

const ControlKind* control_kind_by_keyword(std::string_view keyword);
const ControlKind* control_kind_by_class(std::string_view class_name);  // "#n"
const StyleName* find_style(std::span<const StyleName> table, std::string_view name);

// Names for `bits`, in table order; bits no row covers come back in `rest`.
// A choice row whose value is 0 is printed when its whole field is 0 and
// `print_zero_choices` is set.
std::string style_names(std::span<const StyleName> table, uint32_t bits, uint32_t& rest, bool print_zero_choices);

// Fixed values the script's keywords stand for.
constexpr uint32_t kWsVisible = 0x80000000u;
constexpr uint16_t kMisText = 0x0001;
constexpr uint16_t kMisBitmap = 0x0002;
constexpr uint16_t kMisSeparator = 0x0004;
constexpr uint16_t kMisSubmenu = 0x0010;
constexpr uint16_t kMsConditionalCascade = 0x0040;
constexpr uint16_t kAfChar = 0x0001;
constexpr uint16_t kAfVirtualKey = 0x0002;

}  // namespace pmrc
