// The include-file dependency scanner: a shallow lexer that collects the
// names a source file's #include directives give between double quotes.
// It skips comments and literals, honours trigraphs and line splices, keeps
// double-byte characters whole, and turns malformed directives into
// messages. Conditionals and macros are not evaluated.
//
// Characters are 16-bit values: a single byte, or a double-byte character
// with its lead byte low and its trail byte high. 26 (Ctrl-Z) is the end of
// the file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "compile/compile.h"
#include "os2/os2.h"

namespace compile {

namespace {

constexpr uint16_t kEnd = 26;
constexpr size_t kNameLimit = 260;  // bytes of the name buffer before its NUL, delimiter included
constexpr char kDefaultMessageFile[] = "ZEQC32.MSG";

enum : uint32_t { kMsgNoHeap = 1, kMsgBadInclude = 2, kMsgCannotOpen = 4, kMsgReadError = 6 };

// Lead-byte table of the scanner, filled on the first scan after loading.
bool lead_bytes_known = false;
bool lead_table[256];

void load_lead_bytes() {
  if (lead_bytes_known) return;
  lead_bytes_known = true;
  std::fill(std::begin(lead_table), std::end(lead_table), false);
  unsigned char ranges[512] = {};
  COUNTRYCODE country = {0, 0};
  if (DosQueryDBCSEnv(sizeof ranges, &country, reinterpret_cast<PCHAR>(ranges)) != NO_ERROR) return;
  for (size_t i = 0; i + 1 < sizeof ranges; i += 2) {
    if (ranges[i] == 0 && ranges[i + 1] == 0) break;
    for (unsigned b = ranges[i]; b <= ranges[i + 1]; ++b) lead_table[b] = true;
  }
}

// The text of a scanner message with its inserts, without its line end;
// "*** Internal Error ***" when the message file cannot give it.
std::string scan_message(uint32_t number, std::initializer_list<std::string_view> inserts, const char* file) {
  std::string texts[9];
  PCHAR table[9];
  size_t count = 0;
  for (std::string_view insert : inserts) {
    if (count == 9) break;
    texts[count].assign(insert);
    table[count] = texts[count].data();
    ++count;
  }
  char text[1024];
  ULONG length = 0;
  DosError(FERR_DISABLEHARDERR);
  APIRET rc = DosTrueGetMessage(nullptr, table, static_cast<ULONG>(count), text, sizeof text, number, file, &length);
  DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
  if (rc != NO_ERROR) return "*** Internal Error ***";
  if (length >= sizeof text) return std::string(text, sizeof text - 2);
  std::string message(text, length);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  if (!message.empty() && message.back() == '\r') message.pop_back();
  return message;
}

class Scan {
 public:
  Scan(const char* path, ScanResult& out, const char* message_file)
      : path_(path), out_(out), message_file_(message_file != nullptr ? message_file : kDefaultMessageFile) {}

  ~Scan() {
    if (open_) DosClose(file_);
  }

  uint32_t run() {
    ULONG action = 0;
    DosError(FERR_DISABLEHARDERR);
    APIRET rc = DosOpen(path_, &file_, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT |
                            OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_FAIL_ON_ERROR,
                        nullptr);
    DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
    if (rc != NO_ERROR) {
      report(kMsgCannotOpen, {path_});
      return out_.result;
    }
    open_ = true;
    lex();
    return out_.result;
  }

 private:
  // ---- reading -------------------------------------------------------------

  // The next byte, refilling the buffer; kEnd at the end of the file.
  int next_byte() {
    if (position_ == valid_) {
      if (at_end_) return -1;
      ULONG got = 0;
      DosError(FERR_DISABLEHARDERR);
      APIRET rc = DosRead(file_, buffer_, sizeof buffer_, &got);
      DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
      if (rc != NO_ERROR) report(kMsgReadError, {path_}, false);
      position_ = 0;
      valid_ = rc == NO_ERROR ? got : 0;
      if (valid_ == 0) {
        at_end_ = true;
        return -1;
      }
    }
    return buffer_[position_++];
  }

  // The next character: CR bytes are dropped; a lead byte takes the byte
  // after it (across a refill) as its trail byte.
  uint16_t next_char() {
    if (pushed_count_ > 0) return pushed_[--pushed_count_];
    int b;
    do b = next_byte();
    while (b == '\r');
    if (b < 0) return kEnd;
    if (!lead_table[b]) return static_cast<uint16_t>(b);
    int trail;
    do trail = next_byte();
    while (trail == '\r');
    if (trail < 0) return static_cast<uint16_t>(b);  // a lead byte at the end stands alone
    return static_cast<uint16_t>(b | trail << 8);
  }

