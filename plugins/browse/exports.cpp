// The OPTIONS and TARGET exports of the browse plug-in: the two-page
// notebook over the browse record and the browser's parameters.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "qvrnybw2.h"

namespace browseopt {

namespace {

// Resource ids of the notebook dialog, its notebook control and its icon, handed to the support
// library through kLayout.
constexpr ULONG kDlgFrame = 500, kNotebook = 501, kIcon = 504;
// Message ids passed to show(); styles.cpp gives each of them an entry with its icon and buttons,
// and the Yes/No ones (6706, 6707, 6718) are the discard, default and reset questions in kLayout.
constexpr ULONG kMsgPathLength = 2050, kMsgQuoteRefused = 2061, kMsgOptionMask = 2065, kMsgDiscard = 6706,
                kMsgDefault = 6707, kMsgNoMemory = 6709, kMsgReset = 6718, kMsgNoHelp = 8004;
// String resource ids handed to run_options_book for the help title, the title suffix and the
// caption.
constexpr ULONG kStrTitleSuffix = 6004, kStrHelpTitle = 6005, kStrCaption = 6006;
// Command ids of a page's Reset and Default buttons: page_proc compares the first short of
// WM_COMMAND against them, and kLayout passes the same ids to the support library.
constexpr USHORT kPageReset = 113, kPageDefault = 114;
// kListRoom is the buffer store reads an entry field into; page_proc limits each field to
// kListRoom - 1 characters, so the text and its NUL always fit.
constexpr ULONG kTextRoom = 260, kListRoom = 1300;
// Bytes added to the host's command buffer on each retry in FDLQUERYBROWSETARGET.
constexpr ULONG kGrowStep = 2000;

// The library's start: the lead-byte table of the current code page.
__attribute__((constructor)) void plugin_start() { support::dbcs_init(); }

// Looks the message up in the browse style table; validate_record compares the result against
// MBID_YES.
ULONG show(support::message_context& head, ULONG id) {
  return support::show_message_id(head, browse_message_styles(), id);
}

// The host's record checked: out gets the options to use; 0, or 8 refused.
uint32_t validate_record(support::message_context& head, std::span<const uint8_t> record, Options& out) {
  // relocate_options assigns out only when it returns 0, so until then out holds the defaults.
  out = default_options();
  ULONG refusal = 0;
  // A current record goes through relocation, and a failed offset, string or value check there
  // becomes kMsgBadRecord. A wrong version gets kMsgBadVersion. A record under 72 bytes or without
  // the signature also gets kMsgBadRecord.
  switch (classify_record(record)) {
    case RecordKind::current:
      if (relocate_options(record, out) == 0) return 0;
      refusal = kMsgBadRecord;
      break;
    case RecordKind::bad_version: refusal = kMsgBadVersion; break;
    default: refusal = kMsgBadRecord; break;
  }
  out = default_options();
  // Both messages are Yes/No in the style table: Yes returns 0 and the caller goes on with the
  // defaults in out; any other answer returns 8.
  return show(head, refusal) == MBID_YES ? 0 : 8;
}

// The context new_options_book allocates. browse_book casts an options_notebook reference to the
// whole struct, so book must stay the first member.
struct BrowseBook {
  support::options_notebook book;  // first: finish_call frees the whole context
  char caption[kTextRoom];
  char help_title[kTextRoom];
  ULONG* size;
  // The record's length as the host passed it; start reads only this many bytes of record.
  ULONG size_at_entry;
  void* record;
  host_realloc_fn grow;
  // Set by start from the system's maximum path length; store passes it to the directory and mask
  // checks.
  uint32_t max_path;
  struct Data {
    // shown is what the pages were filled from and what Reset returns to; defaults is what Default
    // fills in; working collects each stored page and is what save serialises.
    Options shown, defaults, working;
  };
  Data* data;
};

// Valid only when nb is the book member at the start of a BrowseBook.
BrowseBook& browse_book(support::options_notebook& nb) { return *reinterpret_cast<BrowseBook*>(&nb); }

bool start(support::options_notebook& nb) {
  BrowseBook& book = browse_book(nb);
  if (!nb.use_defaults) {
    // A null record gives an empty span; classify_record finds it shorter than 72 bytes, so the
    // user is asked about a bad record rather than a null pointer being read.
    const std::span<const uint8_t> record(static_cast<const uint8_t*>(book.record),
                                          book.record != nullptr ? book.size_at_entry : 0);
    if (validate_record(nb.head, record, book.data->shown) != 0) return false;
  }
  ULONG value = 0;
  // Hard-error and exception pop-ups are switched off only around the query and switched back on
  // straight after it.
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  APIRET rc = DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &value, sizeof value);
  DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
  if (rc != NO_ERROR) {
    // The failing return code becomes the message's insert.
    nb.head.rc_insert = rc;
    show(nb.head, kMsgPathLength);
    return false;
  }
  book.max_path = value;
  // store writes only the fields of the page it stores, so a page never stored keeps the values
  // shown on entry.
  book.data->working = book.data->shown;
  return true;
}

bool save(support::options_notebook& nb) {
  BrowseBook& book = browse_book(nb);
  // The no-memory message is owned by the notebook's frame.
  nb.head.owner = nb.frame;
  const std::vector<uint8_t> record = serialise_options(book.data->working);
  if (!support::store_record(book, record)) {
    show(nb.head, kMsgNoMemory);
    return false;
  }
  return true;
}

// Positional: the ids above, then the unlabelled resource values, the start and save callbacks the
// support library calls, and the Reset and Default button ids.
const support::notebook_layout kLayout = {
    kDlgFrame, kNotebook, kIcon, 120, 121, 124, 122, 123, kMsgDiscard, kMsgReset, kMsgDefault, 500, 602, 80,
    start, save, kPageReset, kPageDefault,
};

// ---- Pages -----------------------------------------------------------------

struct Radio {
  // A run of count radio buttons with consecutive ids from first, for the 16-bit choice at header
  // offset field; button first + i stands for choice i.
  USHORT first;
  uint8_t count;
  size_t field;
};
struct Entry {
  // An entry field's id and the string of Options it edits.
  USHORT id;
  StringIndex string;
};

// Page 502 has the four choices, any other page the verbosity. For example, variables uses buttons
// 80..83 for choices 0..3, and verbosity uses 106..108 for 0..2, matching the ranges check_values
// accepts.
const std::vector<Radio>& radios(ULONG page) {
  static const std::vector<Radio> program = {{80, 4, kVariables}, {84, 2, kEnumerators}, {88, 2, kTypedefs},
                                             {86, 2, kMacros}};
  static const std::vector<Radio> list = {{106, 3, kVerbosity}};
  return page == 502 ? program : list;
}
// The exclude-header field is on page 502; the three directory and mask fields are on the other
// page.
const std::vector<Entry>& entries(ULONG page) {
  static const std::vector<Entry> program = {{110, kExcludeHeaders}};
  static const std::vector<Entry> list = {{109, kBrowserDirs}, {111, kFileMasks}, {112, kSourceDirs}};
  return page == 502 ? program : list;
}

bool checked(HWND page, USHORT id) {
  return SHORT1FROMMR(WinSendDlgItemMsg(page, id, BM_QUERYCHECK, nullptr, nullptr)) == 1;
}

// The button whose index equals the stored choice is checked and the others cleared, so a choice
// beyond count leaves none checked.
void fill(HWND page, const Options& from) {
  const ULONG id = WinQueryWindowUShort(page, QWS_ID);
  for (const Radio& r : radios(id))
    for (uint8_t i = 0; i < r.count; ++i)
      WinSendDlgItemMsg(page, static_cast<USHORT>(r.first + i), BM_SETCHECK,
                        MPFROMSHORT(from.choice(r.field) == i ? 1 : 0), nullptr);
  for (const Entry& e : entries(id)) WinSetDlgItemText(page, e.id, from.strings[e.string].c_str());
}

MRESULT refuse(HWND page, USHORT id, ULONG message, BrowseBook& book, const std::string& insert) {
  // The insert pointer must outlive this call, so the text is kept in a per-thread string until
  // the next refusal.
  static thread_local std::string shown;
  shown = insert;
  book.book.head.text_insert = shown.c_str();
  return support::refuse_field(page, id, message);
}

// A list check of the support library refused: the page turns to itself
// and the field gets the focus.
MRESULT refused_list(HWND page, USHORT id, BrowseBook& book) {
  // Turns the notebook to the refusing page if the book knows it, then posts focus to the field;
  // returning 1 tells the caller the store was refused.
  const int index = support::page_index(book.book, page);
  if (index >= 0) WinPostMsg(book.book.notebook, BKM_TURNTOPAGE, MPFROMLONG(book.book.page_id[index]), nullptr);
  WinPostMsg(page, support::kPageFocus, MPFROMSHORT(id), nullptr);
  return MRFROMLONG(1);
}

// Reads every field, refuses text the browser could not take, then runs the support library's path
// checks. Only after all of these pass does it write the radios and texts into working, so a
// refused page leaves working as it was.
MRESULT store(HWND page, BrowseBook& book) {
  const ULONG id = WinQueryWindowUShort(page, QWS_ID);
  Options& w = book.data->working;
  std::vector<std::string> texts;
  for (const Entry& e : entries(id)) {
    // Zero-filled, and the field's limit is kListRoom - 1, so the text read back is always
    // NUL-terminated.
    std::vector<char> buffer(kListRoom, '\0');
    WinQueryDlgItemText(page, e.id, static_cast<LONG>(buffer.size()), buffer.data());
    support::trim_blanks(buffer.data());
    texts.emplace_back(buffer.data());
  }
  // Entries the browser could not take as they stand.
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string entry;
    // Only the file-mask field is checked as masks. For example, the mask "-Fvnone" returns 2,
    // which gives kMsgOptionMask with "-Fvnone" as the insert; 1 (a stray quote or a line end)
    // gives kMsgQuoteRefused.
    if (int why = value_refusal(texts[i], entries(id)[i].string == kFileMasks, &entry); why != 0)
      return refuse(page, entries(id)[i].id, why == 1 ? kMsgQuoteRefused : kMsgOptionMask, book, entry);
  }
  book.book.head.owner = book.book.frame;
  for (size_t i = 0; i < texts.size(); ++i) {
    const Entry& e = entries(id)[i];
    // Empty fields and the masks skip the path checks; the masks were already checked word by word
    // above.
    if (texts[i].empty() || e.string == kFileMasks) continue;
    support::path_list_check c{&book.book.head, book.max_path, texts[i].c_str()};
    // The exclude-header list is checked as file masks and the other lists as directory lists,
    // each against max_path.
    const int result = e.string == kExcludeHeaders ? support::validate_file_masks(c, browse_message_styles())
                                                   : support::validate_directory_list(c, browse_message_styles());
    if (result != 0) return refused_list(page, e.id, book);
  }
  for (const Radio& r : radios(id)) {
    uint32_t value = 0;
    // The last checked button wins; with none checked the choice is 0.
    for (uint8_t i = 0; i < r.count; ++i)
      if (checked(page, static_cast<USHORT>(r.first + i))) value = i;
    w.set_choice(r.field, value);
  }
  // The trimmed field text is stored as typed, not split into entries.
  for (size_t i = 0; i < texts.size(); ++i) w.strings[entries(id)[i].string] = texts[i];
  return MRFROMLONG(0);
}

