// The reader: a tokenizer over the current input stream and a parser coded
// level by level (1200, 1150, 1100, 1050, 1000, 900, 500, 400, 300, 200,
// primary). Errors unwind to read_term, which raises the engine error and
// skips to the next full stop. The input ending inside a clause, or during
// that skip, leaves a syntax error (never a quiet end of file), so consulting
// a file whose last clause is broken or cut off fails.
//
// Two readings beyond the fixed grammar: a "-" followed at once by digits at
// the start of a level-500 term is a negative integer (so that rules can name
// the negative integers the loader stores, and listed negative numbers read
// back as numbers), and a bare "+" or "-" followed by ")", ",", "]", "|" or
// "." is the atom (so p(+) is p('+')).
#include "prolog/reader.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "prolog/engine.h"

namespace prolog {

namespace {

constexpr OperatorRow kOperators[] = {
    {":-", 2, 1200, 1150, 1150}, {":-", 1, 1200, 0, 1150}, {"mode", 1, 1150, 0, 1100},
    {";", 2, 1100, 1050, 1100},  {"->", 2, 1050, 1000, 1050}, {",", 2, 1000, 900, 1000},
    {"\\+", 1, 900, 0, 900},     {"=", 2, 700, 500, 500},      {"is", 2, 700, 500, 500},
    {"=..", 2, 700, 500, 500},   {"=:=", 2, 700, 500, 500},    {"=\\=", 2, 700, 500, 500},
    {"<", 2, 700, 500, 500},     {">", 2, 700, 500, 500},      {"=<", 2, 700, 500, 500},
    {">=", 2, 700, 500, 500},    {"+", 1, 500, 0, 400},        {"-", 1, 500, 0, 400},
    {"+", 2, 500, 500, 400},     {"-", 2, 500, 500, 400},      {"*", 2, 400, 400, 300},
    {"/", 2, 400, 400, 300},     {"mod", 2, 300, 200, 200},
};

enum Tok : std::uint8_t {
  VARIABLE, ATOM, QUOTED_ATOM, INTEGER, ANONYM, CHAR_LIST, WhiteSpace, OpenParen, CloseParen,
  OpenBracket, CloseBracket, Bar, Period, Imply, Mode, Semicolon, Arrow, Comma, Deny, Equal, Is,
  Univ, EQ, NE, LT, GT, LE, GE, Plus, Minus, Asterisk, Slash, Mod, Hat, TokenError,
};

struct ReaderAbort {
  int code;
};

constexpr std::size_t kMaxLine = 99999;
constexpr std::size_t kMaxVariableName = 10000;
constexpr int kMaxArguments = 99;

class Reader {
 public:
  void read(InStream& in, ParsedTerm** out);

 private:
  // Characters
  int read_char();
  void put_back(int c);
  std::string previous_line() const;
  // Tokens
  Tok raw_token();
  Tok next_token();
  void advance() { tok_ = next_token(); }
  [[noreturn]] void parse_error() { throw ReaderAbort{kParseError}; }
  void expect(Tok t) {
    if (tok_ != t) parse_error();
  }
  // Grammar
  Term* clause();
  Term* level1200();
  Term* level1150();
  Term* level1100();
  Term* level1050();
  Term* level1000();
  Term* level900();
  Term* level500();
  Term* level400();
  Term* level300();
  Term* level200();
  Term* primary();
  Term* name_or_compound(AtomTerm* name);
  Term* list();
  Term* variable();
  Term* char_list();
  Term* integer(bool negative);
  // Right-nested chains (",", ";", "->") are built in a loop.
  Term* right_chain(Term* (Reader::*operand)(), Tok op, const char* name);
  Term* binary(const char* name, Term* left, Term* right);
  Term* unary(const char* name, Term* operand);
  CompoundTerm* make(AtomTerm* name, int arity);
  void enter() {
    if (++nesting_ > kMaxReadNesting) parse_error();
  }

