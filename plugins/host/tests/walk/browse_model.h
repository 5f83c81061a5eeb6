// The browse plug-in's model, written from its documented rules apart from its
// code: the browse options record, the notebook's two pages as a state
// machine with their list checks, and the browser's parameter string.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace walk::browse {

constexpr size_t kHeader = 72;
// The strings in the record's order.
enum Str { sBrowserDirs, sExclude, sMasks, sSourceDirs, kStrings };
// The choices' offsets.
constexpr size_t kVariables = 16, kEnumerators = 18, kMacros = 20, kTypedefs = 22, kVerbosity = 24;

struct Record {
  std::array<uint8_t, kHeader> h{};
  std::array<std::string, kStrings> s;
  uint32_t u16(size_t at) const { return h[at] | h[at + 1] << 8; }
  void put16(size_t at, uint32_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

Record defaults();
// The record as the plug-in writes it: every offset set, the strings from
// byte 72 in the record's order.
std::vector<uint8_t> encode(const Record& r);

// What a list check finds for one element: the walk's folder knows.
enum class Found { directory, file, missing, matches, no_match };
using Lookup = std::function<Found(const std::string& element, bool mask)>;

enum class Kind { radio, entry };
struct Field {
  std::string name;
  unsigned page;
  Kind kind;
  unsigned id;      // radio: the first button
  size_t at = 0;    // radio: the choice's offset
  int buttons = 0;  // radio
  int str = -1;     // entry
  enum Check { none, masks, directories } check = none;
};
const std::vector<Field>& fields();
const std::vector<unsigned>& pages();

struct View {
  std::vector<std::string> text;
  std::vector<int> value;  // radio: the checked button, -1 none
  std::array<bool, 2> modified{};
};
View view_of(const Record& shown);
void fill(View& v, unsigned page, const Record& from);
void type(View& v, size_t f, const std::string& typed);

// OK: the boxes the checks show (with the walk's answers: Yes to 20007 and
// 6719) and the record written, or the page's refusal.
struct Ok {
  bool refused = false;
  std::vector<unsigned> boxes;
  Record written;
};
Ok ok(const View& v, const Lookup& lookup, bool dbcs);

// The record check of both exports: 0 the record is used, else 6716 or 6717
// (the defaults are used after Yes).
unsigned check(const std::vector<uint8_t>& bytes, Record& out);

// The browser's parameters.
std::string command(const Record& r, bool dbcs);

// The entries of a list: split at ';' and line feeds (never inside a
// double-byte character), trimmed, empty ones dropped.
std::vector<std::string> entries(const std::string& list, bool dbcs);

}  // namespace walk::browse
