// The OPTIONS and TARGET exports of the trace-analysis plug-in: the
// one-page notebook, the prompt dialog and the trace recorder's command.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "analyze/analyze.h"
#include "qvrnsyl2.h"
#include "support/support.h"

namespace analyzeopt {

namespace {

// Resource ids of the notebook frame, its notebook control, its icon and the prompt dialog, loaded
// from the module the exports receive.
constexpr ULONG kDlgFrame = 508, kNotebook = 509, kIcon = 510, kDlgPrompt = 511;
// Message ids, each looked up in kStyles when show is called.
constexpr ULONG kMsgDiscard = 6706, kMsgNoMemory = 6709, kMsgNoHelp = 8000;
constexpr ULONG kStrHelpTitle = 6006, kStrTitleSuffix = 6007, kStrCaption = 6016;
// Control ids on the notebook's single page.
constexpr USHORT kParameters = 4001, kTitleLabel = 4002, kTitle = 4003, kPrompt = 4004, kPageReset = 4005,
                 kPageDefault = 4006;
// Control ids inside the prompt dialog.
constexpr USHORT kPromptTitle = 512, kPromptEntry = 514, kPromptReset = 515, kPromptDefault = 516;

// Runs when the module is loaded, before either export, so dbcs_cut and dbcs_active have their
// state for every later call.
__attribute__((constructor)) void plugin_start() { support::dbcs_init(); }

constexpr ULONG kWarning = MB_ICONEXCLAMATION, kCritical = MB_ICONHAND, kInformation = MB_ICONASTERISK;
// Each message id the plug-in shows, with its box style and two flags read by show_message_id. The
// YES/NO entries include 6716 and 6717, the answers validate_record tests.
constexpr support::message_style kStyles[] = {
    {2050, kCritical | MB_OK, false, false},  {2051, kWarning | MB_OK, true, true},
    {2058, kWarning | MB_OK, false, true},    {2059, kWarning | MB_YESNO, true, true},
    {2063, kWarning | MB_OK, true, true},     {2064, kWarning | MB_OK, true, true},
    {2076, kCritical | MB_ENTER, true, true}, {2077, kCritical | MB_ENTER, true, true},
    {2078, kCritical | MB_ENTER, true, true}, {2079, kCritical | MB_ENTER, true, true},
    {6702, kWarning | MB_OK, false, true},    {6706, kWarning | MB_YESNO, false, true},
    {6707, kWarning | MB_YESNO, false, true}, {6709, kInformation | MB_OK, false, true},
    {6716, kWarning | MB_YESNO, false, true}, {6717, kWarning | MB_YESNO, false, true},
    {6718, kWarning | MB_YESNO, false, true}, {6719, kWarning | MB_YESNO, true, true},
    {8000, kWarning | MB_OK, false, false},   {8001, kWarning | MB_OK, false, false},
    {8002, kWarning | MB_OK, false, false},   {8011, kCritical | MB_ENTER, false, true},
    {20003, kWarning | MB_OK, true, true},    {20004, kWarning | MB_OK, true, true},
    {20005, kWarning | MB_OK, true, true},    {20007, kWarning | MB_YESNO, true, true},
};

ULONG show(support::message_context& head, ULONG id) { return support::show_message_id(head, kStyles, id); }

// out always ends as either the defaults or the record's options. A record refused for its version
// shows 6717 and any other refusal shows 6716. Answering Yes continues with the defaults and
// returns 0; any other answer returns 8.
uint32_t validate_record(support::message_context& head, std::span<const uint8_t> record, Options& out) {
  out = default_options();
  ULONG refusal = kMsgBadRecord;
  if (classify_record(record) == RecordKind::current) {
    if (relocate_options(record, out) == 0) return 0;
  } else if (classify_record(record) == RecordKind::bad_version) {
    refusal = kMsgBadVersion;
  }
  // Reset again so that nothing read from a refused record is used.
  out = default_options();
  return show(head, refusal) == MBID_YES ? 0 : 8;
}

// The notebook context extended with this plug-in's state; analyze_book depends on book being the
// first member.
struct AnalyzeBook {
  support::options_notebook book;  // first: finish_call frees the whole context
  char caption[kTextRoom];
  char help_title[kTextRoom];
  // start takes size_at_entry, not *size, as the length of the host's record.
  ULONG* size;
  ULONG size_at_entry;
  void* record;
  host_realloc_fn grow;
  struct Data {
    // shown is what the page fills from and goes back to on Reset, defaults is what Default fills,
    // and working is what save writes.
    Options shown, defaults, working;
  };
  Data* data;
};

// Valid only for a notebook that was created as an AnalyzeBook, since book sits at its start.
AnalyzeBook& analyze_book(support::options_notebook& nb) { return *reinterpret_cast<AnalyzeBook*>(&nb); }

bool start(support::options_notebook& nb) {
  AnalyzeBook& book = analyze_book(nb);
  // With use_defaults, shown keeps what the export set. Otherwise the host's record is checked; a
  // null record counts as empty and is refused with 6716.
  if (!nb.use_defaults) {
    const std::span<const uint8_t> record(static_cast<const uint8_t*>(book.record),
                                          book.record != nullptr ? book.size_at_entry : 0);
    if (validate_record(nb.head, record, book.data->shown) != 0) return false;
  }
  // working starts equal to shown, so save writes unchanged values when no page stores into it.
  book.data->working = book.data->shown;
  return true;
}

bool save(support::options_notebook& nb) {
  AnalyzeBook& book = analyze_book(nb);
  // Messages from this point on are owned by the notebook frame.
  nb.head.owner = nb.frame;
  const std::vector<uint8_t> record = serialise_options(book.data->working);
  // The record is rebuilt from working on each save, so the title always sits at offset 36 with
  // the parameters right behind it.
  if (!support::store_record(book, record)) {
    show(nb.head, kMsgNoMemory);
    return false;
  }
  return true;
}

// Only OK, Cancel and Help: Reset and Default name no button of the frame.
// No page control is given the focus: the page's first control is an entry
// field, whose focus notifications would count as changes.
const support::notebook_layout kLayout = {
    kDlgFrame, kNotebook, kIcon, 131, 0xFFFE, 0xFFFE, 132, 133, kMsgDiscard, 0, 0, 508, 606, 0,
    start, save, kPageReset, kPageDefault,
};

std::string text_of(HWND hwnd, USHORT id) {
  // Zeroed and 512 bytes long: the query fills at most 511 characters and a NUL, which matches the
  // entry fields' limit.
  char buffer[kTextRoom] = {};
  WinQueryDlgItemText(hwnd, id, sizeof buffer, buffer);
  return buffer;
}

// The title and its label are enabled only while the prompt box is checked, because only the
// prompt dialog displays the title.
void fill(HWND page, const Options& from) {
  WinSetDlgItemText(page, kParameters, from.parameters.c_str());
  WinSetDlgItemText(page, kTitle, from.title.c_str());
  WinSendDlgItemMsg(page, kPrompt, BM_SETCHECK, MPFROMSHORT(from.prompt() ? 1 : 0), nullptr);
  const BOOL on = from.prompt() ? TRUE : FALSE;
  WinEnableWindow(WinWindowFromID(page, kTitleLabel), on);
  WinEnableWindow(WinWindowFromID(page, kTitle), on);
}

MRESULT EXPENTRY page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    // The context arrives in mp2 only with this message, so it is kept in the window word for
    // every later message.
    WinSetWindowPtr(hwnd, QWL_USER, mp2);
    auto* nb = static_cast<support::options_notebook*>(mp2);
    if (nb != nullptr) {
      support::associate_help(hwnd, nb->head, kStyles);
      for (USHORT id : {kParameters, kTitle}) {
        // A limit of 511 characters leaves room for the NUL in text_of's 512-byte buffer.
        WinSendDlgItemMsg(hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(kTextRoom - 1), nullptr);
        // The entry fields are subclassed only when DBCS is active.
        if (support::dbcs_active) support::subclass_entry_field(WinWindowFromID(hwnd, id));
      }
      fill(hwnd, analyze_book(*nb).data->shown);
    }
    // Returning TRUE from WM_INITDLG tells PM not to set the default focus, as kLayout's comment
    // requires.
    return MRFROMLONG(1);
  }
  support::options_notebook* nb = support::notebook_of(hwnd);
  if (nb == nullptr) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  AnalyzeBook& book = analyze_book(*nb);
  MRESULT answer = nullptr;
  // The shared notebook handling sees each message first; only the messages it leaves reach the
  // cases below.
  if (support::page_message(hwnd, msg, mp1, mp2, &answer)) return answer;
  switch (msg) {
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == kPrompt) {
        // The state is read again on each notification from the check box, so the title's enabling
        // always follows it.
        const BOOL on = SHORT1FROMMR(WinSendDlgItemMsg(hwnd, kPrompt, BM_QUERYCHECK, nullptr, nullptr)) == 1;
        WinEnableWindow(WinWindowFromID(hwnd, kTitleLabel), on);
        WinEnableWindow(WinWindowFromID(hwnd, kTitle), on);
      }
      return MRFROMLONG(0);
    case WM_COMMAND:
      // Reset restores shown only when the page is marked changed, then clears the mark. Default
      // always marks the page changed, because the defaults may differ from shown.
      if (SHORT1FROMMP(mp1) == kPageReset && nb->changed[0] != 0) {
        fill(hwnd, book.data->shown);
        nb->changed[0] = 0;
      } else if (SHORT1FROMMP(mp1) == kPageDefault) {
        fill(hwnd, book.data->defaults);
        nb->changed[0] = 1;
      }
      return MRFROMLONG(0);
    case support::kPageStore: {
      Options& w = book.data->working;
      const bool prompt = SHORT1FROMMR(WinSendDlgItemMsg(hwnd, kPrompt, BM_QUERYCHECK, nullptr, nullptr)) == 1;
      // The prompt word is written as 1 or 0 in byte 24 with bytes 25..27 cleared, so prompt()
      // reads exactly the box's state.
      for (int i = 24; i < 28; ++i) w.header[i] = 0;
      w.header[24] = prompt ? 1 : 0;
      w.title = text_of(hwnd, kTitle);
      w.parameters = text_of(hwnd, kParameters);
      return MRFROMLONG(0);
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The single page, handled by page_proc.
constexpr support::notebook_page kPages[] = {{0x140, page_proc, 4000, 508, 6015}};

// The TARGET call: what the prompt dialog reads and replaces.
struct TargetCall {
  support::message_context head;  // first: finish_call frees the whole context
  char caption[kTextRoom];
  char help_title[kTextRoom];
  char window_title[kTextRoom];
  // Starts as the record's parameters and is replaced only by OK in the prompt dialog; the command
  // is built from it.
  char parameters[kTextRoom];
  // Points at options local to analyze_target and is valid only while the modal dialog runs.
  const Options* record;
};

MRESULT prompt_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Dialog 511's procedure: memory that cannot be had shows 6709 and ends the
// dialog as Cancel does (the record's parameters are used).
MRESULT EXPENTRY prompt_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  try {
    return prompt_message(hwnd, msg, mp1, mp2);
  } catch (const std::bad_alloc&) {
    // During WM_INITDLG the window word is not set yet, so the context is taken from mp2 instead.
    auto* call = static_cast<TargetCall*>(msg == WM_INITDLG ? mp2 : WinQueryWindowPtr(hwnd, QWL_USER));
    if (call != nullptr) show(call->head, kMsgNoMemory);
    // Result 2 is what Cancel gives, so the parameters keep the record's value.
    WinDismissDlg(hwnd, 2);
    return MRFROMLONG(0);
  }
}

MRESULT prompt_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Null until WM_INITDLG stores it, so help handling is skipped for any message that comes
  // before.
  auto* call = static_cast<TargetCall*>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (call != nullptr) {
    MRESULT answer = nullptr;
    if (support::help_manager_message(hwnd, msg, call->head, kStyles, 606, &answer)) return answer;
  }
  switch (msg) {
    case WM_INITDLG: {
      call = static_cast<TargetCall*>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, call);
      const char* caption = call->head.title;
      // The help title is swapped in only for create_help and the caption put back afterwards, so
      // message boxes still show the caption.
      call->head.title = call->help_title;
      call->head.help_instance = support::create_help(call->head);
      call->head.title = caption;
      // Without help the dialog still runs: 8000 is shown and no help is associated.
      if (call->head.help_instance == 0) show(call->head, kMsgNoHelp);
      else support::associate_help(hwnd, call->head, kStyles);
      WinSendDlgItemMsg(hwnd, kPromptEntry, EM_SETTEXTLIMIT, MPFROMSHORT(kTextRoom - 1), nullptr);
      WinSetWindowText(hwnd, call->window_title);
      WinSetDlgItemText(hwnd, kPromptTitle, call->record->title.c_str());
      WinSetDlgItemText(hwnd, kPromptEntry, call->record->parameters.c_str());
      support::center_window(hwnd);
      return MRFROMLONG(0);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          // Reads at most 511 characters and a NUL into parameters.
          WinQueryDlgItemText(hwnd, kPromptEntry, sizeof call->parameters, call->parameters);
          WinDismissDlg(hwnd, 1);
          break;
        case DID_CANCEL:
          WinDismissDlg(hwnd, 2);
          break;
        // Reset goes back to the record's parameters and Default empties the entry; neither ends
        // the dialog.
        case kPromptReset:
          WinSetDlgItemText(hwnd, kPromptEntry, call->record->parameters.c_str());
          break;
        case kPromptDefault:
          WinSetDlgItemText(hwnd, kPromptEntry, "");
          break;
        default:
          break;
      }
      return MRFROMLONG(0);
    case WM_CHAR:
      // Before WM_INITDLG has stored the context, no help instance is passed.
      return support::dialog_help_key(hwnd, msg, mp1, mp2, call != nullptr ? call->head.help_instance : 0, 511);
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

uint32_t analyze_target(TargetCall& target, HAB hab, HMODULE module, HWND owner, const char* title, ULONG record_size,
                        void* record, ULONG command_size, char* command, char* path, file_list* files,
                        host_realloc_fn grow);

// The host's title is cut to fit 512 bytes with DBCS care, the suffix is appended, and the result
// is limited to 511 characters.
std::string window_title(HAB hab, HMODULE module, const char* title) {
  std::string shown = title != nullptr ? support::dbcs_cut(title, kTextRoom) : std::string();
  char suffix[kTextRoom] = {};
  WinLoadString(hab, module, kStrTitleSuffix, sizeof suffix, suffix);
  shown += suffix;
  return shown.substr(0, kTextRoom - 1);
}

}  // namespace

}  // namespace analyzeopt

