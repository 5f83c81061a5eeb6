// The compile plug-in's options notebook: its context, page table, pages and
// the conflict check, shared by the OPTIONS export and the pages.
#pragma once

#include <array>
#include <cstdint>

#include "compile/compile.h"
#include "support/support.h"

namespace compile {

constexpr size_t kPageCount = 16;
constexpr ULONG kMsgQuoteRefused = 2061;

// The notebook context of one OPTIONS call.
struct CompileBook {
  support::options_notebook book;  // first: finish_call frees the whole context
  char caption[260];
  char help_title[260];
  const char* project;
  const host_action* action;
  uint32_t file_scope;
  ULONG* size;             // the host's size cell
  ULONG size_at_entry;
  void* record;            // the host's buffer (replaced by what host_realloc_fn returns)
  host_realloc_fn grow;
  uint32_t max_path;       // the system's maximum path length
  struct Data {
    Options current;       // the validated record (a copy), or the defaults
    Options defaults;
    Options working;       // what the pages store into
  };
  Data* data;              // made with new: the context itself is plain memory
  uint8_t conflicts[8];    // one bit per conflict line
};

CompileBook& compile_book(support::options_notebook& book);

// The page table (16 rows).
const support::notebook_page* compile_pages();

// The conflict check: fills mask (cleared first), true when a group is found.
bool check_conflicts(const Options& working, uint8_t mask[8]);
// The string ids of the lines dialog 3900 lists for mask, in order.
std::vector<ULONG> conflict_lines(const uint8_t mask[8]);

}  // namespace compile

namespace compile {
// Record validation of the OPTIONS notebook and of TARGET (target true: a
// null, empty or NUL-led record is the defaults without a word). out gets the
// options to use; 0, or 8 when the user refused the defaults.
uint32_t validate_record(support::message_context& head, std::span<const uint8_t> record, Options& out, bool target);
}  // namespace compile
