// The resource script parser.
//
// One statement per line; blocks run to a line holding "end". Lines whose
// first non-blank characters are "//" are comments. Ids are numbers or names
// defined in the "ids" headers (#define NAME number, constexpr ... NAME =
// number;, or an enumerator NAME = number). `include "FILE"` reads another
// script's statements in place (a program's script takes in the resources
// its parts keep beside their code). Errors carry their file, line and
// column; parsing goes on with the next line so that one run reports them all.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "module.h"
#include "styles.h"
#include "toolset/text_escape.h"

namespace pmrc {
namespace {

// lex always closes a line's token list with one Tok::end token.
enum class Tok { word, number, string, arrow, equals, comma, end };

// `column` is the 1-based column of the token's first character, used to place diagnostics.
struct Token {
  Tok kind = Tok::end;
  std::string text;   // word or decoded string
  int64_t number = 0;
  int column = 0;
};

// Thrown by fail() and caught once per line in run_lines, which turns it into an error diagnostic.
// It abandons the rest of the current line only.
struct Failure {
  int column;
  std::string text;
};

// Reads a script line by line. State carries across lines: the open block and its resource id, the
// menu nesting, and checks that are deferred until the whole script has been read.
class Parser {
 public:
  Parser(const std::string& file, const std::vector<std::string>& include_dirs, Module& module,
         std::vector<Diagnostic>& diagnostics, std::vector<std::string>* headers)
      : file_(file), include_dirs_(include_dirs), module_(module), diagnostics_(diagnostics), headers_(headers) {}

  void run(const std::string& text);

 private:
  // ---- lexing ----
  bool lex(const std::string& line, std::vector<Token>& out);

  // ---- token cursor over the current line ----
  const Token& peek() const { return tokens_[pos_]; }
  // Returns the current token and advances, but never moves past the final end token, so peek()
  // always stays valid. With tokens [word, end], the first call returns the word (pos 1), and
  // every later call returns end with pos left at 1.
  const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool at_end() const { return peek().kind == Tok::end; }
  // Never returns; the throw unwinds to run_lines.
  [[noreturn]] void fail(const Token& at, const std::string& text) { throw Failure{at.column, text}; }
  void expect_end() {
    if (!at_end()) fail(peek(), "unexpected '" + describe(peek()) + "' at the end of the line");
  }
  std::string describe(const Token& t) const;
  std::string word(const char* what);
  std::string string(const char* what);
  bool accept_word(const char* w) {
    if (peek().kind == Tok::word && peek().text == w) {
      next();
      return true;
    }
    return false;
  }
  void expect_word(const char* w) {
    if (!accept_word(w)) fail(peek(), std::string("expected '") + w + "'");
  }
  // Numbers come straight from the lexer; words are looked up in the symbols loaded from ids
  // headers.
  int64_t value(const char* what);  // a number or an id name
  uint16_t id(const char* what);
  int16_t coordinate(const char* what);
  uint16_t size(const char* what);
  std::string font();
  uint32_t style_list(std::span<const StyleName> a, std::span<const StyleName> b, const std::string& what);

  // ---- statements ----
  void top_level(const Token& first);
  void load_ids(const Token& at, const std::string& header);
  void include_script(const Token& at, const std::string& name);
  void run_lines();
  template <typename Map>
  void check_new(Map& map, uint16_t key, const Token& at, const char* kind);
  void string_row(std::map<uint16_t, std::string>& table, const char* kind);
  void menu_row();
  void accel_row();
  void dialog_row();
  void help_table_row();
  void help_subtable_row();
  void picture_row();
  void close_block();

  // A `line` of 0 means the line being parsed now.
  void diagnose(int column, bool warning, const std::string& text, int line = 0);

  std::string file_;
  const std::vector<std::string>& include_dirs_;
  Module& module_;
  std::vector<Diagnostic>& diagnostics_;
  std::vector<std::string>* headers_;
  // Lines of the script being read now. include_script swaps in the included script's lines and
  // restores these afterwards.
  std::vector<std::string> lines_;
  int line_no_ = 0;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  // Shared by every ids header and included script; a later definition of a name overwrites an
  // earlier one.
  std::map<std::string, int64_t> symbols_;