extern "C" ULONG FDLQUERYANALYZEOPTIONS(HWND owner, HMODULE module, const char*, const char* title,
                                        const host_action*, ULONG use_defaults, ULONG* size, void* record,
                                        host_realloc_fn grow, ULONG) {
  using namespace analyzeopt;
  // Without an anchor block no window can be created, so 8 is returned.
  HAB hab = WinQueryAnchorBlock(owner);
  if (hab == 0) return 8;
  auto* book = support::new_options_book<AnalyzeBook>(hab, module, owner, title, use_defaults, size, record, grow);
  if (book == nullptr) return 8;
  AnalyzeBook::Data* data = book->data;
  // All three copies start as the defaults; start replaces shown from the record unless
  // use_defaults is set.
  data->defaults = default_options();
  data->shown = data->defaults;
  data->working = data->defaults;
  support::options_notebook& nb = book->book;
  nb.layout = &kLayout;
  nb.pages = kPages;
  nb.page_count = 1;
  nb.styles = kStyles;
  return support::run_options_book(book, owner, title, {604, "QVRNSYL2.HLP", kStrHelpTitle, kStrTitleSuffix, kStrCaption, kMsgNoHelp, kTextRoom});
}

extern "C" ULONG FDLQUERYANALYZETARGET(void**, HWND owner, HMODULE module, const char*, const char* title, ULONG,
                                       ULONG record_size, void* record, ULONG command_size, char* command, ULONG,
                                       char* path, file_list* files, name_list*, name_list*, host_realloc_fn grow,
                                       host_notify_fn, ULONG) {
  using namespace analyzeopt;
  HAB hab = WinQueryAnchorBlock(owner);
  if (hab == 0) return 8;
  auto* call = support::new_target_call<TargetCall>(hab, module, owner, title, kStrCaption);
  if (call == nullptr) return 8;
  // Running out of memory anywhere in the call goes through export_out_of_memory, which gets the
  // call's context and message table.
  try {
    return analyze_target(*call, hab, module, owner, title, record_size, record, command_size, command, path, files, grow);
  } catch (const std::bad_alloc&) {
    return support::export_out_of_memory(&call->head, kStyles);
  }
}

