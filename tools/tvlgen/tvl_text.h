// The readable text form of a .tvl unit, and its translation into the file's
// bytes, for fixtures and benchmarks.
//
// One directive per line; '#' starts a comment. Numbers are decimal or 0x
// hexadecimal; "none" is 0xFFFFFFFF; a quoted text ("..." with \\ \" \n \xHH)
// in a number's place is added to the string table and stands for its offset.
//
//   kind N                              header kind (default 9)
//   objfile TEXT                        object-file name
//   file NAME MTIME INCLUDER INCLUDE_LINE LINE_COUNT
//   range FILE FIRST_LINE LAST_LINE FIRST_XREF XREF_COUNT
//   object FLAGS NAME TYPE ENCLOSING NUMBER
//   xref TYPE LINE COLUMN A B C
//   rawstrings TEXT                     bytes placed at offset 0 of the string table
//   set FIELD N                         overrides a header field after the tables
//                                       (unit_size magic reserved kind object_name
//                                       n_file n_range n_object n_xref n_string)
//   unterminated                        drops the string table's final NUL
//   truncate N                          cuts the file to N bytes
//
// FLAGS and TYPE may be words and numbers joined by '|': the kinds variable
// function ftemplate finstance class struct union ctemplate stemplate
// utemplate cinstance sinstance uinstance enumtag typedef enumerator label
// macro; the storage classes extern static auto register extern_c
// constructor destructor; private protected public; virtual pure; override
// generated located anonymous operator. Cross-reference types: use lvalue
// define define_init declare implicit friend base block try catch_text
// catch_class throw_text throw_class spec_text spec_class, and for a base
// bprotected bpublic vbase.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvlgen {

// Translates the text; on an error returns false with a message naming the line.
bool translate(const std::string& text, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace tvlgen