  InStream* in_ = nullptr;
  bool in_clause_ = false;  // a character of the clause, not blank or comment, was read
  char line_[kMaxLine + 1] = {};
  std::size_t line_length_ = 0;
  bool last_appended_ = false;
  // The last line that held text, while line_ still holds it but its first
  // character (a line feed only clears line_[0]): see previous_line().
  char previous_first_ = 0;
  std::size_t previous_length_ = 0;
  std::string text_;  // the current token's text (at most 99999 stored)
  Tok tok_ = WhiteSpace;
  std::vector<std::string> names_;
  std::vector<CompoundTerm*> made_;  // every node of the clause being read
  int nesting_ = 0;
  Term* pending_primary_ = nullptr;  // a negative number read ahead of its level

};

Reader g_reader;

int Reader::read_char() {
  int c = in_->bad() ? -1 : in_->get();
  if (c < 0) throw ReaderAbort{kEndOfFile};
  last_appended_ = false;
  if (c == '\n') {
    if (line_length_) {
      previous_first_ = line_[0];
      previous_length_ = line_length_;
    }
    line_length_ = 0;
  } else if (line_length_ < kMaxLine) {
    line_[line_length_++] = static_cast<char>(c);
    last_appended_ = true;
  }
  line_[line_length_] = 0;
  return c;
}

// The last line that held text; valid while nothing was appended to the
// line after it.
std::string Reader::previous_line() const {
  if (!previous_length_) return {};
  return previous_first_ + std::string(line_ + 1, previous_length_ - 1);
}

void Reader::put_back(int c) {
  in_->unget(c);
  if (last_appended_ && line_length_ > 0) line_[--line_length_] = 0;
  last_appended_ = false;
}

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

Tok Reader::raw_token() {
  text_.clear();
  auto keep = [this](int c) {
    if (text_.size() < kMaxLine) text_.push_back(static_cast<char>(c));
  };
  int c = read_char();
  if (c != '\t' && c != '\n' && c != ' ' && c != '%') in_clause_ = true;
  switch (c) {
    case '\t': case '\n': case ' ':
      for (;;) {
        c = read_char();
        if (c != '\t' && c != '\n' && c != ' ') {
          put_back(c);
          return WhiteSpace;
        }
      }
    case '%':
      while (read_char() != '\n') {}
      return WhiteSpace;
    case '!': text_ = "!"; return QUOTED_ATOM;
    case '\'':
      while ((c = read_char()) != '\'') keep(c);
      return QUOTED_ATOM;
    case '"':
      while ((c = read_char()) != '"') keep(c);
      return CHAR_LIST;
    case '(': return OpenParen;
    case ')': return CloseParen;
    case '[': return OpenBracket;
    case ']': return CloseBracket;
    case '|': return Bar;
    case ',': return Comma;
    case ';': return Semicolon;
    case '.': return Period;
    case '*': return Asterisk;
    case '/': return Slash;
    case '+': return Plus;
    case '<': return LT;
    case '^': return Hat;
    case '-':
      if ((c = read_char()) == '>') return Arrow;
      put_back(c);
      return Minus;
    case ':':
      if (read_char() == '-') return Imply;
      return TokenError;
    case '\\':
      if (read_char() == '+') return Deny;
      return TokenError;
    case '=':
      c = read_char();
      if (c == '.') return read_char() == '.' ? Univ : TokenError;
      if (c == ':') return read_char() == '=' ? EQ : TokenError;
      if (c == '\\') return read_char() == '=' ? NE : TokenError;
      if (c == '<') return LE;
      put_back(c);
      return Equal;
    case '>':
      if ((c = read_char()) == '=') return GE;
      put_back(c);
      return GT;
    default: break;
  }
  if (c == '_' || (c >= 'A' && c <= 'Z')) {
    keep(c);
    bool underscore_ok = c != '_';
    for (;;) {
      c = read_char();
      if (!(is_letter(c) || is_digit(c) || (underscore_ok && c == '_'))) break;
      keep(c);
    }
    put_back(c);
    return text_ == "_" ? ANONYM : VARIABLE;
  }
  if (is_digit(c)) {
    keep(c);
    while (is_digit(c = read_char())) keep(c);
    put_back(c);
    return INTEGER;
  }
  if (c >= 'a' && c <= 'z') {
    keep(c);
    while (is_letter(c = read_char()) || is_digit(c) || c == '_') keep(c);
    put_back(c);
    if (text_ == "is") return Is;
    if (text_ == "mod") return Mod;
    if (text_ == "mode") return Mode;
    return ATOM;
  }
  return TokenError;
}

Tok Reader::next_token() {
  Tok t;
  while ((t = raw_token()) == WhiteSpace) {}
  if (t == TokenError) throw ReaderAbort{kScanError};
  return t;
}

CompoundTerm* Reader::make(AtomTerm* name, int arity) {
  CompoundTerm* c = CompoundTerm::make(name, arity);
  made_.push_back(c);
  return c;
}

Term* Reader::binary(const char* name, Term* left, Term* right) {
  CompoundTerm* c = make(AtomTerm::make(name), 2);
  c->set_arg(0, left);
  c->set_arg(1, right);
  return c;
}

Term* Reader::unary(const char* name, Term* operand) {
  CompoundTerm* c = make(AtomTerm::make(name), 1);
  c->set_arg(0, operand);
  return c;
}

Term* Reader::clause() {
  advance();
  Term* t = level1200();
  expect(Period);
  return t;
}

Term* Reader::level1200() {
  if (tok_ == Imply) {
    Tok t = raw_token();
    if (t == OpenParen) {
      enter();
      advance();
      Term* inner = level1200();
      expect(CloseParen);
      advance();
      --nesting_;
      return unary(":-", inner);
    }
    if (t == WhiteSpace) tok_ = next_token();
    else if (t == TokenError) throw ReaderAbort{kScanError};
    else tok_ = t;
    return unary(":-", level1150());
  }
  Term* left = level1150();
  if (tok_ != Imply) return left;
  advance();
  return binary(":-", left, level1150());
}

Term* Reader::level1150() {
  if (tok_ != Mode) return level1100();
  advance();
  return unary("mode", level1100());
}

Term* Reader::right_chain(Term* (Reader::*operand)(), Tok op, const char* name) {
  std::vector<Term*> items{(this->*operand)()};
  while (tok_ == op) {
    advance();
    items.push_back((this->*operand)());
  }
  Term* result = items.back();
  for (std::size_t i = items.size() - 1; i-- > 0;) result = binary(name, items[i], result);
  return result;
}

// ";" over "->" over ",": each a right-nested chain of the level below.
Term* Reader::level1100() { return right_chain(&Reader::level1050, Semicolon, ";"); }
Term* Reader::level1050() { return right_chain(&Reader::level1000, Arrow, "->"); }
Term* Reader::level1000() { return right_chain(&Reader::level900, Comma, ","); }

Term* Reader::level900() {
  if (tok_ == Deny) {
    enter();
    advance();
    Term* t = unary("\\+", level900());
    --nesting_;
    return t;
  }
  Term* left = level500();
  const char* name = nullptr;
  switch (tok_) {
    case Equal: name = "="; break;
    case Is: name = "is"; break;
    case Univ: name = "=.."; break;
    case EQ: name = "=:="; break;
    case NE: name = "=\\="; break;
    case LT: name = "<"; break;
    case GT: name = ">"; break;
    case LE: name = "=<"; break;
    case GE: name = ">="; break;
    default: return left;
  }
  advance();
  return binary(name, left, level500());
}

bool ends_operand(Tok t) {
  return t == CloseParen || t == Comma || t == CloseBracket || t == Bar || t == Period;
}

Term* Reader::level500() {
  Term* left;
  if (tok_ == Plus || tok_ == Minus) {
    const char* name = tok_ == Plus ? "+" : "-";
    Tok t = raw_token();
    if (t == TokenError) throw ReaderAbort{kScanError};
    if (t == INTEGER && tok_ == Minus) {
      pending_primary_ = integer(true);  // the first operand of the level-400 chain
      left = level400();
    } else {
      tok_ = t == WhiteSpace ? next_token() : t;
      if (ends_operand(tok_)) return AtomTerm::make(name);
      enter();
      Term* operand = level400();
      --nesting_;
      return unary(name, operand);
    }
  } else {
    left = level400();
  }
  int saved = nesting_;
  while (tok_ == Plus || tok_ == Minus) {
    const char* name = tok_ == Plus ? "+" : "-";
    enter();
    advance();
    left = binary(name, left, level400());
  }
  nesting_ = saved;
  return left;
}

Term* Reader::level400() {
  Term* left = level300();
  int saved = nesting_;
  while (tok_ == Asterisk || tok_ == Slash) {
    const char* name = tok_ == Asterisk ? "*" : "/";
    enter();
    advance();
    left = binary(name, left, level300());
  }
  nesting_ = saved;
  return left;
}

Term* Reader::level300() {
  Term* left = level200();
  if (tok_ != Mod) return left;
  advance();
  return binary("mod", left, level200());
}

Term* Reader::level200() {
  Term* left = primary();
  if (tok_ != Hat) return left;
  advance();
  return binary("^", left, primary());
}

Term* Reader::integer(bool negative) {
  // text_ holds the digits; the value must fit 32 bits with its sign.
  std::uint64_t v = 0;
  for (char d : text_) {
    v = v * 10 + static_cast<std::uint64_t>(d - '0');
    if (v > 2147483648u) parse_error();
  }
  if (!negative && v > 2147483647u) parse_error();
  std::int32_t value = negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v))
                                : static_cast<std::int32_t>(v);
  advance();
  return IntegerTerm::make(value);
}

