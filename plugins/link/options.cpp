// The OPTIONS export: the link notebook's context, the record check at
// start-up, OK (the record back to the host) and the five pages, each a
// table of controls tied to header bits and strings.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "linkbook.h"
#include "qvrnylk2.h"

namespace linkopt {

namespace {

constexpr ULONG kDlgFrame = 300, kNotebook = 301, kIcon = 7002;
constexpr ULONG kMsgDiscard = 6706, kMsgDefault = 6707, kMsgReset = 6718, kMsgNoHelp = 8005;
constexpr USHORT kPageReset = 308, kPageDefault = 309;
// The room for one combo item's text when it is queried.
constexpr ULONG kTextRoom = 260;

// Declared ahead because kLayout holds both.
bool start(support::options_notebook& nb);
bool save(support::options_notebook& nb);

const support::notebook_layout kLayout = {
    kDlgFrame, kNotebook, kIcon, 303, 304, 305, 306, 307, kMsgDiscard, kMsgReset, kMsgDefault, 251, 151, 358,
    start, save, kPageReset, kPageDefault,
};

// With use_defaults the host's record is not read, and shown keeps the defaults set by the export.
// Otherwise a refused record ends the start.
bool start(support::options_notebook& nb) {
  LinkBook& book = link_book(nb);
  if (!nb.use_defaults) {
    const std::span<const uint8_t> record(static_cast<const uint8_t*>(book.record), book.size_at_entry);
    if (validate_record(nb.head, record, book.data->shown) != 0) return false;
  }
  if (query_max_path(nb.head, &book.max_path) != 0) return false;
  // The pages store into working and refill from shown, so stores never change what Reset Page
  // shows.
  book.data->working = book.data->shown;
  return true;
}

bool save(support::options_notebook& nb) {
  LinkBook& book = link_book(nb);
  // Boxes raised while saving are owned by the notebook's frame.
  nb.head.owner = nb.frame;
  const std::vector<uint8_t> record = serialise_options(book.data->working);
  // An empty serialisation, where a string lies beyond a 16-bit offset, is reported as no memory.
  if (record.empty()) {
    support::show_message_id(nb.head, link_message_styles(), kMsgNoMemory);
    return false;
  }
  if (!support::store_record(book, record)) {
    support::show_message_id(nb.head, link_message_styles(), kMsgNoMemory);
    return false;
  }
  return true;
}

// ---- Pages -------------------------------------------------------------------

enum Kind : uint8_t { kCheck, kRadio, kEntry, kCombo };

struct Bind {
  Kind kind;
  USHORT id;
  // Which bits of which header byte a check or radio group holds; a radio group always starts at
  // bit 0.
  uint8_t byte, shift, width;  // kCheck, kRadio: the bits
  uint8_t count;               // kRadio: buttons
  uint8_t slot;                // kEntry, kCombo
  uint16_t limit;              // kEntry: text limit
};

constexpr Bind check(USHORT id, uint8_t byte, uint8_t bit) { return {kCheck, id, byte, bit, 1, 0, 0, 0}; }
// Buttons id..id+count-1 in sequence; the index of the checked button is the value. radio(362, 4,
// kGenFlags, 2) covers buttons 362..365 on bits 0-1 of byte 20, and button 363 stores 1.
constexpr Bind radio(USHORT id, uint8_t count, uint8_t byte, uint8_t width) {
  return {kRadio, id, byte, 0, width, count, 0, 0};
}
constexpr Bind entry(USHORT id, uint8_t slot, uint16_t limit) { return {kEntry, id, 0, 0, 0, 0, slot, limit}; }
constexpr Bind combo(USHORT id, uint8_t slot) { return {kCombo, id, 0, 0, 0, 0, slot, 259}; }

// A numeric field: its upper bound and the message refusing it.
struct NumberField {
  USHORT id;
  uint32_t maximum;
  ULONG message;
};

struct PageDef {
  ULONG dialog;
  std::vector<Bind> binds;
  // The first failing field, in this order, is the one refused.
  std::vector<NumberField> numbers;  // checked in this order
  // A check box and the controls it enables.
  std::vector<std::pair<USHORT, std::vector<USHORT>>> enables;
};

const std::vector<PageDef>& page_defs() {
  // Pages in the order of kPages. On page 356, 371 is the second button of group 370, so choosing
  // "1" enables 375 and 376.
  static const std::vector<PageDef> defs = {
      {355,
       {check(358, kGenFlags, 2), check(359, kGenFlags, 3), check(360, kGenFlags, 4), check(361, kGenFlags, 5),
        radio(362, 4, kGenFlags, 2), entry(366, kStack, 11), entry(368, kBase, 11)},
       {{366, 0xFFFFFFFFu, 8006}, {368, 0xFFFFFFFFu, 8007}},
       {}},
      {333,
       {check(346, kGenFlags, 6), entry(348, kCodeSize, 11), check(349, kGenFlags, 7), entry(351, kDataSize, 11),
        entry(352, kSegments, 11), combo(353, kAlignment)},
       {{348, 0xFFFFFFFFu, 8008}, {351, 0xFFFFFFFFu, 8009}, {352, 16375, 8010}},
       {{346, {347, 348}}, {349, {350, 351}}}},
      {316,
       {check(317, kProcFlags, 1), check(318, kProcFlags, 2), check(319, kProcFlags, 3), check(321, kProcFlags, 5),
        check(322, kProcFlags, 6), check(323, kProcFlags, 7), entry(325, kIgnoreLibs, 259),
        radio(327, 3, kMapFlags, 2)},
       {},
       {{323, {324, 325}}}},
      {311, {entry(312, kTarget, 259), entry(313, kMap, 259), entry(314, kLibraries, 259), entry(315, kDefFile, 259)},
       {}, {}},
      {356, {radio(370, 2, kTemplatesWord, 1), combo(376, kCompileAction)}, {}, {{371, {375, 376}}}},
  };
  return defs;
}

const PageDef* def_of(HWND page) {
  // Pages are matched by window id; an unknown page gets null, and fill and store then do nothing.
  const ULONG id = WinQueryWindowUShort(page, QWS_ID);
  for (const PageDef& d : page_defs())
    if (d.dialog == id) return &d;
  return nullptr;
}

bool checked(HWND page, USHORT id) {
  // Only state 1 counts as checked.
  return SHORT1FROMMR(WinSendDlgItemMsg(page, id, BM_QUERYCHECK, nullptr, nullptr)) == 1;
}
void set_check(HWND page, USHORT id, bool on) {
  WinSendDlgItemMsg(page, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), nullptr);
}
std::string field(HWND page, USHORT id) {
  const LONG length = WinQueryWindowTextLength(WinWindowFromID(page, id));
  // One byte more than the reported length for the NUL; the resize then cuts the text at its first
  // NUL.
  std::string text(static_cast<size_t>(std::max<LONG>(length, 0)) + 1, '\0');
  WinQueryDlgItemText(page, id, static_cast<LONG>(text.size()), text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

void apply_enables(HWND page, const PageDef& d) {
  for (const auto& [box, controls] : d.enables)
    for (USHORT id : controls) WinEnableWindow(WinWindowFromID(page, id), checked(page, box) ? TRUE : FALSE);
}

void fill(HWND page, const Options& from) {
  const PageDef* d = def_of(page);
  if (d == nullptr) return;
  for (const Bind& b : d->binds) {
    // The mask keeps width bits: width 2 at shift 0 gives mask 3.
    uint32_t bits = (from.header[b.byte] >> b.shift) & ((1u << b.width) - 1);
    // The templates word counts as used when any of its bytes is set, as the composer reads it.
    if (b.byte == kTemplatesWord)
      bits = (from.header[24] | from.header[25] | from.header[26] | from.header[27]) != 0 ? 1 : 0;
    switch (b.kind) {
      case kCheck: set_check(page, b.id, bits != 0); break;
      case kRadio:
        // A value with no button, such as 3 in the three-button map group, leaves every button
        // unchecked.
        for (uint8_t i = 0; i < b.count; ++i) set_check(page, static_cast<USHORT>(b.id + i), i == bits);
        break;
      case kEntry:
        // A stored value longer than the field's limit raises it: shown
        // whole, it is written back unchanged or refused by the page's check.
        WinSendDlgItemMsg(page, b.id, EM_SETTEXTLIMIT,
                          MPFROMSHORT(std::max<size_t>(b.limit, from.strings[b.slot].size())), nullptr);
        WinSetDlgItemText(page, b.id, from.strings[b.slot].c_str());
        break;
      case kCombo: {
        // The item equal to the stored text (exact, case-sensitive), or none.
        HWND box = WinWindowFromID(page, b.id);
        LONG found = LIT_NONE;
        const LONG count = LONGFROMMR(WinSendMsg(box, LM_QUERYITEMCOUNT, nullptr, nullptr));
        for (LONG i = 0; i < count && found == LIT_NONE; ++i) {
          char text[kTextRoom] = {};
          WinSendMsg(box, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
          if (from.strings[b.slot] == text) found = i;
        }
        // A stored text that is not in the list is shown as empty, so a later store of this page
        // writes the empty text to its slot.
        if (found == LIT_NONE) {
          WinSendMsg(box, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
          WinSetWindowText(box, "");
        } else {
          WinSendMsg(box, LM_SELECTITEM, MPFROMSHORT(found), MPFROMSHORT(TRUE));
        }
        break;
      }
    }
  }
  apply_enables(page, *d);
}

MRESULT refuse(HWND page, USHORT id, ULONG message, LinkBook& book, const std::string& insert = {}) {
  // The insert stays alive after return because text_insert keeps only a pointer to it; each
  // refusal overwrites it.
  static thread_local std::string shown;
  shown = insert;
  book.book.head.text_insert = shown.c_str();
  // The link pages own their refusals' boxes.
  return support::refuse_field(page, id, message, true);
}

// kPageStore: numbers first, then values the command could not carry, then
// every control into the working options.
MRESULT store(HWND page, LinkBook& book) {
  const PageDef* d = def_of(page);
  if (d == nullptr) return MRFROMLONG(0);
  Options& w = book.data->working;
  std::vector<std::string> texts;
  for (const Bind& b : d->binds) {
    std::string t;
    if (b.kind == kEntry) {
      t = field(page, b.id);
      // Entries are trimmed through a NUL-terminated copy; combo texts are taken as they are.
      std::vector<char> buffer(t.begin(), t.end());
      buffer.push_back('\0');
      support::trim_blanks(buffer.data());
      t = buffer.data();
    } else if (b.kind == kCombo) {
      t = field(page, b.id);
    }
    // texts runs parallel to binds and is empty for checks and radios.
    texts.push_back(t);
  }
  auto text_of = [&](USHORT id) -> const std::string& {
    for (size_t i = 0; i < d->binds.size(); ++i)
      if (d->binds[i].id == id) return texts[i];
    // An id with no bind yields the empty text, which check_numeric accepts.
    static const std::string none;
    return none;
  };
  for (const NumberField& n : d->numbers)
    if (check_numeric(text_of(n.id).c_str(), 0, n.maximum) != 0) return refuse(page, n.id, n.message, book);
  for (size_t i = 0; i < d->binds.size(); ++i) {
    const Bind& b = d->binds[i];
    if (b.kind != kEntry && b.kind != kCombo) continue;
    // Each text is checked alone against the defaults, so the refusal names the field that holds
    // the bad value and shows it as the insert.
    Options alone = default_options();
    alone.strings[b.slot] = texts[i];
    if (check_values(alone) != 0) return refuse(page, b.id, kMsgQuoteRefused, book, texts[i]);
  }
  for (size_t i = 0; i < d->binds.size(); ++i) {
    const Bind& b = d->binds[i];
    const uint32_t mask = ((1u << b.width) - 1) << b.shift;
    uint32_t value = 0;
    switch (b.kind) {
      case kCheck: value = checked(page, b.id) ? 1 : 0; break;
      case kRadio: {
        // A group that shows no choice (a stored value without a button)
        // keeps the value of the record shown.
        bool chosen = false;
        // When several buttons read checked, the last one wins.
        for (uint8_t k = 0; k < b.count; ++k)
          if (checked(page, static_cast<USHORT>(b.id + k))) {
            value = k;
            chosen = true;
          }
        // With no button checked, the bits of shown are kept; the templates group falls back to 0.
        if (!chosen && b.byte != kTemplatesWord) value = (book.data->shown.header[b.byte] >> b.shift) & ((1u << b.width) - 1);
        break;
      }
      case kEntry:
      // Strings are stored, and the continue skips the header write below.
      case kCombo: w.strings[b.slot] = texts[i]; continue;
    }
    if (b.byte == kTemplatesWord) {
      // The page owns the whole 32-bit word: 1 for "Templates used", else 0.
      w.header[24] = static_cast<uint8_t>(value);
      // Bytes 24..27 holding 0,1,0,0 become 1,0,0,0 when Templates is chosen, or all zero
      // otherwise.
      w.header[25] = w.header[26] = w.header[27] = 0;
      continue;
    }
    // The other bits of the byte survive: radio 362 rewrites bits 0-1 of byte 20 and leaves the
    // checks at bits 2..7.
    w.header[b.byte] = static_cast<uint8_t>((w.header[b.byte] & ~mask) | ((value << b.shift) & mask));
  }
  return MRFROMLONG(0);
}

void fill_lists(HWND page, LinkBook& book) {
  const ULONG id = WinQueryWindowUShort(page, QWS_ID);
  if (id == 333) {
    HWND box = WinWindowFromID(page, 353);
    WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(""));
    // After the empty item come sixteen powers of two, 1 through 32768.
    for (uint32_t v = 1; v <= 32768; v <<= 1)
      WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(std::to_string(v).c_str()));
  } else if (id == 356) {
    HWND box = WinWindowFromID(page, 376);
    WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(""));
    host_action_list* list = nullptr;
    // Released however the fill ends (a std::bad_alloc included).
    const std::unique_ptr<host_action_list*, void (*)(host_action_list**)> release(
        &list, [](host_action_list** held) { release_action_list(*held); });
    // Items are added only when the query returns nonzero and hands back a list.
    if (FdlPrjQueryActions(book.project, 0, &list) != 0 && list != nullptr) {
      for (uint32_t i = 0; i < list->count; ++i) {
        const host_action* a = list->actions[i];
        // Only actions whose options module is_compile_options_dll accepts are offered.
        if (a == nullptr || is_compile_options_dll(a->options_module) == 0) continue;
        // An action for both scopes always fits; a project-scope action fits only when file_scope
        // is 0, and a file-scope action only when it is nonzero.
        const bool fits = a->scope == kScopeBoth || (a->scope == kScopeProject && book.file_scope == 0) ||
                          (a->scope == kScopeFile && book.file_scope != 0);
        if (!fits) continue;
        // "class::title", with a null part taken as empty. fill selects a stored compile action
        // only when it equals this text exactly.
        const std::string item = std::string(a->action_class != nullptr ? a->action_class : "") + "::" +
                                 (a->title != nullptr ? a->title : "");
        WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item.c_str()));
      }
    }
  }
}

