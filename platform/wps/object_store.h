// The object store file: the registered classes and the objects, each with
// its handle, class, title, location, object id and the setup strings
// applied to it, in order.
//
// A text file, one field per line, strings in double quotes in the layer's
// escaped form (toolset/text_escape.h: \" \\ \n \t \xhh):
//
//   wpstore 1 7                            format 1; the next handle to give
//   class "QVTLProject" "QVTLPRJ"          one per registered class
//   object 3 "WPFolder"                    handle and class
//   title "Zeq Quillon Tools"
//   location "<WP_DESKTOP>"
//   id "<ZEQCPP201FOLDER>"                 empty when the object has none
//   setup "OBJECTID=<ZEQCPP201FOLDER>"     zero or more, oldest first
//   end
//
// Objects are kept in handle order; a handle is never reused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace os2::wps {

struct StoredObject {
  uint32_t handle = 0;
  std::string class_name;
  std::string title;
  std::string location;
  std::string id;
  std::vector<std::string> setup;
};

struct ObjectClass {
  std::string name;
  std::string module;
};

struct Store {
  std::vector<ObjectClass> classes;
  std::vector<StoredObject> objects;
  uint32_t next_handle = 1;  // handles below it were given once and are never reused
};

// Returns false, with the line number in `error_line`, for malformed text.
bool parse_store(std::span<const uint8_t> text, Store& out, int& error_line);
std::string format_store(const Store& store);

}  // namespace os2::wps
