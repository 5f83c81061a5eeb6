// The option plug-ins' support library, a static library that each plug-in
// carries: string routines that keep double-byte characters whole, name
// lists packed into the host's buffers, the project-file wrappers and keys.
//
// The lead-byte table is filled once by dbcs_init from the current code
// page's lead-byte ranges; with no lead bytes every routine that has a C
// library counterpart gives that counterpart's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fendrel/fendrel.h"

namespace support {

// 1 for a lead byte of the current code page, 0 otherwise.
extern unsigned char dbcs_lead_table[256];
// 1 when the code page has at least one lead-byte range.
extern uint32_t dbcs_active;

// Fills the table from DosQueryDBCSEnv; returns dbcs_active. A failed query
// leaves the table empty.
uint32_t dbcs_init();

void* dbcs_memcpy(void* dst, const void* src, size_t length);
// The text as a buffer of room bytes holds it: at most room - 1 bytes copied
// with dbcs_memcpy, so a character the cut splits leaves a blank.
std::string dbcs_cut(std::string_view text, size_t room);
void* dbcs_memmove(void* dst, const void* src, size_t length);
int dbcs_memicmp(const void* a, const void* b, size_t length);
void* dbcs_memchr(const void* buffer, int ch, size_t length);
char* dbcs_strchr(const char* s, int ch);
char* dbcs_strrchr(const char* s, int ch);
char* dbcs_strstr(const char* s, const char* pattern);
size_t dbcs_strcspn(const char* s, const char* set);
char* dbcs_strpbrk(const char* s, const char* set);
// The last single-byte character of s that is one of set's bytes; a cut
// character at the end of s is overwritten with a blank.
char* dbcs_strrpbrk(char* s, const char* set);
char* dbcs_strtok(char* s, const char* set);
int dbcs_stricmp(const char* a, const char* b);
int dbcs_strnicmp(const char* a, const char* b, size_t count);
char* dbcs_strlwr(char* s);
char* dbcs_strupr(char* s);
long dbcs_strtol(const char* text, char** end, int base);
// Start of the character that ends just before current.
const char* dbcs_prev_char(const char* start, const char* current);
// 0 when a cut character (a lead byte at the end, or before a NUL) is found,
// else 1; position receives its 1-based position, and with cut set a NUL is
// written over it.
int dbcs_check_buffer(char* buffer, size_t length, uint32_t* position, int cut);
int dbcs_check_string(char* s, uint32_t* position, int cut);

// Fills the lead-byte table from explicit (first, last) pairs ended by a
// (0, 0) pair, as dbcs_init does from the system's answer.
uint32_t dbcs_set_ranges(const unsigned char* pairs, size_t size);

// Searches of text walking whole characters, for splitting names and lists:
// the position of the first single-byte character of text that is one of
// set's bytes at or after from (a character start), or of the last one;
// std::string_view::npos when there is none. A byte inside a double-byte
// character never matches, and a cut character ends the walk.
size_t dbcs_find_first_of(std::string_view text, std::string_view set, size_t from = 0);
size_t dbcs_find_last_of(std::string_view text, std::string_view set);

// ---- Name lists --------------------------------------------------------------

// A node of a name list in plug-in memory; the list owns nodes and names.
struct name_node {
  name_node* next;
  char* name;
};

// A node holding a copy of name, or null (nothing left allocated).
name_node* new_name_node(const char* name);
// Appends a copy of name at the end; null when memory fails (list unchanged).
name_node* append_name(name_node** list, const char* name);
// Frees every node; returns null for the caller to store back.
name_node* free_name_list(name_node* list);
// Writes list into the host's name list, growing it through grow (asked for
// the name area's size) when its capacity is below the names' total + 1.
// 0, or 8 when grow returns null (the count stays 0). An empty list leaves
// the name area as it was and calls nothing.
uint32_t pack_name_list(name_list** buffer, const name_node* list, host_realloc_fn grow);

// ---- Project files -----------------------------------------------------------

HPROJECT open_project_file(HAB hab, const char* project_file);
uint32_t query_project_data(HPROJECT project, const char* application, const char* key, void* buffer,
                            uint32_t* size);
uint32_t write_project_data(HPROJECT project, const char* application, const char* key, const void* data,
                            uint32_t length);
uint32_t delete_project_data(HPROJECT project, const char* application, const char* key);
uint32_t close_project_file(HPROJECT project);

// "QVRN::" "FILE::" or "PRJ::", then name (project key) or class "::" title
// (action key); a missing part is left out. A heap string, null when memory
// fails; freed with free_project_key.
char* build_project_key(const char* name, uint32_t file_scope);
char* build_action_key(const char* action_class, const char* title, uint32_t file_scope);
void free_project_key(char* key);

// ---- Messages and help ------------------------------------------------------

// The head of every plug-in call's context, read and written by the message
// and help routines.
struct message_context {
  HAB hab;
  HWND help_instance;        // 0 when there is none
  HMODULE resource_module;   // the plug-in's strings, dialogs and help table
  const char* title;         // help window title, then the caption of message boxes
  const char* help_libraries;  // blank-separated
  HWND owner;                // owner of message boxes
  ULONG help_id;             // help table id, then a message box's window (help) id
  ULONG message_id;          // string id of the text
  ULONG rc_insert;           // for a "%lu" in the text
  const char* text_insert;   // for a "%s" in the text
  ULONG result;              // the last message box's result
  bool zero_window_ids;      // boxes get window id 0, but for a page's refused field
};

// A row of a plug-in's message style table.
struct message_style {
  ULONG id;
  ULONG icon_buttons;  // MB_ICON... | MB_OK, MB_YESNO, MB_ENTER
  bool text_insert;    // the text has a "%s" (the return code fills "%lu")
  bool help;           // false: never a Help button
};

// Loads the text of context.message_id (at most 260 bytes with its NUL),
// fills its inserts as the id's row says (a long insert is cut so that the
// text keeps its 260 bytes), and shows it modal to context.owner with the
// row's icon and buttons; MB_HELP when there is a help instance and the row
// allows it. An id without a row: no icon, OK, the text as loaded. The
// result is stored in the context and returned.
ULONG show_message(message_context& context, std::span<const message_style> styles);
// Sets the message id to id and the help id to id (0 with zero_window_ids),
// then show_message.
ULONG show_message_id(message_context& context, std::span<const message_style> styles, ULONG id);
// Before a context exists: string 6709 with caption, MB_ICONHAND | MB_ENTER;
// returns 8.
uint32_t report_no_memory(HAB hab, HMODULE module, HWND owner, const char* caption);
// The help instance for the context (help table context.help_id in the
// resource module, title, libraries), or 0 with the help manager's return
// code in context.rc_insert.
HWND create_help(message_context& context);
// Associates the context's help instance with hwnd; message 8001 on failure.
void associate_help(HWND hwnd, message_context& context, std::span<const message_style> styles);
// The help manager's messages to a notebook frame or one of its dialogs:
// HM_ERROR shows 8002 (owner hwnd) when the context has a help instance and
// answers 0; HM_HELPSUBITEM_NOT_FOUND answers 0; HM_QUERY_KEYS_HELP answers
// keys_panel. True when msg was one of them, its answer in *result.
bool help_manager_message(HWND hwnd, ULONG msg, message_context& context, std::span<const message_style> styles,
                          USHORT keys_panel, MRESULT* result);
// The end of an export call whose context (head: message_context) was made
// with calloc: destroys the help instance, frees the context and returns
// result, so that an export ends with `return finish_call(context, rc);`.
uint32_t finish_call(message_context* context, uint32_t result);

// A TARGET export's context: a Call made with calloc (a message_context
// `head` first, then a `caption` buffer), its head filled in for the owner
// and the plug-in's resource module, titled with string caption_id. Null
// after the no-memory box when it cannot be allocated.
template <class Call>
Call* new_target_call(HAB hab, HMODULE module, HWND owner, const char* title, ULONG caption_id) {
  auto* call = static_cast<Call*>(std::calloc(1, sizeof(Call)));
  if (call == nullptr) {
    report_no_memory(hab, module, owner, title);
    return nullptr;
  }
  call->head.hab = hab;
  call->head.resource_module = module;
  call->head.owner = owner;
  WinLoadString(hab, module, caption_id, sizeof call->caption, call->caption);
  call->head.title = call->caption;
  return call;
}

// ---- Numbers, paths and lists ------------------------------------------------

int has_non_digit(const char* text, int length);
int is_absolute_path(const char* path);
int is_directory(const char* path);
enum : int { kPathDirectory = 0, kPathOtherFailure = 3, kPathFile = 4, kPathInvalid = 5, kPathNotFound = 6 };
// What path names (kPath...), with the system's return code in *rc.
int path_kind(const char* path, APIRET* rc);
APIRET find_first_file(const char* pattern);
// Cuts the directory's trailing separators, then appends '\' and name in
// place (the buffer must hold them).
int join_path(char* directory, const char* name);
// Removes leading and trailing blanks (and double-byte blanks with DBCS);
// returns the new length.
size_t trim_blanks(char* buffer);

// The argument of the three list checks.
struct path_list_check {
  message_context* context;
  uint32_t max_path_length;  // the system's, exclusive
  const char* list;          // elements separated by ';' or line feeds
};
// Each returns 0 when the list is accepted: 1 an element too long (20005),
// 2 no memory, 3 an unexpected return code (2051), 4 a file for a directory
// (20004), 5 an invalid name (20003), 6 the user declined a missing element
// (20007, or 6719 for a mask matching nothing).
int validate_directory_list(path_list_check& check, std::span<const message_style> styles);
int validate_path_list(path_list_check& check, std::span<const message_style> styles);
int validate_file_masks(path_list_check& check, std::span<const message_style> styles);

// ---- Multi-line entry fields, list boxes, entry fields, dialogs ---------------

// The text limit of a multi-line entry field.
constexpr LONG kMleTextLimit = 1999;
// Text limit 1999, no line-end translation.
void mle_init(HWND mle);
// The text and the number of lines; an empty field sets the count to 0 and
// leaves the buffer alone. The buffer holds the field's text limit (1999,
// or the larger limit a page set for a long stored text) and the NUL.
void mle_query_text(HWND mle, char* buffer, USHORT* line_count);
void mle_set_text(HWND mle, const char* text);
void mle_clear(HWND mle);
// Inserts string string_id of module (260 bytes) at the end.
void list_insert_string(HWND list, ULONG string_id, HAB hab, HMODULE module);
// Replaces the items by strings first_id to last_id and selects selected_id.
void list_fill_strings(HWND list, ULONG first_id, ULONG last_id, ULONG selected_id, HAB hab, HMODULE module);
// Entry-field subclass: when the field loses the focus or gets Enter, a lone
// lead byte at the end of its text is cut. subclass_entry_field installs it,
// keeping the previous procedure in the field's QWL_USER word.
MRESULT EXPENTRY dbcs_entry_field_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void subclass_entry_field(HWND field);
// At WM_INITDLG of a frame dialog: removes the system-menu items that do not
// apply (Size without a sizing border, disabled Minimize, Hide, Maximize,
// then Restore, and a separator left in front of Close).
void trim_system_menu(HWND dialog);
// Leaves only Move and Close in a dialog's system menu.
void reduce_system_menu(HWND dialog);
// Moves the window to the middle of the screen, on top, and shows it.
void center_window(HWND hwnd);
// F2 without Alt, Ctrl or Shift posts HM_DISPLAY_HELP for panel and returns
// 1; anything else goes to WinDefDlgProc.
MRESULT dialog_help_key(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, HWND help_instance, USHORT panel);

// ---- Notebooks -----------------------------------------------------------------

// Inserts a page at the end with its tab text (and status text unless 0),
// raises max_tab_size (width, height) to the tab text's size on hps, loads
// the page dialog (owner the notebook, creation parameter the frame's
// QWL_USER word) and attaches it; returns the page id, the window in *page.
ULONG insert_notebook_page(HWND frame, HWND notebook, HMODULE module, ULONG tab_text_id, ULONG status_text_id,
                           ULONG page_dialog_id, PFNWP page_proc, HPS hps, USHORT tab_style, ULONG max_tab_size[2],
                           HWND* page);
// Major and minor tabs of width + 2 average characters by height + 3
// descenders; square page buttons of SV_CYMINMAXBUTTON.
void size_notebook_tabs(HWND notebook, LONG height, LONG width);
// Page and tab backgrounds in the dialog background colour.
void color_notebook(HWND notebook);
void set_status_text(HWND notebook, HMODULE module, ULONG string_id, ULONG page_id);
// At WM_PAINT of a notebook frame: the notebook keeps its left and bottom
// edges (the buttons lie below it) and grows or shrinks so that its right and
// top edges keep, from the dialog's client area, the margin its left edge has.
void fit_notebook(HWND dialog, HWND notebook);
// Alt+Down: the focus to the top page's saved focus window (1), or old_proc
// when there is no page window.
MRESULT focus_top_page(HWND notebook, ULONG msg, MPARAM mp1, MPARAM mp2, PFNWP old_proc);
// BKN_PAGESELECTED: the focus to the new page's saved focus window (0), else
// default_proc.
MRESULT focus_selected_page(HWND hwnd, ULONG msg, MPARAM mp1, const PAGESELECTNOTIFY* select, HWND notebook,
                            PFNWP default_proc);

// Cuts trailing blanks, '/' and '\' (and double-byte blanks when DBCS is
// active) in place; a trailing double-byte character of another kind stays.
void trim_trailing_separators(char* buffer);

}  // namespace support

