// The browse-options plug-in's core: the browse options record and the
// browser's parameter string. The shared library QVRNYBW2 exports its entry
// points over these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/support.h"

namespace browseopt {

// A 72-byte header, then the four strings with their NULs. Four 32-bit
// offsets from the record's start at 44..59; 0 is the empty string.
constexpr size_t kHeaderSize = 72;
constexpr uint32_t kMsgBadRecord = 6716, kMsgBadVersion = 6717;

// Header fields: the choices are 16-bit.
constexpr size_t kVariables = 16, kEnumerators = 18, kMacros = 20, kTypedefs = 22, kVerbosity = 24;

// The strings in serialisation order.
enum StringIndex : size_t { kBrowserDirs, kExcludeHeaders, kFileMasks, kSourceDirs };
constexpr size_t kStringCount = 4;

using Header = std::array<uint8_t, kHeaderSize>;
const Header& default_header();

struct Options {
  Header header{};
  std::array<std::string, kStringCount> strings;
  uint32_t choice(size_t at) const { return header[at] | header[at + 1] << 8; }
  void set_choice(size_t at, uint32_t v) {
    header[at] = static_cast<uint8_t>(v);
    header[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};
Options default_options();

enum class RecordKind { current, bad_length_or_signature, bad_version };
RecordKind classify_record(std::span<const uint8_t> record);

// Builds the options of a "020000" record: 0, or 6716 when an offset lies
// outside the record or inside its header, a string does not end inside it,
// or a value fails check_values. Never reads past the record's end.
uint32_t relocate_options(std::span<const uint8_t> record, Options& out);

// The entries of a list: split at ';' and line feeds, each trimmed of
// blanks; empty entries are dropped.
std::vector<std::string> list_entries(const std::string& list);
// The file masks as the browser receives them: words split at blanks
// outside double quotes, each as written.
std::vector<std::string> mask_words(const std::string& masks);
// Why an entry (a mask word with mask) cannot be written: 0 it can; 1 it
// holds a double quote other than a pair around it (a mask word: quotes
// that do not pair up) or a line end; 2 (masks only) the browser would read
// it as an option ("-...", "/" and an option letter, "?").
int entry_refusal(const std::string& entry, bool mask);
// The first refusal among a value's entries (masks: its words; a line end
// anywhere refuses masks), with the refused text in culprit when given.
int value_refusal(const std::string& value, bool masks, std::string* culprit);
// 0, or 6716 when a choice is out of range or a list entry is refused.
uint32_t check_values(const Options& options);

// The record: 76 bytes plus the four strings' lengths, every offset set.
std::vector<uint8_t> serialise_options(const Options& options);

// The browser's parameters: 0, or 8 when they do not fit in capacity bytes
// with the NUL. Every file of files (may be null) is marked used.
uint32_t compose_browse_command(const Options& options, size_t capacity, char* buffer, file_list* files,
                                size_t* length = nullptr);

std::span<const support::message_style> browse_message_styles();

}  // namespace browseopt