  // Puts a character back; the reserve holds 8 bytes, a character beyond it
  // is lost.
  void unget(uint16_t c) {
    size_t bytes = c > 0xFF ? 2 : 1;
    if (pushed_bytes() + bytes > 8) return;
    pushed_[pushed_count_++] = c;
  }
  size_t pushed_bytes() const {
    size_t n = 0;
    for (size_t i = 0; i < pushed_count_; ++i) n += pushed_[i] > 0xFF ? 2 : 1;
    return n;
  }

  // A translated character: trigraphs replaced, backslash-newline dropped.
  uint16_t get_char() {
    if (ended_) return kEnd;
    for (;;) {
      uint16_t c = next_char();
      if (c == '?') {
        uint16_t second = next_char();
        if (second != '?') {
          unget(second);
        } else {
          uint16_t third = next_char();
          static constexpr std::string_view kFrom = "=(/)'<!>-", kTo = "#[\\]^{|}~";
          size_t at = third < 0x80 ? kFrom.find(static_cast<char>(third)) : std::string_view::npos;
          if (at != std::string_view::npos) {
            c = static_cast<uint16_t>(kTo[at]);
          } else {
            unget(third);
            unget(second);
          }
        }
      }
      if (c == '\\') {
        uint16_t after = next_char();
        if (after == '\n') continue;
        unget(after);
      }
      if (c == kEnd) ended_ = true;
      return c;
    }
  }

  // An untranslated character, with the end of the file latched as well.
  uint16_t get_raw() {
    if (ended_) return kEnd;
    uint16_t c = next_char();
    if (c == kEnd) ended_ = true;
    return c;
  }

  // Skips a literal up to its closing quote; a backslash escapes the next
  // character, a newline ends the literal early and is put back.
  void skip_literal(uint16_t quote) {
    for (;;) {
      uint16_t c = get_raw();
      if (c == kEnd || c == quote) return;
      if (c == '\n') {
        unget(c);
        return;
      }
      if (c == '\\') {
        uint16_t escaped = get_raw();
        if (escaped == kEnd) return;
      }
    }
  }

  // After a '/': skips a block or line comment and returns true, or puts the
  // character back and returns false.
  bool skip_comment() {
    uint16_t c = get_char();
    if (c == '*') {
      uint16_t previous = 0;
      for (;;) {
        c = get_char();
        if (c == kEnd) return true;
        if (previous == '*' && c == '/') return true;
        previous = c;
      }
    }
    if (c == '/') {
      for (;;) {
        c = get_raw();
        if (c == kEnd) return true;
        if (c == '\n') {
          unget(c);
          return true;
        }
      }
    }
    unget(c);
    return false;
  }

  // ---- messages and names --------------------------------------------------

  void report(uint32_t number, std::initializer_list<std::string_view> inserts, bool fails = true) {
    if (fails) out_.result = 1;
    add_unique(out_.messages, scan_message(number, inserts, message_file_));
  }

  static void add_unique(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }

  // Appends c to the name; false when it does not fit in the 260 bytes.
  bool append(uint16_t c) {
    size_t bytes = c > 0xFF ? 2 : 1;
    if (name_.size() + bytes > kNameLimit) return false;
    name_.push_back(static_cast<char>(c & 0xFF));
    if (bytes == 2) name_.push_back(static_cast<char>(c >> 8));
    return true;
  }

  void bad_include(std::string_view name) { report(kMsgBadInclude, {name, path_}); }

  void collect() {
    try {
      add_unique(out_.includes, name_.substr(1));
    } catch (const std::bad_alloc&) {
      report(kMsgNoHeap, {});
      ended_ = true;
    }
  }

  // ---- the directive lexer -------------------------------------------------