  enum class Block { none, strings, messages, menu, accel, dialog, help_table, help_subtable, picture };
  Block block_ = Block::none;
  int block_line_ = 0;
  // Id of the resource the open block fills; row handlers append to the map entry under this id.
  uint16_t block_id_ = 0;
  bool pointer_picture_ = false;  // the open picture is an icon's or pointer's
  // Front is the top-level menu and back is the innermost open submenu. Rows only ever append to
  // the back menu's items, so the vectors holding the outer pointers do not grow while this stack
  // is open, and the pointers stay valid.
  std::vector<os2::res::Menu*> menu_stack_;
  std::vector<int> default_lines_;  // line of each open menu's default=, 0 if none
  // Also used for bitmap_items_, where `command` holds the bitmap id.
  struct PendingAccel {
    int line, column;
    uint16_t command;
  };
  std::vector<PendingAccel> accel_commands_;
  // Every item and submenu id seen in any menu, checked against accelerator commands at the end of
  // run.
  std::set<uint16_t> menu_commands_;
  std::vector<PendingAccel> bitmap_items_;  // menu items and the bitmaps they name
  std::vector<std::string> open_scripts_;   // the script and the ones it includes, outermost first
};

std::string Parser::describe(const Token& t) const {
  switch (t.kind) {
    case Tok::word: return t.text;
    case Tok::number: return std::to_string(t.number);
    case Tok::string: return "\"" + t.text + "\"";
    case Tok::arrow: return "->";
    case Tok::equals: return "=";
    case Tok::comma: return ",";
    case Tok::end: return "end of line";
  }
  return "?";
}

// Splits one line into tokens, returning false after reporting the first lexical error. Blanks are
// skipped. "//" outside a string ends the line. Strings are decoded through unescape_one. Words
// and numbers share one scan, and the text then decides which kind it is.
bool Parser::lex(const std::string& line, std::vector<Token>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    int column = int(i) + 1;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    Token t;
    t.column = column;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text.push_back(d);
          continue;
        }
        // A backslash as the last character leaves `closed` false, so the string is reported as
        // unterminated.
        if (i >= line.size()) break;
        std::size_t at = i - 1;  // the backslash
        // unescape_one is given the backslash's position and moves `at` past the escape. A
        // negative result means a bad escape. The reported column i+1 is the 1-based column of the
        // character after the backslash.
        int byte = toolset::unescape_one(line, at);
        if (byte < 0) {
          diagnose(int(i + 1), false,
                   line[i] == 'x' ? std::string("\\x needs two hex digits") : std::string("unknown escape \\") + line[i]);
          return false;
        }
        t.text.push_back(char(byte));
        i = at;
      }
      if (!closed) {
        diagnose(column, false, "unterminated string");
        return false;
      }
      t.kind = Tok::string;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '>') {
      t.kind = Tok::arrow;
      i += 2;
    } else if (c == '=') {
      t.kind = Tok::equals;
      ++i;
    } else if (c == ',') {
      t.kind = Tok::comma;
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
      std::size_t start = i++;
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
      t.text = line.substr(start, i - start);
      std::size_t used = 0;
      // For "-5" the check looks at the digit after the sign. For a lone "-", text[1] is the
      // string's terminating null, so it is not numeric.
      bool numeric = std::isdigit(static_cast<unsigned char>(t.text[c == '-' ? 1 : 0]));
      if (numeric) {
        try {
          // Base 0 accepts 0x hex and leading-zero octal, so "0x1F" is 31 and "010" is 8. "08"
          // parses only its "0", so `used` falls short.
          t.number = std::stoll(t.text, &used, 0);
        } catch (...) {
          used = 0;
        }
      }
      if (numeric && used == t.text.size()) {
        t.kind = Tok::number;
      } else if (c == '-' || (numeric && t.text.find_first_not_of("0123456789") == std::string::npos)) {
        diagnose(column, false, "bad number '" + t.text + "'");
        return false;
      } else {
        t.kind = Tok::word;
      }
    } else {
      diagnose(column, false, std::string("unexpected character '") + c + "'");
      return false;
    }
    out.push_back(t);
  }
  Token end;
  // The end token's column sits just past the last character, so "expected ..." errors point after
  // the line.
  end.column = int(line.size()) + 1;
  out.push_back(end);
  return true;
}

std::string Parser::word(const char* what) {
  if (peek().kind != Tok::word) fail(peek(), std::string("expected ") + what);
  return next().text;
}

std::string Parser::string(const char* what) {
  if (peek().kind != Tok::string) fail(peek(), std::string("expected ") + what + " in double quotes");
  // Limited to 65535 bytes so that ByteWriter::text's 16-bit length prefix can hold it.
  if (peek().text.size() > 0xFFFF) fail(peek(), std::string(what) + " is longer than 65535 bytes");
  return next().text;
}

int64_t Parser::value(const char* what) {
  const Token& t = peek();
  if (t.kind == Tok::number) return next().number;
  if (t.kind == Tok::word) {
    // Rejects words that start with a digit, such as "12ab", which lex lets through as words.
    if (std::isdigit(static_cast<unsigned char>(t.text[0]))) fail(t, "bad number '" + t.text + "'");
    auto it = symbols_.find(t.text);
    if (it == symbols_.end()) fail(t, "unknown id name '" + t.text + "'");
    next();
    return it->second;
  }
  fail(t, std::string("expected ") + what);
}

