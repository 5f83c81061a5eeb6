// The numbered message box of the plug-ins, the help instance of a call,
// and the checks of paths, directories and file masks the option pages run
// on the user's input.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/support.h"

namespace support {

namespace {

// Every message text is loaded into, and formatted within, this many bytes; format_message and
// show_message both rely on it.
constexpr size_t kTextRoom = 260;  // a loaded or formatted message, NUL included
constexpr ULONG kMsgNoMemory = 6709, kMsgHelpError = 8001, kMsgHelpManager = 8002, kMsgUnexpected = 2051, kMsgIncorrect = 20003,
                kMsgNotDirectory = 20004, kMsgTooLong = 20005, kMsgNoMatch = 6719, kMsgMissing = 20007;

// The length of the longest start of text that holds at most room bytes
// and ends on a character boundary.
size_t whole_characters(const std::string& text, size_t room) {
  // Walks one character at a time: two bytes for a lead byte, but only when DBCS is active. For
  // example, "ab" followed by a double-byte character, with room 3, stops at 2 because the pair
  // would need bytes 2 and 3.
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = dbcs_active && dbcs_lead_table[static_cast<unsigned char>(text[at])] ? 2 : 1;
    // A lead byte in the last position counts as two bytes, so it also stops the walk. The result
    // therefore never splits a character.
    if (at + n > room || at + n > text.size()) break;
    at += n;
  }
  return at;
}

// Formats text into out (kTextRoom bytes): "%s" takes the text insert, "%lu"
// the return-code insert, in order; "%%" is one '%'. The message's own text
// is kept whole: an insert that does not fit is cut, on a character
// boundary, to the room the rest of the text leaves. The text always ends
// with its NUL.
void format_message(const char* text, const char* text_insert, uint32_t rc_insert, char* out) {
  const std::string insert = text_insert != nullptr ? text_insert : "";
  const std::string number = std::to_string(rc_insert);
  // The room the inserts leave: the text without its "%s".
  size_t fixed = 0;
  for (const char* p = text; *p != '\0';) {
    if (p[0] == '%' && p[1] == 's') {
      p += 2;
    } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'u') {
      fixed += number.size();
      p += 3;
    } else {
      fixed += 1;
      p += p[0] == '%' && p[1] == '%' ? 2 : 1;
    }
  }
  // When the fixed part alone fills the room, every "%s" gets nothing.
  size_t insert_room = fixed < kTextRoom - 1 ? kTextRoom - 1 - fixed : 0;
  std::string result;
  for (const char* p = text; *p != '\0';) {
    if (p[0] == '%' && p[1] == 's') {
      const std::string part = insert.substr(0, whole_characters(insert, insert_room));
      // Later "%s" markers share what the earlier ones left, so a second insert may be cut shorter
      // or dropped entirely.
      insert_room -= part.size();
      result += part;
      p += 2;
    } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'u') {
      result += number;
      p += 3;
    } else if (p[0] == '%' && p[1] == '%') {
      result += '%';
      p += 2;
    } else {
      result += *p++;
    }
  }
  // A text too long even without its inserts is cut on a character boundary.
  result.resize(whole_characters(result, kTextRoom - 1));
  std::memcpy(out, result.c_str(), result.size() + 1);
}

}  // namespace

ULONG show_message(message_context& context, std::span<const message_style> styles) {
  // Zero-filled, so a string id that fails to load shows an empty text.
  char loaded[kTextRoom] = {};
  WinLoadString(context.hab, context.resource_module, context.message_id, kTextRoom, loaded);
  const message_style* row = nullptr;
  for (const message_style& s : styles) {
    if (s.id == context.message_id) {
      row = &s;
      break;
    }
  }
  ULONG style = MB_MOVEABLE;
  // Help is offered only when a help instance exists; the row can then take it away but never add
  // it.
  if (context.help_instance != 0) style |= MB_HELP;
  char text[kTextRoom];
  if (row == nullptr) {
    // Without a style row the text is not formatted, so any "%s" or "%lu" appears literally in the
    // box.
    std::memcpy(text, loaded, sizeof text);
  } else {
    if (!row->help) style &= ~MB_HELP;
    style |= row->icon_buttons;
    format_message(loaded, row->text_insert ? context.text_insert : nullptr, context.rc_insert, text);
  }
  // help_id doubles as the message box's window id, which the help manager uses to find the panel.
  context.result = WinMessageBox(HWND_DESKTOP, context.owner, text, context.title, context.help_id, style);
  return context.result;
}

