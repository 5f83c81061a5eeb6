// The OPTIONS export: the compile notebook's context, the record check at
// start-up, OK (the record back to the host and the options entry into the
// project file) and the conflicts dialog.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "book.h"
#include "qvrnycx2.h"

namespace compile {

namespace {

// Resource ids of the notebook frame and of dialog 3900 with its title, list and Ignore button.
constexpr ULONG kDlgFrame = 505, kNotebook = 506, kIcon = 507, kDlgConflicts = 3900, kConflictTitle = 3109,
                kConflictList = 3910, kIgnoreConflict = 3911;
constexpr ULONG kStrTitleSuffix = 6008, kStrHelpTitle = 6009, kStrCaption = 6015;
constexpr ULONG kMsgPathLength = 2050, kMsgOpen = 2076, kMsgWrite = 2077,
                kMsgClose = 2079, kMsgNoWindow = 6702, kMsgDiscard = 6706, kMsgDefault = 6707, kMsgNoMemory = 6709,
                kMsgReset = 6718, kMsgHelp = 8001;
constexpr ULONG kTextRoom = 260;
constexpr size_t kEntryGrowStep = 2000;

// Shows a message with the compile plug-in's styles and returns the button pressed;
// validate_record compares it with MBID_YES.
ULONG show(support::message_context& head, ULONG id) {
  return support::show_message_id(head, compile_message_styles(), id);
}

// Declared ahead so that kLayout can name them; the notebook reaches both only through nb.layout.
bool start(support::options_notebook& nb);
bool save(support::options_notebook& nb);

constexpr support::notebook_layout kLayout = {
    kDlgFrame, kNotebook, kIcon, 125, 126, 129, 127, 128, kMsgDiscard, kMsgReset, kMsgDefault, 1000, 151, 3210,
    start, save,
};

// Returns false, which stops the start-up, when the user refuses a bad record or when the maximum
// path length cannot be read. With use_defaults set, the host's record is not read and current
// keeps the defaults.
bool start(support::options_notebook& nb) {
  CompileBook& book = compile_book(nb);
  if (!nb.use_defaults) {
    const std::span<const uint8_t> record(static_cast<const uint8_t*>(book.record), book.size_at_entry);
    if (validate_record(nb.head, record, book.data->current, false) != 0) return false;
  }
  ULONG max_path = 0;
  // Hard-error pop-ups are turned off only around the query and turned back on before rc is
  // checked, on both the success and the failure path.
  DosError(FERR_DISABLEHARDERR);
  APIRET rc = DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &max_path, sizeof max_path);
  DosError(FERR_ENABLEHARDERR);
  if (rc != NO_ERROR) {
    // The return code goes into the message's insert before 2050 is shown.
    nb.head.rc_insert = rc;
    show(nb.head, kMsgPathLength);
    return false;
  }
  book.max_path = max_path;
  // The pages store every field they show into a working record that
  // starts as the default one: the bytes no page shows keep the defaults.
  book.data->working = Options{default_header(), book.data->current.strings};
  return true;
}

MRESULT conflicts_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Dialog 3900's procedure: memory that cannot be had shows 6709 and ends the
// dialog as Cancel does (the OK ends, the notebook stays open).
MRESULT EXPENTRY conflicts_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // An allocation failure anywhere in the procedure is caught here, so it never crosses the
  // window-procedure boundary.
  try {
    return conflicts_message(hwnd, msg, mp1, mp2);
  } catch (const std::bad_alloc&) {
    // On WM_INITDLG the window pointer is not yet stored, so the book is taken from mp2 as
    // conflicts_message does; otherwise it comes from QWL_USER.
    auto* book = static_cast<CompileBook*>(msg == WM_INITDLG ? mp2 : WinQueryWindowPtr(hwnd, QWL_USER));
    if (book != nullptr) {
      // The owner is set to the dialog so the message box appears over it, then set back to the
      // notebook frame.
      book->book.head.owner = hwnd;
      show(book->book.head, kMsgNoMemory);
      book->book.head.owner = book->book.frame;
    }
    // Result 2 is the same as Cancel: save then returns false.
    WinDismissDlg(hwnd, 2);
    return MRFROMLONG(0);
  }
}