uint16_t Parser::id(const char* what) {
  const Token& at = peek();
  int64_t v = value(what);
  // Range is checked on the full 64-bit value before narrowing, so 65536 is an error rather than
  // wrapping to 0.
  if (v < 0 || v > 0xFFFF) fail(at, std::string(what) + " " + std::to_string(v) + " is out of range 0 to 65535");
  return uint16_t(v);
}

int16_t Parser::coordinate(const char* what) {
  const Token& at = peek();
  int64_t v = value(what);
  if (v < -32768 || v > 32767) fail(at, std::string(what) + " " + std::to_string(v) + " is out of range");
  return int16_t(v);
}

uint16_t Parser::size(const char* what) {
  const Token& at = peek();
  int64_t v = value(what);
  // Sizes are non-negative but capped at the int16 maximum, 32767.
  if (v < 0 || v > 32767) fail(at, std::string(what) + " " + std::to_string(v) + " is out of range");
  return uint16_t(v);
}

// ="points.face", as presentation parameters name fonts.
std::string Parser::font() {
  // Accepts 1 to 3 digits, a dot, then at least one character. For "10.System Monospaced" the dot
  // is at 2, so it is accepted. ".Helv" (dot at 0), "1234.X" (dot at 4) and "10." (nothing after
  // the dot) are rejected.
  if (peek().kind != Tok::equals) fail(peek(), "expected '='");
  next();
  const Token& at = peek();
  std::string f = string("the font");
  size_t dot = f.find('.');
  bool ok = dot != std::string::npos && dot > 0 && dot <= 3 && dot + 1 < f.size();
  for (size_t i = 0; ok && i < dot; ++i) ok = f[i] >= '0' && f[i] <= '9';
  if (!ok) fail(at, "a font is \"points.face\", such as \"10.System Monospaced\"");
  return f;
}

// name[,name...] after "=": names from either table, or numbers.
uint32_t Parser::style_list(std::span<const StyleName> a, std::span<const StyleName> b, const std::string& what) {
  if (peek().kind != Tok::equals) fail(peek(), "expected '='");
  next();
  uint32_t bits = 0;
  for (;;) {
    const Token& t = peek();
    if (t.kind == Tok::number) {
      if (t.number < 0 || t.number > 0xFFFFFFFFll) fail(t, "style value out of range");
      bits |= uint32_t(next().number);
    } else if (t.kind == Tok::word) {
      const StyleName* s = find_style(a, t.text);
      if (!s) s = find_style(b, t.text);
      if (!s) fail(t, "unknown " + what + " '" + t.text + "'");
      next();
      bits = (bits & ~s->mask) | s->value;
    } else {
      fail(t, "expected a " + what);
    }
    if (peek().kind != Tok::comma) return bits;
    next();
  }
}

void Parser::diagnose(int column, bool warning, const std::string& text, int line) {
  Diagnostic d;
  d.file = file_;
  d.line = line ? line : line_no_;
  d.column = column;
  d.warning = warning;
  d.text = text;
  // The source line is taken from the lines of the script being read now; it stays empty when the
  // line is out of range.
  if (d.line >= 1 && d.line <= int(lines_.size())) d.source_line = lines_[d.line - 1];
  diagnostics_.push_back(d);
}

template <typename Map>
void Parser::check_new(Map& map, uint16_t key, const Token& at, const char* kind) {
  if (map.count(key)) fail(at, std::string("duplicate ") + kind + " id " + std::to_string(key));
}

// Looks for the header beside the current script first, then in each include directory in turn.
// The first one that opens is read and recorded in `headers_`. Each line defines a name through
// "#define NAME number" or through any whitespace-separated "NAME = number" pair. For example,
// "#define IDM_OPEN (0x101u)" is stripped to "0x101" and becomes 257.
void Parser::load_ids(const Token& at, const std::string& header) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates{fs::path(file_).parent_path() / header};
  for (const auto& dir : include_dirs_) candidates.push_back(fs::path(dir) / header);
  std::ifstream in;
  bool opened = false;
  for (const auto& p : candidates) {
    in.open(p);
    if ((opened = in.is_open())) {
      if (headers_) headers_->push_back(p.string());
      break;
    }
    // Resets the stream's error state after a failed open before the next candidate is tried.
    in.clear();
  }
  if (!opened) fail(at, "cannot open ids header \"" + header + "\"");
  std::string line;
  auto is_name = [](const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
  };
  auto number = [](std::string s, int64_t& v) {
    while (!s.empty() && (s.back() == ',' || s.back() == ';' || s.back() == ')' || s.back() == 'u' || s.back() == 'U'))
      s.pop_back();
    while (!s.empty() && s.front() == '(') s.erase(0, 1);
    std::size_t used = 0;
    try {
      v = std::stoll(s, &used, 0);
    } catch (...) {
      return false;
    }
    return used == s.size() && !s.empty();
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    int64_t v;
    if (w.size() >= 3 && w[0] == "#define" && is_name(w[1]) && number(w[2], v)) {
      symbols_[w[1]] = v;
      continue;
    }
    // NAME = number[,;]  (enumerators and constexpr definitions)
    for (std::size_t i = 1; i + 1 < w.size(); ++i)
      if (w[i] == "=" && is_name(w[i - 1]) && number(w[i + 1], v)) symbols_[w[i - 1]] = v;
  }
}