ULONG show_message_id(message_context& context, std::span<const message_style> styles, ULONG id) {
  // With zero_window_ids the box gets window id 0 and therefore no help panel of its own.
  context.help_id = context.zero_window_ids ? 0 : id;
  context.message_id = id;
  return show_message(context, styles);
}

uint32_t report_no_memory(HAB hab, HMODULE module, HWND owner, const char* caption) {
  char text[kTextRoom] = {};
  // Needs no context, so it works before one has been allocated.
  WinLoadString(hab, module, kMsgNoMemory, kTextRoom, text);
  WinMessageBox(HWND_DESKTOP, owner, text, caption, 0, MB_MOVEABLE | MB_ICONHAND | MB_ENTER);
  return 8;
}

HWND create_help(message_context& context) {
  HELPINIT init = {};
  init.cb = 44;
  init.ulReturnCode = 0;
  // Passes the help table by resource id in the high-0xFFFF form rather than as a pointer, so it
  // is taken from hmodHelpTableModule.
  init.phtHelpTable = reinterpret_cast<PHELPTABLE>(static_cast<uintptr_t>(0xFFFF0000u | context.help_id));
  init.hmodHelpTableModule = context.resource_module;
  init.pszHelpWindowTitle = const_cast<PSZ>(context.title);
  init.fShowPanelId = CMIC_HIDE_PANEL_ID;
  init.pszHelpLibraryName = const_cast<PSZ>(context.help_libraries);
  HWND instance = WinCreateHelpInstance(context.hab, &init);
  // An instance that was created but reports a nonzero return code is destroyed, so the caller
  // only ever receives a working instance or 0.
  if (instance != 0 && init.ulReturnCode == 0) return instance;
  if (instance != 0) WinDestroyHelpInstance(instance);
  // Kept for the "%lu" insert of whatever message the caller shows next.
  context.rc_insert = init.ulReturnCode;
  return 0;
}

void associate_help(HWND hwnd, message_context& context, std::span<const message_style> styles) {
  if (context.help_instance == 0) return;
  if (WinAssociateHelpInstance(context.help_instance, hwnd)) return;
  // The owner is not restored, so later boxes of this context stay owned by hwnd.
  context.owner = hwnd;
  show_message_id(context, styles, kMsgHelpError);
}

bool help_manager_message(HWND hwnd, ULONG msg, message_context& context, std::span<const message_style> styles,
                          USHORT keys_panel, MRESULT* result) {
  switch (msg) {
    case HM_ERROR:
      if (context.help_instance != 0) {
        // The owner is swapped only for this box and then put back, unlike associate_help.
        HWND owner = context.owner;
        context.owner = hwnd;
        show_message_id(context, styles, kMsgHelpManager);
        context.owner = owner;
      }
      *result = MRFROMLONG(0);
      return true;
    case HM_HELPSUBITEM_NOT_FOUND:
      *result = MRFROMLONG(0);
      return true;
    case HM_QUERY_KEYS_HELP:
      *result = MRFROMSHORT(keys_panel);
      return true;
    default:
      return false;
  }
}

uint32_t export_out_of_memory(message_context* context, std::span<const message_style> styles) {
  if (context == nullptr) return 8;
  // Cleared so that a "%s" in the no-memory text stays empty rather than picking up an earlier
  // check's insert.
  context->text_insert = nullptr;
  show_message_id(*context, styles, kMsgNoMemory);
  return finish_call(context, 8);
}

