// The link plug-in's export-side declarations: the notebook context and the
// record check shared by OPTIONS and TARGET.
#pragma once

#include "link/link.h"
#include "support/support.h"

namespace linkopt {

constexpr ULONG kMsgPathLength = 2050, kMsgQuoteRefused = 2061, kMsgNoMemory = 6709;
constexpr ULONG kStrHelpTitle = 7000, kStrTitleSuffix = 7001, kStrCaption = 7003;
constexpr size_t kPageCount = 5;

struct LinkBook {
  support::options_notebook book;  // first: finish_call frees the whole context
  char caption[260];
  char help_title[260];
  const char* project;
  uint32_t file_scope;
  ULONG* size;
  ULONG size_at_entry;
  void* record;
  host_realloc_fn grow;
  uint32_t max_path;
  struct Data {
    Options shown;     // the validated record, or the defaults
    Options defaults;
    Options working;   // what the pages store into
  };
  Data* data;
};

LinkBook& link_book(support::options_notebook& book);
const support::notebook_page* link_pages();

// The host's record checked as at start-up: out gets the options to use; 0,
// or 8 when the user refused the defaults.
uint32_t validate_record(support::message_context& head, std::span<const uint8_t> record, Options& out);
// The system's maximum path length; 8 after message 2050.
uint32_t query_max_path(support::message_context& head, uint32_t* max_path);

}  // namespace linkopt