// Another script's statements, read as if they stood here: found beside
// the including script, then along the include directories. It may not
// leave a block open, include itself or nest deeper than 8.
void Parser::include_script(const Token& at, const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates{fs::path(file_).parent_path() / name};
  for (const auto& dir : include_dirs_) candidates.push_back(fs::path(dir) / name);
  std::string path, text;
  for (const auto& p : candidates) {
    std::ifstream in(p, std::ios::binary);
    if (!in.is_open()) continue;
    path = p.string();
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    break;
  }
  if (path.empty()) fail(at, "cannot open included script \"" + name + "\"");
  std::error_code ec;
  // Compares by file identity, not spelling. The error_code overload keeps a missing file from
  // throwing; it just does not match.
  for (const auto& open : open_scripts_)
    if (fs::equivalent(open, path, ec)) fail(at, "script \"" + name + "\" includes itself");
  if (open_scripts_.size() > 8) fail(at, "scripts nested deeper than 8");
  if (headers_) headers_->push_back(path);
  std::string saved_file = file_;
  // Only the file, lines and line number are saved. The include statement is allowed only at top
  // level, so no block is open on entry.
  std::vector<std::string> saved_lines = std::move(lines_);
  const int saved_line = line_no_;
  file_ = path;
  lines_.clear();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines_.push_back(line);
  open_scripts_.push_back(path);
  run_lines();
  if (block_ != Block::none) {
    // file_ still names the included script here, so this error points at the block's line in that
    // script.
    diagnose(1, false, "block has no 'end' in its script", block_line_);
    block_ = Block::none;
  }
  open_scripts_.pop_back();
  file_ = std::move(saved_file);
  lines_ = std::move(saved_lines);
  line_no_ = saved_line;
}

// Reads the main script, then runs the checks that need the whole module. These include an
// unclosed block, a missing module line, menu items naming bitmaps, and accelerators naming menu
// commands. Those last two checks wait until now because the bitmap or menu item may be defined
// later in the script.
void Parser::run(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines_.push_back(line);
  open_scripts_.push_back(file_);
  run_lines();
  // run_lines leaves line_no_ one past the last line; this points end-of-script diagnostics at the
  // last line.
  line_no_ = int(lines_.size());
  if (block_ != Block::none) diagnose(1, false, "block has no 'end'", block_line_);
  if (module_.name.empty()) diagnose(1, false, "the script has no 'module' line", 1);
  for (const PendingAccel& b : bitmap_items_)
    if (!module_.bitmaps.count(b.command))
      diagnose(b.column, false, "menu item names bitmap " + std::to_string(b.command) + ", which the module lacks",
               b.line);
  for (const PendingAccel& a : accel_commands_)
    if (!menu_commands_.count(a.command))
      diagnose(a.column, true, "accelerator names no command: no menu item has id " + std::to_string(a.command),
               a.line);
}

void Parser::run_lines() {
  for (line_no_ = 1; line_no_ <= int(lines_.size()); ++line_no_) {
    if (!lex(lines_[line_no_ - 1], tokens_)) continue;
    pos_ = 0;
    if (at_end()) continue;
    try {
      // `first` refers into tokens_, which an include statement re-lexes. So nothing after
      // include_script may read the current line's tokens.
      const Token& first = peek();
      if (first.kind == Tok::word && first.text == "end") {
        next();
        expect_end();
        close_block();
        continue;
      }
      switch (block_) {
        case Block::none: top_level(first); break;
        case Block::strings: string_row(module_.strings, "string"); break;
        case Block::messages: string_row(module_.messages, "message"); break;
        case Block::menu: menu_row(); break;
        case Block::accel: accel_row(); break;
        case Block::dialog: dialog_row(); break;
        case Block::help_table: help_table_row(); break;
        case Block::help_subtable: help_subtable_row(); break;
        case Block::picture: picture_row(); break;
      }
    } catch (const Failure& f) {
      diagnose(f.column, false, f.text);
    }
  }
}