MRESULT EXPENTRY page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    // mp2 is the notebook the page was created with; later messages find it again through
    // notebook_of.
    WinSetWindowPtr(hwnd, QWL_USER, mp2);
    auto* nb = static_cast<support::options_notebook*>(mp2);
    if (nb != nullptr) {
      support::associate_help(hwnd, nb->head, browse_message_styles());
      for (const Entry& e : entries(WinQueryWindowUShort(hwnd, QWS_ID))) {
        WinSendDlgItemMsg(hwnd, e.id, EM_SETTEXTLIMIT, MPFROMSHORT(kListRoom - 1), nullptr);
        // Entry fields are subclassed only when the code page has double-byte characters.
        if (support::dbcs_active) support::subclass_entry_field(WinWindowFromID(hwnd, e.id));
      }
      fill(hwnd, browse_book(*nb).data->shown);
    }
    return MRFROMLONG(1);
  }
  support::options_notebook* nb = support::notebook_of(hwnd);
  // Messages that arrive before the notebook is known go straight to the default procedure.
  if (nb == nullptr) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  BrowseBook& book = browse_book(*nb);
  MRESULT answer = nullptr;
  // The support library handles its own page messages first and supplies the answer.
  if (support::page_message(hwnd, msg, mp1, mp2, &answer)) return answer;
  switch (msg) {
    case WM_CONTROL:
      return MRFROMLONG(0);
    case WM_COMMAND: {
      const int index = support::page_index(*nb, hwnd);
      // Reset acts only on a page marked changed and clears the mark; Default always refills and
      // marks the page changed, even when the defaults equal what was shown.
      if (SHORT1FROMMP(mp1) == kPageReset && index >= 0 && nb->changed[index] != 0) {
        fill(hwnd, book.data->shown);
        nb->changed[index] = 0;
      } else if (SHORT1FROMMP(mp1) == kPageDefault) {
        fill(hwnd, book.data->defaults);
        if (index >= 0) nb->changed[index] = 1;
      }
      return MRFROMLONG(0);
    }
    case support::kPageStore:
      return store(hwnd, book);
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Both pages share page_proc, which tells them apart by the page window's id.
constexpr support::notebook_page kPages[] = {
    {0x140, page_proc, 502, 502, 6000},
    {0x140, page_proc, 503, 503, 6001},
};

struct TargetCall {
  // The call context of the target export, allocated by new_target_call.
  support::message_context head;  // first: finish_call frees the whole context
  char caption[kTextRoom];
};

}  // namespace

}  // namespace browseopt