namespace analyzeopt {
namespace {

uint32_t analyze_target(TargetCall& target, HAB hab, HMODULE module, HWND owner, const char* title, ULONG record_size,
                        void* record, ULONG command_size, char* command, char* path, file_list* files,
                        host_realloc_fn grow) {
  TargetCall* call = &target;
  call->head.help_id = 604;
  call->head.help_libraries = "QVRNSYL2.HLP";
  WinLoadString(hab, module, kStrHelpTitle, sizeof call->help_title, call->help_title);
  // strncpy copies at most 511 bytes, so the 512th byte keeps whatever it held before.
  std::strncpy(call->window_title, window_title(hab, module, title).c_str(), kTextRoom - 1);
  Options options = default_options();
  const auto* bytes = static_cast<const uint8_t*>(record);
  // A missing record, a zero-length record or one that starts with a NUL is not validated, and the
  // defaults apply: no prompt and empty parameters.
  if (bytes != nullptr && record_size != 0 && bytes[0] != 0 &&
      validate_record(call->head, std::span<const uint8_t>(bytes, record_size), options) != 0)
    return support::finish_call(&call->head, 8);
  std::strncpy(call->parameters, options.parameters.c_str(), kTextRoom - 1);
  // options outlives every use of this pointer, because the dialog is modal and returns before
  // this function does.
  call->record = &options;
  if (options.prompt()) {
    WinDlgBox(HWND_DESKTOP, owner, prompt_proc, module, kDlgPrompt, call);
    // The help instance created in WM_INITDLG is destroyed once the dialog has ended.
    if (call->head.help_instance != 0) {
      WinDestroyHelpInstance(call->head.help_instance);
      call->head.help_instance = 0;
    }
  }
  uint32_t size = command_size;
  // The prompt's answer, or else the record's parameters, becomes the command. If growing fails,
  // 6709 is shown and the 8 is passed on.
  uint32_t result = compose_analyze_command(call->parameters, &command, &size, grow, files, path);
  if (result != 0) show(call->head, kMsgNoMemory);
  return support::finish_call(&call->head, result);
}

}  // namespace
}  // namespace analyzeopt