MRESULT conflicts_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Help-manager messages are handled first, but only once WM_INITDLG has stored the book; the
  // very first message finds no pointer and falls through.
  auto* book = static_cast<CompileBook*>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (book != nullptr) {
    MRESULT answer = nullptr;
    if (support::help_manager_message(hwnd, msg, book->book.head, compile_message_styles(), 151, &answer))
      return answer;
  }
  switch (msg) {
    case WM_INITDLG: {
      book = static_cast<CompileBook*>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, book);
      support::associate_help(hwnd, book->book.head, compile_message_styles());
      WinSetDlgItemText(hwnd, kConflictTitle, book->book.title);
      HWND list = WinWindowFromID(hwnd, kConflictList);
      // One list line for each string id that conflict_lines returns for the mask check_conflicts
      // filled.
      for (ULONG id : conflict_lines(book->conflicts))
        support::list_insert_string(list, id, book->book.head.hab, book->book.head.resource_module);
      support::reduce_system_menu(hwnd);
      support::center_window(hwnd);
      WinSetFocus(HWND_DESKTOP, hwnd);
      return MRFROMLONG(1);
    }
    case WM_COMMAND:
      // Dismiss results: 1 for Ignore, 2 for Cancel and close; save goes on only with 1.
      if (SHORT1FROMMP(mp1) == kIgnoreConflict) WinDismissDlg(hwnd, 1);
      else if (SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, 2);
      return MRFROMLONG(0);
    case WM_CLOSE:
      WinDismissDlg(hwnd, 2);
      return MRFROMLONG(0);
    case WM_CHAR:
      // Before the book is stored, the help key gets help instance 0.
      return support::dialog_help_key(hwnd, msg, mp1, mp2, book != nullptr ? book->book.head.help_instance : 0, 2000);
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Writes the options entry; the failure's message id, or 0.
ULONG write_entry(CompileBook& book, const Options& options, size_t record_length, HPROJECT project,
                  const char* key) {
  // Bits 2 and 3 of header byte 112 form the source-language field; when it holds 1, the entry is
  // the literal "C" of 2 bytes (with its NUL) instead of a composed string.
  if (((options.header[112] >> 2) & 3) == 1)
    return support::write_project_data(project, "QVRNOPTS", key, "C", 2) ? 0 : kMsgWrite;
  // The record's length plus 1024 bytes first; while the entry does not
  // fit, 2000 bytes more and composed again, as TARGET grows its command.
  size_t room = record_length + 1024;
  char* text = nullptr;
  size_t length = 0;
  for (;;) {
    // On the first pass text is null, so realloc allocates fresh memory.
    char* grown = static_cast<char*>(std::realloc(text, room));
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it is freed here before returning.
      std::free(text);
      return kMsgNoMemory;
    }
    text = grown;
    if (compose_options_string(options, room, text, &length) == 0) break;
    room += kEntryGrowStep;
  }
  ULONG failure = 0;
  if (!support::write_project_data(project, "QVRNOPTS", key, text, static_cast<uint32_t>(length)))
    failure = kMsgWrite;
  std::free(text);
  (void)book;
  return failure;
}