MRESULT EXPENTRY page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    // The notebook arrives in mp2 and stays in the window words, where notebook_of later finds it.
    WinSetWindowPtr(hwnd, QWL_USER, mp2);
    auto* nb = static_cast<support::options_notebook*>(mp2);
    const PageDef* d = def_of(hwnd);
    if (nb != nullptr && d != nullptr) {
      LinkBook& book = link_book(*nb);
      support::associate_help(hwnd, nb->head, link_message_styles());
      for (const Bind& b : d->binds) {
        if (b.kind != kEntry) continue;
        WinSendDlgItemMsg(hwnd, b.id, EM_SETTEXTLIMIT, MPFROMSHORT(b.limit), nullptr);
        if (support::dbcs_active) support::subclass_entry_field(WinWindowFromID(hwnd, b.id));
      }
      // Lists are filled before fill so the combos can find the stored item.
      fill_lists(hwnd, book);
      fill(hwnd, book.data->shown);
    }
    return MRFROMLONG(0);
  }
  support::options_notebook* nb = support::notebook_of(hwnd);
  // Messages reaching a page with no notebook go to the default procedure.
  if (nb == nullptr) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  LinkBook& book = link_book(*nb);
  MRESULT answer = nullptr;
  // Messages the shared page code answers end here.
  if (support::page_message(hwnd, msg, mp1, mp2, &answer)) return answer;
  switch (msg) {
    case WM_CONTROL:
      if (const PageDef* d = def_of(hwnd); d != nullptr) apply_enables(hwnd, *d);
      return MRFROMLONG(0);
    case WM_COMMAND: {
      const int index = support::page_index(*nb, hwnd);
      if (SHORT1FROMMP(mp1) == kPageReset) {
        fill(hwnd, book.data->shown);
        // Reset Page clears the page's changed flag, and Default below sets it; an index below 0
        // leaves the flags alone.
        if (index >= 0) nb->changed[index] = 0;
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

// Every page uses page_proc; the third number is the dialog id that def_of matches.
constexpr support::notebook_page kPages[kPageCount] = {
    {0x141, page_proc, 355, 351, 6012}, {0x181, page_proc, 333, 351, 6013}, {0x141, page_proc, 316, 451, 6014},
    {0x140, page_proc, 311, 551, 6016}, {0x140, page_proc, 356, 154, 6017},
};

}  // namespace

// Valid only while options_notebook stays LinkBook's first member, as its declaration keeps it.
LinkBook& link_book(support::options_notebook& book) { return *reinterpret_cast<LinkBook*>(&book); }

const support::notebook_page* link_pages() { return kPages; }

}  // namespace linkopt

extern "C" ULONG FDLQUERYLINKOPTIONS(HWND owner, HMODULE module, const char* project, const char* title,
                                     const host_action*, ULONG use_defaults, ULONG* size, void* record,
                                     host_realloc_fn grow, ULONG file_scope) {
  using namespace linkopt;
  HAB hab = WinQueryAnchorBlock(owner);
  // Without an anchor block, 8 is returned before any notebook exists.
  if (hab == 0) return 8;
  auto* book = support::new_options_book<LinkBook>(hab, module, owner, title, use_defaults, size, record, grow);
  if (book == nullptr) return 8;
  // Only a refused field's box carries its message id as window id.
  book->book.head.zero_window_ids = true;
  LinkBook::Data* data = book->data;
  // All three copies start as the defaults; start replaces shown and working unless use_defaults
  // is set.
  data->defaults = default_options();
  data->shown = data->defaults;
  data->working = data->defaults;
  support::options_notebook& nb = book->book;
  nb.layout = &kLayout;
  nb.pages = link_pages();
  nb.page_count = kPageCount;
  nb.styles = link_message_styles();
  book->project = project;
  book->file_scope = file_scope;
  return support::run_options_book(book, owner, title, {400, "QVRNYLK.HLP", kStrHelpTitle, kStrTitleSuffix, kStrCaption, kMsgNoHelp});
}