Term* Reader::primary() {
  if (Term* t = pending_primary_) {
    pending_primary_ = nullptr;
    return t;
  }
  switch (tok_) {
    case ATOM:
    case QUOTED_ATOM:
      return name_or_compound(AtomTerm::make(text_));
    case INTEGER:
      return integer(false);
    case ANONYM:
      advance();
      return AnonymousVariable::make();
    case CHAR_LIST:
      return char_list();
    case OpenBracket:
      return list();
    case OpenParen: {
      enter();
      advance();
      Term* t = level1200();
      expect(CloseParen);
      advance();
      --nesting_;
      return t;
    }
    case VARIABLE:
      return variable();
    default:
      parse_error();
  }
}

Term* Reader::name_or_compound(AtomTerm* name) {
  Tok t = raw_token();
  if (t != OpenParen) {
    if (t == TokenError) throw ReaderAbort{kScanError};
    tok_ = t == WhiteSpace ? next_token() : t;
    return name;
  }
  enter();
  std::vector<Term*> args;
  do {
    advance();
    if (static_cast<int>(args.size()) == kMaxArguments) parse_error();
    args.push_back(level900());
  } while (tok_ == Comma);
  expect(CloseParen);
  CompoundTerm* c = make(name, static_cast<int>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) c->set_arg(static_cast<int>(i), args[i]);
  advance();
  --nesting_;
  return c;
}

