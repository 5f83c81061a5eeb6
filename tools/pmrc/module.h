// The resource compiler's model of one module: every resource by kind and
// id, in the decoded forms the platform's resource reader uses.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "os2/pm_res.h"

namespace pmrc {

struct Module {
  std::string name;
  std::vector<std::string> classes;
  std::map<uint16_t, std::string> strings;
  std::map<uint16_t, std::string> messages;
  std::map<uint16_t, os2::res::Menu> menus;
  std::map<uint16_t, std::vector<os2::res::AccelEntry>> accel_tables;
  std::map<uint16_t, os2::res::Dialog> dialogs;
  std::map<uint16_t, std::vector<os2::res::HelpTableRow>> help_tables;
  std::map<uint16_t, std::vector<os2::res::HelpSubItem>> help_subtables;
  std::map<uint16_t, os2::res::ImageSize> bitmaps;
  std::map<uint16_t, os2::res::ImageSize> pointers;
};

// A diagnostic at a script position (line and column from 1).
struct Diagnostic {
  std::string file;
  int line = 0;
  int column = 0;
  bool warning = false;
  std::string text;
  std::string source_line;
};

// Parses a script. `include_dirs` are searched for the "ids" headers after
// the script's own directory; the headers read are added to `headers`.
// Returns false when an error was found; every error and warning is in
// `diagnostics`, in script order.
bool parse_script(const std::string& file, const std::string& text, const std::vector<std::string>& include_dirs,
                  Module& out, std::vector<Diagnostic>& diagnostics, std::vector<std::string>* headers = nullptr);

// The module as an image (layout in os2/pm_res.h).
std::vector<uint8_t> encode_module(const Module& module);
// The module back from an image; false with a reason for malformed data.
bool decode_module(std::span<const uint8_t> image, Module& out, std::string& error);
// The module in canonical script form: numbers for ids, names for styles.
std::string print_module(const Module& module);
// A C++ source that registers the image at load time.
std::string emit_cpp(const Module& module, const std::vector<uint8_t>& image, bool library,
                     const std::string& script_name);

std::string format_diagnostic(const Diagnostic& d);

}  // namespace pmrc
