// The TARGET export: the link command in the host's command buffer (grown
// by 2000 bytes while it is full), the files' marks, the targets, the
// dependencies and the library search path.
#include <cstdlib>
#include <cstring>

#include "linkbook.h"
#include "qvrnylk2.h"

namespace linkopt {

namespace {

constexpr ULONG kGrowStep = 2000;

struct TargetCall {
  support::message_context head;  // first: finish_call frees the whole context
  char caption[260];
};

// The library's start: the lead-byte table of the current code page, once per load.
__attribute__((constructor)) void plugin_start() { support::dbcs_init(); }

// Shows the out-of-memory message and returns 8, which run stores in result so every later step is
// skipped.
uint32_t no_memory(support::message_context& head) {
  support::show_message_id(head, link_message_styles(), kMsgNoMemory);
  return 8;
}

// Sets up the options, composes the command until it fits, then fills the file marks, targets,
// dependencies and library path, each only while every earlier step left result at 0.
uint32_t run(TargetCall& call, const char* project, ULONG record_size, void* record, ULONG command_size,
             char* command, ULONG path_size, char* path, file_list* files, name_list* targets,
             name_list* dependencies, host_realloc_fn grow, ULONG file_scope) {
  support::message_context& head = call.head;
  Options options = default_options();
  const auto* bytes = static_cast<const uint8_t*>(record);
  // A null record, a zero size or a zero first byte keeps the defaults, whose target is %o; a
  // record that fails validation ends the call with 8.
  if (bytes != nullptr && record_size != 0 && bytes[0] != 0 &&
      validate_record(head, std::span<const uint8_t>(bytes, record_size), options) != 0)
    return 8;
  uint32_t max_path = 0;
  if (query_max_path(head, &max_path) != 0) return 8;
  ComposeCall compose;
  compose.head = &head;
  compose.project = project;
  compose.file_scope = file_scope;
  compose.want_targets = targets != nullptr;
  compose.want_dependencies = dependencies != nullptr;
  uint32_t result = 0;
  // Each pass composes the whole command again; kComposeFull, or a null or zero-sized buffer,
  // grows the host's buffer by kGrowStep, so 2000 bytes become 4000, until it fits or growing
  // fails.
  for (;;) {
    result = command != nullptr && command_size > 0
                 ? compose_link_command(options, command_size, command, compose)
                 : kComposeFull;
    if (result != kComposeFull) break;
    char* grown = grow != nullptr && command != nullptr
                      ? static_cast<char*>(grow(command, command_size + kGrowStep))
                      : nullptr;
    if (grown == nullptr) {
      result = no_memory(head);
      break;
    }
    command = grown;
    command_size += kGrowStep;
  }
  if (result == 0 && files != nullptr && !mark_link_files(*files)) result = no_memory(head);
  if (result == 0 && targets != nullptr && compose.targets != nullptr &&
      support::pack_name_list(&targets, compose.targets, grow) != 0)
    result = no_memory(head);
  // The library path is written whenever dependencies are asked for and either none were gathered
  // or packing them succeeded.
  if (result == 0 && dependencies != nullptr) {
    if (compose.dependencies != nullptr && support::pack_name_list(&dependencies, compose.dependencies, grow) != 0) {
      result = no_memory(head);
    } else {
      constexpr char kLibPath[] = "$(LIB)\0";  // with its own NUL: two NULs behind the name
      // A path buffer under 8 bytes is grown to exactly sizeof kLibPath through the host's grow
      // function.
      if (path_size < sizeof kLibPath) {
        path = grow != nullptr && path != nullptr ? static_cast<char*>(grow(path, sizeof kLibPath)) : nullptr;
        if (path == nullptr) result = no_memory(head);
      }
      if (result == 0) std::memcpy(path, kLibPath, sizeof kLibPath);
    }
  }
  // The gathered lists are freed on every path that reaches here, after packing.
  free_compose_lists(compose);
  // Any nonzero result maps to the host's failure code 8.
  return result == 0 ? 0 : 8;
}

}  // namespace

}  // namespace linkopt

// Returns 8 without a message when the owner has no anchor block or the call context cannot be
// made; otherwise finish_call turns run's result into the return value and frees the context, and
// std::bad_alloc in run goes to the out-of-memory path with this plug-in's style table.
extern "C" ULONG FDLQUERYLINKTARGET(void**, HWND owner, HMODULE module, const char* project, const char* title,
                                    ULONG, ULONG record_size, void* record, ULONG command_size, char* command,
                                    ULONG path_size, char* path, file_list* files, name_list* targets,
                                    name_list* dependencies, host_realloc_fn grow, host_notify_fn, ULONG file_scope) {
  using namespace linkopt;
  HAB hab = WinQueryAnchorBlock(owner);
  if (hab == 0) return 8;
  auto* call = support::new_target_call<TargetCall>(hab, module, owner, title, kStrCaption);
  if (call == nullptr) return 8;
  call->head.zero_window_ids = true;
  try {
    const uint32_t result = run(*call, project, record_size, record, command_size, command, path_size, path, files,
                                targets, dependencies, grow, file_scope);
    return support::finish_call(&call->head, result);
  } catch (const std::bad_alloc&) {
    return support::export_out_of_memory(&call->head, link_message_styles());
  }
}
