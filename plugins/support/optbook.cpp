// The options notebook frame every option plug-in shows: the frame dialog
// with its notebook of pages, the page protocol's common part, the notebook
// control's keys and the frame's buttons.
#include <algorithm>
#include <cstring>
#include <string>

#include "support/support.h"

namespace support {

namespace {

// The message id shown when memory cannot be had.
constexpr ULONG kMsgOutOfMemory = 6709;

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
  return WinSendMsg(hwnd, msg, mp1, mp2);
}

// Sets the owner to the frame each time, since refuse_field and options_notebook_call point it
// elsewhere. Returns the id of the button pressed in the box.
ULONG ask(options_notebook& book, ULONG id) {
  book.head.owner = book.frame;
  return show_message_id(book.head, book.styles, id);
}

// page_message sets these flags on any WM_CONTROL of a page, and build_notebook clears them at its
// end.
bool any_changed(const options_notebook& book) {
  for (size_t i = 0; i < book.page_count; ++i)
    if (book.changed[i] != 0) return true;
  return false;
}

// Sends command to each loaded page as a push-button WM_COMMAND, so pages handle reset and
// defaults as if their own button had been pressed. Page slots without a window are skipped.
void send_to_pages(options_notebook& book, USHORT command) {
  for (size_t i = 0; i < book.page_count; ++i)
    if (book.page_window[i] != 0)
      send(book.page_window[i], WM_COMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// Keys reaching the notebook control.
MRESULT EXPENTRY notebook_subclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The record is the notebook's QWL_USER, which build_notebook sets before subclassing. Without
  // it, messages go to WinDefWindowProc.
  options_notebook* book = notebook_of(hwnd);
  PFNWP old_proc = book != nullptr ? book->notebook_proc : WinDefWindowProc;
  if (msg == WM_CHAR && book != nullptr) {
    const USHORT flags = SHORT1FROMMP(mp1);
    const USHORT vkey = SHORT2FROMMP(mp2);
    // Only key-down presses of virtual keys are looked at; key-ups and plain characters reach the
    // control.
    if ((flags & KC_VIRTUALKEY) != 0 && (flags & KC_KEYUP) == 0) {
      if (vkey == VK_ESC) {
        // Esc is posted on to the frame instead of being handled by the control.
        WinPostMsg(book->frame, msg, mp1, mp2);
        return MRFROMSHORT(1);
      }
      // F2 with no Alt, Ctrl or Shift shows the frame's help panel, and the key is eaten even when
      // there is no help instance.
      if (vkey == VK_F2 && (flags & (KC_ALT | KC_CTRL | KC_SHIFT)) == 0) {
        if (book->head.help_instance != 0)
          WinPostMsg(book->head.help_instance, HM_DISPLAY_HELP, MPFROMSHORT(book->layout->frame_panel),
                     MPFROMSHORT(HM_RESOURCEID));
        return MRFROMSHORT(1);
      }
      // Alt+Down moves the focus into the top page.
      if (vkey == VK_DOWN && (flags & KC_ALT) != 0) return focus_top_page(hwnd, msg, mp1, mp2, old_proc);
    }
  }
  return old_proc(hwnd, msg, mp1, mp2);
}

// A page's procedure as the row of its dialog in the page table names it,
// run so that memory that cannot be had never leaves it as an exception.
MRESULT EXPENTRY page_guard(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // At WM_INITDLG the record arrives as the creation data that insert_notebook_page passed, which
  // is the frame's QWL_USER. After that it is read from the page's own window pointer.
  options_notebook* book = msg == WM_INITDLG ? static_cast<options_notebook*>(mp2) : notebook_of(hwnd);
  PFNWP proc = nullptr;
  if (book != nullptr) {
    const ULONG id = WinQueryWindowUShort(hwnd, QWS_ID);
    // Looks up the page's window id among the page table's dialog ids; the first matching row's
    // proc is used.
    for (size_t i = 0; i < book->page_count && proc == nullptr; ++i)
      if (book->pages[i].dialog == id) proc = book->pages[i].proc;
  }
  // A page with no record or no matching row gets plain dialog processing.
  if (proc == nullptr) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  try {
    return proc(hwnd, msg, mp1, mp2);
  } catch (const std::bad_alloc&) {
    // While the notebook is being built, this also marks the build as failed.
    notebook_out_of_memory(*book);
    // A page that cannot store refuses the OK; the notebook stays open.
    return MRFROMLONG(msg == kPageStore ? 1 : 0);
  }
}

// Runs once, from kFrameStart. It sets the icon and title, subclasses the notebook, inserts every
// page through page_guard, then sizes and colours the tabs and works out the frame's minimum
// tracking size.
void build_notebook(options_notebook& book) {
  const notebook_layout& layout = *book.layout;
  HPOINTER icon = WinLoadPointer(HWND_DESKTOP, book.head.resource_module, layout.icon);
  if (icon != 0) send(book.frame, WM_SETICON, MPFROMLONG(icon));
  WinSetWindowText(book.frame, book.title);
  book.notebook = WinWindowFromID(book.frame, layout.notebook);
  // The pointer is stored before subclassing, so notebook_subclass finds the record from its first
  // message on.
  WinSetWindowPtr(book.notebook, QWL_USER, &book);
  book.notebook_proc = WinSubclassWindow(book.notebook, notebook_subclass);
  if (book.notebook_proc == nullptr) book.notebook_proc = WinDefWindowProc;
  HPS hps = WinGetPS(book.notebook);
  ULONG max_tab[2] = {0, 0};
  for (size_t i = 0; i < book.page_count; ++i) {
    const notebook_page& row = book.pages[i];
    book.page_id[i] = insert_notebook_page(book.frame, book.notebook, book.head.resource_module, row.tab_text, 0,
                                           row.dialog, page_guard, hps, row.style, max_tab, &book.page_window[i]);
    // Each page's saved focus starts on its reset control, which is where focus_top_page and
    // focus_selected_page later put the focus.
    if (book.page_window[i] != 0)
      WinSetWindowULong(book.page_window[i], QWL_HWNDFOCUSSAVE,
                        WinWindowFromID(book.page_window[i], layout.page_reset));
  }
  WinReleasePS(hps);
  color_notebook(book.notebook);
  size_notebook_tabs(book.notebook, static_cast<LONG>(max_tab[1]), static_cast<LONG>(max_tab[0]));
  // The minimum tracking size: the buttons' row and the frame around the notebook.
  SWP help = {}, ok = {}, frame = {}, notebook = {};
  WinQueryWindowPos(WinWindowFromID(book.frame, layout.help), &help);
  WinQueryWindowPos(WinWindowFromID(book.frame, layout.ok), &ok);
  WinQueryWindowPos(book.frame, &frame);
  WinQueryWindowPos(book.notebook, &notebook);
  // The help button's right edge plus the OK button's x, which is its left margin. With OK at x 8
  // and help at x 200 and 60 wide, the width is 268. The height is all of the frame except the
  // notebook.
  book.min_track_cx = help.x + help.cx + ok.x;
  book.min_track_cy = frame.cy - notebook.cy;
  // The first page's first_focus control takes the focus only if the layout names one and the page
  // was loaded.
  if (layout.first_focus != 0 && book.page_count > 0 && book.page_window[0] != 0) {
    HWND first = WinWindowFromID(book.page_window[0], layout.first_focus);
    if (first != 0) WinSetFocus(HWND_DESKTOP, first);
  }
  // Cleared last: an entry field taking the focus notifies its page, which
  // is no change of the user's.
  for (size_t i = 0; i < book.page_count; ++i) book.changed[i] = 0;
}

// Asks each loaded page to store with kPageStore. The first page that answers 1 stops the OK,
// leaving the notebook open and the pages after it unasked. Otherwise the layout's save runs, and
// only a true result dismisses with 1; a layout without save never closes on OK.
void ok_command(options_notebook& book) {
  for (size_t i = 0; i < book.page_count; ++i)
    if (book.page_window[i] != 0 && LONGFROMMR(send(book.page_window[i], kPageStore)) == 1) return;
  if (book.layout->save != nullptr && book.layout->save(book)) WinDismissDlg(book.frame, 1);
}

MRESULT frame_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The frame's procedure: memory that cannot be had shows 6709; while the
// record is checked or the notebook built, the notebook ends with 0xFFFF.
MRESULT EXPENTRY frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  try {
    return frame_message(hwnd, msg, mp1, mp2);
  } catch (const std::bad_alloc&) {
    // At WM_INITDLG the record may not be in QWL_USER yet, so it is taken from mp2.
    options_notebook* book = msg == WM_INITDLG ? static_cast<options_notebook*>(mp2) : notebook_of(hwnd);
    if (book == nullptr) return MRFROMLONG(0);
    // A failure during the start or init step counts as building, so notebook_out_of_memory
    // records the failure and the dialog is ended.
    if (msg == kFrameStart || msg == WM_INITDLG) book->building = true;
    notebook_out_of_memory(*book);
    if (book->build_failed) WinDismissDlg(hwnd, 0xFFFF);
    return MRFROMLONG(0);
  }
}

// Help manager messages are offered first, and one it handles returns its answer at once.
MRESULT frame_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  options_notebook* book = notebook_of(hwnd);
  if (book != nullptr) {
    MRESULT answer = nullptr;
    if (help_manager_message(hwnd, msg, book->head, book->styles, book->layout->keys_panel, &answer)) return answer;
  }
  switch (msg) {
    case WM_INITDLG:
      book = static_cast<options_notebook*>(mp2);
      // The record is stored on the frame before anything reads it. The rest of the start is
      // posted so that it runs after WM_INITDLG has returned.
      WinSetWindowPtr(hwnd, QWL_USER, book);
      book->frame = hwnd;
      book->head.owner = hwnd;
      associate_help(hwnd, book->head, book->styles);
      WinPostMsg(hwnd, kFrameStart, nullptr, nullptr);
      trim_system_menu(hwnd);
      return MRFROMLONG(0);
    case kFrameStart: {
      book->head.owner = hwnd;
      // The dialog stays hidden while its record is checked (a damaged one
      // asks first, in a box of its own) and comes up with its pages.
      const bool shown = WinIsWindowVisible(hwnd) != FALSE;
      if (shown) WinShowWindow(hwnd, FALSE);
      // A start hook that refuses ends the dialog with 0xFFFF while the dialog is still hidden.
      if (book->layout->start != nullptr && !book->layout->start(*book)) {
        WinDismissDlg(hwnd, 0xFFFF);
        return MRFROMLONG(0);
      }
      if (shown) WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
      // A page that runs out of memory while it is made ends the notebook:
      // a page filled in part would write what it never showed.
      book->building = true;
      build_notebook(*book);
      book->building = false;
      if (book->build_failed) WinDismissDlg(hwnd, 0xFFFF);
      return MRFROMLONG(0);
    }
    case WM_PAINT:
      // Refits the notebook to the frame before each default paint, so the notebook follows any
      // resize.
      if (book != nullptr && book->notebook != 0) fit_notebook(hwnd, book->notebook);
      break;
    case WM_QUERYTRACKINFO: {
      // The default limits are filled first, then the minimum is replaced with the one
      // build_notebook worked out. Before the notebook exists, the defaults stand.
      MRESULT r = WinDefDlgProc(hwnd, msg, mp1, mp2);
      auto* track = static_cast<PTRACKINFO>(PVOIDFROMMP(mp2));
      if (book != nullptr && track != nullptr && book->notebook != 0) {
        track->ptlMinTrackSize.x = book->min_track_cx;
        track->ptlMinTrackSize.y = book->min_track_cy;
      }
      return r;
    }
    case WM_CONTROL:
      // Only the notebook's own notifications are handled: page switches move the focus, and the
      // help notification shows the frame's panel.
      if (book != nullptr && SHORT1FROMMP(mp1) == book->layout->notebook) {
        if (SHORT2FROMMP(mp1) == BKN_PAGESELECTED)
          return focus_selected_page(hwnd, msg, mp1, static_cast<const PAGESELECTNOTIFY*>(PVOIDFROMMP(mp2)),
                                     book->notebook, WinDefDlgProc);
        if (SHORT2FROMMP(mp1) == BKN_HELP) {
          if (book->head.help_instance != 0)
            WinPostMsg(book->head.help_instance, HM_DISPLAY_HELP, MPFROMSHORT(book->layout->frame_panel),
                       MPFROMSHORT(HM_RESOURCEID));
          return MRFROMLONG(0);
        }
      }
      break;
    case WM_CHAR:
      return dialog_help_key(hwnd, msg, mp1, mp2, book != nullptr ? book->head.help_instance : 0,
                             book != nullptr ? book->layout->frame_panel : 0);
    case WM_CLOSE:
      // Close goes through the cancel command, so the user is asked about changes first.
      if (book != nullptr) WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(book->layout->cancel), nullptr);
      return MRFROMLONG(0);
    case WM_COMMAND: {
      if (book == nullptr) return MRFROMLONG(0);
      const USHORT id = SHORT1FROMMP(mp1);
      const notebook_layout& layout = *book->layout;
      // Cancel asks only when a page has changed, and ends with 2 unless the answer is no. Reset
      // also asks only when something changed, defaults always asks, and OK goes through
      // ok_command.
      if (id == layout.cancel || id == DID_CANCEL) {
        if (any_changed(*book) && ask(*book, layout.msg_discard) != MBID_YES) return MRFROMLONG(0);
        WinDismissDlg(hwnd, 2);
      } else if (id == layout.reset) {
        if (any_changed(*book) && ask(*book, layout.msg_reset) == MBID_YES) send_to_pages(*book, layout.page_reset);
      } else if (id == layout.defaults) {
        if (ask(*book, layout.msg_default) == MBID_YES) send_to_pages(*book, layout.page_default);
      } else if (id == layout.ok) {
        ok_command(*book);
      }
      return MRFROMLONG(0);
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

options_notebook* notebook_of(HWND hwnd) { return static_cast<options_notebook*>(WinQueryWindowPtr(hwnd, QWL_USER)); }

void notebook_out_of_memory(options_notebook& book) {
  // Once for a notebook that cannot be built; each time otherwise.
  if (book.build_failed) return;
  // A failure while building marks the build as failed, and the frame then ends the dialog with
  // 0xFFFF. The early return above keeps any later failures silent.
  if (book.building) book.build_failed = true;
  if (book.frame != 0) book.head.owner = book.frame;
  show_message_id(book.head, book.styles, kMsgOutOfMemory);
}

// Returns the slot of page in page_window, or -1 for a window that is not a page of this notebook.
int page_index(const options_notebook& book, HWND page) {
  for (size_t i = 0; i < book.page_count; ++i)
    if (book.page_window[i] == page) return static_cast<int>(i);
  return -1;
}

// Runs the frame modally with the record as creation data. The result is the dismiss code: 1 after
// OK, 2 after cancel, 0xFFFF when start or build failed.
ULONG run_options_notebook(options_notebook& book, HWND owner) {
  return WinDlgBox(HWND_DESKTOP, owner, frame_proc, book.head.resource_module, book.layout->frame_dialog, &book);
}

// Loads the help title into help_title and the caption into caption; head.title points into them,
// so both spans must outlive the call. The frame's title is the host's title cut by dbcs_cut to
// room, followed by the loaded suffix. room is the smaller of texts.title_room and the size of
// book.title. With run false the result is 0xFFFF.
ULONG options_notebook_call(options_notebook& book, HWND owner, const char* host_title, bool run,
                            const notebook_call_texts& texts, std::span<char> help_title, std::span<char> caption) {
  message_context& head = book.head;
  head.help_id = texts.help_id;
  head.help_libraries = texts.help_libraries;
  WinLoadString(head.hab, head.resource_module, texts.help_title, LONG(help_title.size()), help_title.data());
  head.title = help_title.data();
  head.help_instance = create_help(head);
  const size_t room = std::min(texts.title_room, sizeof book.title);
  std::string shown = host_title != nullptr ? dbcs_cut(host_title, room) : std::string();
  char suffix[sizeof book.title] = {};
  WinLoadString(head.hab, head.resource_module, texts.title_suffix, LONG(room), suffix);
  shown += suffix;
  std::strncpy(book.title, shown.c_str(), room - 1);
  WinLoadString(head.hab, head.resource_module, texts.caption, LONG(caption.size()), caption.data());
  head.title = caption.data();
  if (head.help_instance == 0) show_message_id(head, book.styles, texts.no_help);
  const ULONG result = run ? run_options_notebook(book, owner) : 0xFFFF;
  // Maps the dismiss code to 0 for OK, 2 for cancel and 8 for anything else, 0xFFFF included.
  return result == 1 ? 0 : result == 2 ? 2 : 8;
}

// The common part of every page's procedure. A true result means the message was handled and
// *result is set; false leaves the message to the page.
bool page_message(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result) {
  options_notebook* book = notebook_of(page);
  if (book == nullptr) return false;
  switch (msg) {
    case WM_COMMAND:
      // Cancel on a page is posted on to the frame, which then asks about changes.
      if (SHORT1FROMMP(mp1) == DID_CANCEL) {
        WinPostMsg(book->frame, WM_COMMAND, mp1, mp2);
        *result = MRFROMLONG(0);
        return true;
      }
      return false;
    case WM_CONTROL: {
      int index = page_index(*book, page);
      // Marks the page as changed but returns false, so the page still handles the control's
      // notification.
      if (index >= 0) book->changed[index] = 1;
      return false;
    }
    case WM_CHAR: {
      int index = page_index(*book, page);
      *result = dialog_help_key(page, msg, mp1, mp2, book->head.help_instance,
                                index >= 0 ? book->pages[index].help_base : book->layout->frame_panel);
      return true;
    }
    case kPageFocus: {
      // kPageFocus, which refuse_field posts, gives the focus to the control whose id is in mp1.
      HWND control = WinWindowFromID(page, SHORT1FROMMP(mp1));
      if (control != 0) WinSetFocus(HWND_DESKTOP, control);
      *result = MRFROMLONG(0);
      return true;
    }
    default:
      return false;
  }
}

// Shows message_id for a field that a page refuses, owned by the page when page_owns is set and
// otherwise by the frame. It then turns the notebook to that page and refocuses the control. It
// always returns 1, the answer a page gives to refuse kPageStore.
MRESULT refuse_field(HWND page, USHORT control, ULONG message_id, bool page_owns) {
  options_notebook* book = notebook_of(page);
  if (book == nullptr) return MRFROMLONG(1);
  book->head.owner = page_owns ? page : book->frame;
  // A refused field's box always carries its message id as window id.
  book->head.help_id = message_id;
  book->head.message_id = message_id;
  show_message(book->head, book->styles);
  // Puts the owner back to the frame, so later boxes are owned by the frame again.
  book->head.owner = book->frame;
  int index = page_index(*book, page);
  if (index >= 0)
    WinPostMsg(book->notebook, BKM_TURNTOPAGE, MPFROMLONG(book->page_id[index]), nullptr);
  // Posted behind the turn, so the turn's own focus change comes first.
  WinPostMsg(page, kPageFocus, MPFROMSHORT(control), nullptr);
  return MRFROMLONG(1);
}

}  // namespace support
