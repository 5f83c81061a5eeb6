// The trace-analysis plug-in's core: the analyze options record and the
// trace recorder's command, with the program picked among the selected
// files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fendrel/fendrel.h"

namespace analyzeopt {

// A 36-byte header, then the title and the program parameters with their
// NULs. 32-bit offsets from the record's start at 16 (title) and 20
// (parameters), 0 the empty string; the prompt word at 24.
constexpr size_t kHeaderSize = 36;
constexpr uint32_t kMsgBadRecord = 6716, kMsgBadVersion = 6717;
constexpr size_t kTextRoom = 512;  // a title or parameters buffer, NUL included

struct Options {
  std::array<uint8_t, kHeaderSize> header{};
  std::string title, parameters;
  bool prompt() const { return (header[24] | header[25] | header[26] | header[27]) != 0; }
};
Options default_options();

enum class RecordKind { current, bad_length_or_signature, bad_version };
RecordKind classify_record(std::span<const uint8_t> record);
// 0, or 6716 when an offset lies outside the record or inside its header,
// or a string does not end inside it. Never reads past the record's end.
uint32_t relocate_options(std::span<const uint8_t> record, Options& out);
// 38 bytes plus both strings' lengths: the title at 36, the parameters behind it.
std::vector<uint8_t> serialise_options(const Options& options);

// The trace recorder's command "%f " and the parameters into the host's
// buffer, grown through grow to exactly the size needed (the text, its NUL
// and one byte more) when it is not larger. The first selected file that is
// a program (a name without a path found along path_list with
// DosSearchPath; DosQueryAppType succeeds and names no library or driver)
// gets flag 1 and makes the used count 1; each file tried before it gets 2;
// later files keep their flags. 0, or 8 when growing failed (nothing shown).
uint32_t compose_analyze_command(const std::string& parameters, char** command, uint32_t* size,
                                 host_realloc_fn grow, file_list* files, const char* path_list);

}  // namespace analyzeopt
