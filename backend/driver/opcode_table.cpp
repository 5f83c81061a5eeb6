// The table of the 125 IL opcodes: mnemonic of the IL text form, the
// `opcode_attrs` bytes, and the record class that the IL text form writes for
// the opcode when a line does not name one.
//
// Record-class choices for node opcodes (the front end decides the class per
// record; these are the defaults of the text form, chosen from what the
// opcode's consumers read):
//   6   typed operators and constants: `type` at 12, `value` at 4, `offset`
//       and `size` at 8 (arithmetic, compares, shifts, conversions, 27, 74,
//       77, 79, 90, 93-98, 102)
//   13  loads and stores through a pointer (6, 26): type and size from a type
//       record, displacement in `offset`
//   18  symbol references (11, 12, 28-30, 35, 40, 64, 81, 121)
//   7   label references (8-10, 33, 63, 91); 8 for the indirect jump 80
//   21  named calls (39); 20 calls through a pointer (41)
//   3   value and offset pairs (32, 37, 43, 73, 84, 106); 2 value only (38, 88)
//   9   unit directives (36) and the three-way branch (78); 5 options (42)
//       and the run-time check (96)
//   35  debug records carrying a name; 42 debug records carrying a
//       type-description block (56, 69, 70, 71, 110, 112)
//   1   everything without a payload
#include "driver/il_nodes.h"

#include <cstring>

#include "driver/simplify.h"

