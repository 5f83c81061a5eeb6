// The TARGET and FREEBUFFER exports: the compiler's parameters, the files
// marked for the host, targets, include dependencies and the search path,
// with the dependency context parked in the host's slot between calls.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "book.h"
#include "depend.h"
#include "qvrnycx2.h"

namespace compile {

namespace {

// Ids of rows in the style table of styles.cpp; show looks each up there.
constexpr ULONG kMsgPathLength = 2050, kMsgNoMemory = 6709, kMsgBadParameter = 8011, kMsgHelp = 8001;
constexpr ULONG kStrHelpTitle = 6009, kStrCaption = 6015;
// Dialog 4100 and its control ids; the three buttons end it with 4 (Retry), 5 (Ignore) and 3
// (Abort).
constexpr ULONG kDlgProcessing = 4100, kProcessingFile = 4105, kProcessingList = 4102, kRetry = 4103,
                kIgnore = 4104, kAbort = 4101;
constexpr ULONG kGrowStep = 2000;
// A command plus its used file names longer than this many bytes is recomposed in the long form.
constexpr size_t kLongCommand = 1000;

// One export call's state: head carries the HAB, owner and inserts for every message; module and
// owner also serve dialog 4100.
struct TargetCall {
  support::message_context head;
  char caption[260];
  HMODULE module;
  HWND owner;
};

ULONG show(support::message_context& head, ULONG id) {
  return support::show_message_id(head, compile_message_styles(), id);
}

// The extension after the name's last '.', found walking characters.
bool ends_with_ci(const char* name, const char* ending) {
  // dot is the last '.' found character by character, so a trail byte equal to '.' is not taken. A
  // backslash after it means the dot belongs to a directory: "a.b\c" has no extension, while
  // "A\B.C" matches ".c", because the comparison ignores case.
  const std::string_view text(name);
  const size_t dot = support::dbcs_find_last_of(text, ".");
  return dot != std::string_view::npos && support::dbcs_find_first_of(text, "\\", dot) == std::string_view::npos &&
         support::dbcs_stricmp(name + dot, ending) == 0;
}

bool has_extension(const char* name, std::initializer_list<const char*> endings) {
  for (const char* e : endings)
    if (ends_with_ci(name, e)) return true;
  return false;
}

// Marking only ever sets kFileNotApplicable; null names and entries already marked are passed
// over, so calls add up and none unmarks a file.
void mark(file_list* files, std::initializer_list<const char*> endings) {
  for (uint32_t i = 0; i < files->count; ++i) {
    file_entry& f = files->files[i];
    if (f.name != nullptr && !(f.flags & kFileNotApplicable) && has_extension(f.name, endings))
      f.flags |= kFileNotApplicable;
  }
}

// Composes into the host's command buffer, growing it by 2000 bytes while it
// is full; 0, or 8 after message 6709.
uint32_t compose(support::message_context& head, const Options& options, ComposeContext& compose_context,
                 char** command, ULONG* command_size, host_realloc_fn grow) {
  // Any nonzero result from the composer is treated as a buffer too small: e.g. 100 bytes when
  // 2500 are needed grows to 2100, then 4100, and the third try succeeds.
  for (;;) {
    size_t length = 0;
    if (*command != nullptr && *command_size > 0 &&
        compose_compile_command(options, *command_size, *command, compose_context, &length) == 0)
      return 0;
    // The host's grow function receives the old buffer; the new pointer and size replace the
    // caller's, so later composes and the "%f" write use the grown buffer.
    char* grown = grow != nullptr && *command != nullptr
                      ? static_cast<char*>(grow(*command, *command_size + kGrowStep))
                      : nullptr;
    if (grown == nullptr) {
      show(head, kMsgNoMemory);
      return 8;
    }
    *command = grown;
    *command_size += kGrowStep;
  }
}

// Handed to the dialog as the WM_INITDLG parameter and kept in its QWL_USER pointer; help is the
// dialog's help instance, 0 when none is alive.
struct ProcessingArgs {
  TargetCall* call;
  const char* file;
  const std::vector<std::string>* messages;
  HWND help;
};

MRESULT processing_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Dialog 4100's procedure: memory that cannot be had shows 6709 and ends the
// dialog with Abort, which fails the dependency pass.
MRESULT EXPENTRY processing_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // During WM_INITDLG the window pointer is not yet set, so args comes from mp2 there; dismissing
  // with 3 is the same answer as the Abort button.
  try {
    return processing_message(hwnd, msg, mp1, mp2);
  } catch (const std::bad_alloc&) {
    auto* args = static_cast<ProcessingArgs*>(msg == WM_INITDLG ? mp2 : WinQueryWindowPtr(hwnd, QWL_USER));
    if (args != nullptr) {
      args->call->head.owner = hwnd;
      show(args->call->head, kMsgNoMemory);
    }
    WinDismissDlg(hwnd, 3);
    return MRFROMLONG(0);
  }
}

MRESULT processing_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Null until WM_INITDLG stores it, which is why the later cases test args before use.
  auto* args = static_cast<ProcessingArgs*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      args = static_cast<ProcessingArgs*>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, args);
      // Close is disabled here, and WM_CLOSE and DID_CANCEL are swallowed below, so the user can
      // end the dialog only through Retry, Ignore or Abort.
      WinSendMsg(WinWindowFromID(hwnd, FID_SYSMENU), MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE),
                 MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
      support::message_context& head = args->call->head;
      char help_title[260] = {};
      WinLoadString(head.hab, args->call->module, kStrHelpTitle, sizeof help_title, help_title);
      // The help settings go on a copy so head keeps its own id and title; only when no instance
      // can be made is the copy's rc_insert taken back for message 8001.
      support::message_context help = head;
      help.help_id = 609;
      help.title = help_title;
      help.help_libraries = "QVRNYCX.HLP QVRNCPRC.HLP";
      args->help = support::create_help(help);
      if (args->help != 0) {
        WinAssociateHelpInstance(args->help, hwnd);
      } else {
        head.rc_insert = help.rc_insert;
        head.owner = hwnd;
        show(head, kMsgHelp);
      }
      WinSetDlgItemText(hwnd, kProcessingFile, args->file);
      HWND list = WinWindowFromID(hwnd, kProcessingList);
      for (const std::string& m : *args->messages)
        WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(m.c_str()));
      return MRFROMLONG(0);
    }
    case WM_COMMAND: {
      const USHORT id = SHORT1FROMMP(mp1);
      // Escape sends DID_CANCEL; ignoring it keeps the choice with the three buttons.
      if (id == DID_CANCEL) return MRFROMLONG(0);
      if (id == kRetry || id == kIgnore || id == kAbort) {
        // The instance is destroyed and zeroed before the dialog ends, so ask_processing does not
        // destroy it a second time.
        if (args != nullptr && args->help != 0) {
          WinAssociateHelpInstance(0, hwnd);
          WinDestroyHelpInstance(args->help);
          args->help = 0;
        }
        WinDismissDlg(hwnd, id == kRetry ? 4 : id == kIgnore ? 5 : 3);
        return MRFROMLONG(0);
      }
      break;
    }
    case WM_CLOSE:
      return MRFROMLONG(0);
    case WM_CHAR:
      return support::dialog_help_key(hwnd, msg, mp1, mp2, args != nullptr ? args->help : 0, 2103);
    case HM_ERROR:
      if (args != nullptr && args->help != 0) {
        args->call->head.owner = hwnd;
        show(args->call->head, 8002);
      }
      return MRFROMLONG(0);
    case HM_QUERY_KEYS_HELP:
      return MRFROMSHORT(151);
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The TargetCall of the export now running; FDLQUERYCOMPILETARGET saves the previous value and
// restores it after target(), so a nested call sees its own.
TargetCall* g_processing_call = nullptr;

