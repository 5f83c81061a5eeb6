// The analyze options record and the trace recorder's command.
//
//   0   8  signature "ZEQCSYL2"        8   6  version "020000" (no NUL)
//   16  4  title offset    20  4  parameters offset    24  4  prompt word
//   36     the title and the parameters with their NULs
#include <cstring>

#include "analyze/analyze.h"
#include "os2/os2.h"
#include "support/support.h"

namespace analyzeopt {

namespace {

// The record's first 8 bytes; it is written and compared over exactly 8 bytes, so the literal's
// closing NUL is never part of the record.
constexpr char kSignature[] = "ZEQCSYL2";
// Bytes 8 to 13; it is written and compared over 6 bytes, so no NUL follows the version inside the
// record.
constexpr char kVersion[] = "020000";

// Little-endian 32-bit read. The top byte is cast first because it would otherwise be shifted as
// an int, and a value of 0x80 or more shifted by 24 overflows. The caller must supply at least
// at+4 bytes; relocate_options calls it only after classify_record has ensured 36.
uint32_t read_u32(std::span<const uint8_t> r, size_t at) {
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}
// Little-endian write into bytes that already exist: r must hold at least at+4 bytes, which
// serialise_options guarantees by starting from the 36-byte header.
void put_u32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) r[at + b] = static_cast<uint8_t>(v >> (8 * b));
}

// Offset 0 leaves out as it is, which is empty in a fresh Options. Any other offset must lie past
// the 36-byte header and have its NUL inside the record, and memchr never searches past the
// record's end. Example: a 43-byte record with offset 36 and "Run it\0" at 36..42 yields "Run it".
bool read_string(std::span<const uint8_t> record, uint32_t offset, std::string& out) {
  if (offset == 0) return true;
  if (offset < kHeaderSize || offset >= record.size()) return false;
  const void* nul = std::memchr(record.data() + offset, 0, record.size() - offset);
  if (nul == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(record.data() + offset),
             static_cast<const uint8_t*>(nul) - (record.data() + offset));
  return true;
}

// Whether the file is a program: found (along the list for a bare name) and
// typed by its header; only a failed search or query rejects it.
bool is_program(const char* name, const char* path_list) {
  // DosSearchPath writes the full name it finds here, limited to sizeof found bytes.
  char found[260];
  const char* target = name;
  if (!support::is_absolute_path(name)) {
    if (path_list == nullptr ||
        DosSearchPath(SEARCH_PATH, path_list, name, reinterpret_cast<PBYTE>(found), sizeof found) != NO_ERROR)
      return false;
    target = found;
  }
  // Only the success of the query counts; the type it returns is not examined.
  ULONG type = 0;
  return DosQueryAppType(target, &type) == NO_ERROR;
}

}  // namespace

// Sets the signature, the version and byte 14 to 1. Every other header byte, both offsets and the
// prompt word stay 0, so prompt() is false and both strings are empty.
Options default_options() {
  Options o;
  std::memcpy(o.header.data(), kSignature, 8);
  std::memcpy(o.header.data() + 8, kVersion, 6);
  o.header[14] = 1;
  return o;
}

// A length under 36 or a wrong signature is tested first. A correct signature with another version
// gets its own kind, so the caller can show a different message.
RecordKind classify_record(std::span<const uint8_t> record) {
  if (record.size() < kHeaderSize || std::memcmp(record.data(), kSignature, 8) != 0)
    return RecordKind::bad_length_or_signature;
  return std::memcmp(record.data() + 8, kVersion, 6) == 0 ? RecordKind::current : RecordKind::bad_version;
}

// On any refusal out is left untouched. The header is copied whole, so the prompt word and the
// other header bytes survive, while both strings are read afresh through their offsets.
uint32_t relocate_options(std::span<const uint8_t> record, Options& out) {
  if (classify_record(record) != RecordKind::current) return kMsgBadRecord;
  Options o;
  std::memcpy(o.header.data(), record.data(), kHeaderSize);
  if (!read_string(record, read_u32(record, 16), o.title) || !read_string(record, read_u32(record, 20), o.parameters))
    return kMsgBadRecord;
  // The buffers the plug-in keeps them in hold 511 characters.
  // A character the cut splits leaves a blank.
  o.title = support::dbcs_cut(o.title, kTextRoom);
  o.parameters = support::dbcs_cut(o.parameters, kTextRoom);
  out = std::move(o);
  return 0;
}

// Bytes 0..15 come from the defaults rather than from o, so the output always carries the current
// signature and version; bytes 24..27 keep o's prompt word. Example: title "Run it" and 8 bytes of
// parameters give offsets 36 and 43 and a record of 36+7+9 = 52 bytes.
std::vector<uint8_t> serialise_options(const Options& o) {
  std::vector<uint8_t> out(o.header.begin(), o.header.end());
  const Options d = default_options();
  std::memcpy(out.data(), d.header.data(), 16);
  for (size_t i = 28; i < kHeaderSize; ++i) out[i] = 0;
  put_u32(out, 16, kHeaderSize);
  put_u32(out, 20, static_cast<uint32_t>(kHeaderSize + o.title.size() + 1));
  out.insert(out.end(), o.title.begin(), o.title.end());
  out.push_back(0);
  out.insert(out.end(), o.parameters.begin(), o.parameters.end());
  out.push_back(0);
  return out;
}

uint32_t compose_analyze_command(const std::string& parameters, char** command, uint32_t* size,
                                 host_realloc_fn grow, file_list* files, const char* path_list) {
  // Example: 100 bytes of parameters need 3 + 100 + 1 + 1 = 105 bytes.
  const uint32_t needed = static_cast<uint32_t>(parameters.size() + 3 + 2);
  // The buffer is grown when it is missing or when its size is not above the need, so a 105-byte
  // buffer is grown for a 105-byte need even though the text would fit.
  if (*command == nullptr || needed >= *size) {
    // With no grow function or no buffer to grow, nothing is allocated and 8 is returned, leaving
    // the command and the size untouched.
    char* grown = grow != nullptr && *command != nullptr ? static_cast<char*>(grow(*command, needed)) : nullptr;
    if (grown == nullptr) return 8;
    *command = grown;
    *size = needed;
  }
  (*command)[0] = '\0';
  // The file list is examined only when one is given; the command is written either way.
  if (files != nullptr) {
    // Reset before the search, so a list that holds no program ends with a count of 0.
    files->used_count = 0;
    // Hard-error pop-ups and exceptions are turned off while names such as missing files or bare
    // directories are searched and queried, and turned back on after the loop.
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
    for (uint32_t i = 0; i < files->count; ++i) {
      file_entry& f = files->files[i];
      if (f.name == nullptr || !is_program(f.name, path_list)) {
        // Each entry tried before the first program gets 2, including an entry with no name.
        f.flags = kFileNotApplicable;
        continue;
      }
      f.flags = kFileUsed;
      files->used_count = 1;
      // Only one program is taken; entries after it keep whatever flags they had.
      break;
    }
    DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
  }
  // The three bytes are copied without a NUL, and the copy of the parameters brings its own NUL
  // that ends the text.
  std::memcpy(*command, "%f ", 3);
  std::memcpy(*command + 3, parameters.c_str(), parameters.size() + 1);
  return 0;
}

}  // namespace analyzeopt