uint32_t finish_call(message_context* context, uint32_t result) {
  if (context == nullptr) return result;
  if (context->help_instance != 0) WinDestroyHelpInstance(context->help_instance);
  // Frees the whole calloc'd context, because the head is its first member; the pointer is invalid
  // after this.
  std::free(context);
  return result;
}

// ---- Numbers and paths -------------------------------------------------------

int has_non_digit(const char* text, int length) {
  for (int i = 0; i < length; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 1;
  return 0;
}

int is_absolute_path(const char* path) {
  // An empty or one-byte path cannot be absolute.
  if (std::strlen(path) <= 1) return 0;
  // The second character: none when the first is a double-byte one.
  if (dbcs_active && dbcs_lead_table[static_cast<unsigned char>(path[0])]) return 0;
  // Absolute means a drive letter ("C:") or a name beginning with two backslashes.
  return path[1] == ':' || (path[0] == '\\' && path[1] == '\\') ? 1 : 0;
}

namespace {

APIRET query_path(const char* path, FILESTATUS3& status) {
  // Hard errors are turned off during the query, so a drive that is not ready returns a code
  // instead of raising the system's prompt. They are turned back on afterwards.
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  APIRET rc = DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status);
  DosError(FERR_ENABLEHARDERR);
  return rc;
}

}  // namespace

int is_directory(const char* path) {
  FILESTATUS3 status = {};
  return query_path(path, status) == NO_ERROR && (status.attrFile & FILE_DIRECTORY) ? 1 : 0;
}

int path_kind(const char* path, APIRET* rc) {
  FILESTATUS3 status = {};
  APIRET result = query_path(path, status);
  if (rc != nullptr) *rc = result;
  // Any other attribute counts as a file.
  if (result == NO_ERROR) return status.attrFile & FILE_DIRECTORY ? kPathDirectory : kPathFile;
  if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) return kPathNotFound;
  if (result == ERROR_INVALID_NAME) return kPathInvalid;
  return kPathOtherFailure;
}