// ---- Options notebook frame and page protocol (optbook.cpp) -------------------
// One modal frame dialog holding a notebook of option pages and the buttons
// OK, Reset, Default, Cancel and Help; each plug-in fills a page table and
// the identifiers, and supplies the start and save steps.

namespace support {

// A row of a plug-in's page table, in insertion order.
struct notebook_page {
  USHORT style;      // 0x141 major with status line, 0x181 minor, 0x140 major without
  PFNWP proc;        // the page's dialog procedure
  ULONG dialog;      // page dialog id
  USHORT help_base;  // F2 in the page shows this panel
  ULONG tab_text;    // string id
};

constexpr size_t kMaxNotebookPages = 16;

// Messages of the page protocol.
constexpr ULONG kPageStore = WM_USER + 1;    // validate and store; 1 refused, 0 stored
constexpr ULONG kFrameStart = WM_USER + 2;   // posted by the frame's WM_INITDLG
constexpr ULONG kPageFocus = WM_USER + 3;    // posted after a page turn: mp1 the control to focus
constexpr USHORT kCmdResetPage = 116, kCmdDefaultPage = 117;

struct options_notebook;

// A plug-in's identifiers and steps for its notebook.
struct notebook_layout {
  ULONG frame_dialog, notebook, icon;
  USHORT ok, reset, defaults, cancel, help;
  ULONG msg_discard, msg_reset, msg_default;
  USHORT frame_panel;   // F2, BKN_HELP and the notebook's F2
  USHORT keys_panel;    // HM_QUERY_KEYS_HELP
  USHORT first_focus;   // the control of the first page that gets the focus (0: none)
  // At kFrameStart, before the notebook is built: false ends the dialog with
  // 0xFFFF (validation refused, no path length).
  bool (*start)(options_notebook& book);
  // OK after every page stored: true ends the dialog with 1.
  bool (*save)(options_notebook& book);
  // The pages' "Reset page" and "Default" buttons: Reset and Default send
  // them to every page; the reset button is each page's saved focus.
  USHORT page_reset = kCmdResetPage, page_default = kCmdDefaultPage;
};

// The head of a plug-in's notebook context (which must start with it, so
// that finish_call frees it).
struct options_notebook {
  message_context head;
  const notebook_layout* layout;
  const notebook_page* pages;
  size_t page_count;
  std::span<const message_style> styles;
  uint32_t use_defaults;
  char title[512];  // the frame's title, in the plug-in's room (notebook_call_texts)
  HWND frame, notebook;
  PFNWP notebook_proc;  // the notebook control's own procedure
  HWND page_window[kMaxNotebookPages];
  ULONG page_id[kMaxNotebookPages];
  ULONG changed[kMaxNotebookPages];
  LONG min_track_cx, min_track_cy;
  // Memory ran out while the notebook was being built: it ends (0xFFFF).
  bool building, build_failed;
};

// Runs the frame dialog modally (owner the context's owner, creation
// parameter the context): its result (1 OK, 2 cancelled, 0xFFFF failed).
ULONG run_options_notebook(options_notebook& book, HWND owner);

// What an OPTIONS export names for its notebook call: the help panel and
// libraries, the string ids of the help window's title, of the suffix added to
// the host's title and of the message boxes' caption, and the message shown
// when help cannot start.
struct notebook_call_texts {
  ULONG help_id;
  const char* help_libraries;
  ULONG help_title, title_suffix, caption;
  ULONG no_help;
  size_t title_room = 260;  // the frame title's bytes, NUL included (at most 512)
};
// An OPTIONS export's notebook call on a filled-in context: starts help,
// titles the frame (the host's title cut to title_room - 1 characters, then
// the suffix as far as title_room bytes allow) and, when `run`, runs the notebook. The export's
// result: 0 saved, 2 cancelled, 8 failed or not run. `help_title` and
// `caption` are the context's own buffers (the texts must outlive the call).
ULONG options_notebook_call(options_notebook& book, HWND owner, const char* host_title, bool run,
                            const notebook_call_texts& texts, std::span<char> help_title, std::span<char> caption);
// An OPTIONS export's context: a Book made with calloc (an options_notebook
// `book` first, then `caption`, `help_title`, the host's `size`,
// `size_at_entry`, `record` and `grow`) holding a `Data` made with new. The
// head and the host's cells are filled in; the caller fills `data` and the
// notebook's tables. Null after the no-memory box when either allocation fails.
template <class Book>
Book* new_options_book(HAB hab, HMODULE module, HWND owner, const char* title, uint32_t use_defaults, ULONG* size,
                       void* record, host_realloc_fn grow) {
  auto* book = static_cast<Book*>(std::calloc(1, sizeof(Book)));
  typename Book::Data* data = book != nullptr ? new (std::nothrow) typename Book::Data : nullptr;
  if (data == nullptr) {
    std::free(book);
    report_no_memory(hab, module, owner, title);
    return nullptr;
  }
  book->data = data;
  book->book.head.hab = hab;
  book->book.head.resource_module = module;
  book->book.head.owner = owner;
  book->book.use_defaults = use_defaults;
  book->size = size;
  book->size_at_entry = size != nullptr ? *size : 0;
  book->record = record;
  book->grow = grow;
  return book;
}
// Runs the notebook call on a context from new_options_book (only when the
// host gave a size cell), frees its Data and the context: the export's result.
template <class Book>
ULONG run_options_book(Book* book, HWND owner, const char* host_title, const notebook_call_texts& texts) {
  ULONG rc = 8;
  try {
    rc = options_notebook_call(book->book, owner, host_title, book->size != nullptr, texts, book->help_title,
                               book->caption);
  } catch (const std::bad_alloc&) {
    delete book->data;
    book->data = nullptr;
    return export_out_of_memory(&book->book.head, book->book.styles);
  }
  delete book->data;
  book->data = nullptr;
  return finish_call(&book->book.head, rc);
}
// Room for a record of `length` bytes in the host's record of a context from
// new_options_book: grows it through the host's call when it is longer than
// the record was. False when the host cannot grow it.
template <class Book>
bool reserve_record(Book& book, ULONG length) {
  if (length <= book.size_at_entry) return true;
  void* grown = book.grow != nullptr ? book.grow(book.record, length) : nullptr;
  if (grown == nullptr) return false;
  // The host uses the grown buffer from now on: a later OK writes there.
  book.record = grown;
  book.size_at_entry = length;
  return true;
}
// OK's write of a serialised record into the host's record and size cell,
// growing it first; false, with nothing written, when it cannot grow.
template <class Book>
bool store_record(Book& book, const std::vector<uint8_t>& record) {
  const ULONG length = static_cast<ULONG>(record.size());
  if (!reserve_record(book, length)) return false;
  dbcs_memcpy(book.record, record.data(), record.size());
  *book.size = length;
  return true;
}
// Memory that cannot be had in a notebook's frame or page: message 6709
// (once while the notebook is being built, which then ends with 0xFFFF so
// that the export answers 8). A page's procedures and the frame's run under
// this guard: a std::bad_alloc never leaves them; a page that runs out while
// it stores refuses the OK, which leaves the notebook open.
void notebook_out_of_memory(options_notebook& book);
// The end of an export call that ran out of memory (a std::bad_alloc caught
// at the export): message 6709 with the call's context, 8.
uint32_t export_out_of_memory(message_context* context, std::span<const message_style> styles);

// The notebook context of a page or frame window.
options_notebook* notebook_of(HWND hwnd);
// The page's index in the table, or -1.
int page_index(const options_notebook& book, HWND page);
// The page protocol's common part: WM_COMMAND 2 to the frame, F2 for the
// page's help base, kPageFocus, the changed flag on WM_CONTROL. True when
// msg was handled, its answer in *result; WM_CONTROL is reported (the flag
// set) but returns false so the page applies its enabling rules.
bool page_message(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result);
// A refused field: shows message id (owned by the notebook's frame, or by
// the page itself when page_owns), turns the notebook to the page and, after
// that turn, gives control the focus; returns 1 for kPageStore.
MRESULT refuse_field(HWND page, USHORT control, ULONG message_id, bool page_owns = false);

}  // namespace support