// Handles a line outside any block. The `open` helper records the block and its starting line for
// "no 'end'" reports. Each resource statement rejects an id that its map already holds.
void Parser::top_level(const Token& first) {
  std::string keyword = word("a statement");
  auto open = [&](Block b) {
    block_ = b;
    block_line_ = line_no_;
  };
  if (keyword == "module") {
    // One module line per run, counting included scripts.
    if (!module_.name.empty()) fail(first, "second 'module' line");
    module_.name = word("the module name");
    expect_end();
  } else if (keyword == "ids") {
    const Token& at = peek();
    std::string header = string("the ids header");
    expect_end();
    load_ids(at, header);
  } else if (keyword == "include") {
    const Token& at = peek();
    std::string name = string("the included script");
    expect_end();
    include_script(at, name);
  } else if (keyword == "classes") {
    // The classes line may appear more than once; names are appended, and a repeated name is an
    // error even across lines.
    while (!at_end()) {
      const Token& at = peek();
      std::string name = word("a class name");
      for (const auto& c : module_.classes)
        if (c == name) fail(at, "class '" + name + "' listed twice");
      module_.classes.push_back(name);
    }
  } else if (keyword == "strings" || keyword == "messages") {
    expect_end();
    open(keyword == "strings" ? Block::strings : Block::messages);
  } else if (keyword == "menu") {
    const Token& at = peek();
    block_id_ = id("menu id");
    check_new(module_.menus, block_id_, at, "menu");
    expect_end();
    // The stack starts with just the new top-level menu. Its default line stays 0 because
    // close_block checks default= only for submenus.
    menu_stack_ = {&module_.menus[block_id_]};
    default_lines_ = {0};
    open(Block::menu);
  } else if (keyword == "accel") {
    const Token& at = peek();
    block_id_ = id("accelerator table id");
    check_new(module_.accel_tables, block_id_, at, "accelerator table");
    expect_end();
    // operator[] creates an empty table, so a block with no rows still yields a resource, and a
    // second block with the same id is caught as a duplicate.
    module_.accel_tables[block_id_];
    open(Block::accel);
  } else if (keyword == "dialog") {
    const Token& at = peek();
    uint16_t dialog_id = id("dialog id");
    check_new(module_.dialogs, dialog_id, at, "dialog");
    os2::res::Dialog d;
    d.title = string("the dialog title");
    expect_word("at");
    d.x = coordinate("x");
    d.y = coordinate("y");
    expect_word("size");
    d.cx = coordinate("cx");
    d.cy = coordinate("cy");
    // Options may come in any order. Repeating one overwrites its earlier value.
    while (!at_end()) {
      const Token& t = peek();
      if (accept_word("frame")) {
        d.frame_flags = style_list(frame_flags(), {}, "frame flag");
      } else if (accept_word("style")) {
        d.style = style_list(window_styles(), {}, "dialog style");
      } else if (accept_word("font")) {
        d.font = font();
      } else {
        fail(t, "expected frame=, style= or font=");
      }
    }
    block_id_ = dialog_id;
    // The dialog is stored and the block opened only after the whole line has parsed. A failing
    // header line therefore opens no block.
    module_.dialogs[dialog_id] = d;
    open(Block::dialog);
  } else if (keyword == "helptable" || keyword == "helpsubtable") {
    const Token& at = peek();
    block_id_ = id("help table id");
    if (keyword == "helptable") {
      check_new(module_.help_tables, block_id_, at, "help table");
      module_.help_tables[block_id_];
      open(Block::help_table);
    } else {
      check_new(module_.help_subtables, block_id_, at, "help subtable");
      module_.help_subtables[block_id_];
      open(Block::help_subtable);
    }
    expect_end();
  } else if (keyword == "bitmap" || keyword == "pointer") {
    auto& table = keyword == "bitmap" ? module_.bitmaps : module_.pointers;
    const Token& at = peek();
    uint16_t image_id = id("image id");
    check_new(table, image_id, at, keyword.c_str());
    // A picture follows as rows of colour indexes in hex digits
    // (CLR_BACKGROUND 0 to CLR_PALEGRAY F), one quoted row a line, to "end".
    // An icon's or pointer's rows may also hold '.' (transparent: the screen
    // shows through) and '*' (the screen's colour inverted).
    const bool picture = accept_word("picture");
    // "generated" declares only the size; no picture rows follow and no block is opened.
    if (!picture) expect_word("generated");
    os2::res::ImageSize size_of;
    size_of.cx = size("width");
    size_of.cy = size("height");
    if (keyword == "pointer" && accept_word("hotspot")) {  // from the bottom left corner
      const Token& h = peek();
      size_of.x_hot = size("hot spot x");
      size_of.y_hot = size("hot spot y");
      // The hot spot must lie inside the image. For a 16x16 pointer, "hotspot 16 0" fails because
      // x must be below 16.
      if (size_of.x_hot >= size_of.cx || size_of.y_hot >= size_of.cy) fail(h, "the hot spot lies outside the image");
      size_of.has_hotspot = true;
    }
    expect_end();
    // Stored before the picture block opens; picture_row appends pels to this entry's `picture`.
    table[image_id] = size_of;
    if (picture) {
      block_id_ = image_id;
      pointer_picture_ = keyword == "pointer";
      open(Block::picture);
    }
  } else {
    fail(first, "unknown statement '" + keyword + "'");
  }
}