  void lex() {
    enum State { kLineStart, kHash, kWord, kAfterWord, kOpened, kInName, kBlanksInName, kMacro, kRest };
    static constexpr char kInclude[] = "include";
    State state = kLineStart;
    size_t matched = 0;
    for (;;) {
      uint16_t c = get_char();
      if (c == kEnd) return;
      bool blank = c == ' ' || c == '\t';
      switch (state) {
        case kLineStart:
          if (blank || c == '\n') break;
          if (c == '#') {
            state = kHash;
          } else if (c == '"' || c == '\'') {
            skip_literal(c);
            state = kRest;
          } else if (c == '/') {
            if (!skip_comment()) state = kRest;
          } else {
            state = kRest;
          }
          break;
        case kHash:
          if (blank) break;
          if (c == '/') {
            if (!skip_comment()) state = kRest;
          } else if (c == 'i') {
            matched = 1;
            state = kWord;
          } else if (c == '\n') {
            state = kLineStart;
          } else {
            // Not a directive the scanner reads: the character is taken with
            // the move, so a quote or '/' here opens no literal or comment.
            state = kRest;
          }
          break;
        case kWord:
          if (matched < 7) {
            if (c == static_cast<uint16_t>(kInclude[matched])) {
              ++matched;
            } else if (c == '\n') {
              state = kLineStart;
            } else {
              state = kRest;  // the character that breaks the word is taken with it
            }
            break;
          }
          if (c == '\n') {
            state = kLineStart;
          } else if (blank) {
            state = kAfterWord;
          } else if (c == '/') {
            state = skip_comment() ? kAfterWord : kRest;
          } else if (c == '"' || c == '<') {
            name_.assign(1, static_cast<char>(c));
            state = kOpened;
          } else {
            state = kRest;  // another word beginning with "include"
          }
          break;
        case kAfterWord:
          if (blank) break;
          if (c == '\n') {
            state = kLineStart;
          } else if (c == '/' && skip_comment()) {
            break;
          } else if (c == '"' || c == '<') {
            name_.assign(1, static_cast<char>(c));
            state = kOpened;
          } else {
            name_.clear();
            append(c);
            out_.result = 1;
            state = kMacro;
          }
          break;
        case kOpened:
          if (blank) break;
          if (c == 0) {
            // No file name holds a NUL: the directive is malformed.
            bad_include(name_);
            state = kRest;
          } else if (c == '\n') {
            bad_include(name_);
            state = kLineStart;
          } else if (c == '"' || c == '>') {
            bad_include(name_ + static_cast<char>(c));
            state = kRest;
          } else {
            append(c);
            state = kInName;
          }
          break;
        case kInName:
        case kBlanksInName: {
          bool quoted = name_[0] == '"';
          if (c == 0) {
            bad_include(name_);
            state = kRest;
          } else if (c == '"' || c == '>') {
            if ((c == '"') == quoted) {
              if (quoted) collect();
            } else {
              if (state == kInName) append(c);
              bad_include(name_);
            }
            state = kRest;
          } else if (c == '\n') {
            bad_include(name_);
            state = kLineStart;
          } else if (blank) {
            state = kBlanksInName;
          } else if (state == kBlanksInName || !append(c)) {
            bad_include(name_);
            state = kRest;
          }
          break;
        }
        case kMacro:
          if (c == 0) {
            bad_include(name_);
            state = kRest;
          } else if (c == '\n') {
            bad_include(name_);
            state = kLineStart;
          } else if (c == '"' || c == '>') {
            bad_include(name_);
            state = kRest;
          } else if (blank) {
            append(c);
            bad_include(name_);
            state = kRest;
          } else if (!append(c)) {
            bad_include(name_);
            state = kRest;
          }
          break;
        case kRest:
          if (c == '\n') {
            state = kLineStart;
          } else if (c == '"' || c == '\'') {
            skip_literal(c);
          } else if (c == '/') {
            skip_comment();
          }
          break;
      }
    }
  }

  const char* path_;
  ScanResult& out_;
  const char* message_file_;
  HFILE file_ = 0;
  bool open_ = false;
  unsigned char buffer_[8192];
  size_t position_ = 0, valid_ = 0;
  bool at_end_ = false;  // the file gave no more bytes
  bool ended_ = false;   // the lexer met the end
  uint16_t pushed_[8];
  size_t pushed_count_ = 0;
  std::string name_;
};

}  // namespace

void scan_reset_lead_bytes() { lead_bytes_known = false; }

uint32_t scan_includes(const char* path, ScanResult& out, const char* message_file) {
  load_lead_bytes();
  out = ScanResult{};
  std::unique_ptr<Scan> scan(new (std::nothrow) Scan(path, out, message_file));
  if (!scan) {
    out.messages.push_back(scan_message(kMsgNoHeap, {}, message_file != nullptr ? message_file : kDefaultMessageFile));
    out.result = 1;
    return 1;
  }
  return scan->run();
}

}  // namespace compile
