// The conflict check run before the notebook's options are accepted: ten
// groups, each a first option that takes precedence over a list of second
// options. "On" means the setting differs from the default record, "given"
// a non-empty text. The findings are one bit per group and per line.
//
// The compile-only group is the exception: its first option is the check box
// as it stands, since the box is on by default and the command then ends in
// "/C", leaving out the executable name and the linker map. As a second option
// elsewhere, compile only is "on" when switched off: the link the user asked
// for is what the first option drops.
#include "book.h"

namespace compile {

namespace {

struct Bits {
  uint8_t byte, shift, width;
};

uint32_t value(const Options& o, Bits b) { return (o.header[b.byte] >> b.shift) & ((1u << b.width) - 1); }
bool on(const Options& o, Bits b) { return value(o, b) != value(Options{default_header(), {}}, b); }
bool given(const Options& o, size_t s) { return !o.strings[s].empty(); }

constexpr Bits bitSyntax{14, 0, 1}, bitPreprocess{140, 0, 1}, bitStdout{140, 1, 1}, bitComments{140, 3, 1},
    bitNoLines{140, 4, 1}, bitCodeLinker{130, 2, 1}, bitCompileOnly{150, 0, 1}, bitAsm{14, 6, 1}, bitListing{14, 7, 1},
    bitMap{15, 0, 1}, bitObject{14, 5, 1}, bitBrowser{15, 2, 1}, bitIntermediate{15, 1, 1}, bitSource{34, 0, 1},
    bitMacros{34, 7, 1}, bitAggregate{34, 3, 2}, bitCrossRef{34, 1, 2}, bitIncludes{34, 5, 2}, bitTemplate{15, 3, 1},
    bitPchFile{15, 4, 1}, bitUsePch{113, 7, 1}, bitUnusedData{130, 1, 1}, bitEnvironment{128, 0, 1}, bitDdnames{113, 0, 1},
    bitMemoryFile{113, 3, 1}, bitDebug{44, 0, 1}, bitLanguage{112, 2, 2}, bitNoExceptions{130, 4, 1}, bitVdd{130, 5, 1},
    bitSlashComments{112, 5, 1}, bitRing0{129, 0, 1}, bitTiled{129, 4, 1}, bitDebugMemory{44, 4, 1};

struct Line {
  ULONG text;
  bool (*found)(const Options&);
  int bit;  // its bit in the mask; -1 gives the next free bit
};

struct Group {
  ULONG header;
  bool (*when)(const Options&);
  std::vector<Line> lines;
};

// Compile only switched from its default (the user asked for a link), else
// linker parameters given.
bool compile_only(const Options& o) { return on(o, bitCompileOnly); }
bool linker_params(const Options& o) { return !on(o, bitCompileOnly) && given(o, kLinkerParams); }

const std::vector<Group>& groups() {
  static const std::vector<Group> table = {
      {4030, [](const Options& o) { return on(o, bitSyntax); },
       {{4031, [](const Options& o) { return on(o, bitPreprocess); }, -1},
        {4032, [](const Options& o) { return on(o, bitStdout); }, -1},
        {4033, [](const Options& o) { return on(o, bitComments); }, -1},
        {4034, [](const Options& o) { return on(o, bitNoLines); }, -1},
        {4035, [](const Options& o) { return on(o, bitCodeLinker); }, -1},
        {4036, compile_only, -1},
        {4037, linker_params, -1}}},
      {4038, [](const Options& o) { return on(o, bitPreprocess); },
       {{4039, [](const Options& o) { return given(o, kExecutable) && !on(o, bitSyntax); }, 100},
        {4040, [](const Options& o) { return on(o, bitAsm); }, -1},
        {4041, [](const Options& o) { return on(o, bitListing); }, -1},
        {4042, [](const Options& o) { return on(o, bitMap); }, 101},
        {4043, [](const Options& o) { return given(o, kObject) && value(o, bitObject) == 1 && !on(o, bitSyntax); }, -1},
        {4044, [](const Options& o) { return on(o, bitBrowser); }, -1},
        {4045, [](const Options& o) { return on(o, bitIntermediate); }, -1},
        {4050, [](const Options& o) { return on(o, bitSource); }, -1},
        {4051, [](const Options& o) { return on(o, bitMacros); }, -1},
        {4052, [](const Options& o) { return value(o, bitAggregate) != 0; }, -1},
        {4053, [](const Options& o) { return value(o, bitCrossRef) != 0; }, -1},
        {4054, [](const Options& o) { return value(o, bitIncludes) != 0; }, -1},
        {4055, [](const Options& o) { return get_u16(o.header, 36) != get_u16(default_header(), 36); }, -1},
        {4056, [](const Options& o) { return given(o, kListingTitle); }, -1},
        {4057, [](const Options& o) { return given(o, kListingSubtitle); }, -1},
        {4046, [](const Options& o) { return given(o, kTemplateDir) && value(o, bitTemplate) == 1 && !on(o, bitSyntax); }, -1},
        {4047, [](const Options& o) { return on(o, bitPchFile); }, -1},
        {4048, [](const Options& o) { return on(o, bitUsePch); }, -1},
        {4049, [](const Options& o) { return on(o, bitUnusedData); }, -1},
        {4035, [](const Options& o) { return on(o, bitCodeLinker); }, -1},
        {4036, compile_only, -1},
        {4037, linker_params, -1}}},
      {4061, [](const Options& o) { return on(o, bitIntermediate); }, {{4036, compile_only, -1}, {4037, linker_params, -1}}},
      {4058, [](const Options& o) { return value(o, bitEnvironment) == 1; },
       {{4059, [](const Options& o) { return on(o, bitDdnames); }, -1},
        {4060, [](const Options& o) { return on(o, bitMemoryFile); }, -1}}},
      {4062, [](const Options& o) { return value(o, bitObject) == 0; },
       {{4063, [](const Options& o) { return on(o, bitDebug); }, -1}}},
      {4064, [](const Options& o) { return value(o, bitLanguage) == 1; },
       {{4065, [](const Options& o) { return on(o, bitBrowser); }, -1},
        {4046, [](const Options& o) { return given(o, kTemplateDir) && value(o, bitTemplate) == 1; }, -1},
        {4066, [](const Options& o) { return on(o, bitNoExceptions); }, -1}}},
      {4067, [](const Options& o) { return value(o, bitLanguage) == 2; },
       {{4068, [](const Options& o) { return on(o, bitVdd); }, -1},
        {4071, [](const Options& o) { return on(o, bitSlashComments); }, -1},
        {4070,
         [](const Options& o) {
           return get_u16(o.header, 120) != get_u16(default_header(), 120) ||
                  get_u32(o.header, 124) != get_u32(default_header(), 124);
         },
         -1},
        {4069,
         [](const Options& o) {
           return get_u16(o.header, 114) != get_u16(default_header(), 114) ||
                  get_u32(o.header, 116) != get_u32(default_header(), 116);
         },
         -1}}},
      {4072,
       [](const Options& o) {
         return value(o, bitCompileOnly) == 1 && !on(o, bitIntermediate) && !on(o, bitSyntax);
       },
       {{4039, [](const Options& o) { return given(o, kExecutable); }, 100},
        {4042, [](const Options& o) { return on(o, bitMap); }, 101}}},
      {4073, [](const Options& o) { return value(o, bitEnvironment) == 0; },
       {{4074, [](const Options& o) { return on(o, bitRing0); }, -1}}},
      {4075, [](const Options& o) { return on(o, bitTiled); },
       {{4076, [](const Options& o) { return on(o, bitDebugMemory); }, -1}}},
  };
  return table;
}

// Bits 0-9: the groups; then one bit per line, the executable-name and
// linker-map lines of the compile-only group sharing the preprocessor
// group's bits.
struct Layout {
  std::vector<std::vector<int>> bits;
};

const Layout& layout() {
  static const Layout made = [] {
    Layout l;
    int next = static_cast<int>(groups().size());
    int shared[2] = {-1, -1};
    for (const Group& g : groups()) {
      std::vector<int> bits;
      for (const Line& line : g.lines) {
        if (line.bit >= 100) {
          int& s = shared[line.bit - 100];
          if (s < 0) s = next++;
          bits.push_back(s);
        } else {
          bits.push_back(next++);
        }
      }
      l.bits.push_back(bits);
    }
    return l;
  }();
  return made;
}

void set_bit(uint8_t mask[8], int bit) { mask[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
bool has_bit(const uint8_t mask[8], int bit) { return (mask[bit / 8] >> (bit % 8)) & 1; }

}  // namespace

bool check_conflicts(const Options& working, uint8_t mask[8]) {
  for (int i = 0; i < 8; ++i) mask[i] = 0;
  bool found = false;
  const auto& table = groups();
  for (size_t g = 0; g < table.size(); ++g) {
    if (!table[g].when(working)) continue;
    for (size_t i = 0; i < table[g].lines.size(); ++i) {
      if (!table[g].lines[i].found(working)) continue;
      set_bit(mask, static_cast<int>(g));
      set_bit(mask, layout().bits[g][i]);
      found = true;
    }
  }
  return found;
}

std::vector<ULONG> conflict_lines(const uint8_t mask[8]) {
  std::vector<ULONG> lines;
  const auto& table = groups();
  for (size_t g = 0; g < table.size(); ++g) {
    if (!has_bit(mask, static_cast<int>(g))) continue;
    lines.push_back(table[g].header);
    for (size_t i = 0; i < table[g].lines.size(); ++i)
      if (has_bit(mask, layout().bits[g][i])) lines.push_back(table[g].lines[i].text);
  }
  return lines;
}

}  // namespace compile
