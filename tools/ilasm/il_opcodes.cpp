// The opcodes of the IL text form: mnemonic, opcode byte, the record class
// a line is written in when it names none, and the operands the opcode takes
// from the operand stack. Written from the IL's own description, apart from
// KQ's opcode table, so that a test comparing the two catches a wrong row in
// either.
#include "il_text.h"

namespace ilasm {
namespace {

// Record classes a node line is written in by default, chosen by what the
// opcode's consumers read.
enum : uint8_t {
  kBare = 1,             // no payload
  kValueOnly = 2,        // value
  kValueOffset = 3,      // value and offset (directives, markers, saves)
  kOptionWord = 5,       // option slot and value; the run-time check's symbol and value
  kTyped = 6,            // typed operators and constants: value, offset and size, type
  kLabelRef = 7,         // label references
  kLabelIndirect = 8,    // the indirect jump: a label reference without a look-up
  kDirective = 9,        // value, offset and a third word
  kPointerAccess = 13,   // loads and stores through a pointer: type record and displacement
  kSymbolRef = 18,       // references to a symbol
  kPointerCall = 20,     // calls through a pointer: operand count in the record
  kNamedCall = 21,       // calls of a named function
  kDebugName = 35,       // debug records that carry a name
  kDebugTypeBlock = 42,  // debug records that carry a type-description block
};

const opcode_row kRows[] = {
    {"unused0", 0, kBare, 1},  // not used
    {"abs", 1, kTyped, 1},  // absolute value
    {"neg", 2, kTyped, 1},  // negation
    {"lnot", 3, kTyped, 1},  // logical not
    {"subimm", 4, kTyped, 1},  // operand minus `value` (becomes 5)
    {"addimm", 5, kTyped, 1},  // operand plus `value`
    {"load", 6, kPointerAccess, 1},  // load through a pointer (operand 1 address, `offset` displacement)
    {"dup", 7, kBare, 1},  // duplicate the top of the operand stack through a temporary
    {"jz", 8, kLabelRef, 1},  // jump to label `sym` when the operand is zero
    {"jnz", 9, kLabelRef, 1},  // jump to label `sym` when the operand is not zero
    {"goto", 10, kLabelRef, 0},  // jump to label `sym`
    {"param", 11, kSymbolRef, 0},  // parameter of the function (`sym`)
    {"store", 12, kSymbolRef, 1},  // store operand 1 into variable `sym`
    {"add", 13, kTyped, 2},  // addition
    {"div", 14, kTyped, 2},  // division (operand 2 by operand 1)
    {"rem", 15, kTyped, 2},  // remainder
    {"mul", 16, kTyped, 2},  // multiplication
    {"sub", 17, kTyped, 2},  // subtraction (operand 2 minus operand 1)
    {"eq", 18, kTyped, 2},  // comparison: equal
    {"ge", 19, kTyped, 2},  // comparison: operand 2 greater than or equal to operand 1
    {"gt", 20, kTyped, 2},  // comparison: operand 2 greater than operand 1
    {"le", 21, kTyped, 2},  // comparison: operand 2 less than or equal to operand 1
    {"lt", 22, kTyped, 2},  // comparison: operand 2 less than operand 1
    {"ne", 23, kTyped, 2},  // comparison: not equal
    {"subscript", 24, kTyped, 2},  // subscript (`value` element size)
    {"swap", 25, kBare, 2},  // exchange the two top entries of the operand stack
    {"storeind", 26, kPointerAccess, 2},  // store through a pointer (operand 1 value, operand 2 address)
    {"const", 27, kTyped, 0},  // integer constant `value`
    {"itemaddr", 28, kSymbolRef, 0},  // address of a data item (becomes 29)
    {"addrconst", 29, kSymbolRef, 0},  // address constant
    {"var", 30, kSymbolRef, 0},  // variable value (`sym` plus `offset`)
    {"ret", 31, kBare, 0},  // return
    {"unitdir32", 32, kValueOffset, 0},  // unit directive
    {"label", 33, kLabelRef, 0},  // label `sym` (loop labels may be aligned)
    {"unused34", 34, kBare, 0},  // not used
    {"funcstart", 35, kSymbolRef, 0},  // function start: the last node of a function's unit
    {"unitdir", 36, kDirective, 0},  // unit directive (code in `value`)
    {"line", 37, kValueOffset, 0},  // line marker (`offset` = line)
    {"display", 38, kValueOnly, 0},  // display entry for an outer function level
    {"call", 39, kNamedCall, 0},  // call of a named function
    {"entry", 40, kSymbolRef, 0},  // function entry
    {"calli", 41, kPointerCall, 1},  // call through a pointer
    {"option", 42, kOptionWord, 0},  // option (slot in `type`, value in `value`)
    {"eoi", 43, kValueOffset, 0},  // end of input
    {"and", 44, kTyped, 2},  // bitwise and
    {"or", 45, kTyped, 2},  // bitwise or
    {"xor", 46, kTyped, 2},  // bitwise exclusive or
    {"unused47", 47, kBare, 0},  // not used
    {"shl", 48, kTyped, 2},  // shift left (signed value)
    {"sar", 49, kTyped, 2},  // arithmetic shift right
    {"shlu", 50, kTyped, 2},  // shift left (unsigned value)
    {"shr", 51, kTyped, 2},  // logical shift right
    {"exprstmt", 52, kBare, 1},  // expression statement (value discarded)
    {"round", 53, kTyped, 1},  // floating to integer, to the nearest integer
    {"dbg54", 54, kDebugName, 0},  // debug record
    {"dbg55", 55, kDebugName, 0},  // debug record
    {"dbg56", 56, kDebugTypeBlock, 0},  // debug record
    {"dbg57", 57, kDebugName, 0},  // debug record
    {"dbg58", 58, kDebugName, 0},  // debug record
    {"unused59", 59, kBare, 0},  // not used
    {"dbg60", 60, kDebugName, 0},  // debug record
    {"unused61", 61, kBare, 0},  // not used
    {"nocode62", 62, kBare, 0},  // no code
    {"label63", 63, kLabelRef, 0},  // label `sym`
    {"mark", 64, kSymbolRef, 0},  // mark the symbol (`stream_flags` bit 28)
    {"conv", 65, kTyped, 1},  // conversion to the node type
    {"dbg66", 66, kDebugName, 0},  // debug record
    {"dbg67", 67, kDebugName, 0},  // debug record
    {"dbg68", 68, kDebugName, 0},  // debug record
    {"dbg69", 69, kDebugTypeBlock, 0},  // debug record
    {"dbg70", 70, kDebugTypeBlock, 0},  // debug record
    {"dbg71", 71, kDebugTypeBlock, 0},  // debug record
    {"dbg72", 72, kDebugName, 0},  // debug record
    {"unitdir73", 73, kValueOffset, 0},  // unit directive
    {"fill", 74, kTyped, 2},  // fill memory with a byte value
    {"unused75", 75, kBare, 0},  // not used
    {"nocode76", 76, kBare, 0},  // no code
    {"setresult", 77, kTyped, 1},  // set the function result
    {"branch3", 78, kDirective, 2},  // three-way branch (labels in `value`, `offset`, side word 3)
    {"divrem", 79, kTyped, 2},  // division with remainder (becomes 14 and 15)
    {"jumpind", 80, kLabelIndirect, 1},  // indirect jump
    {"addrof", 81, kSymbolRef, 0},  // address of `sym`
    {"unused82", 82, kBare, 1},  // not used
    {"unused83", 83, kBare, 2},  // not used
    {"save", 84, kValueOffset, 1},  // save stack entries in temporaries
    {"unused85", 85, kBare, 0},  // not used
    {"unused86", 86, kBare, 0},  // not used
    {"unused87", 87, kBare, 0},  // not used
    {"switch", 88, kValueOnly, 1},  // switch begin
    {"endswitch", 89, kBare, 0},  // switch end
    {"case", 90, kTyped, 0},  // case label
    {"leave", 91, kLabelRef, 0},  // leave switch
    {"unused92", 92, kBare, 0},  // not used
    {"addrsub", 93, kTyped, 2},  // address minus integer
    {"addradd", 94, kTyped, 2},  // address plus integer
    {"mod", 95, kTyped, 2},  // modulo: the remainder made non-negative (operand 2 by operand 1)
    {"check", 96, kOptionWord, 2},  // run-time check and branch, keeping a value
    {"bnot", 97, kTyped, 1},  // bitwise not
    {"alloca", 98, kTyped, 1},  // dynamic stack allocation (__alloca)
    {"nocode99", 99, kBare, 0},  // no code
    {"dbg100", 100, kDebugName, 0},  // debug record
    {"dbg101", 101, kDebugName, 0},  // debug record
    {"arg", 102, kTyped, 0},  // argument wrapper (removed by the tree builder)
    {"unused103", 103, kBare, 0},  // not used
    {"dbg104", 104, kDebugName, 0},  // debug record
    {"unused105", 105, kBare, 0},  // not used
    {"argnum", 106, kValueOffset, 0},  // argument number `offset`
    {"nocode107", 107, kBare, 0},  // no code
    {"nocode108", 108, kBare, 0},  // no code
    {"dbg109", 109, kDebugName, 0},  // debug record
    {"dbg110", 110, kDebugTypeBlock, 0},  // debug record
    {"dbg111", 111, kDebugName, 0},  // debug record
    {"dbg112", 112, kDebugTypeBlock, 0},  // debug record
    {"dbg113", 113, kDebugName, 0},  // debug record
    {"dbg114", 114, kDebugName, 0},  // debug record
    {"dbg115", 115, kDebugName, 0},  // debug record
    {"dbg116", 116, kDebugName, 0},  // debug record
    {"dbg117", 117, kDebugName, 0},  // debug record
    {"dbg118", 118, kDebugName, 0},  // debug record
    {"nop", 119, kBare, 0},  // no operation (made by the back end)
    {"pairhalf", 120, kBare, 0},  // second half of a pair result (made by the tree builder)
    {"entry2", 121, kSymbolRef, 0},  // further entry of a function (made by the reader)
    {"regvalue", 122, kBare, 0},  // value held in a register (made by the optimizer)
    {"unused123", 123, kBare, 1},  // not used: no input record can carry it and nothing makes it
    {"regbind", 124, kBare, 0},  // register-variable binding (made by the optimizer)
};

}  // namespace

std::span<const opcode_row> opcode_rows() { return kRows; }

const opcode_row* opcode_by_mnemonic(std::string_view mnemonic) {
  for (const opcode_row& row : kRows)
    if (mnemonic == row.mnemonic) return &row;
  return nullptr;
}

const opcode_row* opcode_by_value(int value) {
  for (const opcode_row& row : kRows)
    if (row.value == value) return &row;
  return nullptr;
}

}  // namespace ilasm