Term* Reader::list() {
  advance();
  if (tok_ == CloseBracket) {
    advance();
    return AtomTerm::make("[]");
  }
  enter();
  std::vector<Term*> items{level900()};
  while (tok_ == Comma) {
    advance();
    items.push_back(level900());
  }
  Term* tail = AtomTerm::make("[]");
  if (tok_ == Bar) {
    advance();
    tail = level900();
  }
  expect(CloseBracket);
  for (std::size_t i = items.size(); i-- > 0;) tail = binary(".", items[i], tail);
  advance();
  --nesting_;
  return tail;
}

Term* Reader::char_list() {
  Term* list = AtomTerm::make("[]");
  for (std::size_t i = text_.size(); i-- > 0;)
    list = binary(".", IntegerTerm::make(static_cast<unsigned char>(text_[i])), list);
  advance();
  return list;
}

Term* Reader::variable() {
  if (text_.size() >= kMaxVariableName) parse_error();
  std::size_t i = 0;
  while (i < names_.size() && names_[i] != text_) ++i;
  if (i == names_.size()) {
    if (names_.size() == static_cast<std::size_t>(kMaxVariables)) parse_error();
    names_.push_back(text_);
  }
  advance();
  return VariableTerm::make(static_cast<std::uint32_t>(i));
}

void Reader::read(InStream& in, ParsedTerm** out) {
  in_ = &in;
  line_length_ = 0;
  line_[0] = 0;
  previous_length_ = 0;
  names_.clear();
  made_.clear();
  nesting_ = 0;
  pending_primary_ = nullptr;
  in_clause_ = false;
  *out = nullptr;
  int code = 0;
  try {
    Term* t = clause();
    made_.clear();
    auto* parsed = new ParsedTerm(t, static_cast<std::uint32_t>(names_.size()));
    for (const std::string& n : names_) parsed->names[parsed->name_count++] = AtomTerm::make(n);
    *out = parsed;
    return;
  } catch (const ReaderAbort& abort) {
    code = abort.code;
  } catch (const std::bad_alloc&) {
    // The heap refused the clause's terms: error 101, and the rest of the
    // clause is skipped as after a syntax error.
    code = kResourceError;
  }
  // The input ending inside a clause is a syntax error, not the end of the
  // file: the clause read so far is incomplete.
  if (code == kEndOfFile && in_clause_) code = kParseError;
  // Every node is released on its own: arguments are cleared first.
  for (CompoundTerm* c : made_) {
    c->clear_args();
    CompoundTerm::destroy(c);
  }
  made_.clear();
  if (code != kEndOfFile) {
    engine_error(code, code == kResourceError ? "out of memory" : line_);
    // The line of the error as far as it is read: the culprit when the input
    // ends before a full stop does. The current line when the error is at a
    // line's end (the input ended inside the clause), the line before it.
    std::string error_line = line_length_ ? std::string() : previous_line();
    bool on_error_line = line_length_ != 0;
    try {
      for (;;) {
        int c = read_char();
        if (c == '.') return;
        if (c == '\n' && on_error_line) {
          error_line = previous_line();
          on_error_line = false;
        }
      }
    } catch (const ReaderAbort&) {
      // The clause in error was the last one: its error stands, since
      // turning it into the end of the file would let a consult of a
      // broken file report success.
      if (!on_error_line) {
        line_length_ = std::min(error_line.size(), kMaxLine);
        error_line.copy(line_, line_length_);
        line_[line_length_] = 0;
      }
      in.set_bad();
      return;
    }
  }
  engine_error(kEndOfFile, nullptr);
  in.set_bad();
}

}  // namespace

const OperatorRow* find_operator(const AtomTerm* name, int arity) {
  static const AtomTerm* atoms[std::size(kOperators)];
  if (!atoms[0])
    for (std::size_t i = 0; i < std::size(kOperators); ++i) atoms[i] = AtomTerm::make(kOperators[i].name);
  for (std::size_t i = 0; i < std::size(kOperators); ++i)
    if (atoms[i] == name && kOperators[i].arity == arity) return &kOperators[i];
  return nullptr;
}

void read_term(InStream& in, ParsedTerm** out) { g_reader.read(in, out); }

}  // namespace prolog