// Runs on "end". A picture must hold exactly cx*cy pels. For example, a 4x3 picture with two rows
// has 8 pels and is reported as "2 rows, not 3"; max(cx, 1) keeps a width of 0 from dividing by
// zero.
void Parser::close_block() {
  if (block_ == Block::none) fail(tokens_[0], "'end' without a block");
  if (block_ == Block::picture) {
    const os2::res::ImageSize& image = (pointer_picture_ ? module_.pointers : module_.bitmaps)[block_id_];
    if (image.picture.size() != size_t(image.cx) * image.cy)
      fail(tokens_[0], "the picture has " + std::to_string(image.picture.size() / std::max<size_t>(image.cx, 1)) +
                           " rows, not " + std::to_string(image.cy));
  }
  // Inside a menu, "end" closes only the innermost submenu and leaves the menu block open. This
  // checks that the submenu's default= id names one of its own items; the check is reported but
  // does not stop the submenu from closing.
  if (block_ == Block::menu && menu_stack_.size() > 1) {
    os2::res::Menu* menu = menu_stack_.back();
    if (menu->default_item) {
      bool found = false;
      for (const auto& item : menu->items) found |= item.id == menu->default_item;
      if (!found)
        diagnose(1, false, "default item " + std::to_string(menu->default_item) + " is not in its submenu",
                 default_lines_.back());
    }
    menu_stack_.pop_back();
    default_lines_.pop_back();
    return;
  }
  block_ = Block::none;
}

void Parser::string_row(std::map<uint16_t, std::string>& table, const char* kind) {
  const Token& at = peek();
  uint16_t key = id((std::string(kind) + " id").c_str());
  check_new(table, key, at, kind);
  std::string text = string("the text");
  expect_end();
  table[key] = text;
}

// "#id" (a bitmap item's text) to the id.
bool bitmap_reference(const std::string& text, uint16_t& id) {
  if (text.size() < 2 || text.size() > 6 || text[0] != '#') return false;
  uint32_t v = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint32_t(text[i] - '0');
  }
  if (v > 0xFFFF) return false;
  id = uint16_t(v);
  return true;
}

// Handles one menu row. A separator takes no id or text. An item or submenu needs an id and text,
// then options. The id must be unused by any non-separator item anywhere in the menu tree,
// including submenus still open.
void Parser::menu_row() {
  const Token& first = peek();
  std::string keyword = word("item, submenu, separator or end");
  os2::res::MenuItem item;
  os2::res::Menu* parent = menu_stack_.back();
  if (keyword == "separator") {
    item.style = kMisSeparator;
    expect_end();
    parent->items.push_back(item);
    return;
  }
  if (keyword != "item" && keyword != "submenu") fail(first, "unknown menu entry '" + keyword + "'");
  const Token& at = peek();
  item.id = id("item id");
  // std::function is used so the lambda can call itself to walk nested submenus.
  std::function<bool(const os2::res::Menu&)> uses = [&](const os2::res::Menu& m) {
    for (const auto& i : m.items)
      if ((i.id == item.id && !(i.style & kMisSeparator)) || (!i.submenu.empty() && uses(i.submenu[0]))) return true;
    return false;
  };
  if (uses(*menu_stack_.front())) fail(at, "duplicate menu item id " + std::to_string(item.id));
  item.text = string("the item text");
  item.style = kMisText;
  os2::res::Menu submenu;
  int default_line = 0;
  while (!at_end()) {
    const Token& t = peek();
    std::string option = word("an item option");
    // "cascade" and "default=" apply only to submenus and set the submenu's own fields. Other
    // options come from menu_item_options, whose value's low 16 bits go to the style and high 16
    // bits to the attribute. For example, 0x00020004 adds 0x0004 to the style and 0x0002 to the
    // attribute.
    if (keyword == "submenu" && option == "cascade") {
      submenu.style |= kMsConditionalCascade;
    } else if (keyword == "submenu" && option == "default") {
      if (peek().kind != Tok::equals) fail(peek(), "expected '='");
      next();
      submenu.default_item = id("default item id");
      default_line = line_no_;
    } else if (const StyleName* s = find_style(menu_item_options(), option)) {
      item.style |= uint16_t(s->value & 0xFFFF);
      item.attribute |= uint16_t(s->value >> 16);
    } else {
      fail(t, "unknown menu item option '" + option + "'");
    }
  }
  // A bitmap item's text is a reference, not a label, so the text bit is cleared. Whether the
  // bitmap exists is checked in run, because it may be declared after the menu.
  if (item.style & kMisBitmap) {  // the text names the bitmap: "#id"
    item.style &= uint16_t(~kMisText);
    uint16_t bitmap = 0;
    if (!bitmap_reference(item.text, bitmap)) fail(at, "a bitmap item's text must be \"#\" and a bitmap id");
    bitmap_items_.push_back({line_no_, at.column, bitmap});
  }
  menu_commands_.insert(item.id);
  if (keyword == "item") {
    parent->items.push_back(item);
    return;
  }
  // Seven entries on the stack mean the top menu plus six open submenus, so another submenu is
  // refused.
  if (menu_stack_.size() >= 7) fail(first, "submenus nest too deeply");
  item.style |= kMisSubmenu;
  // The submenu is copied into the item, and the item into the parent's vector. The pointer pushed
  // next must therefore be taken from the stored copy, after push_back.
  item.submenu.push_back(submenu);
  parent->items.push_back(item);
  menu_stack_.push_back(&parent->items.back().submenu[0]);
  default_lines_.push_back(default_line);
}