// Answers 3 (Abort), 4 (Retry) or 5 (Ignore); with no running export it answers Ignore without
// showing anything.
ULONG ask_processing(DependencyCall&, const char* file, const std::vector<std::string>& messages) {
  TargetCall* call = g_processing_call;
  if (call == nullptr) return 5;
  ProcessingArgs args{call, file, &messages, 0};
  ULONG answer = WinDlgBox(HWND_DESKTOP, call->owner, processing_dialog_proc, call->module, kDlgProcessing, &args);
  // Still set when the dialog ended without a button, such as the out-of-memory path in
  // processing_dialog_proc.
  if (args.help != 0) WinDestroyHelpInstance(args.help);
  // A dialog that cannot be shown counts as Ignore.
  return answer == 0xFFFF || answer == 0 ? 5 : answer;
}

void release(DependencyContext* context) { delete context; }

uint32_t target(TargetCall& call, void** slot, const void* record, ULONG record_size, char* command,
                ULONG command_size, char* path, ULONG path_size, file_list* files, name_list* targets,
                name_list* dependencies, host_realloc_fn grow, host_notify_fn notify, DependencyContext** context_out) {
  support::message_context& head = call.head;
  Options options;
  // A null record is validated as zero bytes rather than read.
  if (validate_record(head, {static_cast<const uint8_t*>(record), record != nullptr ? record_size : 0}, options,
                      true) != 0)
    return 8;
  ULONG max_path = 0;
  DosError(FERR_DISABLEHARDERR);
  APIRET rc = DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &max_path, sizeof max_path);
  DosError(FERR_ENABLEHARDERR);
  if (rc != NO_ERROR) {
    head.rc_insert = rc;
    show(head, kMsgPathLength);
    return 8;
  }
  // Both host lists are emptied first, so they hold only names this call adds.
  if (targets != nullptr) targets->count = 0;
  DependencyContext* context = nullptr;
  if (dependencies != nullptr) {
    dependencies->count = 0;
    // The dependency context is parked in *slot between calls, so dependency output needs a slot.
    if (slot == nullptr) {
      show(head, kMsgBadParameter);
      return 8;
    }
    // First call: a new context with state 1 is parked. Later calls reuse it with state 2 and a
    // higher reuse_count; the compose test listing_named_reused shows that with these values the
    // listing name is left out ("/Fl  /C %a %z").
    if (*slot == nullptr) {
      context = new (std::nothrow) DependencyContext;
      if (context == nullptr) return show(head, kMsgNoMemory), 8;
      context->compose.state = 1;
      *slot = context;
    } else {
      context = static_cast<DependencyContext*>(*slot);
      context->compose.reuse_count += 1;
      context->compose.state = 2;
    }
  } else {
    // Without dependencies the context lives for this call only; it is never parked, so the export
    // releases it.
    context = new (std::nothrow) DependencyContext;
    if (context == nullptr) return show(head, kMsgNoMemory), 8;
  }
  *context_out = context;
  ComposeContext& cc = context->compose;
  cc.long_form = false;
  // The outputs are this call's options' and files': nothing is carried over
  // from an earlier call on the same context.
  cc.out_flags = {};
  if (compose(head, options, cc, &command, &command_size, grow) != 0) return 8;

  // Read after the first compose, which records what the options produce; the marking below
  // follows from it.
  const uint8_t out0 = cc.out_flags[0];
  mark(files, {".asm", ".tvl", ".ctn", ".exe", ".res", ".lst", ".dep", ".hlp", ".ipf", ".txt", ".msg", ".wh", ".wi",
               ".wli", ".map", ".dll"});
  if (out0 & kOutSyntaxOnly) {
    mark(files, {".obj", ".def", ".lib", ".w"});
  } else if (out0 & kOutPreprocessOnly) {
    mark(files, {".obj", ".def", ".lib", ".w"});
    if (!(out0 & kOutPreprocessStdout)) mark(files, {".i"});
  } else if (out0 & kOutCompileOnly) {
    mark(files, {".obj", ".def", ".lib"});
  }
  // A source file counts when an unmarked entry classifies as type 0 or 1. With none, the command
  // is recomposed with kOut3FullCommand; the compose test intermediate_full_command shows that
  // this puts "/C" back into the command.
  if (out0 & kOutIntermediate) {
    const bool no_ext_source = cc.out_flags[2] & kOut3NoObjDefault;
    if (!(cc.out_flags[2] & kOut3SourcePresent)) {
      for (uint32_t i = 0; i < files->count; ++i) {
        const file_entry& f = files->files[i];
        if (f.name == nullptr || (f.flags & kFileNotApplicable)) continue;
        const int type = classify_file(f.name, no_ext_source);
        if (type == 0 || type == 1) {
          cc.out_flags[2] |= kOut3SourcePresent;
          break;
        }
      }
    }
    if (cc.out_flags[2] & kOut3SourcePresent) {
      mark(files, {".obj", ".def", ".lib", ".w"});
    } else {
      cc.out_flags[2] |= kOut3FullCommand;
      if (compose(head, options, cc, &command, &command_size, grow) != 0) return 8;
      if (cc.out_flags[0] & kOutCompileOnly) mark(files, {".obj", ".def", ".lib"});
    }
  }
  // Failures here and below return 8 with context_out already set, so the export still ends the
  // lists and decides whether to release the context.
  if (collect_targets(*context, options, files, dependencies != nullptr, head) != 0) return 8;
  // The names are built into a temporary list and packed into the host's list, which grow may
  // reallocate; the temporary list is freed on both paths.
  if (targets != nullptr && !context->targets.empty()) {
    support::name_node* list = nullptr;
    for (const std::string& t : context->targets)
      if (support::append_name(&list, t.c_str()) == nullptr) {
        support::free_name_list(list);
        return show(head, kMsgNoMemory), 8;
      }
    const uint32_t packed = support::pack_name_list(&targets, list, grow);
    support::free_name_list(list);
    if (packed != 0) return show(head, kMsgNoMemory), 8;
  }
  if (dependencies != nullptr) {
    // ask_processing lets the dependency pass put up dialog 4100 about a file and act on Retry,
    // Ignore or Abort.
    DependencyCall dc{&head, &options, path, max_path, notify, ask_processing, nullptr};
    if (collect_dependencies(*context, dc, &dependencies, grow, &path, &path_size) != 0) return 8;
  }
  // The long form for a command that would pass 1000 characters with its files.
  size_t total = std::strlen(command) + 1;
  // Each used, named file adds its length plus one separator. E.g. a 600-byte command (601 with
  // its NUL) and two 200-byte names give 1003, above 1000, so the long form is composed.
  for (uint32_t i = 0; i < files->count; ++i)
    if ((files->files[i].flags & kFileUsed) && files->files[i].name != nullptr)
      total += std::strlen(files->files[i].name) + 1;
  if (total > kLongCommand) {
    cc.long_form = true;
    const uint32_t recomposed = compose(head, options, cc, &command, &command_size, grow);
    // Reset right away so a parked context never carries the long form into a later call.
    cc.long_form = false;
    if (recomposed != 0) return 8;
  } else if (files->used_count == 1) {
    // tail_start is where "%a %z" begins, so "/C %a %z" becomes "/C %f"; the three bytes include
    // the NUL, which cuts off the rest.
    std::memcpy(command + cc.tail_start, "%f", 3);
  }
  return 0;
}

}  // namespace

}  // namespace compile