const opcode_info opcode_table[kOpcodeCount] = {
    {"unused0", {1, 1, 0, 0, 0, 0x10}, 1},  // 0
    {"abs", {1, 1, 0, 0, 0, 0x00}, 6},  // 1
    {"neg", {1, 1, 0, 0, 0, 0x00}, 6},  // 2
    {"lnot", {1, 1, 21, 0, 0, 0x00}, 6},  // 3
    {"subimm", {1, 1, 0, 0, 0, 0x00}, 6},  // 4
    {"addimm", {1, 1, 0, 0, 0, 0x00}, 6},  // 5
    {"load", {1, 1, 12, 0, 0, 0x00}, 13},  // 6
    {"dup", {1, 2, 2, 0, 0, 0x10}, 1},  // 7
    {"jz", {1, 0, 0, 0, 0, 0x68}, 7},  // 8
    {"jnz", {1, 0, 0, 0, 0, 0x68}, 7},  // 9
    {"goto", {0, 0, 0, 1, 0, 0x60}, 7},  // 10
    {"param", {0, 0, 0, 0, 0, 0x10}, 18},  // 11
    {"store", {1, 0, 0, 0, 0, 0x00}, 18},  // 12
    {"add", {2, 1, 0, 0, 0, 0x03}, 6},  // 13
    {"div", {2, 1, 0, 0, 0, 0x00}, 6},  // 14
    {"rem", {2, 1, 0, 0, 0, 0x00}, 6},  // 15
    {"mul", {2, 1, 0, 0, 0, 0x03}, 6},  // 16
    {"sub", {2, 1, 9, 0, 0, 0x00}, 6},  // 17
    {"eq", {2, 1, 11, 0, 0, 0x05}, 6},  // 18
    {"ge", {2, 1, 11, 0, 0, 0x04}, 6},  // 19
    {"gt", {2, 1, 11, 0, 0, 0x04}, 6},  // 20
    {"le", {2, 1, 11, 0, 0, 0x04}, 6},  // 21
    {"lt", {2, 1, 11, 0, 0, 0x04}, 6},  // 22
    {"ne", {2, 1, 11, 0, 0, 0x05}, 6},  // 23
    {"subscript", {2, 1, 0, 0, 0, 0x00}, 6},  // 24
    {"swap", {2, 2, 4, 0, 0, 0x10}, 1},  // 25
    {"storeind", {2, 0, 13, 0, 0, 0x00}, 13},  // 26
    {"const", {0, 1, 0, 0, 0, 0x00}, 6},  // 27
    {"itemaddr", {0, 1, 0, 0, 0, 0x00}, 18},  // 28
    {"addrconst", {0, 1, 0, 0, 0, 0x00}, 18},  // 29
    {"var", {0, 1, 0, 0, 0, 0x00}, 18},  // 30
    {"ret", {0, 0, 0, 1, 0, 0x40}, 1},  // 31
    {"unitdir32", {0, 0, 0, 0, 0, 0x10}, 3},  // 32
    {"label", {0, 0, 0, 0, 1, 0x50}, 7},  // 33
    {"unused34", {0, 0, 0, 0, 0, 0x00}, 1},  // 34
    {"funcstart", {0, 0, 0, 1, 0, 0x00}, 18},  // 35
    {"unitdir", {0, 0, 0, 0, 0, 0x10}, 9},  // 36
    {"line", {0, 0, 20, 0, 0, 0x10}, 3},  // 37
    {"display", {0, 0, 0, 0, 0, 0x10}, 2},  // 38
    {"call", {0, 1, 1, 0, 0, 0x00}, 21},  // 39
    {"entry", {0, 0, 0, 0, 0, 0x00}, 18},  // 40
    {"calli", {1, 1, 1, 0, 0, 0x00}, 20},  // 41
    {"option", {0, 0, 0, 0, 0, 0x10}, 5},  // 42
    {"eoi", {0, 0, 7, 1, 0, 0x10}, 3},  // 43
    {"and", {2, 1, 0, 0, 0, 0x03}, 6},  // 44
    {"or", {2, 1, 0, 0, 0, 0x03}, 6},  // 45
    {"xor", {2, 1, 0, 0, 0, 0x03}, 6},  // 46
    {"unused47", {0, 0, 0, 0, 0, 0x10}, 1},  // 47
    {"shl", {2, 1, 10, 0, 0, 0x00}, 6},  // 48
    {"sar", {2, 1, 10, 0, 0, 0x00}, 6},  // 49
    {"shlu", {2, 1, 10, 0, 0, 0x00}, 6},  // 50
    {"shr", {2, 1, 10, 0, 0, 0x00}, 6},  // 51
    {"exprstmt", {1, 0, 0, 0, 0, 0x00}, 1},  // 52
    {"round", {1, 1, 0, 0, 0, 0x00}, 6},  // 53
    {"dbg54", {0, 0, 0, 1, 0, 0x90}, 35},  // 54
    {"dbg55", {0, 0, 0, 0, 0, 0x90}, 35},  // 55
    {"dbg56", {0, 0, 0, 0, 0, 0x90}, 42},  // 56
    {"dbg57", {0, 0, 0, 0, 0, 0x90}, 35},  // 57
    {"dbg58", {0, 0, 0, 0, 0, 0x90}, 35},  // 58
    {"unused59", {0, 0, 0, 0, 0, 0x10}, 1},  // 59
    {"dbg60", {0, 0, 0, 0, 0, 0x90}, 35},  // 60
    {"unused61", {0, 0, 0, 0, 0, 0x10}, 1},  // 61
    {"nocode62", {0, 0, 0, 0, 0, 0x10}, 1},  // 62
    {"label63", {0, 0, 0, 0, 1, 0x10}, 7},  // 63
    {"mark", {0, 0, 15, 0, 0, 0x10}, 18},  // 64
    {"conv", {1, 1, 0, 0, 0, 0x00}, 6},  // 65
    {"dbg66", {0, 0, 22, 0, 0, 0x90}, 35},  // 66
    {"dbg67", {0, 0, 23, 0, 0, 0x90}, 35},  // 67
    {"dbg68", {0, 0, 24, 0, 0, 0x90}, 35},  // 68
    {"dbg69", {0, 0, 0, 0, 0, 0x90}, 42},  // 69
    {"dbg70", {0, 0, 0, 0, 0, 0x90}, 42},  // 70
    {"dbg71", {0, 0, 0, 0, 0, 0x90}, 42},  // 71
    {"dbg72", {0, 0, 0, 0, 0, 0x90}, 35},  // 72
    {"unitdir73", {0, 0, 0, 0, 0, 0x10}, 3},  // 73
    {"fill", {2, 0, 0, 0, 0, 0x00}, 6},  // 74
    {"unused75", {0, 0, 0, 0, 0, 0x10}, 1},  // 75
    {"nocode76", {0, 0, 0, 0, 0, 0x10}, 1},  // 76
    {"setresult", {1, 0, 14, 0, 0, 0x00}, 6},  // 77
    {"branch3", {2, 0, 0, 0, 0, 0x68}, 9},  // 78
    {"divrem", {2, 2, 5, 0, 0, 0x00}, 6},  // 79
    {"jumpind", {1, 0, 0, 1, 0, 0x60}, 8},  // 80
    {"addrof", {0, 1, 0, 0, 0, 0x00}, 18},  // 81
    {"unused82", {1, 1, 0, 0, 0, 0x00}, 1},  // 82
    {"unused83", {2, 0, 0, 0, 0, 0x00}, 1},  // 83
    {"save", {1, 1, 3, 0, 0, 0x00}, 3},  // 84
    {"unused85", {0, 0, 0, 0, 0, 0x00}, 1},  // 85
    {"unused86", {0, 0, 0, 0, 0, 0x00}, 1},  // 86
    {"unused87", {0, 0, 0, 0, 0, 0x00}, 1},  // 87
    {"switch", {1, 0, 0, 1, 0, 0x60}, 2},  // 88
    {"endswitch", {0, 0, 0, 0, 1, 0x50}, 1},  // 89
    {"case", {0, 0, 0, 0, 1, 0x50}, 6},  // 90
    {"leave", {0, 0, 0, 1, 0, 0x60}, 7},  // 91
    {"unused92", {0, 0, 0, 0, 0, 0x00}, 1},  // 92
    {"addrsub", {2, 1, 10, 0, 0, 0x00}, 6},  // 93
    {"addradd", {2, 1, 10, 0, 0, 0x00}, 6},  // 94
    {"mod", {2, 1, 0, 0, 0, 0x00}, 6},  // 95
    {"check", {2, 0, 17, 0, 0, 0x40}, 5},  // 96
    {"bnot", {1, 1, 0, 0, 0, 0x00}, 6},  // 97
    {"alloca", {1, 1, 16, 0, 0, 0x00}, 6},  // 98
    {"nocode99", {0, 0, 0, 0, 0, 0x00}, 1},  // 99
    {"dbg100", {0, 0, 0, 0, 0, 0x90}, 35},  // 100
    {"dbg101", {0, 0, 0, 0, 0, 0x90}, 35},  // 101
    {"arg", {0, 0, 19, 0, 0, 0x00}, 6},  // 102
    {"unused103", {0, 0, 0, 0, 0, 0x00}, 1},  // 103
    {"dbg104", {0, 0, 0, 0, 0, 0x90}, 35},  // 104
    {"unused105", {0, 0, 18, 0, 0, 0x00}, 1},  // 105
    {"argnum", {0, 0, 8, 0, 0, 0x00}, 3},  // 106
    {"nocode107", {0, 0, 0, 0, 0, 0x00}, 1},  // 107
    {"nocode108", {0, 0, 0, 0, 0, 0x00}, 1},  // 108
    {"dbg109", {0, 0, 0, 0, 0, 0x90}, 35},  // 109
    {"dbg110", {0, 0, 0, 0, 0, 0x90}, 42},  // 110
    {"dbg111", {0, 0, 0, 0, 0, 0x90}, 35},  // 111
    {"dbg112", {0, 0, 0, 0, 0, 0x90}, 42},  // 112
    {"dbg113", {0, 0, 0, 0, 0, 0x90}, 35},  // 113
    {"dbg114", {0, 0, 0, 0, 0, 0x90}, 35},  // 114
    {"dbg115", {0, 0, 0, 0, 0, 0x90}, 35},  // 115
    {"dbg116", {0, 0, 0, 0, 0, 0x90}, 35},  // 116
    {"dbg117", {0, 0, 0, 0, 0, 0x90}, 35},  // 117
    {"dbg118", {0, 0, 0, 0, 0, 0x90}, 35},  // 118
    {"nop", {0, 0, 0, 0, 0, 0x10}, 1},  // 119
    {"pairhalf", {0, 1, 1, 0, 0, 0x00}, 1},  // 120
    {"entry2", {0, 0, 0, 0, 1, 0x50}, 18},  // 121
    {"regvalue", {0, 1, 0, 0, 0, 0x00}, 1},  // 122
    {"unused123", {1, 0, 0, 0, 0, 0x00}, 1},  // 123
    {"regbind", {0, 0, 0, 0, 0, 0x10}, 1},  // 124
};

