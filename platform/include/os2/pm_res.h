// Resources: string and message tables, menus, accelerator tables, dialog
// templates, help tables and bitmaps, found by (module handle, type, id).
//
// Each module's resources are one image, written by the resource compiler
// (tools/pmrc) into a generated source file that registers the image when the
// module is loaded. Module handle 0 is the program; a library registers under
// its own handle, which is the handle its callers pass (the plug-ins'
// hmodResources).
//
// Image layout (all numbers unsigned little-endian, offsets from the image
// start, every offset and length checked against the image size):
//
//   offset  size  field
//   0       4     magic "PMR1"
//   4       2     module name length n; then n bytes of name
//   .       2     class count c; then c times: 2-byte length, name bytes
//                 (the custom window classes the module's templates use)
//   .       4     resource count r; then r directory entries of 12 bytes:
//                   2  type (RT_*)
//                   2  id
//                   4  offset of the data
//                   4  size of the data
//                 sorted by (type, id), no pair twice
//   .       ...   resource data
//
// The window system reads dialogs, menus, accelerator tables, help tables and
// pointers through the lookups this registry installs when it loads
// (PmSetResourceProvider): dialogs as PMDLGTEMPLATE, menus as PMMENUTEMPLATE
// (items in order, each submenu's items after it one level deeper),
// accelerators as ACCELTABLE, help tables as a HELPTABLE array.
//
// Resource data by type (texts are bytes without NUL, each preceded by a
// 2-byte length; coordinates are signed 16-bit):
//   RT_STRING, RT_MESSAGE  the text bytes (the whole resource, no length)
//   RT_MENU                menu := style(2, MS_*) default-item(2, 0 = none)
//                                  count(2) item*
//                          item := id(2) style(2, MIS_*) attribute(2, MIA_*)
//                                  text; a MIS_SUBMENU item is followed by
//                                  its menu (at most 8 levels deep)
//   RT_ACCELTABLE          count(2), then count times: flags(2, AF_*)
//                          key(2: character or VK_*) command(2)
//   RT_DIALOG              frame flags(4, FCF_*) style(4, WS_*) x y cx cy
//                          title font, control count(2), then per control:
//                          class (a name, or "#n" for the standard class
//                          WC_* number n) id(2) style(4) x y cx cy text font
//                          (a font is "points.face", empty for none; the
//                          dialog's font sets the size of its dialog units)
//                          A MIS_BITMAP menu item's text is "#" and the id
//                          of the module's bitmap it shows.
//   RT_HELPTABLE           count(2), then count times: window id(2)
//                          subtable id(2) extended panel(2)
//   RT_HELPSUBTABLE        count(2), then count times: item id(2) panel(2)
//   RT_BITMAP, RT_POINTER  cx(2) cy(2): a generated image of that size; a
//                          pointer may add its hot spot x(2) y(2), counted
//                          from the bottom left (without one: the middle),
//                          inside the image. A picture follows as the byte
//                          'P' and cx * cy pels, rows from the top: for a
//                          bitmap colour indexes 0-15; for an icon or
//                          pointer a colour index 0-15 (AND mask 0, the
//                          colour drawn), kPelTransparent (mask 1, XOR 0:
//                          the screen shows through) or kPelInverted (mask
//                          1, XOR 1: the screen's colour reversed)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os2def.h"

#if __has_include("pm_types.h")
#include "pm_types.h"
#endif
#ifndef PM_TYPES_DEFINED
typedef LHANDLE HAB;
#endif

#ifndef RT_POINTER
#define RT_POINTER 1
#define RT_BITMAP 2
#define RT_MENU 3
#define RT_DIALOG 4
#define RT_STRING 5
#define RT_ACCELTABLE 8
#define RT_RCDATA 9
#define RT_MESSAGE 10
#define RT_HELPTABLE 18
#define RT_HELPSUBTABLE 19
#endif

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126
#endif

// Help tables as the help manager reads them: HELPTABLE rows end with a row
// whose idAppWindow is 0; a HELPSUBTABLE is USHORTs: the entry size in
// USHORTs (2), then item and panel pairs, then 0.
#ifndef HELPTABLE_DEFINED
#define HELPTABLE_DEFINED
typedef USHORT HELPSUBTABLE;
typedef HELPSUBTABLE* PHELPSUBTABLE;
typedef struct _HELPTABLE {
  USHORT idAppWindow;
  PHELPSUBTABLE phstHelpSubTable;
  USHORT idExtPanel;
} HELPTABLE, *PHELPTABLE;
#endif

