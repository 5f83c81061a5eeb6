// The compile plug-in's targets and include dependencies: the per-project
// dependency context kept in the host's slot, its include-node graph, and
// the passes TARGET runs over the host's files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compile/compile.h"
#include "support/support.h"

namespace compile {

// Include node flags.
enum : uint32_t {
  kNodeMarked = 0x01, kNodeNotFound = 0x02, kNodeOwnsDir = 0x04, kNodeReferenced = 0x08, kNodeFound = 0x10,
  kNodeSource = 0x20,
};

struct IncludeNode {
  uint32_t flags = 0;
  std::string written;  // the name as the source or #include gives it
  std::string full;     // empty without kNodeFound
  std::string dir;      // where its own includes are searched first
  std::vector<IncludeNode*> links;
};

// Per project: made by a TARGET call with a dependencies list, parked in the
// host's slot and freed by FREEBUFFER or a failed TARGET.
struct DependencyContext {
  ComposeContext compose;  // output flags, kept state, reuse count
  uint32_t source_number = 0, output_count = 0, language = 0;
  std::array<std::string, 12> slots;
  std::vector<std::string> targets, objects, sources;  // per call
  std::string first_object, first_asm;
  bool intermediate_link = false;
  std::string include_search;
  size_t option_part_length = 0;
  bool ignore_include = false;
  std::vector<std::unique_ptr<IncludeNode>> nodes;  // in list order
  std::vector<std::string> source_dirs;             // per call
};

// What a dependency pass needs from its TARGET call.
struct DependencyCall {
  support::message_context* head;
  const Options* options;
  const char* host_path;  // the host's search path buffer, searched for sources
  uint32_t max_path;
  host_notify_fn notify;
  // Shows dialog 4100 for a scan's messages: 4 Retry, 5 Ignore, 3 Abort, 1 link.
  ULONG (*ask)(DependencyCall& call, const char* file, const std::vector<std::string>& messages);
  const char* message_file = nullptr;  // the scanner's (default ZEQC32.MSG)
};

// 0 C, 1 C++, 2 object, 3 library, 4 module definition, 5 intermediate.
int classify_file(const char* name, bool no_extension_is_source);
// 0, or 8 (message 6709 shown) when memory failed.
uint32_t collect_targets(DependencyContext& context, const Options& options, file_list* files, bool want_dependencies,
                         support::message_context& head);
// The include search string from INCLUDE, YCX and the record.
void build_include_path(DependencyContext& context, const Options& options);
// 0, or 8 (memory, an over-long include directory, Abort in dialog 4100).
uint32_t collect_dependencies(DependencyContext& context, DependencyCall& call, name_list** dependencies,
                              host_realloc_fn grow, char** path, ULONG* path_size);
// The search path written into the host's buffer.
uint32_t compose_search_path(DependencyContext& context, char** path, ULONG* path_size, host_realloc_fn grow);
// Empties the per-call lists.
void end_call_lists(DependencyContext& context);

}  // namespace compile