// Parses "char \"c\"" or "vkey NAME", any modifier words, then "-> command" and an optional
// "nomenu". Two entries are duplicates only when both the key and all flags match, so the same key
// with different modifiers is allowed.
void Parser::accel_row() {
  const Token& first = peek();
  std::string keyword = word("char or vkey");
  os2::res::AccelEntry e;
  if (keyword == "char") {
    const Token& t = peek();
    std::string key = string("the character");
    // The count is taken after decoding escapes, so an escape that yields one byte counts as one
    // character.
    if (key.size() != 1) fail(t, "an accelerator character is exactly one byte");
    e.flags = kAfChar;
    e.key = uint8_t(key[0]);
  } else if (keyword == "vkey") {
    const Token& t = peek();
    std::string key = word("a virtual key name");
    const StyleName* vk = find_style(virtual_keys(), key);
    if (!vk) fail(t, "unknown virtual key '" + key + "'");
    e.flags = kAfVirtualKey;
    e.key = uint16_t(vk->value);
  } else {
    fail(first, "unknown accelerator kind '" + keyword + "'");
  }
  // Every word up to the arrow must be a modifier; their values are ORed into the flags.
  while (peek().kind == Tok::word) {
    const Token& t = peek();
    const StyleName* m = find_style(accel_modifiers(), t.text);
    if (!m) fail(t, "unknown accelerator modifier '" + t.text + "'");
    next();
    e.flags |= uint16_t(m->value);
  }
  if (peek().kind != Tok::arrow) fail(peek(), "expected '->' and the command id");
  next();
  const Token& at = peek();
  e.command = id("command id");
  // "nomenu": the program handles the command without a menu item.
  bool menu_item_expected = true;
  if (peek().kind == Tok::word && peek().text == "nomenu") {
    next();
    menu_item_expected = false;
  }
  expect_end();
  for (const auto& other : module_.accel_tables[block_id_])
    if (other.key == e.key && other.flags == e.flags) fail(first, "duplicate accelerator key");
  module_.accel_tables[block_id_].push_back(e);
  if (menu_item_expected) accel_commands_.push_back({line_no_, at.column, e.command});
}

// Handles one control row. A "control" row names a custom class, which must already be on a
// classes line. Other rows name a built-in kind, whose class becomes "#" followed by its class
// number. Style names are looked up in the kind's own table first, then in the window styles.
void Parser::dialog_row() {
  const Token& first = peek();
  std::string keyword = word("a control kind");
  os2::res::DialogControl c;
  const ControlKind* kind = nullptr;
  if (keyword == "control") {
    const Token& t = peek();
    c.class_name = string("the window class");
    if (c.class_name.empty() || c.class_name[0] == '#') fail(t, "a custom class needs a name");
    bool listed = false;
    for (const auto& name : module_.classes) listed |= name == c.class_name;
    if (!listed) fail(t, "class '" + c.class_name + "' is not on the classes line");
  } else {
    kind = control_kind_by_keyword(keyword);
    if (!kind) fail(first, "unknown control kind '" + keyword + "'");
    c.class_name = "#" + std::to_string(kind->class_number);
  }
  const Token& at = peek();
  int64_t control_id = value("control id");  // -1 is the usual id of static texts
  // -1 is allowed and stored as 0xFFFF. Controls with id 0xFFFF skip the duplicate check, so many
  // static texts can share it.
  if (control_id < -1 || control_id > 0xFFFF) fail(at, "control id " + std::to_string(control_id) + " is out of range");
  c.id = uint16_t(control_id);
  c.text = string("the control text");
  expect_word("at");
  c.x = coordinate("x");
  c.y = coordinate("y");
  expect_word("size");
  c.cx = coordinate("cx");
  c.cy = coordinate("cy");
  // Controls start visible. style= values are ORed on top, and "hidden" clears the visible bit
  // last, so it wins even if the style list names the visible style.
  c.style = kWsVisible;
  uint32_t extra = 0;
  bool hidden = false;
  while (!at_end()) {
    const Token& t = peek();
    if (accept_word("hidden")) {
      hidden = true;
    } else if (accept_word("style")) {
      extra = style_list(kind ? kind->styles : std::span<const StyleName>{}, window_styles(),
                         kind ? std::string(kind->keyword) + " style" : std::string("style"));
    } else if (accept_word("font")) {
      c.font = font();
    } else {
      fail(t, "expected style=, font= or hidden");
    }
  }
  c.style |= extra;
  if (hidden) c.style &= ~kWsVisible;
  os2::res::Dialog& d = module_.dialogs[block_id_];
  for (const auto& other : d.controls)
    if (other.id == c.id && c.id != 0xFFFF)
      fail(at, "duplicate control id " + std::to_string(c.id) + " in dialog " + std::to_string(block_id_));
  d.controls.push_back(c);
}