// The simplifier column of `opcode_attrs`: each opcode's routine of the tree
// optimizer, or none.
simplify_fn simplifier_table[kOpcodeCount] = {
    nullptr, simplify_unary, simplify_unary, simplify_unary,                          // 0-3
    simplify_add_immediate, simplify_add_immediate, simplify_leaf, nullptr,           // 4-7
    simplify_jump, simplify_jump, simplify_jump, nullptr, simplify_store,             // 8-12
    simplify_binop, simplify_binop, simplify_binop, simplify_binop, simplify_binop,   // 13-17
    simplify_binop, simplify_binop, simplify_binop, simplify_binop, simplify_binop,   // 18-22
    simplify_binop, simplify_subscript, nullptr, simplify_store, simplify_leaf,       // 23-27
    simplify_leaf, simplify_leaf, simplify_leaf, simplify_jump, nullptr,              // 28-32
    simplify_nothing, nullptr, simplify_nothing, nullptr, nullptr, nullptr,           // 33-38
    simplify_nothing, simplify_nothing, simplify_nothing, nullptr, nullptr,           // 39-43
    simplify_binop, simplify_binop, simplify_binop, nullptr,                          // 44-47
    simplify_binop, simplify_binop, simplify_binop, simplify_binop,                   // 48-51
    simplify_expression_statement,                                                    // 52
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 53-61
    nullptr, simplify_nothing, nullptr, simplify_unary,                               // 62-65
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,           // 66-73
    simplify_store, nullptr, nullptr, simplify_store, simplify_jump, simplify_binop,  // 74-79
    simplify_jump, simplify_leaf, nullptr, nullptr, nullptr, nullptr, nullptr,        // 80-86
    nullptr, simplify_jump, nullptr, nullptr, simplify_jump, nullptr,                 // 87-92
    simplify_binop, simplify_binop, simplify_binop, nullptr, simplify_unary,          // 93-97
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 98-106
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 107-115
    nullptr, nullptr, nullptr, nullptr, nullptr, simplify_nothing, nullptr, nullptr,  // 116-123
    nullptr,                                                                          // 124
};

int opcode_by_name(const char* name) {
  for (int op = 0; op < kOpcodeCount; ++op)
    if (std::strcmp(opcode_table[op].mnemonic, name) == 0) return op;
  return -1;
}
