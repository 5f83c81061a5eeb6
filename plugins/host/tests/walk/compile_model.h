// The compile plug-in's model, written from its documented rules apart from
// its code: the options record (layout, defaults, the record a notebook
// writes), the notebook's pages as a state machine, the TARGET command's
// short form with the targets of one source, and names split as
// characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace walk::compile {

// ---- The record --------------------------------------------------------------

constexpr size_t kHeader = 176;
// The 17 strings in string-table order.
enum Str {
  sExe, sObject, sAsm, sListing, sMap, sTitle, sSubtitle, sVersion, sIntermediate, sTemplate, sData, sCode, sUser,
  sInclude, sDefines, sUndefines, sLinker, kStrings
};

struct Record {
  std::array<uint8_t, kHeader> h{};
  std::array<std::string, kStrings> s;
  uint32_t u16(size_t at) const { return h[at] | h[at + 1] << 8; }
  uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
  void put16(size_t at, uint32_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  }
  uint32_t bits(size_t at, int shift, int width) const { return (h[at] >> shift) & ((1u << width) - 1); }
  void set_bits(size_t at, int shift, int width, uint32_t v) {
    const uint32_t mask = ((1u << width) - 1) << shift;
    h[at] = static_cast<uint8_t>((h[at] & ~mask) | ((v << shift) & mask));
  }
};

// The built-in default record.
Record defaults();
// The record's bytes: the header with every string offset set, byte 176 the
// shared empty string, the strings in serialisation order.
std::vector<uint8_t> encode(const Record& r);

// ---- The notebook --------------------------------------------------------------

enum class Kind { check, radio, text, mle, number, groups };

// A control of a page and the record field it shows.
struct Field {
  std::string name;
  unsigned page;  // the page dialog's id
  Kind kind;
  unsigned id;    // the control (a radio group's first button)
  size_t at = 0;  // check, radio: byte; number: offset
  int shift = 0, width = 1;  // check, radio: the bits; number: width in bytes
  int buttons = 0;           // radio
  int str = -1;              // text, mle
  bool trimmed = false;
  size_t flag_at = 0;        // text: the byte of its "given" flag (0: none)
  int flag_bit = 0;
  size_t count_at = 0;       // mle: the line-count field
  uint32_t low = 0, high = 0;  // number
  int64_t empty = -1;          // number: stored for an empty field; -1: refused
  bool star = false;           // number: "*" is 65536
  unsigned message = 0;        // number: its refusal
};
const std::vector<Field>& fields();
// The pages in table order.
const std::vector<unsigned>& pages();

// What the page's controls show: a text for texts, multi-line fields and
// numbers; 0/1 for check boxes; the checked button or -1 for radio groups;
// the diagnostics list's selection.
struct View {
  std::vector<std::string> text;
  std::vector<int> value;
  std::array<bool, 30> selected{};
};
View view_of(const Record& shown);
// Fills one page from a record (WM_INITDLG, Reset Page, Default), with the
// page's rules.
void fill(View& v, unsigned page, const Record& from);
// A change the user makes to field f (the typed text, a click), with the
// page's rules.
void type(View& v, size_t f, const std::string& typed);
// The value a user types into field f, different from what it shows.
std::string typed_value(const View& v, size_t f);
// Whether the page's rules leave field f (a radio group's button) enabled,
// so that a person can change it.
bool enabled(const View& v, size_t f, int button = -1);

// OK: the record written back, or the message of the first page that
// refuses (refused != 0). shown is the record the notebook started from; a
// radio group that shows no choice keeps its value.
struct Ok {
  unsigned refused = 0;
  Record written;
};
Ok ok(const View& v, const Record& shown, uint32_t max_path);

// Blanks trimmed as the pages trim (the double-byte blank too under code
// page 932).
std::string trimmed(const std::string& s, bool dbcs);

// ---- The TARGET command and targets for one C source "a.c" -------------------

struct Command {
  std::string text;                  // the short form, "%f" for the one file
  std::vector<std::string> targets;  // in the order the targets are found
};
// reused: a context taken again from the host's slot (output names left
// out of the command); cpp: the source is "a.cpp".
Command target_command(const Record& r, bool reused, bool dbcs, bool cpp = false);

// ---- What a compile writes, read from its command ------------------------------

// The files a compile of `files` (in the host's order) writes when run with
// `command`, the short form TARGET composed: each output named by its
// option's name on the command line (a name given there applies to the first
// source, objects before it or not), else after its source, the executable
// and the linker map after the first file (an object too). Read from the command alone, nothing of the record or of
// the context that composed it. With syntax check only, preprocessing only,
// intermediate files, or compile only without the intermediate link step,
// a call with a dependency list compiles its first source only.
std::vector<std::string> outputs_of_command(const std::string& command, const std::vector<std::string>& files,
                                            bool dbcs);

// ---- Names as characters --------------------------------------------------------

struct Parts {
  std::string drive, dir, base, ext;
};
Parts split(const std::string& name, bool dbcs);

}  // namespace walk::compile