// Returns 8 when the owner has no anchor block or the book cannot be allocated. All three option
// sets start as the defaults; start later replaces shown from the record unless use_defaults is
// set.
extern "C" ULONG FDLQUERYBROWSEOPTIONS(HWND owner, HMODULE module, const char*, const char* title,
                                       const host_action*, ULONG use_defaults, ULONG* size, void* record,
                                       host_realloc_fn grow, ULONG) {
  using namespace browseopt;
  HAB hab = WinQueryAnchorBlock(owner);
  if (hab == 0) return 8;
  auto* book = support::new_options_book<BrowseBook>(hab, module, owner, title, use_defaults, size, record, grow);
  if (book == nullptr) return 8;
  BrowseBook::Data* data = book->data;
  data->defaults = default_options();
  data->shown = data->defaults;
  data->working = data->defaults;
  support::options_notebook& nb = book->book;
  nb.layout = &kLayout;
  nb.pages = kPages;
  // Must match the two entries of kPages.
  nb.page_count = 2;
  nb.styles = browse_message_styles();
  return support::run_options_book(book, owner, title, {600, "QVRNYBW2.HLP QVRNCPRC.HLP", kStrHelpTitle, kStrTitleSuffix, kStrCaption, kMsgNoHelp});
}

extern "C" ULONG FDLQUERYBROWSETARGET(void**, HWND owner, HMODULE module, const char*, const char* title, ULONG,
                                      ULONG record_size, void* record, ULONG command_size, char* command, ULONG,
                                      char*, file_list* files, name_list*, name_list*, host_realloc_fn grow,
                                      host_notify_fn, ULONG) {
  using namespace browseopt;
  HAB hab = WinQueryAnchorBlock(owner);
  if (hab == 0) return 8;
  auto* call = support::new_target_call<TargetCall>(hab, module, owner, title, kStrCaption);
  if (call == nullptr) return 8;
  try {
    Options options = default_options();
    const auto* bytes = static_cast<const uint8_t*>(record);
    // A null or empty record, or one whose first byte is NUL, is taken as absent and the defaults
    // are used without a message.
    if (bytes != nullptr && record_size != 0 && bytes[0] != 0 &&
        validate_record(call->head, std::span<const uint8_t>(bytes, record_size), options) != 0)
      return support::finish_call(&call->head, 8);
    // Composes into the host's buffer and, if the text does not fit, asks the host to grow it by
    // kGrowStep and tries again. For example, with 100 bytes the buffer grows to 2100 before the
    // second try. A null grow or command, or a failed grow, shows no-memory and returns 8.
    for (;;) {
      if (command != nullptr && command_size > 0 &&
          compose_browse_command(options, command_size, command, files) == 0)
        return support::finish_call(&call->head, 0);
      char* grown = grow != nullptr && command != nullptr
                        ? static_cast<char*>(grow(command, command_size + kGrowStep))
                        : nullptr;
      if (grown == nullptr) {
        show(call->head, kMsgNoMemory);
        return support::finish_call(&call->head, 8);
      }
      command = grown;
      command_size += kGrowStep;
    }
  } catch (const std::bad_alloc&) {
    return support::export_out_of_memory(&call->head, browse_message_styles());
  }
}