bool save(support::options_notebook& nb) {
  CompileBook& book = compile_book(nb);
  nb.head.owner = nb.frame;
  // Only when a conflict group is found does the user see dialog 3900; otherwise saving goes
  // straight on.
  if (check_conflicts(book.data->working, book.conflicts)) {
    ULONG answer = WinDlgBox(HWND_DESKTOP, nb.frame, conflicts_proc, nb.head.resource_module, kDlgConflicts, &book);
    nb.head.owner = nb.frame;
    // 0xFFFF or 0 from WinDlgBox means the dialog did not run and gets message 6702; any result
    // other than 1 (Ignore) stops the save.
    if (answer == 0xFFFF || answer == 0) {
      show(nb.head, kMsgNoWindow);
      return false;
    }
    if (answer != 1) return false;
  }
  const std::vector<uint8_t> record = serialise_options(book.data->working);
  // An empty serialised record is taken as an allocation failure.
  if (record.empty()) {
    show(nb.head, kMsgNoMemory);
    return false;
  }
  const ULONG length = static_cast<ULONG>(record.size());
  if (!support::reserve_record(book, length)) {
    show(nb.head, kMsgNoMemory);
    return false;
  }
  char* key = support::build_action_key(book.action != nullptr ? book.action->action_class : nullptr,
                                        book.action != nullptr ? book.action->title : nullptr, book.file_scope);
  if (key == nullptr) {
    show(nb.head, kMsgNoMemory);
    return false;
  }
  nb.head.text_insert = book.project;
  ULONG failure = 0;
  // The project file name is put into the message insert first, so an open, write or close failure
  // names the file.
  HPROJECT project = support::open_project_file(nb.head.hab, book.project);
  if (project == 0) {
    failure = kMsgOpen;
  } else {
    failure = write_entry(book, book.data->working, record.size(), project, key);
    // The file is closed even when the write failed; a close failure is reported only if nothing
    // failed before it.
    const bool closed = support::close_project_file(project) != 0;
    if (failure == 0 && !closed) failure = kMsgClose;
  }
  support::free_project_key(key);
  if (failure != 0) {
    nb.head.text_insert = book.project;
    show(nb.head, failure);
    return false;
  }
  // The host's record bytes and its size cell are written only after the project entry was written
  // and closed; every earlier failure returns false with them untouched.
  support::dbcs_memcpy(book.record, record.data(), record.size());
  *book.size = length;
  return true;
}

}  // namespace

uint32_t validate_record(support::message_context& head, std::span<const uint8_t> record, Options& out,
                         bool target) {
  // out holds the defaults from the start, so every return path leaves usable options in it.
  out = Options{default_header(), {}};
  // Only TARGET accepts a missing, empty or NUL-led record silently as the defaults.
  if (target && (record.data() == nullptr || record.empty() || record[0] == 0)) return 0;
  auto refuse = [&]() -> uint32_t {
    out = Options{default_header(), {}};
    // The user's Yes accepts the defaults and returns 0; any other answer returns 8. In both cases
    // out is reset first, because a failed relocation or conversion may have written into it.
    return show(head, kMsgBadRecord) == MBID_YES ? 0 : 8;
  };
  if (record.data() == nullptr) return refuse();
  switch (classify_record(record)) {
    case RecordKind::current:
      return relocate_options(record, out) == 0 ? 0 : refuse();
    case RecordKind::older:
      return convert_options_101001(record, out) == 0 ? 0 : refuse();
    case RecordKind::oldest: {
      // The oldest format asks before converting, with "101000" as the message insert; the insert
      // is cleared afterwards so later messages do not carry it. A No, or a failed conversion,
      // goes on to the bad-record question.
      head.text_insert = "101000";
      const ULONG answer = show(head, kMsgConvertOld);
      head.text_insert = nullptr;
      if (answer == MBID_YES && convert_options_101000(record, out) == 0) return 0;
      return refuse();
    }
    case RecordKind::bad:
    default:
      return refuse();
  }
}

}  // namespace compile

extern "C" ULONG FDLQUERYCOMPILEOPTIONS(HWND owner, HMODULE module, const char* project, const char* title,
                                        const host_action* action, ULONG use_defaults, ULONG* size, void* record,
                                        host_realloc_fn grow, ULONG file_scope) {
  using namespace compile;
  HAB hab = WinQueryAnchorBlock(owner);
  // 8 when the owner has no anchor block or the notebook context cannot be made.
  if (hab == 0) return 8;
  auto* book = support::new_options_book<CompileBook>(hab, module, owner, title, use_defaults, size, record, grow);
  if (book == nullptr) return 8;
  CompileBook::Data* data = book->data;
  // All three option sets start as the defaults; start later replaces current from the host's
  // record unless use_defaults is set.
  data->defaults = Options{default_header(), {}};
  data->current = data->defaults;
  data->working = data->defaults;
  support::options_notebook& nb = book->book;
  nb.layout = &kLayout;
  nb.pages = compile_pages();
  nb.page_count = kPageCount;
  nb.styles = compile_message_styles();
  book->project = project;
  book->action = action;
  book->file_scope = file_scope;
  // The help files, string ids and message id go to run_options_book, whose result is returned to
  // the host.
  return support::run_options_book(book, owner, title, {609, "QVRNYCX.HLP QVRNCPRC.HLP", kStrHelpTitle, kStrTitleSuffix, kStrCaption, kMsgHelp});
}
