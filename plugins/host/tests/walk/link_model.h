// The link plug-in's model, written from its documented rules apart from its
// code: the link options record, the notebook's five pages as a state
// machine, and the link command with its targets and dependencies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace walk::link {

constexpr size_t kHeader = 68;
constexpr size_t kSlots = 13;
// Slots by their offset field: slot k is designated at 36 + 2k.
enum Slot {
  kCodeSize, kDataSize, kSegments, kStack, kBase, kIgnoreLibs, kUnused, kTarget, kMap, kLibraries, kDefFile,
  kCompileAction, kAlignment
};

struct Record {
  std::array<uint8_t, kHeader> h{};
  std::array<std::string, kSlots> s;
  uint32_t word(size_t at) const { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24; }
  void put_word(size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) h[at + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  uint32_t bits(size_t at, int shift, int width) const { return (h[at] >> shift) & ((1u << width) - 1); }
  void set_bits(size_t at, int shift, int width, uint32_t v) {
    const uint32_t mask = ((1u << width) - 1) << shift;
    h[at] = static_cast<uint8_t>((h[at] & ~mask) | ((v << shift) & mask));
  }
};

Record defaults();
std::vector<uint8_t> encode(const Record& r);

enum class Kind { check, radio, templates, entry, combo };

struct Field {
  std::string name;
  unsigned page;
  Kind kind;
  unsigned id;
  size_t at = 0;
  int shift = 0, width = 1;
  int buttons = 0;
  int slot = -1;
  uint32_t maximum = 0;   // entry: check_numeric's range 0..maximum (0: no check)
  unsigned message = 0;   // its refusal
};
const std::vector<Field>& fields();
const std::vector<unsigned>& pages();

struct View {
  std::vector<std::string> text;
  std::vector<int> value;
};
// The combination boxes' items: the alignments and the compile actions.
struct Lists {
  std::vector<std::string> alignment, actions;
};
View view_of(const Record& shown, const Lists& lists);
void fill(View& v, unsigned page, const Record& from, const Lists& lists);
void type(View& v, size_t f, const std::string& typed);
std::string typed_value(const View& v, size_t f, const Lists& lists);
// Whether the page's check boxes leave field f enabled.
bool enabled(const View& v, size_t f);

struct Ok {
  unsigned refused = 0;
  Record written;
};
Ok ok(const View& v, const Record& shown, bool dbcs);

// check_numeric: 1 for an invalid text.
int check_numeric(const std::string& text, uint32_t maximum);

// The link command, its targets and dependencies. entry: the compile
// action's options entry in the project ("" with found false when none).
struct Command {
  std::string text;
  std::vector<std::string> targets, dependencies;
};
Command link_command(const Record& r, bool found, const std::string& entry, bool dbcs);

}  // namespace walk::link
