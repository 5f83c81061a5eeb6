// The link-options plug-in's core: the link options record, the link
// command composer, the file marking and the plug-in's string routines. The
// shared library QVRNYLK2 exports its entry points over these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/support.h"

namespace linkopt {

// ---------------------------------------------------------------------------
// Options record: a 68-byte header, the empty string at byte 68, then each
// non-empty string with its NUL. Thirteen 16-bit string offsets at 36..61
// count from byte 68; 0 is the empty string. Little-endian.

constexpr size_t kHeaderSize = 68;
constexpr size_t kStringCount = 13;

constexpr uint32_t kMsgBadRecord = 6716;
constexpr uint32_t kMsgBadVersion = 6717;
constexpr uint32_t kMsgConvertOld = 2059;

// String slots in offset-field order (field 36 + 2 * slot).
enum Slot : size_t {
  kCodeSize, kDataSize, kSegments, kStack, kBase, kIgnoreLibs, kUnused, kTarget, kMap, kLibraries, kDefFile,
  kCompileAction, kAlignment,
};

using Header = std::array<uint8_t, kHeaderSize>;

// Header bytes and fields.
constexpr size_t kGenFlags = 20, kProcFlags = 21, kMapFlags = 22, kTemplatesWord = 24;

const Header& default_header();

// A record ready for use: its header and its strings as copies.
struct Options {
  Header header{};
  std::array<std::string, kStringCount> strings;
};

// The built-in defaults: target "%o", every other string empty.
Options default_options();

enum class RecordKind { current, oldest, bad_length_or_signature, bad_version };
// Looks only at the length (68 at least), the signature and the version.
RecordKind classify_record(std::span<const uint8_t> record);

// Builds the options of a "101001" or "101000" record (the latter with an
// empty compile action). 0, or 6716 when an offset designates a place
// outside the record, a string does not end inside it, or a value fails the
// checks of check_values. Never reads past the record's end.
uint32_t relocate_options(std::span<const uint8_t> record, Options& out, bool convert_oldest = false);

// 0 when no value could change what a command does, else 6716: a double
// quote or a line end where the command cannot carry one. The numbers'
// ranges are the pages' checks (check_numeric), not the record's.
uint32_t check_values(const Options& options);

// The record for options: length 69 plus each non-empty string's length + 1;
// empty when a string would start beyond a 16-bit offset.
std::vector<uint8_t> serialise_options(const Options& options);

// ---------------------------------------------------------------------------
// String routines.

// 1 when the module path's file name is QVRNYCX2 (any case), else 0.
int is_compile_options_dll(const char* path);
// 1 for an invalid number (leading '-', anything after the digits, a value
// outside [minimum, maximum] or beyond 32 bits), 0 for a valid or empty text.
// "0x" (lower-case x) leads a hexadecimal number, "0" an octal one.
int check_numeric(const char* text, uint32_t minimum, uint32_t maximum);
const char* dbcs_find_char(const char* s, int ch);
const char* skip_blanks(const char* s);
const char* find_blank(const char* s);
size_t strip_char(char* s, int ch);

// ---------------------------------------------------------------------------
// Command composition.

constexpr uint32_t kComposeFull = 8;

// What the composer needs besides the options; the target and dependency
// lists are emptied at the start of each pass.
struct ComposeCall {
  support::message_context* head = nullptr;  // messages 2076, 2079, 6709
  const char* project = nullptr;
  uint32_t file_scope = 0;
  bool want_targets = false;
  bool want_dependencies = false;
  support::name_node* targets = nullptr;
  support::name_node* dependencies = nullptr;
};

// 0 composed; 8 the buffer is too small (nothing shown); 2076, 2079, 6709
// after their message. length receives the composed length without the NUL.
uint32_t compose_link_command(const Options& options, size_t capacity, char* buffer, ComposeCall& call,
                              size_t* length = nullptr);
// Frees the call's two lists.
void free_compose_lists(ComposeCall& call);

// Marks the host's files: .obj, .w, .lib and .def are candidates (an .obj
// superseded by the .w of the same drive, directory and base name gets 2),
// the rest 2; used_count counts the 1s. false when memory fails.
bool mark_link_files(file_list& files);

// The plug-in's message style table for show_message.
std::span<const support::message_style> link_message_styles();

}  // namespace linkopt