APIRET find_first_file(const char* pattern) {
  HDIR dir = HDIR_SYSTEM;
  FILEFINDBUF3 found;
  ULONG count = 1;
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  // Searches for one normal file only. When nothing matches the result is ERROR_NO_MORE_FILES,
  // which validate_list reports as 6719.
  APIRET rc = DosFindFirst(pattern, &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
  // The search handle is open only after a successful find.
  if (rc == NO_ERROR) DosFindClose(dir);
  DosError(FERR_ENABLEHARDERR);
  return rc;
}

int join_path(char* directory, const char* name) {
  // An empty directory gives "\name", a path from the drive's root.
  if (*directory != '\0') trim_trailing_separators(directory);
  std::strcat(directory, "\\");
  std::strcat(directory, name);
  return 0;
}

size_t trim_blanks(char* buffer) {
  size_t length = std::strlen(buffer);
  size_t start = 0;
  for (;;) {
    if (buffer[start] == ' ') {
      ++start;
    } else if (dbcs_active && static_cast<unsigned char>(buffer[start]) == 0x81 &&
               static_cast<unsigned char>(buffer[start + 1]) == 0x40) {
      start += 2;
    } else {
      break;
    }
  }
  size_t end = length;
  while (end > start) {
    if (dbcs_active && end - start >= 2 && static_cast<unsigned char>(buffer[end - 2]) == 0x81 &&
        static_cast<unsigned char>(buffer[end - 1]) == 0x40 &&
        dbcs_prev_char(buffer + start, buffer + end) == buffer + end - 2) {
      end -= 2;
    } else if (buffer[end - 1] == ' ' && (!dbcs_active || dbcs_prev_char(buffer + start, buffer + end) == buffer + end - 1)) {
      --end;
    } else {
      break;
    }
  }
  // memmove because source and destination overlap inside the same buffer.
  std::memmove(buffer, buffer + start, end - start);
  buffer[end - start] = '\0';
  return end - start;
}

namespace {

enum class ListKind { directories, paths, masks };

int validate_list(path_list_check& check, std::span<const message_style> styles, ListKind kind) {
  message_context& context = *check.context;
  const char* list = check.list != nullptr ? check.list : "";
  size_t list_length = std::strlen(list);
  // The buffer holds any element of the list, and always at least max_path_length bytes.
  size_t room = std::max(list_length + 1, static_cast<size_t>(check.max_path_length));
  char* work = static_cast<char*>(std::malloc(room + 1));
  if (work == nullptr) {
    show_message_id(context, styles, kMsgNoMemory);
    return 2;
  }
  int result = 0;
  // The "<=" visits an empty element after a trailing separator; it trims to length 0 and is
  // skipped. Any nonzero result ends the loop.
  for (size_t start = 0; start <= list_length && result == 0;) {
    // The element ends at ';' or a line feed that is not inside a character.
    size_t end = start;
    while (end < list_length && list[end] != ';' && list[end] != '\n') {
      // A lead byte skips its second byte so that it is never taken for a separator. A lead byte
      // in the last position advances by one.
      end += dbcs_active && dbcs_lead_table[static_cast<unsigned char>(list[end])] && end + 1 < list_length ? 2 : 1;
    }
    // Keeps the element within the list.
    if (end > list_length) end = list_length;
    std::memcpy(work, list + start, end - start);
    work[end - start] = '\0';
    start = end + 1;
    size_t length = trim_blanks(work);
    // The limit is exclusive: an element of exactly max_path_length bytes is refused.
    if (length >= check.max_path_length) {
      // The name in the message is shortened to max_path_length - 3 bytes; the limit itself goes
      // to "%lu".
      if (check.max_path_length >= 3) work[check.max_path_length - 3] = '\0';
      context.text_insert = work;
      context.rc_insert = check.max_path_length;
      show_message_id(context, styles, kMsgTooLong);
      result = 1;
      break;
    }
    if (length == 0) continue;
    context.text_insert = work;
    if (kind == ListKind::masks) {
      APIRET rc = find_first_file(work);
      context.rc_insert = rc;
      if (rc == NO_ERROR) continue;
      if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND || rc == ERROR_NO_MORE_FILES) {
        ULONG id = rc == ERROR_NO_MORE_FILES ? kMsgNoMatch : kMsgMissing;
        // Only Yes accepts the missing element; any other answer refuses the list with 6.
        if (show_message_id(context, styles, id) != MBID_YES) result = 6;
        continue;
      }
      show_message_id(context, styles, kMsgUnexpected);
      result = 3;
      // With result set to 3 the loop condition ends the walk.
      continue;
    }
    APIRET rc = 0;
    int what = path_kind(work, &rc);
    context.rc_insert = rc;
    switch (what) {
      case kPathDirectory:
        break;
      // A file is accepted in a path list but refused where directories are required.
      case kPathFile:
        if (kind == ListKind::directories) {
          show_message_id(context, styles, kMsgNotDirectory);
          result = 4;
        }
        break;
      case kPathInvalid:
        show_message_id(context, styles, kMsgIncorrect);
        result = 5;
        break;
      case kPathNotFound:
        if (show_message_id(context, styles, kMsgMissing) != MBID_YES) result = 6;
        break;
      default:
        show_message_id(context, styles, kMsgUnexpected);
        result = 3;
        break;
    }
  }
  // The insert pointed into work, which is freed on the next line.
  context.text_insert = nullptr;
  std::free(work);
  return result;
}

}  // namespace

int validate_directory_list(path_list_check& check, std::span<const message_style> styles) {
  return validate_list(check, styles, ListKind::directories);
}
int validate_path_list(path_list_check& check, std::span<const message_style> styles) {
  return validate_list(check, styles, ListKind::paths);
}
int validate_file_masks(path_list_check& check, std::span<const message_style> styles) {
  return validate_list(check, styles, ListKind::masks);
}

}  // namespace support