extern "C" {

ULONG FDLQUERYCOMPILETARGET(void** slot, HWND owner, HMODULE module, const char*, const char* title, ULONG,
                            ULONG record_size, void* record, ULONG command_size, char* command, ULONG path_size,
                            char* path, file_list* files, name_list* targets, name_list* dependencies,
                            host_realloc_fn grow, host_notify_fn notify, ULONG) {
  using namespace compile;
  HAB hab = WinQueryAnchorBlock(owner);
  // Without an anchor block no message can be shown, so the call fails silently.
  if (hab == 0) return 8;
  auto* call = support::new_target_call<TargetCall>(hab, module, owner, title, kStrCaption);
  if (call == nullptr) return 8;
  call->module = module;
  call->owner = owner;
  // files and command are used without checks in target(), so their absence fails the call here.
  if (files == nullptr || command == nullptr) {
    show(call->head, kMsgBadParameter);
    return support::finish_call(&call->head, 8);
  }
  DependencyContext* context = nullptr;
  // Saved so that a call made while another is running restores the outer call for ask_processing.
  TargetCall* outer = g_processing_call;
  g_processing_call = call;
  uint32_t rc = 8;
  try {
    rc = target(*call, slot, record, record_size, command, command_size, path, path_size, files, targets,
                dependencies, grow, notify, &context);
  } catch (const std::bad_alloc&) {
    // Memory that cannot be had fails the call as its own checks do.
    show(call->head, kMsgNoMemory);
  }
  g_processing_call = outer;
  // The lists are ended before any release decision.
  if (context != nullptr) {
    end_call_lists(*context);
    // Only a context that is both parked and from a successful call survives for the next call and
    // for FDLCOMPILEFREEBUFFER.
    const bool parked = slot != nullptr && *slot == context;
    if (!parked) {
      release(context);
    } else if (rc != 0) {
      // A failed call never leaves a half-built context with the host.
      *slot = nullptr;
      release(context);
    }
  }
  return support::finish_call(&call->head, rc);
}

// The host hands back the context parked in its slot; deleting a null pointer does nothing.
void FDLCOMPILEFREEBUFFER(void* context) {
  // Released whatever its output flags hold: nothing of the graph is left behind.
  compile::release(static_cast<compile::DependencyContext*>(context));
}

}  // extern "C"
