// The IL text form: a readable notation of KQ's three intermediate-language
// streams, one record per line, and its assembler and dumper.
//
//   .stream 1|2|3                   following records go to that stream
//   # comment                       (also after a record)
//   HEAD key=value ...              one record
//
// HEAD is a declaration or unit record name (symbol, member, typerec,
// wordlist, init, wholeinit, item, shortitem, name, linkage, symname,
// options, unittext, unitvalue, symattr, pairs, import, comment, unit), an
// opcode mnemonic or number (a node record, written in the opcode's default
// class unless class=N or class=NAME of a declaration record is given),
// `node op=N class=N`, or `raw hex:...` (bytes written as they stand). Every record takes op=, class=, len= (the
// header length, computed when absent) and pad=N (N zero bytes appended).
// Values: integers (decimal, -decimal, 0x hex), "text" (escapes \n \t \\ \"
// \0 \xHH), byte lists hex:0a0b, i8:/i16:/i32:/f32:/f64: comma lists, and
// word lists 1,2,3. Symbols, type records, items and labels are numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ilasm {

// One opcode of the text form.
struct opcode_row {
  const char* mnemonic;
  uint8_t value;           // the opcode byte
  uint8_t rec_class;       // class of a line that names none
  uint8_t stack_operands;  // operands taken from the operand stack
};
std::span<const opcode_row> opcode_rows();
const opcode_row* opcode_by_mnemonic(std::string_view mnemonic);  // or null
const opcode_row* opcode_by_value(int value);                     // or null

struct il_streams {
  std::vector<uint8_t> stream[3];
};

// Assembles `text`; on a fault returns false with "line N: reason" in error.
bool assemble(std::string_view text, il_streams& out, std::string& error);

// One line per record of one stream's bytes; records that the layouts do not
// describe exactly are dumped as raw lines, so assembling a dump gives back
// the same bytes.
std::string dump_stream(const uint8_t* data, size_t size);
std::string dump(const il_streams& streams);

// Writes base + ".wh", ".wi" and ".w" (the names KQ's F option expects).
bool write_streams(const il_streams& streams, const std::string& base, std::string& error);
// Reads a whole file; false for a name that is missing, a directory or cannot
// be read, with the reason in *error ("X is a directory").
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr);

}  // namespace ilasm