// Module kinds for PmResRegisterModule.
#define PMRES_PROGRAM 0
#define PMRES_LIBRARY 1

// Copies at most cchMax - 1 bytes of the string and a NUL; returns the number
// of bytes copied without the NUL. A missing id gives 0 and an empty string.
OS2API LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);
// The same for the message table.
OS2API LONG WinLoadMessage(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);

// Registers (a copy of) a module's image under its name and returns the
// module's handle: 0 for the program, or for a malformed image, a second
// program, or a name already registered with other contents. A library
// registering the same image again (loaded a second time) gets its handle
// back.
OS2API HMODULE PmResRegisterModule(const BYTE* image, ULONG cbImage, ULONG kind);
OS2API APIRET PmResQueryModuleHandle(PCSZ pszModuleName, PHMODULE phmod);

struct _PMRESOURCEPROVIDER;

namespace os2::res {

// The lookups installed in the window system (declared in pm_win.h).
const _PMRESOURCEPROVIDER* window_system_provider();

// Plain lookup: the resource's bytes (valid while the process runs), or an
// empty span with a null data pointer when the module or resource does not
// exist.
std::span<const uint8_t> find(HMODULE hmod, ULONG type, ULONG id);
// The custom window classes the module's templates use ("classes" line).
std::vector<std::string> module_classes(HMODULE hmod);

// Decoded forms of the resource data above. Each decoder checks every length
// against the data and returns false for malformed data.
struct MenuItem;
struct Menu {
  uint16_t style = 0;
  uint16_t default_item = 0;
  std::vector<MenuItem> items;
};
struct MenuItem {
  uint16_t id = 0;
  uint16_t style = 0;
  uint16_t attribute = 0;
  std::string text;
  std::vector<Menu> submenu;  // one menu for a MIS_SUBMENU item, else none
};
struct AccelEntry {
  uint16_t flags = 0;
  uint16_t key = 0;
  uint16_t command = 0;
};
struct DialogControl {
  std::string class_name;  // "#n" for standard class n
  uint16_t id = 0;
  uint32_t style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::string font;  // PP_FONTNAMESIZE, empty for none
};
struct Dialog {
  uint32_t frame_flags = 0;
  uint32_t style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string title;
  std::string font;
  std::vector<DialogControl> controls;
};
struct HelpTableRow {
  uint16_t window = 0;
  uint16_t subtable = 0;
  uint16_t extended_panel = 0;
};
struct HelpSubItem {
  uint16_t item = 0;
  uint16_t panel = 0;
};
struct ImageSize {
  uint16_t cx = 0, cy = 0;
  bool has_hotspot = false;  // pointers only
  uint16_t x_hot = 0, y_hot = 0;
  // A bitmap, icon or pointer drawn as a picture: cx * cy colour indexes
  // (CLR_BACKGROUND 0 to CLR_PALEGRAY 15), for icons and pointers also
  // kPelTransparent and kPelInverted, rows from the top; empty for a
  // generated image. In the resource it follows the size (and a pointer's
  // hot spot) as the byte 'P' and the pels.
  std::vector<uint8_t> picture;
};
// The two pels of an icon or pointer picture that are not colours.
constexpr uint8_t kPelTransparent = 16;
constexpr uint8_t kPelInverted = 17;

bool decode_menu(std::span<const uint8_t> data, Menu& out);
bool decode_accel_table(std::span<const uint8_t> data, std::vector<AccelEntry>& out);
bool decode_dialog(std::span<const uint8_t> data, Dialog& out);
bool decode_help_table(std::span<const uint8_t> data, std::vector<HelpTableRow>& out);
bool decode_help_subtable(std::span<const uint8_t> data, std::vector<HelpSubItem>& out);
// A bitmap's (pointer false) or an icon's or pointer's (pointer true) size,
// hot spot and picture.
bool decode_image_size(std::span<const uint8_t> data, ImageSize& out, bool pointer = false);

// A parsed module image.
struct ResourceEntry {
  uint16_t type = 0;
  uint16_t id = 0;
  std::span<const uint8_t> data;
};
struct ModuleImage {
  std::string name;
  std::vector<std::string> classes;
  std::vector<ResourceEntry> resources;  // sorted by (type, id)
};
enum class ImageError {
  none,
  bad_magic,
  truncated,        // a length, count or offset runs past the end
  bad_order,        // directory not sorted, or a (type, id) twice
  empty_name,
};
ImageError parse_image(std::span<const uint8_t> image, ModuleImage& out);
const char* image_error_text(ImageError error);

}  // namespace os2::res