// One row per window. A window may appear only once in a table.
void Parser::help_table_row() {
  expect_word("window");
  const Token& at = peek();
  os2::res::HelpTableRow row;
  row.window = id("window id");
  expect_word("subtable");
  row.subtable = id("subtable id");
  expect_word("extended");
  row.extended_panel = id("panel id");
  expect_end();
  for (const auto& other : module_.help_tables[block_id_])
    if (other.window == row.window) fail(at, "duplicate help table window " + std::to_string(row.window));
  module_.help_tables[block_id_].push_back(row);
}

// Each row must be exactly cx characters, and no more than cy rows are accepted. Hex digits may be
// upper or lower case. '.' and '*' are accepted only inside a pointer's picture and map to the
// transparent and inverted pel values.
void Parser::picture_row() {
  os2::res::ImageSize& image = (pointer_picture_ ? module_.pointers : module_.bitmaps)[block_id_];
  const Token& at = peek();
  std::string row = string("a row of colour indexes");
  expect_end();
  if (row.size() != image.cx) fail(at, "a row of " + std::to_string(row.size()) + " pels, not " + std::to_string(image.cx));
  if (image.picture.size() >= size_t(image.cx) * image.cy) fail(at, "more rows than the height " + std::to_string(image.cy));
  for (char c : row) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (pointer_picture_ && c == '.') v = os2::res::kPelTransparent;
    if (pointer_picture_ && c == '*') v = os2::res::kPelInverted;
    if (v < 0)
      fail(at, std::string("'") + c + "' is not a colour index (0-9, A-F)" +
                   (pointer_picture_ ? ", '.' (transparent) or '*' (inverted)" : ""));
    image.picture.push_back(uint8_t(v));
  }
}

void Parser::help_subtable_row() {
  const Token& at = peek();
  os2::res::HelpSubItem row;
  row.item = id("item id");
  if (peek().kind != Tok::arrow) fail(peek(), "expected '->' and the panel id");
  next();
  row.panel = id("panel id");
  expect_end();
  // An item may appear only once in a subtable.
  for (const auto& other : module_.help_subtables[block_id_])
    if (other.item == row.item) fail(at, "duplicate help subtable item " + std::to_string(row.item));
  module_.help_subtables[block_id_].push_back(row);
}

}  // namespace

bool parse_script(const std::string& file, const std::string& text, const std::vector<std::string>& include_dirs,
                  Module& out, std::vector<Diagnostic>& diagnostics, std::vector<std::string>* headers) {
  // `out` is reset, but `diagnostics` is not cleared. An error already in it therefore makes the
  // result false too.
  out = Module{};
  Parser parser(file, include_dirs, out, diagnostics, headers);
  parser.run(text);
  for (const auto& d : diagnostics)
    if (!d.warning) return false;
  return true;
}

// Formats as "file:line:column: error: text", then the source line and a caret under the column.
// Tabs before the column are copied so the caret lines up. For example, column 3 of "\tab" gives a
// tab, a space, then '^'. The caret never goes past the end of the line.
std::string format_diagnostic(const Diagnostic& d) {
  std::string out = d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                    (d.warning ? "warning: " : "error: ") + d.text + "\n";
  if (!d.source_line.empty()) {
    out += "  " + d.source_line + "\n  ";
    for (int i = 1; i < d.column && i <= int(d.source_line.size()); ++i) out += d.source_line[i - 1] == '\t' ? '\t' : ' ';
    out += "^\n";
  }
  return out;
}

}  // namespace pmrc
