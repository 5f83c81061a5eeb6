// The compile-options plug-in's core: the options record, the compiler
// command composers, the include scanner and the compiler error-line parser.
// The shared library QVRNYCX2 exports its entry points over these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

namespace compile {

// ---------------------------------------------------------------------------
// Options record: a 176-byte header followed by a string area. Byte 176 is the
// shared empty string; every string is addressed by a 16-bit offset from the
// record's start. Little-endian throughout.

constexpr size_t kHeaderSize = 176;
constexpr size_t kStringCount = 17;
constexpr size_t kGroupCount = 30;

// Message numbers of the record checks.
constexpr uint32_t kMsgBadRecord = 6716;
constexpr uint32_t kMsgConvertOld = 2059;

// The 17 strings in string-table order.
enum StringIndex : size_t {
  kExecutable, kObject, kAsmListing, kListing, kLinkerMap, kListingTitle, kListingSubtitle,
  kVersion, kIntermediate, kTemplateDir, kDataSegment, kCodeSegment, kUserOptions,
  kIncludeDirs, kMacroDefs, kMacrosToRemove, kLinkerParams,
};

// Offset field of each string, in string-table order.
extern const std::array<uint16_t, kStringCount> kTableOffsetFields;
// String-table indexes in serialisation order.
extern const std::array<size_t, kStringCount> kSerialisationOrder;
// The 30 diagnostic groups' codes ("cls" ... "vft").
extern const std::array<const char*, kGroupCount> kGroupCodes;

using Header = std::array<uint8_t, kHeaderSize>;

// The built-in default header.
const Header& default_header();
// The default record: the default header and the empty string (177 bytes).
std::vector<uint8_t> default_record();

uint32_t get_u8(const Header& h, size_t at);
uint32_t get_u16(const Header& h, size_t at);
uint32_t get_u32(const Header& h, size_t at);
void put_u16(Header& h, size_t at, uint32_t value);
void put_u32(Header& h, size_t at, uint32_t value);

// A record ready for use: its header (current layout) and its 17 strings in
// string-table order. The strings are copies; the stored run-time pointer at
// byte 168 is neither read nor written.
struct Options {
  Header header{};
  std::array<std::string, kStringCount> strings;
};

// What validation found in a record handed over by the host.
enum class RecordKind {
  current,    // "101002"
  older,      // "101001": converted silently
  oldest,     // "101000": converted when the user agrees to message 2059
  bad,        // below 176 bytes, wrong signature or another version: message 6716
};

// Looks only at the length, the signature and the version.
RecordKind classify_record(std::span<const uint8_t> record);

// Builds the options of a "101002" record from its offsets (relocation).
// 0, or 6716 when an offset lies outside the record, a string does not end
// inside it, or a value the composers quote holds a double quote or a line
// feed (it could change what the command does).
uint32_t relocate_options(std::span<const uint8_t> record, Options& out);
// Converts a "101001" or "101000" record; same checks and result.
uint32_t convert_options_101001(std::span<const uint8_t> record, Options& out);
uint32_t convert_options_101000(std::span<const uint8_t> record, Options& out);

// Whether a value the composers quote can be written: a surrounding pair of
// quotes is allowed; a quote inside, a lone quote or a line end is not.
bool quoted_value_is_safe(std::string_view value);
// Checks the strings of options as relocation does: 0 or 6716.
uint32_t check_option_values(const Options& options);

// Writes the record for options: its header with all 17 offsets set and the
// string area. Its length is 177 plus each non-empty string's length + 1;
// empty when a string would start beyond a 16-bit offset.
std::vector<uint8_t> serialise_options(const Options& options);

// ---------------------------------------------------------------------------
// Command composition.

// The output flags that compose_compile_command records for the project.
enum : uint8_t {
  kOutSyntaxOnly = 0x01, kOutPreprocessOnly = 0x02, kOutIntermediate = 0x04, kOutCompileOnly = 0x08,
  kOutCodeLinker = 0x20, kOutPreprocessStdout = 0x40, kOutListing = 0x80,
};
enum : uint8_t {
  kOut2AsmListing = 0x01, kOut2LinkerMap = 0x02, kOut2Browser = 0x04, kOut2Object = 0x10,
  kOut2ExecutableName = 0x20, kOut2Intermediate = 0x40, kOut2Dll = 0x80,
};
enum : uint8_t {
  kOut3LanguageMask = 0x03, kOut3NoObjDefault = 0x04, kOut3SourcePresent = 0x08, kOut3FullCommand = 0x10,
};

// What the composer reads from and records in the project's dependency
// context and the call.
struct ComposeContext {
  std::array<uint8_t, 3> out_flags{};
  uint32_t state = 0;        // 0 this call only, 1 parked, 2 taken again
  uint32_t reuse_count = 0;
  bool long_form = false;
  size_t tail_start = 0;     // where the short form's "%a %z" begins
};

constexpr uint32_t kComposeFull = 8;

// The compiler's parameters for the TARGET call: 0, or 8 when the buffer of
// size bytes is full (its content is then partial). length receives the
// composed length, NUL included.
uint32_t compose_compile_command(const Options& options, size_t size, char* buffer, ComposeContext& context,
                                 size_t* length = nullptr);
// The option string stored as the action's options entry (long form).
uint32_t compose_options_string(const Options& options, size_t size, char* buffer, size_t* length);

// ---------------------------------------------------------------------------
// Include scanner.

struct ScanResult {
  std::vector<std::string> includes;  // quoted include names, each once, in order met
  std::vector<std::string> messages;  // message texts, each once
  uint32_t result = 0;                // 1 when a message made the scan fail
};

// Scans path for the names its #include directives give in double quotes.
// message_file is the scanner's message file ("ZEQC32.MSG" by default).
uint32_t scan_includes(const char* path, ScanResult& out, const char* message_file = nullptr);
// Forgets the lead-byte ranges, so that the next scan queries them again.
void scan_reset_lead_bytes();

// ---------------------------------------------------------------------------
// The plug-in's message style table for show_message.
std::span<const support::message_style> compile_message_styles();

// ---------------------------------------------------------------------------
// Compiler error lines: "file(line[:column]) ... : ... NNNN".

// 0 when line has that form, else 1. file receives the text before the "(";
// when it does not fit file_room bytes with its NUL the result is 1. message
// may be null (not looked for). The line
// is left unchanged.
uint32_t parse_error_line(char* line, char* file, size_t file_room, uint32_t* line_number, uint32_t* column,
                          uint32_t* message);

// The list-box item handle of a parsed line.
uint32_t error_item_handle(uint32_t line_number, uint32_t column, uint32_t file_index);

}  // namespace compile
